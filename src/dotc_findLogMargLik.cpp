// The .C entry point: builds both tables and combines their log-gamma sums.
#include <cmath>

#define R_NO_REMAP
#include <R.h>

#include "Norsvik.h"
#include "dotc_host.h"
#include "dotc_kernels.h"

extern "C" void findLogMargLik(const int *data, const int *nRows,
                               const int *nVars, const int *nLevels,
                               const double *alpha, double *logMargLik) {
  int nv = *nVars;
  if (nv < 1)
    Rf_error("nVars is %d; at least 1 variable is needed", nv);
  int nCells = norsvik::cellCountOrStop(nLevels, 0, nv);

  int *counts = (int *)S_alloc(nCells, sizeof(int));
  if (counts == nullptr) Rf_error("Memory allocation error");
  norsvik::tabulateOrStop(data, *nRows, nv, nLevels, true, counts);

  // The full table is summed and collapsed in one pass; its sum is formed in
  // the same order as on its own, so only the allocation moves earlier.
  int groupSize = nLevels[nv - 1];
  int nMargCells = nCells / groupSize;
  int *margCounts = (int *)S_alloc(nMargCells, sizeof(int));
  if (margCounts == nullptr) Rf_error("Memory allocation error.");
  double a1 = *alpha / (double)nCells;
  double g1 = std::lgamma(a1);
  double s1 = norsvik::sumLgammaCollapse(counts, nCells, a1, g1, margCounts,
                                         groupSize);

  double a2 = *alpha / (double)nMargCells;
  double g2 = std::lgamma(a2);
  double s2 = norsvik::sumLgamma(margCounts, nMargCells, a2, g2);

  // The equal prior terms of each table are taken as one product each.
  // Each product is rounded on its own (volatile keeps a compiler from
  // fusing it into the addition), so every platform gives the same bits.
  volatile double prior1 = (double)nCells * g1;
  volatile double prior2 = (double)nMargCells * g2;
  logMargLik[0] = ((s1 - prior1) + prior2) - s2;
}

/*
 * Counts the observations in a dense joint table, sums out the last variable, and turns both
 * tables into one score. findLogMargLik drives the steps: tabulate fills the joint table, collapse
 * adds its runs into the margin, and the lgamma sums of the two are then combined.
 */
#include "literal.h"

#include <cmath>

#define R_NO_REMAP
#include <R.h>

namespace literal {

void tabulate(const int *data, int nRows, int nVars, const int *nLevels,
              int *counts) {
  int *multipliers = (int *)R_alloc(nVars, sizeof(int));
  if (multipliers == nullptr) Rf_error("Memory allocation error.");
  // Built from the last variable back: levels 2, 3, 4 give multipliers 12, 4, 1, so codes 1, 2, 3
  // fall in cell 12 + 8 + 3 = 23, the last of 24.
  multipliers[nVars - 1] = 1;
  for (int k = nVars - 2; k >= 0; --k)
    multipliers[k] = multipliers[k + 1] * nLevels[k + 1];
  int cell = 0;
  for (int i = 0; i < nRows * nVars; ++i) {
    cell += data[i] * multipliers[i % nVars];
    if ((i + 1) % nVars == 0) {
      counts[cell] += 1;
      cell = 0;
    }
  }
}

void collapse(const int *counts, int nCells, int *margCounts, int groupSize) {
  for (int s = 0, k = 0; s < nCells; s += groupSize, ++k)
    for (int i = 0; i < groupSize; ++i) margCounts[k] += counts[s + i];
}

void findLogMargLik(const int *data, const int *nRows, const int *nVars,
                    const int *nLevels, const double *alpha,
                    double *logMargLik) {
  int nCells = 1;
  for (int k = 0; k < *nVars; ++k) nCells *= nLevels[k];
  // S_alloc returns zeroed memory, which tabulate needs because it only adds; the margin below
  // relies on the same for collapse.
  int *counts = (int *)S_alloc(nCells, sizeof(int));
  if (counts == nullptr) Rf_error("Memory allocation error");
  tabulate(data, *nRows, *nVars, nLevels, counts);
  double a1 = *alpha / nCells;
  double s1 = 0.0;
  for (int j = 0; j < nCells; ++j) s1 = s1 + std::lgamma(counts[j] + a1);
  double g1 = std::lgamma(a1);
  int nMargCells = nCells / nLevels[*nVars - 1];
  int *margCounts = (int *)S_alloc(nMargCells, sizeof(int));
  if (margCounts == nullptr) Rf_error("Memory allocation error.");
  collapse(counts, nCells, margCounts, nLevels[*nVars - 1]);
  double a2 = *alpha / nMargCells;
  double s2 = 0.0;
  for (int k = 0; k < nMargCells; ++k) s2 = s2 + std::lgamma(margCounts[k] + a2);
  double g2 = std::lgamma(a2);
  // Products rounded before they are added, as the order of evaluation has
  // it: volatile keeps the compiler from fusing them.
  volatile double p1 = nCells * g1;
  volatile double p2 = nMargCells * g2;
  // The order of these operations fixes the last bits of the score, so regrouping them would
  // change what the comparisons expect.
  logMargLik[0] = ((s1 - p1) + p2) - s2;
}

}  // namespace literal

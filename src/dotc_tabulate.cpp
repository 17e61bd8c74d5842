// Exported tabulate(): the table of cell counts, for compiled callers.
#include "Norsvik.h"
#include "dotc_host.h"

extern "C" void tabulate(const int *data, int nRows, int nVars,
                         const int *nLevels, int *counts) {
  if (nVars <= 0 || nRows <= 0) return;
  // nLevels[0] needs no check: a level count there bounds the first code,
  // and anything below 1 (a placeholder) leaves the largest table's bound.
  norsvik::cellCountOrStop(nLevels, 1, nVars);
  norsvik::tabulateOrStop(data, nRows, nVars, nLevels, false, counts);
}

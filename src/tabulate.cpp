// Exported tabulate(): the table of cell counts, for compiled callers.
#define R_NO_REMAP
#include <R.h>

#include "Norsvik.h"
#include "host.h"
#include "kernels.h"

extern "C" void tabulate(const int *data, int nRows, int nVars,
                         const int *nLevels, int *counts) {
  if (nVars <= 0 || nRows <= 0) return;
  // nLevels[0] is never read: the first variable's range is the caller's.
  long long later = 0;
  int bad = norsvik::checkLevels(nLevels, 1, nVars, &later);
  if (bad >= 0)
    Rf_error("level count of variable %d is %d; every variable needs at "
             "least 1 level", bad + 1, nLevels[bad]);
  if (later > norsvik::kMaxCells)
    Rf_error("the level counts of variables 2..%d multiply to more than "
             "2147483647 cells", nVars);
  norsvik::tabulateOrStop(data, nRows, nVars, nLevels, false, counts);
}

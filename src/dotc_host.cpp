// Host-facing helpers: allocation from R and errors raised into it.
#include <climits>
#include <cstdio>

#define R_NO_REMAP
#include <R.h>

#include "dotc_host.h"
#include "dotc_kernels.h"

namespace norsvik {

int cellCountOrStop(const int *nLevels, int from, int nVars) {
  long long product = 0;
  int bad = checkLevels(nLevels, from, nVars, &product);
  if (bad >= 0)
    Rf_error("level count of variable %d is %d; every variable needs at "
             "least 1 level", bad + 1, nLevels[bad]);
  if (product > kMaxCells) {
    if (from == 0)
      Rf_error("the level counts multiply to more than 2147483647 cells");
    Rf_error("the level counts of variables %d..%d multiply to more than "
             "2147483647 cells", from + 1, nVars);
  }
  return (int)product;
}

void tabulateOrStop(const int *data, int nRows, int nVars, const int *nLevels,
                    bool checkFirstLevel, int *counts) {
  int *multipliers = (int *)R_alloc(nVars, sizeof(int));
  if (multipliers == nullptr) Rf_error("Memory allocation error.");
  placeValues(nLevels, nVars, multipliers);
  // Variable 0 may go as far as nLevels[0] allows (when it is a level count
  // at all) and as any table of at most 2^31 - 1 cells allows:
  // (x0 + 1) * multipliers[0] <= 2^31 - 1.
  unsigned largest = (unsigned)kMaxCells / (unsigned)multipliers[0];
  bool firstLevelKnown = checkFirstLevel || nLevels[0] >= 1;
  unsigned firstLimit = firstLevelKnown && (unsigned)nLevels[0] < largest
                            ? (unsigned)nLevels[0]
                            : largest;
  std::ptrdiff_t done = countCells(data, nRows, nVars, nLevels, firstLimit,
                                   multipliers, counts);
  if (done >= nRows) return;
  uncountCells(data, done, nVars, multipliers, counts);
  const int *row = data + done * nVars;
  int k = badVariable(row, nVars, nLevels, firstLimit);
  long long obs = (long long)done + 1;
  char code[16];
  if (row[k] == INT_MIN)  // R's NA_integer_
    std::snprintf(code, sizeof code, "NA");
  else
    std::snprintf(code, sizeof code, "%d", row[k]);
  if (k > 0 || (firstLevelKnown && (unsigned)row[k] >= (unsigned)nLevels[0]))
    Rf_error("observation %lld, variable %d: code %s is outside 0..%d", obs,
             k + 1, code, nLevels[k] - 1);
  if (row[k] < 0)
    Rf_error("observation %lld, variable 1: code %s is negative", obs, code);
  Rf_error("observation %lld, variable 1: code %s is too large for any table "
           "of at most 2147483647 cells", obs, code);
}

}  // namespace norsvik

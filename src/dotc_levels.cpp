// Level counts and the place values of the cell index.
#include "dotc_kernels.h"

namespace norsvik {

int checkLevels(const int *nLevels, int from, int nVars, long long *product) {
  for (int k = from; k < nVars; ++k)
    if (nLevels[k] < 1) return k;
  long long p = 1;
  for (int k = from; k < nVars && p <= kMaxCells; ++k) p *= nLevels[k];
  *product = p <= kMaxCells ? p : (long long)kMaxCells + 1;
  return -1;
}

void placeValues(const int *nLevels, int nVars, int *multipliers) {
  multipliers[nVars - 1] = 1;
  for (int k = nVars - 2; k >= 0; --k)
    multipliers[k] = multipliers[k + 1] * nLevels[k + 1];
}

}  // namespace norsvik

// The log-gamma sum of a count table.
#include <cmath>

#include "kernels.h"

namespace norsvik {

// lgamma is evaluated once per distinct count (a small direct-mapped cache
// keyed by the count); the sum is still formed cell by cell in ascending
// order, so the result is the same double as the plain loop's.
double sumLgamma(const int *counts, int nCells, double a, double lgammaA) {
  const int kSlots = 256;
  int key[kSlots];
  double value[kSlots];
  for (int i = 0; i < kSlots; ++i) key[i] = -1;
  key[0] = 0;
  value[0] = lgammaA;  // 0.0 + a is exactly a
  double sum = 0.0;
  for (int j = 0; j < nCells; ++j) {
    int c = counts[j];
    unsigned slot = (unsigned)c % kSlots;
    if (key[slot] != c) {
      key[slot] = c;
      value[slot] = std::lgamma((double)c + a);
    }
    sum += value[slot];
  }
  return sum;
}

}  // namespace norsvik

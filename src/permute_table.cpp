// Moving one variable of a dense table to the end of the cell order: the
// joint table of a set of variables serves each of them as the target.
#include "family_kernels.h"

namespace norsvik {

void moveToLast(const int *counts, const int *levels, int nVars, int last,
                int *out) {
  // Place values of the variables in the new order: the others keep their
  // order, `last` varies fastest.
  std::uint64_t place[64];
  std::uint64_t p = (std::uint64_t)levels[last];
  place[last] = 1;
  for (int k = nVars - 1; k >= 0; --k) {
    if (k == last) continue;
    place[k] = p;
    p *= (std::uint64_t)levels[k];
  }
  int digit[64];
  for (int k = 0; k < nVars; ++k) digit[k] = 0;
  std::uint64_t at = 0;  // the current cell's index in the new order
  for (std::uint64_t cell = 0; cell < p; ++cell) {
    out[at] = counts[cell];
    // Step the digits like an odometer, the last variable fastest.
    for (int k = nVars - 1; k >= 0; --k) {
      at += place[k];
      if (++digit[k] < levels[k]) break;
      at -= place[k] * (std::uint64_t)levels[k];
      digit[k] = 0;
    }
  }
}

}  // namespace norsvik

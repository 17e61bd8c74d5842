// Dense counting of a chunk of checked cell indices.
#include "family_kernels.h"

namespace norsvik {

void countDense(const std::uint32_t *cells, int n, int *counts) {
  // Counts stay below 2^31: a table never holds more rows than R can.
  for (int i = 0; i < n; ++i) ++counts[cells[i]];
}

}  // namespace norsvik

// The observed cells of a small sample without a sort: counted into a
// table that marks each cell it touches in a bit map, which
// scoreMarkedCells reads off word by word in ascending order, leaving both
// zeroed for the next family. It costs the rows plus a word per 64 cells,
// where a sort costs n log n.
#include "count_kernels.h"

namespace norsvik {

void markCells(const std::uint32_t *cells, std::ptrdiff_t n, int *counts,
               std::uint64_t *marks) {
  for (std::ptrdiff_t r = 0; r < n; ++r) {
    std::uint32_t c = cells[r];
    ++counts[c];
    marks[c >> 6] |= (std::uint64_t)1 << (c & 63);
  }
}

}  // namespace norsvik

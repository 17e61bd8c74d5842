// The observed cells of a small sample in ascending order without a sort:
// counted into a table that marks each cell it touches in a bit map, then
// read off the map word by word, and both left zeroed for the next family.
// It costs the rows plus a word per 64 cells, where a sort costs n log n.
#include "family_kernels.h"

namespace norsvik {

std::ptrdiff_t gatherCells(const std::uint32_t *cells, std::ptrdiff_t n,
                           std::uint64_t nCells, int *counts,
                           std::uint64_t *marks, CellCount *out) {
  for (std::ptrdiff_t r = 0; r < n; ++r) {
    std::uint32_t c = cells[r];
    ++counts[c];
    marks[c >> 6] |= (std::uint64_t)1 << (c & 63);
  }
  std::ptrdiff_t w = 0;
  std::uint64_t nWords = (nCells + 63) / 64;
  for (std::uint64_t k = 0; k < nWords; ++k) {
    std::uint64_t bits = marks[k];
    if (!bits) continue;
    marks[k] = 0;
    while (bits) {
      std::uint64_t c = k * 64 + (std::uint64_t)__builtin_ctzll(bits);
      bits &= bits - 1;
      out[w].cell = c;
      out[w].count = counts[c];
      counts[c] = 0;
      ++w;
    }
  }
  return w;
}

}  // namespace norsvik

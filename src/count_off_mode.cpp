// A column's rows off its most common code: a table of a prefix and that
// column is counted from those rows alone, and each cell of the common
// code is what its prefix cell holds beyond the column's other codes. On
// data where a few codes dominate, most rows are never read.
#include "count_kernels.h"

namespace norsvik {

std::ptrdiff_t packOffCommon(const int *codes, std::ptrdiff_t nRows,
                             int levels, std::ptrdiff_t most, int *count,
                             int *common, std::uint32_t *rows) {
  if (levels > (int)kCodeMask + 1 ||
      nRows > (std::ptrdiff_t)(UINT32_MAX >> kCodeBits) + 1)
    return -1;
  for (int v = 0; v < levels; ++v) count[v] = 0;
  for (std::ptrdiff_t r = 0; r < nRows; ++r) ++count[codes[r] - 1];
  int best = 0;
  for (int v = 1; v < levels; ++v)
    if (count[v] > count[best]) best = v;
  std::ptrdiff_t off = nRows - count[best];
  if (off > most) return -1;
  *common = best;
  if (!rows) return off;
  std::ptrdiff_t n = 0;
  for (std::ptrdiff_t r = 0; r < nRows; ++r)
    if (codes[r] - 1 != best)
      rows[n++] = (std::uint32_t)r << kCodeBits | (std::uint32_t)(codes[r] - 1);
  return n;
}

void addCommonCells(const int *prefixCounts, std::uint32_t nPrefixCells,
                    int levels, int common, int *counts) {
  for (std::uint32_t q = 0; q < nPrefixCells; ++q) {
    int *cell = counts + (std::uint64_t)q * (unsigned)levels;
    int rest = prefixCounts[q];
    for (int v = 0; v < levels; ++v) rest -= cell[v];
    cell[common] += rest;
  }
}

}  // namespace norsvik

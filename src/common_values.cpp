// A joint table counted from the rows off every column's most common
// value, and completed from its tables one column smaller: on data where
// each column has a common value, few rows are off all of them at once.
//
// For a cell x, let T be the columns at their common value c_j. With
// T empty, n(x) counts rows off every common value. Otherwise, for j the
// first column of T, the table of the other columns holds
//   m_j(x without x_j) = sum over v of n(x with x_j = v),
// so n(x) = m_j(...) - sum over v != c_j of n(x with x_j = v), and each of
// those cells has one column fewer at its common value: cells done in the
// order of |T| need only cells already done.
#include "family_kernels.h"

namespace norsvik {

void offCommonBits(const int *codes, std::ptrdiff_t nRows, int common,
                   std::uint64_t *bits) {
  std::ptrdiff_t nWords = (nRows + 63) / 64;
  for (std::ptrdiff_t w = 0; w < nWords; ++w) bits[w] = 0;
  for (std::ptrdiff_t r = 0; r < nRows; ++r)
    bits[r >> 6] |= (std::uint64_t)(codes[r] - 1 != common) << (r & 63);
}

namespace {

// Inlined into each caller, so that the popcnt caller counts with it.
inline __attribute__((always_inline)) std::int64_t andBitsOf(
    const std::uint64_t *a, const std::uint64_t *b, std::ptrdiff_t nWords,
    std::uint64_t *out) {
  std::int64_t n = 0;
  for (std::ptrdiff_t w = 0; w < nWords; ++w) {
    out[w] = a[w] & b[w];
    n += __builtin_popcountll(out[w]);
  }
  return n;
}

#if (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
__attribute__((target("popcnt"))) std::int64_t andBitsPopcnt(
    const std::uint64_t *a, const std::uint64_t *b, std::ptrdiff_t nWords,
    std::uint64_t *out) {
  return andBitsOf(a, b, nWords, out);
}
#define NORSVIK_POPCNT 1
#endif

}  // namespace

std::int64_t andBits(const std::uint64_t *a, const std::uint64_t *b,
                     std::ptrdiff_t nWords, std::uint64_t *out) {
#if defined(NORSVIK_POPCNT)
  if (__builtin_cpu_supports("popcnt")) return andBitsPopcnt(a, b, nWords, out);
#endif
  return andBitsOf(a, b, nWords, out);
}

template <class Prefix>
void countBitRows(const std::uint64_t *bits, std::ptrdiff_t nWords,
                  const Prefix *prefix, const std::uint8_t *codes, int levels,
                  int *counts) {
  for (std::ptrdiff_t w = 0; w < nWords; ++w) {
    std::uint64_t word = bits[w];
    while (word) {
      std::ptrdiff_t r = w * 64 + __builtin_ctzll(word);
      word &= word - 1;
      ++counts[(std::uint32_t)prefix[r] * (std::uint32_t)levels + codes[r]];
    }
  }
}
template void countBitRows(const std::uint64_t *, std::ptrdiff_t,
                           const std::uint16_t *, const std::uint8_t *, int, int *);
template void countBitRows(const std::uint64_t *, std::ptrdiff_t,
                           const std::uint32_t *, const std::uint8_t *, int, int *);

void deriveCommonCells(int k, const int *levels, const int *common,
                       const std::uint16_t *const *marginal, int *counts,
                       std::uint32_t nCells, CommonWork *work) {
  const int kMax = 64;
  std::uint32_t stride[kMax], inner[kMax][kMax];
  stride[k - 1] = 1;
  for (int j = k - 2; j >= 0; --j) stride[j] = stride[j + 1] * (std::uint32_t)levels[j + 1];
  // The strides of each table one column smaller, the column j left out.
  for (int j = 0; j < k; ++j) {
    std::uint32_t s = 1;
    for (int l = k - 1; l >= 0; --l) {
      if (l == j) continue;
      inner[j][l] = s;
      s *= (std::uint32_t)levels[l];
    }
  }
  // One pass in cell order: each cell's count of common columns, its first
  // common column and its cell in that column's smaller table.
  int x[kMax];
  for (int j = 0; j < k; ++j) x[j] = 0;
  std::uint32_t start[kMax + 2];
  for (int t = 0; t <= k + 1; ++t) start[t] = 0;
  for (std::uint32_t c = 0; c < nCells; ++c) {
    int t = 0, first = -1;
    for (int j = k - 1; j >= 0; --j)
      if (x[j] == common[j]) {
        ++t;
        first = j;
      }
    work->level[c] = (std::uint8_t)t;
    if (t > 0) {
      std::uint32_t at = 0;
      for (int l = 0; l < k; ++l)
        if (l != first) at += (std::uint32_t)x[l] * inner[first][l];
      work->first[c] = (std::uint8_t)first;
      work->at[c] = at;
    }
    ++start[t + 1];
    for (int j = k - 1; j >= 0 && ++x[j] == levels[j]; --j) x[j] = 0;
  }
  for (int t = 1; t <= k + 1; ++t) start[t] += start[t - 1];
  std::uint32_t from = start[1];
  for (std::uint32_t c = 0; c < nCells; ++c)
    if (work->level[c]) work->order[start[work->level[c]]++] = c;
  // Cells of one common column, then two, and so on.
  for (std::uint32_t i = from; i < nCells; ++i) {
    std::uint32_t c = work->order[i];
    int j = work->first[c], cj = common[j];
    int n = marginal[j][work->at[c]];
    std::uint32_t base = c - (std::uint32_t)cj * stride[j];
    for (int v = 0; v < levels[j]; ++v)
      if (v != cj) n -= counts[base + (std::uint32_t)v * stride[j]];
    counts[c] = n;
  }
}

}  // namespace norsvik

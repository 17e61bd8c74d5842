// A joint table counted from the rows off every column's most common
// value, and completed from its tables one column smaller: on data where
// each column has a common value, few rows are off all of them at once.
//
// For a cell x, let T be the columns at their common value c_j. With
// T empty, n(x) counts rows off every common value. Otherwise, for j the
// first column of T, the table of the other columns holds
//   m_j(x without x_j) = sum over v of n(x with x_j = v),
// so n(x) = m_j(...) - sum over v != c_j of n(x with x_j = v), and each of
// those cells has one column fewer at its common value, j left out.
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
                       const std::uint16_t *const *marginal, int *counts) {
  std::uint32_t nCells = 1;
  for (int j = 0; j < k; ++j) nCells *= (std::uint32_t)levels[j];
  // Column j fills every cell at its common value. Those whose last common
  // column is j come out right, since the cells they subtract have common
  // columns before j only, each finished by its own sweep; the others
  // are written again by a later column's sweep.
  std::uint32_t after = nCells;
  for (int j = 0; j < k; ++j) {
    std::uint32_t n = (std::uint32_t)levels[j];
    after /= n;
    int cj = common[j];
    if (cj < 0) continue;
    const std::uint16_t *m = marginal[j];
    std::uint32_t before = nCells / (after * n);
    for (std::uint32_t p = 0; p < before; ++p) {
      int *block = counts + (std::size_t)p * n * after;
      const std::uint16_t *sums = m + (std::size_t)p * after;
      int *at = block + (std::size_t)cj * after;
      for (std::uint32_t s = 0; s < after; ++s) at[s] = sums[s];
      for (std::uint32_t v = 0; v < n; ++v) {
        if ((int)v == cj) continue;
        const int *other = block + (std::size_t)v * after;
        for (std::uint32_t s = 0; s < after; ++s) at[s] -= other[s];
      }
    }
  }
}

}  // namespace norsvik

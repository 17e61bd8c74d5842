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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "count_kernels.h"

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

std::ptrdiff_t listBitRows(const std::uint64_t *bits, std::ptrdiff_t nWords,
                           std::uint32_t *rows) {
  std::ptrdiff_t n = 0;
  for (std::ptrdiff_t w = 0; w < nWords; ++w)
    for (std::uint64_t word = bits[w]; word; word &= word - 1)
      rows[n++] = (std::uint32_t)(w * 64 + __builtin_ctzll(word));
  return n;
}

std::ptrdiff_t rowsOffCommon(const std::uint8_t *codes, std::ptrdiff_t nRows, int common,
                             std::uint32_t *rows, std::uint32_t *cells) {
  std::ptrdiff_t n = 0;
  for (std::ptrdiff_t r = 0; r < nRows; ++r) {
    rows[n] = (std::uint32_t)r;
    cells[n] = codes[r];
    n += codes[r] != common;
  }
  return n;
}

std::ptrdiff_t refineRows(const std::uint32_t *rows, const std::uint32_t *cells,
                          std::ptrdiff_t n, const std::uint8_t *codes, int common,
                          int levels, std::uint32_t *toRows, std::uint32_t *toCells) {
  std::ptrdiff_t m = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    std::uint32_t r = rows[i], code = codes[r];
    toRows[m] = r;
    toCells[m] = cells[i] * (std::uint32_t)levels + code;
    m += (int)code != common;
  }
  return m;
}

namespace {

// B tables of the listed rows (the cells extended by the column of
// codes[b]), each in C copies taken in turn by consecutive rows: tables
// and copies give independent increments where rows of one cell follow
// each other.
template <int B, int C>
void countAhead(const std::uint32_t *cells, const std::uint32_t *rows, std::ptrdiff_t n,
                const std::uint8_t *const *codes, const int *levels, std::uint32_t nPrefix,
                int *const *rooms) {
  int *copy[B][C];
  const std::uint8_t *code[B];
  std::uint32_t ny[B], nCells[B];
  for (int b = 0; b < B; ++b) {
    code[b] = codes[b];
    ny[b] = (std::uint32_t)levels[b];
    nCells[b] = nPrefix * ny[b];
    for (int c = 0; c < C; ++c) copy[b][c] = rooms[b] + (std::size_t)(c + 1) * nCells[b];
    for (std::uint32_t c = 0; c < C * nCells[b]; ++c) copy[b][0][c] = 0;
  }
  std::ptrdiff_t i = 0;
  for (; i + C <= n; i += C) {
#pragma GCC unroll 2
    for (int c = 0; c < C; ++c) {
      std::uint32_t cell = cells[i + c], row = rows[i + c];
#pragma GCC unroll 4
      for (int b = 0; b < B; ++b) ++copy[b][c][cell * ny[b] + code[b][row]];
    }
  }
  for (; i < n; ++i)
    for (int b = 0; b < B; ++b) ++copy[b][0][cells[i] * ny[b] + code[b][rows[i]]];
  for (int b = 0; b < B; ++b)
    for (std::uint32_t c = 0; c < nCells[b]; ++c) {
      int total = 0;
      for (int k = 0; k < C; ++k) total += copy[b][k][c];
      rooms[b][c] = total;
    }
}

}  // namespace

void countListedRows(const std::uint32_t *cells, const std::uint32_t *rows,
                     std::ptrdiff_t n, const std::uint8_t *codes, int levels,
                     std::uint32_t nCells, int *room) {
  const std::uint32_t ny = (std::uint32_t)levels;
  if (nCells > kSpreadCells) {
    for (std::uint32_t c = 0; c < nCells; ++c) room[c] = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) ++room[cells[i] * ny + codes[rows[i]]];
    return;
  }
  // Rows in one cell follow each other closely even off the common
  // values: four copies take turns, so that an increment seldom waits
  // for the last one to its cell.
  countAhead<1, 4>(cells, rows, n, &codes, &levels, nCells / ny, &room);
}

void countListedAhead(const std::uint32_t *cells, const std::uint32_t *rows,
                      std::ptrdiff_t n, const std::uint8_t *const *codes, int nTables,
                      const int *levels, std::uint32_t nPrefix, int *const *rooms) {
  switch (nTables) {
    case 2: return countAhead<2, 2>(cells, rows, n, codes, levels, nPrefix, rooms);
    case 3: return countAhead<3, 1>(cells, rows, n, codes, levels, nPrefix, rooms);
    default: return countAhead<4, 1>(cells, rows, n, codes, levels, nPrefix, rooms);
  }
}

namespace {

// Column j's sweep over the table seen as before x N x after cells:
// the cells at cj get their smaller table's count less the cells at the
// column's other values, four at a time where SSE2 is. Levels of 2 to 4
// unrolled.
template <int N>
void sweepColumn(std::uint32_t *counts, const std::uint16_t *m, std::uint32_t before,
                 std::uint32_t n, std::uint32_t after, int cj) {
  if (N) n = N;
  for (std::uint32_t p = 0; p < before; ++p) {
    std::uint32_t *block = counts + (std::size_t)p * n * after;
    const std::uint16_t *sums = m + (std::size_t)p * after;
    std::uint32_t *at = block + (std::size_t)cj * after;
    std::uint32_t s = 0;
#if defined(__SSE2__)
    for (; s + 4 <= after; s += 4) {
      __m128i total = _mm_add_epi32(
          _mm_unpacklo_epi16(_mm_loadl_epi64((const __m128i *)(sums + s)), _mm_setzero_si128()),
          _mm_loadu_si128((const __m128i *)(at + s)));
#pragma GCC unroll 4
      for (std::uint32_t v = 0; v < n; ++v)
        total = _mm_sub_epi32(total,
                              _mm_loadu_si128((const __m128i *)(block + (std::size_t)v * after + s)));
      _mm_storeu_si128((__m128i *)(at + s), total);
    }
#endif
    for (; s < after; ++s) {
      std::uint32_t total = sums[s] + at[s];
#pragma GCC unroll 4
      for (std::uint32_t v = 0; v < n; ++v) total -= block[(std::size_t)v * after + s];
      at[s] = total;
    }
  }
}

}  // namespace

void deriveCommonCells(int k, const int *levels, const int *common,
                       const std::uint16_t *const *marginal, int *table) {
  std::uint32_t nCells = 1;
  for (int j = 0; j < k; ++j) nCells *= (std::uint32_t)levels[j];
  // Column j fills every cell at its common value. Those whose last common
  // column is j come out right, since the cells they subtract have common
  // columns before j only, each finished by its own sweep; the others
  // are written again by a later column's sweep. Those interim values can
  // be far out of range, hence unsigned (wrapping) arithmetic.
  std::uint32_t *counts = (std::uint32_t *)table;
  std::uint32_t after = nCells;
  for (int j = 0; j < k; ++j) {
    std::uint32_t n = (std::uint32_t)levels[j];
    after /= n;
    int cj = common[j];
    if (cj < 0) continue;
    const std::uint16_t *m = marginal[j];
    std::uint32_t before = nCells / (after * n);
    switch (n) {
      case 2: sweepColumn<2>(counts, m, before, n, after, cj); break;
      case 3: sweepColumn<3>(counts, m, before, n, after, cj); break;
      case 4: sweepColumn<4>(counts, m, before, n, after, cj); break;
      default: sweepColumn<0>(counts, m, before, n, after, cj);
    }
  }
}

}  // namespace norsvik

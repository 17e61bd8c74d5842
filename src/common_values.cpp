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
  int *copy = room + nCells;
  for (std::uint32_t c = 0; c < 4 * nCells; ++c) copy[c] = 0;
  int *c0 = copy, *c1 = copy + nCells, *c2 = copy + 2 * nCells, *c3 = copy + 3 * nCells;
  std::ptrdiff_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++c0[cells[i] * ny + codes[rows[i]]];
    ++c1[cells[i + 1] * ny + codes[rows[i + 1]]];
    ++c2[cells[i + 2] * ny + codes[rows[i + 2]]];
    ++c3[cells[i + 3] * ny + codes[rows[i + 3]]];
  }
  for (; i < n; ++i) ++c0[cells[i] * ny + codes[rows[i]]];
  for (std::uint32_t c = 0; c < nCells; ++c) room[c] = c0[c] + c1[c] + c2[c] + c3[c];
}

void countListedPair(const std::uint32_t *cells, const std::uint32_t *rows,
                     std::ptrdiff_t n, const std::uint8_t *codesA, int levelsA,
                     std::uint32_t nCellsA, int *roomA, const std::uint8_t *codesB,
                     int levelsB, std::uint32_t nCellsB, int *roomB) {
  const std::uint32_t na = (std::uint32_t)levelsA, nb = (std::uint32_t)levelsB;
  // Two copies of each table, taken in turn.
  int *a0 = roomA + nCellsA, *a1 = roomA + 2 * nCellsA;
  int *b0 = roomB + nCellsB, *b1 = roomB + 2 * nCellsB;
  for (std::uint32_t c = 0; c < 2 * nCellsA; ++c) a0[c] = 0;
  for (std::uint32_t c = 0; c < 2 * nCellsB; ++c) b0[c] = 0;
  std::ptrdiff_t i = 0;
  for (; i + 2 <= n; i += 2) {
    std::uint32_t r0 = rows[i], r1 = rows[i + 1], c0 = cells[i], c1 = cells[i + 1];
    ++a0[c0 * na + codesA[r0]];
    ++b0[c0 * nb + codesB[r0]];
    ++a1[c1 * na + codesA[r1]];
    ++b1[c1 * nb + codesB[r1]];
  }
  if (i < n) {
    ++a0[cells[i] * na + codesA[rows[i]]];
    ++b0[cells[i] * nb + codesB[rows[i]]];
  }
  for (std::uint32_t c = 0; c < nCellsA; ++c) roomA[c] = a0[c] + a1[c];
  for (std::uint32_t c = 0; c < nCellsB; ++c) roomB[c] = b0[c] + b1[c];
}

namespace {

// Column j's sweep over the table seen as before x N x after cells:
// the cells at cj get their smaller table's count less the cells at the
// column's other values. Levels of 2 to 4 unrolled.
template <int N>
void sweepColumn(std::uint32_t *counts, const std::uint16_t *m, std::uint32_t before,
                 std::uint32_t n, std::uint32_t after, int cj) {
  if (N) n = N;
  for (std::uint32_t p = 0; p < before; ++p) {
    std::uint32_t *block = counts + (std::size_t)p * n * after;
    const std::uint16_t *sums = m + (std::size_t)p * after;
    std::uint32_t *at = block + (std::size_t)cj * after;
    for (std::uint32_t s = 0; s < after; ++s) {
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

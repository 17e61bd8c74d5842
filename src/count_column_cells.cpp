// Cell indices of a chunk of rows, read from 1-based columns in place and
// checked as they are read.
#include "count_kernels.h"
#include "count_sse2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norsvik {
namespace {

// One column at a time over the chunk, so each inner loop is a plain
// stream the compiler can vectorise. A code x is valid when
// (unsigned)x - 1 < levels: 0, negatives and NA (INT_MIN) all fail.
template <class Cell>
bool cellsOf(const int *const *cols, const int *levels, int nVars,
             std::ptrdiff_t from, int n, Cell *__restrict cells) {
  unsigned worst = 0;
  {
    const int *__restrict col = cols[0] + from;
    unsigned lim = (unsigned)levels[0];
    for (int i = 0; i < n; ++i) {
      unsigned x = codeIndex(col[i]);
      worst |= (unsigned)(x >= lim);
      cells[i] = (Cell)x;
    }
  }
  for (int k = 1; k < nVars; ++k) {
    const int *__restrict col = cols[k] + from;
    unsigned lim = (unsigned)levels[k];
    Cell radix = (Cell)lim;
    for (int i = 0; i < n; ++i) {
      unsigned x = codeIndex(col[i]);
      worst |= (unsigned)(x >= lim);
      cells[i] = cells[i] * radix + (Cell)x;
    }
  }
  return worst == 0;
}

#if defined(__SSE2__)
// Four rows at a time. SSE2 has no unsigned compare: it flips the sign
// bits (cells * radix fits 32 bits here, for mulLo32).
inline __m128i times(__m128i cells, __m128i radix) { return mulLo32(cells, radix); }

// Codes asked for ahead of use in each column, within the chunk: with
// several columns streaming at once this was measured faster.
const int kAhead = 512;

struct Vectors {
  __m128i limit, radix;
};

// Cells of four rows, all columns in registers; NV > 0 fixes the number of
// columns so that the loop over them unrolls.
template <int NV>
inline __m128i fourCells(const int *const *col, const Vectors *v, int nVars,
                         int i, __m128i *worst) {
  const __m128i one = _mm_set1_epi32(1);
  const __m128i sign = _mm_set1_epi32((int)0x80000000u);
  int nv = NV > 0 ? NV : nVars;
  __m128i cell = _mm_setzero_si128();
  for (int k = 0; k < nv; ++k) {
    __m128i x = _mm_sub_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(col[k] + i)), one);
    // x is bad when x >= levels (unsigned): flipped, x > levels - 1 signed.
    *worst = _mm_or_si128(
        *worst, _mm_cmpgt_epi32(_mm_xor_si128(x, sign), v[k].limit));
    cell = k == 0 ? x : _mm_add_epi32(times(cell, v[k].radix), x);
  }
  return cell;
}

// Variables whose limits and radices are held in vectors; more go column
// by column.
const int kVectorVars = 16;

template <int NV>
bool cellsOfFixed(const int *const *cols, const int *levels, int nVars,
                  std::ptrdiff_t from, int n, std::uint32_t *cells) {
  const __m128i sign = _mm_set1_epi32((int)0x80000000u);
  Vectors v[kVectorVars];
  const int *col[kVectorVars];
  for (int k = 0; k < nVars; ++k) {
    v[k].limit = _mm_xor_si128(_mm_set1_epi32(levels[k] - 1), sign);
    v[k].radix = _mm_set1_epi32(levels[k]);
    col[k] = cols[k] + from;
  }
  __m128i worst = _mm_setzero_si128();
  int n16 = n & ~15, n4 = n & ~3, i = 0;
  for (; i < n16; i += 16) {
    if (i + kAhead < n)
      for (int k = 0; k < nVars; ++k)
        _mm_prefetch(reinterpret_cast<const char *>(col[k] + i + kAhead),
                     _MM_HINT_T0);
    for (int j = 0; j < 16; j += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(cells + i + j),
                       fourCells<NV>(col, v, nVars, i + j, &worst));
  }
  for (; i < n4; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cells + i),
                     fourCells<NV>(col, v, nVars, i, &worst));
  bool ok = _mm_movemask_epi8(worst) == 0;
  return tailCells(col, levels, nVars, i, n, cells) && ok;
}

bool cellsOf32(const int *const *cols, const int *levels, int nVars,
               std::ptrdiff_t from, int n, std::uint32_t *cells) {
  if (nVars <= kVectorVars && haveAvx2())
    return columnCellsAvx2(cols, levels, nVars, from, n, cells);
  switch (nVars) {
    case 1: return cellsOfFixed<1>(cols, levels, nVars, from, n, cells);
    case 2: return cellsOfFixed<2>(cols, levels, nVars, from, n, cells);
    case 3: return cellsOfFixed<3>(cols, levels, nVars, from, n, cells);
    case 4: return cellsOfFixed<4>(cols, levels, nVars, from, n, cells);
    case 5: return cellsOfFixed<5>(cols, levels, nVars, from, n, cells);
    case 6: return cellsOfFixed<6>(cols, levels, nVars, from, n, cells);
  }
  if (nVars <= kVectorVars)
    return cellsOfFixed<0>(cols, levels, nVars, from, n, cells);
  return cellsOf(cols, levels, nVars, from, n, cells);
}
#endif

}  // namespace

bool tailCells(const int *const *col, const int *levels, int nVars, int from,
               int n, std::uint32_t *cells) {
  bool ok = true;
  for (int i = from; i < n; ++i) {
    std::uint32_t cell = 0;
    for (int k = 0; k < nVars; ++k) {
      unsigned x = codeIndex(col[k][i]);
      ok &= x < (unsigned)levels[k];
      cell = cell * (unsigned)levels[k] + x;
    }
    cells[i] = cell;
  }
  return ok;
}

bool columnCells(const int *const *cols, const int *levels, int nVars,
                 std::ptrdiff_t from, int n, std::uint32_t *cells) {
#if defined(__SSE2__)
  return cellsOf32(cols, levels, nVars, from, n, cells);
#else
  return cellsOf(cols, levels, nVars, from, n, cells);
#endif
}

bool columnCells(const int *const *cols, const int *levels, int nVars,
                 std::ptrdiff_t from, int n, std::uint64_t *cells) {
  return cellsOf(cols, levels, nVars, from, n, cells);
}

void firstBadCode(const int *const *cols, const int *levels, int nVars,
                  std::ptrdiff_t from, int n, std::ptrdiff_t *row, int *var) {
  for (std::ptrdiff_t r = from; r < from + n; ++r)
    for (int k = 0; k < nVars; ++k)
      if (badCode(cols[k][r], levels[k])) {
        *row = r;
        *var = k;
        return;
      }
  *row = -1;
  *var = -1;
}

}  // namespace norsvik

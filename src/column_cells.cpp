// Cell indices of a chunk of rows, read from 1-based columns in place and
// checked as they are read.
#include "family_kernels.h"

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
      unsigned x = (unsigned)col[i] - 1u;
      worst |= (unsigned)(x >= lim);
      cells[i] = (Cell)x;
    }
  }
  for (int k = 1; k < nVars; ++k) {
    const int *__restrict col = cols[k] + from;
    unsigned lim = (unsigned)levels[k];
    Cell radix = (Cell)lim;
    for (int i = 0; i < n; ++i) {
      unsigned x = (unsigned)col[i] - 1u;
      worst |= (unsigned)(x >= lim);
      cells[i] = cells[i] * radix + (Cell)x;
    }
  }
  return worst == 0;
}

#if defined(__SSE2__)
// Four rows at a time. SSE2 has neither an unsigned compare nor a 32-bit
// multiply: the compare flips the sign bits, and the product is formed from
// two 32 x 32 -> 64-bit multiplies (cells * radix fits 32 bits here).
inline __m128i times(__m128i cells, __m128i radix) {
  __m128i even = _mm_mul_epu32(cells, radix);
  __m128i odd = _mm_mul_epu32(_mm_srli_epi64(cells, 32), radix);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Variables whose limits and radices are held in vectors; more go column
// by column.
const int kVectorVars = 16;
// Codes asked for ahead of use in each column, within the chunk: with
// several columns streaming at once this was measured faster.
const int kAhead = 512;

bool cellsOf32(const int *const *cols, const int *levels, int nVars,
               std::ptrdiff_t from, int n, std::uint32_t *cells) {
  if (nVars > kVectorVars)
    return cellsOf(cols, levels, nVars, from, n, cells);
  const __m128i one = _mm_set1_epi32(1);
  const __m128i sign = _mm_set1_epi32((int)0x80000000u);
  __m128i limit[kVectorVars], radix[kVectorVars];
  const int *col[kVectorVars];
  for (int k = 0; k < nVars; ++k) {
    // x is bad when x >= levels (unsigned): flipped, x > levels - 1 signed.
    limit[k] = _mm_xor_si128(_mm_set1_epi32(levels[k] - 1), sign);
    radix[k] = _mm_set1_epi32(levels[k]);
    col[k] = cols[k] + from;
  }
  // Each group of four rows stays in registers through all its columns.
  __m128i worst = _mm_setzero_si128();
  int n4 = n & ~3;
  for (int i = 0; i < n4; i += 4) {
    __m128i x = _mm_sub_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(col[0] + i)), one);
    worst = _mm_or_si128(worst,
                         _mm_cmpgt_epi32(_mm_xor_si128(x, sign), limit[0]));
    __m128i cell = x;
    if ((i & 15) == 0 && i + kAhead < n)
      for (int k = 0; k < nVars; ++k)
        _mm_prefetch(reinterpret_cast<const char *>(col[k] + i + kAhead),
                     _MM_HINT_T0);
    for (int k = 1; k < nVars; ++k) {
      x = _mm_sub_epi32(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(col[k] + i)), one);
      worst = _mm_or_si128(worst,
                           _mm_cmpgt_epi32(_mm_xor_si128(x, sign), limit[k]));
      cell = _mm_add_epi32(times(cell, radix[k]), x);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cells + i), cell);
  }
  bool ok = _mm_movemask_epi8(worst) == 0;
  // The last rows of a short chunk.
  for (int i = n4; i < n; ++i) {
    std::uint32_t cell = 0;
    for (int k = 0; k < nVars; ++k) {
      unsigned x = (unsigned)col[k][i] - 1u;
      ok &= x < (unsigned)levels[k];
      cell = cell * (unsigned)levels[k] + x;
    }
    cells[i] = cell;
  }
  return ok;
}
#endif

}  // namespace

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
      if ((unsigned)cols[k][r] - 1u >= (unsigned)levels[k]) {
        *row = r;
        *var = k;
        return;
      }
  *row = -1;
  *var = -1;
}

}  // namespace norsvik

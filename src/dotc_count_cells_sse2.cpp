// Cell counting for 2, 4 or 8 variables with SSE2, four rows at a time:
// the codes are packed to 16 bits, checked with one saturating subtraction
// and turned into cell indices by pmaddwd. Without SSE2 nothing is counted
// here and the scalar counter does it all.
#include "dotc_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norsvik {

#if defined(__SSE2__)
namespace {

const unsigned kMax16 = 32767;

// The cell indices of four rows; *bad gets a nonzero lane for any
// code at or above its limit (negative codes and codes past 2^15 included,
// as packing saturates them).
template <int NV>
__m128i fourCells(const int *rows, __m128i limMinus1, __m128i mul,
                  __m128i *bad);

template <>
inline __m128i fourCells<2>(const int *rows, __m128i limMinus1, __m128i mul,
                            __m128i *bad) {
  const __m128i *p = reinterpret_cast<const __m128i *>(rows);
  __m128i a = _mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
  *bad = _mm_subs_epu16(a, limMinus1);
  return _mm_madd_epi16(a, mul);
}

template <>
inline __m128i fourCells<4>(const int *rows, __m128i limMinus1, __m128i mul,
                            __m128i *bad) {
  const __m128i *p = reinterpret_cast<const __m128i *>(rows);
  __m128i a = _mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
  __m128i b = _mm_packs_epi32(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3));
  *bad = _mm_or_si128(_mm_subs_epu16(a, limMinus1),
                      _mm_subs_epu16(b, limMinus1));
  // Two partial sums per row; add each row's pair.
  __m128 pa = _mm_castsi128_ps(_mm_madd_epi16(a, mul));
  __m128 pb = _mm_castsi128_ps(_mm_madd_epi16(b, mul));
  __m128i even = _mm_castps_si128(_mm_shuffle_ps(pa, pb, _MM_SHUFFLE(2, 0, 2, 0)));
  __m128i odd = _mm_castps_si128(_mm_shuffle_ps(pa, pb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

template <>
inline __m128i fourCells<8>(const int *rows, __m128i limMinus1, __m128i mul,
                            __m128i *bad) {
  const __m128i *p = reinterpret_cast<const __m128i *>(rows);
  __m128i q[4];
  __m128i worst = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    __m128i a = _mm_packs_epi32(_mm_loadu_si128(p + 2 * i),
                                _mm_loadu_si128(p + 2 * i + 1));
    worst = _mm_or_si128(worst, _mm_subs_epu16(a, limMinus1));
    q[i] = _mm_madd_epi16(a, mul);  // four partial sums of row i
  }
  *bad = worst;
  __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(q[0], q[1]),
                              _mm_unpackhi_epi32(q[0], q[1]));
  __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(q[2], q[3]),
                              _mm_unpackhi_epi32(q[2], q[3]));
  return _mm_add_epi32(_mm_unpacklo_epi64(s01, s23),
                       _mm_unpackhi_epi64(s01, s23));
}

template <int NV>
std::ptrdiff_t countPackedFixed(const int *data, std::ptrdiff_t nRows,
                                const unsigned *limit, const unsigned *mult,
                                int *counts) {
  short lim16[8], mul16[8];
  for (int i = 0; i < 8; ++i) {
    unsigned l = limit[i % NV] < kMax16 ? limit[i % NV] : kMax16;
    lim16[i] = (short)(l - 1);
    mul16[i] = (short)mult[i % NV];
  }
  __m128i limMinus1 = _mm_loadu_si128(reinterpret_cast<__m128i *>(lim16));
  __m128i mul = _mm_loadu_si128(reinterpret_cast<__m128i *>(mul16));
  // Cells of a block of rows go to a small buffer and are counted once
  // the whole block is known to be valid.
  const int kGroups = 16;
  alignas(16) unsigned cell[4 * kGroups];
  std::ptrdiff_t r = 0;
  for (; r + 4 * kGroups <= nRows; r += 4 * kGroups) {
    __m128i worst = _mm_setzero_si128();
    for (int g = 0; g < kGroups; ++g) {
      __m128i bad;
      __m128i cells =
          fourCells<NV>(data + (r + 4 * g) * NV, limMinus1, mul, &bad);
      worst = _mm_or_si128(worst, bad);
      _mm_store_si128(reinterpret_cast<__m128i *>(cell + 4 * g), cells);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(worst, _mm_setzero_si128())) !=
        0xFFFF)
      break;
    for (int i = 0; i < 4 * kGroups; ++i)
      counts[cell[i]] = (int)((unsigned)counts[cell[i]] + 1u);
  }
  return r;
}

}  // namespace
#endif

std::ptrdiff_t countCellsPacked(const int *data, std::ptrdiff_t nRows,
                                int nVars, const unsigned *limit,
                                const unsigned *mult, int *counts) {
#if defined(__SSE2__)
  // Every place value must fit a signed 16-bit factor; the first is largest.
  if (nVars < 1 || mult[0] > kMax16) return 0;
  switch (nVars) {
    case 2: return countPackedFixed<2>(data, nRows, limit, mult, counts);
    case 4: return countPackedFixed<4>(data, nRows, limit, mult, counts);
    case 8: return countPackedFixed<8>(data, nRows, limit, mult, counts);
  }
#else
  (void)data, (void)nRows, (void)nVars, (void)limit, (void)mult, (void)counts;
#endif
  return 0;
}

}  // namespace norsvik

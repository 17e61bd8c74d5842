// Cell indices built one column at a time and kept, so that parent sets
// sharing their first columns share that work: a set's cells are its
// prefix's cells times the next column's level count plus its code. Codes
// here are checked beforehand (firstBadRow).
#include "count_kernels.h"
#include "count_sse2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norsvik {
namespace {

// Whether every code of codes[from..end) lies in 1..levels.
bool blockValid(const int *codes, std::ptrdiff_t from, std::ptrdiff_t end,
                int levels) {
  std::ptrdiff_t r = from;
  unsigned bad = 0;
#if defined(__SSE2__)
  // x - 1 >= levels unsigned is, with the sign bits flipped, a signed
  // x - 1 > levels - 1.
  const __m128i one = _mm_set1_epi32(1);
  const __m128i sign = _mm_set1_epi32((int)0x80000000u);
  const __m128i limit = _mm_xor_si128(_mm_set1_epi32(levels - 1), sign);
  __m128i worst = _mm_setzero_si128();
  for (; r + 4 <= end; r += 4) {
    __m128i x = _mm_sub_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes + r)), one);
    worst = _mm_or_si128(worst, _mm_cmpgt_epi32(_mm_xor_si128(x, sign), limit));
  }
  bad = (unsigned)_mm_movemask_epi8(worst);
#endif
  for (; r < end; ++r)
    bad |= (unsigned)badCode(codes[r], levels);
  return bad == 0;
}

}  // namespace

std::ptrdiff_t firstBadRow(const int *codes, std::ptrdiff_t n, int levels) {
  // Blocks are checked without branches; only a bad one is searched.
  const std::ptrdiff_t kBlock = 4096;
  for (std::ptrdiff_t from = 0; from < n; from += kBlock) {
    std::ptrdiff_t end = n - from < kBlock ? n : from + kBlock;
    if (!blockValid(codes, from, end, levels))
      for (std::ptrdiff_t r = from; r < end; ++r)
        if (badCode(codes[r], levels)) return r;
  }
  return -1;
}

void extendCells(const std::uint32_t *prefix, const int *codes, int levels,
                 std::ptrdiff_t n, std::uint32_t *cells) {
  std::ptrdiff_t r = 0;
  if (prefix == nullptr) {
    for (; r < n; ++r) cells[r] = codeIndex(codes[r]);
    return;
  }
#if defined(__SSE2__)
  const __m128i one = _mm_set1_epi32(1), radix = _mm_set1_epi32(levels);
  for (; r + 4 <= n; r += 4) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prefix + r));
    __m128i times = mulLo32(p, radix);
    __m128i x = _mm_sub_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes + r)), one);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cells + r),
                     _mm_add_epi32(times, x));
  }
#endif
  for (; r < n; ++r)
    cells[r] = prefix[r] * (unsigned)levels + codeIndex(codes[r]);
}

void extendCells(const std::uint32_t *prefix, const int *codes, int levels,
                 std::ptrdiff_t n, std::uint64_t *cells) {
  for (std::ptrdiff_t r = 0; r < n; ++r)
    cells[r] = (prefix ? (std::uint64_t)prefix[r] * (unsigned)levels : 0) +
               codeIndex(codes[r]);
}

void extendCells(const std::uint64_t *prefix, const int *codes, int levels,
                 std::ptrdiff_t n, std::uint64_t *cells) {
  for (std::ptrdiff_t r = 0; r < n; ++r)
    cells[r] = (prefix ? prefix[r] * (unsigned)levels : 0) +
               codeIndex(codes[r]);
}

}  // namespace norsvik

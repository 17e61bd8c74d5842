// SSE2 helpers of the counting kernels (x86-64 always has SSE2).
#ifndef NORSVIK_COUNT_SSE2_H
#define NORSVIK_COUNT_SSE2_H

#if defined(__SSE2__)
#include <emmintrin.h>

namespace norsvik {

// a * b in each 32-bit lane (the low 32 bits): SSE2 has no 32-bit
// multiply, so it is formed from two 32 x 32 -> 64-bit ones.
inline __m128i mulLo32(__m128i a, __m128i b) {
  __m128i even = _mm_mul_epu32(a, b);
  __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), b);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

}  // namespace norsvik

#endif
#endif

// The simplex's row update, b - f p over a row of the basis inverse, two
// or four entries an instruction.
//
// Why a pass over the whole row: a pivot row is mostly nonzero (60 % of
// its entries on average, in the branch and bound's children on simulated
// networks and at alarm's root), so one pass over all of it is faster than
// one over its nonzeros through their indices, and the elimination that
// refactors the inverse is made of the same passes. A zero of p leaves b
// as it was and no multiply is fused with its subtraction, so every path
// gives the values of the plain loop: the simplex takes the same pivots.
// The children of a simulated network of 56 nodes took 8.9 s rather than
// 11.2 s (the same bounds), its proof 40 s rather than 49 s.
#include "learn_cluster_lp.h"
#include "count_avx2.h"
#include "count_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norsvik {

namespace {

#ifdef NORSVIK_AVX2
__attribute__((target("avx2"))) void subtractScaledAvx2(double *b, const double *p,
                                                        double f, int m) {
  __m256d scale = _mm256_set1_pd(f);
  int k = 0;
  for (; k + 4 <= m; k += 4)
    _mm256_storeu_pd(b + k, _mm256_sub_pd(_mm256_loadu_pd(b + k),
                                          _mm256_mul_pd(scale, _mm256_loadu_pd(p + k))));
  for (; k < m; ++k) b[k] -= f * p[k];
}
#endif

}  // namespace

void subtractScaled(double *b, const double *p, double f, int m, bool avx2) {
#ifdef NORSVIK_AVX2
  if (avx2) {
    subtractScaledAvx2(b, p, f, m);
    return;
  }
#else
  (void)avx2;
#endif
  int k = 0;
#if defined(__SSE2__)
  __m128d scale = _mm_set1_pd(f);
  for (; k + 2 <= m; k += 2)
    _mm_storeu_pd(b + k, _mm_sub_pd(_mm_loadu_pd(b + k), _mm_mul_pd(scale, _mm_loadu_pd(p + k))));
#endif
  for (; k < m; ++k) b[k] -= f * p[k];
}

bool lpHasAvx2() {
#ifdef NORSVIK_AVX2
  return haveAvx2();
#else
  return false;
#endif
}

}  // namespace norsvik

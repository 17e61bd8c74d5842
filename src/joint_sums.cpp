// A joint table's cell terms summed once for each of its targets, in the
// order scoreJointTarget reads them (the table with that target moved
// last). One compensated sum waits on its own previous addition, so the
// targets' orders are gathered first, four to a group, lane by lane, and
// their sums then run side by side: in vector lanes where the machine has
// them. Each lane does a scalar sum's operations in its order, hence the
// same double.
#include "family_kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && \
    (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define NORSVIK_AVX2 1
#endif

namespace norsvik {
namespace {

const int kLanes = 4;

// Groups [0, nGroups) of lanes at room + g * kLanes * n, the value of
// lane q at i at [i * kLanes + q].
template <int G>
void sumGroupsPlain(const double *room, std::int64_t n, std::int64_t groupRoom,
                    AccurateSum *lanes) {
  AccurateSum s[G * kLanes];
  for (int q = 0; q < G * kLanes; ++q) s[q] = AccurateSum{0.0, 0.0};
  for (std::int64_t i = 0; i < n; ++i) {
#pragma GCC unroll 8
    for (int q = 0; q < G * kLanes; ++q)
      addTo(&s[q], room[(q / kLanes) * groupRoom + i * kLanes + q % kLanes]);
  }
  for (int q = 0; q < G * kLanes; ++q) lanes[q] = s[q];
}

#if defined(NORSVIK_AVX2)
template <int G>
__attribute__((target("avx2"))) void sumGroupsAvx2(const double *room,
                                                   std::int64_t n,
                                                   std::int64_t groupRoom,
                                                   AccurateSum *lanes) {
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  __m256d sum[G], carry[G];
  for (int g = 0; g < G; ++g) sum[g] = carry[g] = _mm256_setzero_pd();
  for (std::int64_t i = 0; i < n; ++i) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      // addTo, both of its branches and the one it takes by blend.
      __m256d x = _mm256_loadu_pd(room + g * groupRoom + i * kLanes);
      __m256d s = sum[g], t = _mm256_add_pd(s, x);
      __m256d bigger = _mm256_cmp_pd(_mm256_and_pd(s, magnitude),
                                     _mm256_and_pd(x, magnitude), _CMP_GE_OQ);
      __m256d keep = _mm256_add_pd(_mm256_sub_pd(s, t), x);
      __m256d swap = _mm256_add_pd(_mm256_sub_pd(x, t), s);
      carry[g] = _mm256_add_pd(carry[g], _mm256_blendv_pd(swap, keep, bigger));
      sum[g] = t;
    }
  }
  for (int g = 0; g < G; ++g) {
    double s[kLanes], c[kLanes];
    _mm256_storeu_pd(s, sum[g]);
    _mm256_storeu_pd(c, carry[g]);
    for (int q = 0; q < kLanes; ++q) lanes[g * kLanes + q] = AccurateSum{s[q], c[q]};
  }
}
#endif

template <int G>
void sumGroups(const double *room, std::int64_t n, std::int64_t groupRoom,
               AccurateSum *lanes) {
#if defined(NORSVIK_AVX2)
  if (haveAvx2()) return sumGroupsAvx2<G>(room, n, groupRoom, lanes);
#endif
  sumGroupsPlain<G>(room, n, groupRoom, lanes);
}

// Target p's observed terms in its order into out, a lane (every kLanes-th
// double): the cells (o, y, i) of the table read as (o, i, y), y over the
// target's ny levels (NY when not 0) and i over stride. Every cell's term
// is written, the next write overwriting it unless the cell is observed:
// no branch on the count.
template <int NY>
std::int64_t gatherObserved(const int *counts, const double *terms,
                            std::int64_t nCells, std::int64_t ny,
                            std::int64_t stride, double *out) {
  if (NY) ny = NY;
  std::int64_t w = 0, block = ny * stride;
  for (std::int64_t base = 0; base < nCells; base += block)
    for (std::int64_t i = 0; i < stride; ++i) {
      const int *c = counts + base + i;
      const double *t = terms + base + i;
#pragma GCC unroll 4
      for (std::int64_t y = 0; y < ny; ++y) {
        out[w * kLanes] = t[y * stride];
        w += c[y * stride] != 0;
      }
    }
  return w;
}

}  // namespace

std::int64_t jointSumRoom(int k, std::int64_t nCells) {
  return (std::int64_t)((k + kLanes - 1) / kLanes) * kLanes * nCells;
}

std::int64_t sumJointTargets(const int *counts, const double *terms, int k,
                             const int *levels, const bool *wanted,
                             double *room, AccurateSum *sums) {
  const int kMax = 64;
  std::int64_t nCells = 1;
  for (int p = 0; p < k; ++p) nCells *= levels[p];
  const std::int64_t groupRoom = kLanes * nCells;
  int laneOf[kMax], n = 0;
  std::int64_t observed = 0, stride = 1;
  for (int p = k - 1; p >= 0; stride *= levels[p], --p) {
    if (!wanted[p]) continue;
    double *out = room + (n / kLanes) * groupRoom + n % kLanes;
    std::int64_t w;
    switch (levels[p]) {
      case 2: w = gatherObserved<2>(counts, terms, nCells, 2, stride, out); break;
      case 3: w = gatherObserved<3>(counts, terms, nCells, 3, stride, out); break;
      case 4: w = gatherObserved<4>(counts, terms, nCells, 4, stride, out); break;
      default: w = gatherObserved<0>(counts, terms, nCells, levels[p], stride, out);
    }
    observed = w;
    laneOf[p] = n++;
  }
  if (n == 0) return 0;
  // The last group's spare lanes add zeros.
  for (int q = n; q % kLanes; ++q) {
    double *out = room + (q / kLanes) * groupRoom + q % kLanes;
    for (std::int64_t w = 0; w < observed; ++w) out[w * kLanes] = 0.0;
  }
  AccurateSum lanes[kMax + kLanes];
  int nGroups = (n + kLanes - 1) / kLanes, g = 0;
  for (; g + 2 <= nGroups; g += 2)
    sumGroups<2>(room + g * groupRoom, observed, groupRoom, lanes + g * kLanes);
  if (g < nGroups) sumGroups<1>(room + g * groupRoom, observed, groupRoom, lanes + g * kLanes);
  for (int p = 0; p < k; ++p)
    if (wanted[p]) sums[p] = lanes[laneOf[p]];
  return observed;
}

}  // namespace norsvik

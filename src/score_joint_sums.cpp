// A joint table's cell terms summed for its targets. Each target's score
// is a compensated sum of the same terms in its own order (the table with
// that target moved last); those sums differ from the exact total by far
// less than the score's last bit, so one total in any order, with a bound
// on that difference, settles every target's double at once
// (scoreFromTotal). Only a score whose exact value lies too near a
// rounding boundary needs its own order: those orders are gathered and
// summed side by side, four to a group in vector lanes where the machine
// has them, the rest as scalars. Each lane does a scalar sum's operations
// in its order, hence the same double.
#include <cfloat>

#include "count_avx2.h"
#include "score_kernels.h"

namespace norsvik {
namespace {

const int kLanes = 4;

// The sums of G groups, the value of lane q of group g at i at
// groups[g * groupRoom + i * kLanes + q], and of R single lists; lanes
// in group order, then the singles.
struct Lists {
  const double *groups;
  std::int64_t groupRoom;
  const double *single[kLanes];
};

template <int G, int R>
void sumListsPlain(const Lists &l, std::int64_t n, AccurateSum *out) {
  AccurateSum s[G * kLanes + R];
  for (int q = 0; q < G * kLanes + R; ++q) s[q] = AccurateSum{0.0, 0.0};
  for (std::int64_t i = 0; i < n; ++i) {
#pragma GCC unroll 8
    for (int q = 0; q < G * kLanes; ++q)
      addTo(&s[q], l.groups[(q / kLanes) * l.groupRoom + i * kLanes + q % kLanes]);
#pragma GCC unroll 4
    for (int q = 0; q < R; ++q) addTo(&s[G * kLanes + q], l.single[q][i]);
  }
  for (int q = 0; q < G * kLanes + R; ++q) out[q] = s[q];
}

#if defined(NORSVIK_AVX2)
template <int G, int R>
__attribute__((target("avx2"))) void sumListsAvx2(const Lists &l, std::int64_t n,
                                                  AccurateSum *out) {
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  __m256d sum[G > 0 ? G : 1], carry[G > 0 ? G : 1];
  for (int g = 0; g < G; ++g) sum[g] = carry[g] = _mm256_setzero_pd();
  AccurateSum s[R > 0 ? R : 1];
  for (int q = 0; q < R; ++q) s[q] = AccurateSum{0.0, 0.0};
  for (std::int64_t i = 0; i < n; ++i) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      // addTo, both of its branches and the one it takes by blend.
      __m256d x = _mm256_loadu_pd(l.groups + g * l.groupRoom + i * kLanes);
      __m256d a = sum[g], t = _mm256_add_pd(a, x);
      __m256d bigger = _mm256_cmp_pd(_mm256_and_pd(a, magnitude),
                                     _mm256_and_pd(x, magnitude), _CMP_GE_OQ);
      __m256d keep = _mm256_add_pd(_mm256_sub_pd(a, t), x);
      __m256d swap = _mm256_add_pd(_mm256_sub_pd(x, t), a);
      carry[g] = _mm256_add_pd(carry[g], _mm256_blendv_pd(swap, keep, bigger));
      sum[g] = t;
    }
#pragma GCC unroll 4
    for (int q = 0; q < R; ++q) addTo(&s[q], l.single[q][i]);
  }
  for (int g = 0; g < G; ++g) {
    double a[kLanes], c[kLanes];
    _mm256_storeu_pd(a, sum[g]);
    _mm256_storeu_pd(c, carry[g]);
    for (int q = 0; q < kLanes; ++q) out[g * kLanes + q] = AccurateSum{a[q], c[q]};
  }
  for (int q = 0; q < R; ++q) out[G * kLanes + q] = s[q];
}
#endif

template <int G, int R>
void sumLists(const Lists &l, std::int64_t n, AccurateSum *out) {
#if defined(NORSVIK_AVX2)
  if (haveAvx2()) return sumListsAvx2<G, R>(l, n, out);
#endif
  sumListsPlain<G, R>(l, n, out);
}

template <int G>
void sumListsOf(int r, const Lists &l, std::int64_t n, AccurateSum *out) {
  switch (r) {
    case 0: return sumLists<G, 0>(l, n, out);
    case 1: return sumLists<G, 1>(l, n, out);
    case 2: return sumLists<G, 2>(l, n, out);
    default: return sumLists<G, 3>(l, n, out);
  }
}

// Target p's observed terms in its order into out, every STEP-th double:
// the cells (o, y, i) of the table read as (o, i, y), y over the target's
// ny levels (NY when not 0) and i over stride. Every cell's term is
// written, the next write overwriting it unless the cell is observed: no
// branch on the count.
template <int NY, int STEP>
std::int64_t gatherObserved(const int *counts, const double *terms,
                            std::int64_t nCells, std::int64_t ny,
                            std::int64_t stride, double *out) {
  if (NY) ny = NY;
  const std::int64_t step = STEP;
  std::int64_t w = 0, block = ny * stride;
  for (std::int64_t base = 0; base < nCells; base += block)
    for (std::int64_t i = 0; i < stride; ++i) {
      const int *c = counts + base + i;
      const double *t = terms + base + i;
#pragma GCC unroll 4
      for (std::int64_t y = 0; y < ny; ++y) {
        out[w * step] = t[y * stride];
        w += c[y * stride] != 0;
      }
    }
  return w;
}

template <int STEP>
std::int64_t gatherTarget(const int *counts, const double *terms, std::int64_t nCells,
                          int ny, std::int64_t stride, double *out) {
  switch (ny) {
    case 2: return gatherObserved<2, STEP>(counts, terms, nCells, 2, stride, out);
    case 3: return gatherObserved<3, STEP>(counts, terms, nCells, 3, stride, out);
    case 4: return gatherObserved<4, STEP>(counts, terms, nCells, 4, stride, out);
    default: return gatherObserved<0, STEP>(counts, terms, nCells, ny, stride, out);
  }
}

// Eight compensated sums over the terms in cell order, the observed cells
// counted and the terms' magnitudes added on the way.
struct Lanes {
  AccurateSum s[8];
  double magnitude;
  std::int64_t observed;
};

// Terms [from, n) into the lanes, onto what they hold.
void totalPlain(const int *counts, const double *terms, std::int64_t from, std::int64_t n,
                Lanes *out) {
  for (std::int64_t c = from; c < n; ++c) {
    addTo(&out->s[c & 7], terms[c]);
    out->magnitude += std::fabs(terms[c]);
    out->observed += counts[c] != 0;
  }
}

#if defined(NORSVIK_AVX2)
__attribute__((target("avx2"))) void totalAvx2(const int *counts, const double *terms,
                                               std::int64_t n, Lanes *out) {
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  __m256d sum[2], carry[2], magnitude[2];
  for (int g = 0; g < 2; ++g) sum[g] = carry[g] = magnitude[g] = _mm256_setzero_pd();
  __m256i observed = _mm256_setzero_si256();
  std::int64_t c = 0;
  for (; c + 8 <= n; c += 8) {
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g) {
      __m256d x = _mm256_loadu_pd(terms + c + 4 * g);
      __m256d a = sum[g], t = _mm256_add_pd(a, x);
      __m256d ax = _mm256_and_pd(x, absMask);
      __m256d bigger = _mm256_cmp_pd(_mm256_and_pd(a, absMask), ax, _CMP_GE_OQ);
      __m256d keep = _mm256_add_pd(_mm256_sub_pd(a, t), x);
      __m256d swap = _mm256_add_pd(_mm256_sub_pd(x, t), a);
      carry[g] = _mm256_add_pd(carry[g], _mm256_blendv_pd(swap, keep, bigger));
      sum[g] = t;
      magnitude[g] = _mm256_add_pd(magnitude[g], ax);
    }
    __m256i k = _mm256_loadu_si256((const __m256i *)(counts + c));
    // Lanes of zero counts compare to -1: observed ends up minus the zeros.
    observed = _mm256_add_epi32(observed, _mm256_cmpeq_epi32(k, _mm256_setzero_si256()));
  }
  double a[8], k[8], m[8];
  _mm256_storeu_pd(a, sum[0]);
  _mm256_storeu_pd(a + 4, sum[1]);
  _mm256_storeu_pd(k, carry[0]);
  _mm256_storeu_pd(k + 4, carry[1]);
  _mm256_storeu_pd(m, _mm256_add_pd(magnitude[0], magnitude[1]));
  int zeros[8];
  _mm256_storeu_si256((__m256i *)zeros, observed);
  out->observed = c;
  for (int q = 0; q < 8; ++q) {
    out->s[q] = AccurateSum{a[q], k[q]};
    out->observed += zeros[q];
  }
  out->magnitude = m[0] + m[1] + m[2] + m[3];
  totalPlain(counts, terms, c, n, out);
}
#endif

}  // namespace

CellTotal totalCellTerms(const int *counts, const double *terms, std::int64_t nCells) {
  Lanes l;
#if defined(NORSVIK_AVX2)
  if (haveAvx2()) {
    totalAvx2(counts, terms, nCells, &l);
  } else
#endif
  {
    for (int q = 0; q < 8; ++q) l.s[q] = AccurateSum{0.0, 0.0};
    l.magnitude = 0;
    l.observed = 0;
    totalPlain(counts, terms, 0, nCells, &l);
  }
  AccurateSum total{0.0, 0.0};
  for (int q = 0; q < 8; ++q) addTo(&total, l.s[q].sum);
  for (int q = 0; q < 8; ++q) addTo(&total, l.s[q].carry);
  // A compensated sum of m terms whose magnitudes add to A differs from
  // their exact total by at most 2 m^2 u^2 A (u the unit roundoff, m u
  // small): each addition's error is found exactly and is at most u times
  // a partial sum, at most about A, and the m errors are then added with
  // a relative error of (m - 1) u. Zero terms change nothing; the lanes
  // and their merge add 16 terms. Both this total and any target's sum
  // obey the bound, so they differ by at most twice it (A raised for its
  // own rounding).
  const double u = 0.5 * DBL_EPSILON;
  double m = (double)l.observed + 16;
  double slack = 4 * m * m * u * u * (1.01 * l.magnitude);
  if (!(m * u < 0.01)) slack = INFINITY;
  return CellTotal{total, slack, l.observed};
}

std::int64_t jointSumRoom(int k, std::int64_t nCells) { return k * nCells; }

std::int64_t sumJointTargets(const int *counts, const double *terms, int k,
                             const int *levels, const bool *wanted,
                             double *room, AccurateSum *sums) {
  const int kMax = 64;
  std::int64_t nCells = 1;
  int n = 0;
  for (int p = 0; p < k; ++p) {
    nCells *= levels[p];
    n += wanted[p];
  }
  if (n == 0) return 0;
  // The first full groups' lanes interleaved, the rest one list each.
  const int nFull = n / kLanes, rest = n % kLanes;
  const std::int64_t groupRoom = kLanes * nCells;
  int laneOf[kMax], lane = 0;
  std::int64_t observed = 0, stride = 1;
  for (int p = k - 1; p >= 0; stride *= levels[p], --p) {
    if (!wanted[p]) continue;
    if (lane < nFull * kLanes)
      observed = gatherTarget<kLanes>(counts, terms, nCells, levels[p], stride,
                                      room + (lane / kLanes) * groupRoom + lane % kLanes);
    else
      observed = gatherTarget<1>(counts, terms, nCells, levels[p], stride,
                                 room + (std::int64_t)lane * nCells);
    laneOf[p] = lane++;
  }
  AccurateSum lanes[kMax];
  Lists l;
  l.groupRoom = groupRoom;
  // Pairs of groups, then the last one or two with the singles.
  int g = 0;
  for (; nFull - g > 2; g += 2) {
    l.groups = room + g * groupRoom;
    sumLists<2, 0>(l, observed, lanes + g * kLanes);
  }
  l.groups = room + g * groupRoom;
  for (int q = 0; q < rest; ++q) l.single[q] = room + (std::int64_t)(nFull * kLanes + q) * nCells;
  if (nFull - g == 2) sumListsOf<2>(rest, l, observed, lanes + g * kLanes);
  else if (nFull - g == 1) sumListsOf<1>(rest, l, observed, lanes + g * kLanes);
  else sumListsOf<0>(rest, l, observed, lanes + g * kLanes);
  for (int p = 0; p < k; ++p)
    if (wanted[p]) sums[p] = lanes[laneOf[p]];
  return observed;
}

}  // namespace norsvik

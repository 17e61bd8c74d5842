// A table's most common cell counted in registers: most rows of a skewed
// table fall in one cell, and incrementing one counter row after row makes
// each increment wait for the last. Those rows are tallied in vector lanes
// and dropped; only the others are left to count.
#include "count_avx2.h"
#include "count_kernels.h"

namespace norsvik {
namespace {

// Rows sampled to guess the common cell.
const int kSample = 32;

std::ptrdiff_t dropPlain(std::uint32_t *cells, int from, int n,
                         std::uint32_t common, int *kept) {
  std::ptrdiff_t same = 0;
  int k = *kept;
  for (int i = from; i < n; ++i) {
    std::uint32_t c = cells[i];
    cells[k] = c;
    k += c != common;
    same += c == common;
  }
  *kept = k;
  return same;
}

#if defined(NORSVIK_AVX2)
// For each mask of eight lanes, the lanes it sets, in order: the
// permutation that packs them to the front.
struct PackOrder {
  std::uint8_t lane[256][8];
};
constexpr PackOrder makePackOrder() {
  PackOrder p{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int j = 0; j < 8; ++j)
      if (m >> j & 1) p.lane[m][k++] = (std::uint8_t)j;
  }
  return p;
}
constexpr PackOrder kPackOrder = makePackOrder();

// Eight rows a step: the matches are added to a lane each, the others
// packed to the front of what is kept (never past the rows already read).
__attribute__((target("avx2,popcnt"))) std::ptrdiff_t dropAvx2(
    std::uint32_t *cells, int n, std::uint32_t common, int *kept) {
  const __m256i target = _mm256_set1_epi32((int)common);
  __m256i same = _mm256_setzero_si256();
  int k = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cells + i));
    __m256i eq = _mm256_cmpeq_epi32(c, target);
    same = _mm256_sub_epi32(same, eq);
    unsigned other = ~(unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(eq)) & 0xffu;
    __m256i order = _mm256_cvtepu8_epi32(_mm_loadl_epi64(
        reinterpret_cast<const __m128i *>(kPackOrder.lane[other])));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(cells + k),
                        _mm256_permutevar8x32_epi32(c, order));
    k += __builtin_popcount(other);
  }
  // Each lane holds at most n / 8 matches.
  alignas(32) std::int32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), same);
  std::ptrdiff_t total = 0;
  for (int j = 0; j < 8; ++j) total += lanes[j];
  *kept = k;
  return total + dropPlain(cells, i, n, common, kept);
}
#endif

}  // namespace

bool guessCommonCell(const std::uint32_t *cells, int n, std::uint32_t *common) {
  if (n < kSample) return false;
  std::uint32_t sample[kSample];
  for (int s = 0; s < kSample; ++s)
    sample[s] = cells[(std::ptrdiff_t)s * n / kSample];
  int best = 0;
  for (int s = 0; s < kSample; ++s) {
    int same = 0;
    for (int t = 0; t < kSample; ++t) same += sample[t] == sample[s];
    if (same > best) {
      best = same;
      *common = sample[s];
    }
  }
  // Dropping costs about a third of counting a row.
  return 3 * best >= kSample;
}

int dropCommonCell(std::uint32_t *cells, int n, std::uint32_t common,
                   std::int64_t *commonRows) {
  int kept = 0;
#if defined(NORSVIK_AVX2)
  if (haveAvx2()) {
    *commonRows += dropAvx2(cells, n, common, &kept);
    return kept;
  }
#endif
  *commonRows += dropPlain(cells, 0, n, common, &kept);
  return kept;
}

void countChunkApart(std::uint32_t *cells, int n, int *scratch,
                     std::uint32_t nCells, CommonCell *common) {
  if (common->state == kCommonUnknown)
    common->state = guessCommonCell(cells, n, &common->cell) ? kCommonApart
                                                             : kCommonNone;
  if (common->state == kCommonApart)
    n = dropCommonCell(cells, n, common->cell, &common->rows);
  countDense(cells, n, scratch, nCells);
}

}  // namespace norsvik

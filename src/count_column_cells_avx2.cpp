// Cell indices of a chunk of rows with AVX2, eight rows at a time, for
// processors that have it (chosen at run time; the integer results are
// those of the SSE2 and scalar paths). Not built where the compiler cannot
// target AVX2 for one function.
#include "count_avx2.h"
#include "count_kernels.h"

namespace norsvik {

#if defined(NORSVIK_AVX2)
namespace {

const int kMaxAvxVars = 16;

template <int NV>
__attribute__((target("avx2"))) bool cellsAvx2(const int *const *cols,
                                               const int *levels, int nVars,
                                               std::ptrdiff_t from, int n,
                                               std::uint32_t *cells) {
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i sign = _mm256_set1_epi32((int)0x80000000u);
  __m256i limit[kMaxAvxVars], radix[kMaxAvxVars];
  const int *col[kMaxAvxVars];
  int nv = NV > 0 ? NV : nVars;
  for (int k = 0; k < nv; ++k) {
    // x is bad when x >= levels (unsigned): flipped, x > levels - 1 signed.
    limit[k] = _mm256_xor_si256(_mm256_set1_epi32(levels[k] - 1), sign);
    radix[k] = _mm256_set1_epi32(levels[k]);
    col[k] = cols[k] + from;
  }
  __m256i worst = _mm256_setzero_si256();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i cell = _mm256_setzero_si256();
    for (int k = 0; k < nv; ++k) {
      __m256i x = _mm256_sub_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(col[k] + i)),
          one);
      worst = _mm256_or_si256(
          worst, _mm256_cmpgt_epi32(_mm256_xor_si256(x, sign), limit[k]));
      cell = k == 0 ? x : _mm256_add_epi32(_mm256_mullo_epi32(cell, radix[k]), x);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(cells + i), cell);
  }
  bool ok = _mm256_movemask_epi8(worst) == 0;
  return tailCells(col, levels, nv, i, n, cells) && ok;
}

}  // namespace

bool haveAvx2() { return __builtin_cpu_supports("avx2"); }

bool columnCellsAvx2(const int *const *cols, const int *levels, int nVars,
                     std::ptrdiff_t from, int n, std::uint32_t *cells) {
  switch (nVars) {
    case 1: return cellsAvx2<1>(cols, levels, nVars, from, n, cells);
    case 2: return cellsAvx2<2>(cols, levels, nVars, from, n, cells);
    case 3: return cellsAvx2<3>(cols, levels, nVars, from, n, cells);
    case 4: return cellsAvx2<4>(cols, levels, nVars, from, n, cells);
    case 5: return cellsAvx2<5>(cols, levels, nVars, from, n, cells);
    case 6: return cellsAvx2<6>(cols, levels, nVars, from, n, cells);
  }
  return cellsAvx2<0>(cols, levels, nVars, from, n, cells);
}
#else
bool haveAvx2() { return false; }
bool columnCellsAvx2(const int *const *, const int *, int, std::ptrdiff_t,
                     int, std::uint32_t *) {
  return false;
}
#endif

}  // namespace norsvik

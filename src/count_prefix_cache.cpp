// The cells of sets' first columns, kept for the sets that share them
// (count_prefix_cache.h).
#include "count_prefix_cache.h"

#define R_NO_REMAP
#include <R_ext/Memory.h>

#include "count_kernels.h"
#include "host.h"

namespace norsvik {
namespace {

// Indices of a table of exactly 2^32 cells run to 2^32 - 1, the largest 32-bit value, hence the
// inclusive test in isNarrow.
const std::uint64_t k32 = (std::uint64_t)1 << 32;
// Rows per step of passes over whole columns, between interrupt checks.
const std::ptrdiff_t kRowsPerPoll = (std::ptrdiff_t)1 << 18;

}  // namespace

bool isNarrow(std::uint64_t nCells) { return nCells <= k32; }

// Keeps the codes and lev pointers without copying, so both must outlive the cache. R reclaims the
// R_alloc room itself; nothing here frees it.
void initPrefixCache(PrefixCache *cache, int maxDepth, std::ptrdiff_t nRows,
                     const int *const *codes, const int *lev) {
  cache->maxDepth = maxDepth;
  cache->nRows = nRows;
  cache->cells =
      (std::uint64_t **)R_alloc(maxDepth + 1, sizeof(std::uint64_t *));
  cache->var = (int *)R_alloc(maxDepth + 1, sizeof(int));
  // Each depth gets 64-bit room, since its width may change from one set to the next; narrow cells
  // use the first half.
  for (int d = 0; d < maxDepth; ++d)
    cache->cells[d] = (std::uint64_t *)R_alloc(nRows, sizeof(std::uint64_t));
  cache->valid = 0;
  cache->codes = codes;
  cache->lev = lev;
}

int sharedPrefix(const PrefixCache *cache, const int *vars, int n) {
  int shared = 0;
  while (shared < n && shared < cache->valid && cache->var[shared] == vars[shared])
    ++shared;
  return shared;
}

// Rebuilds only the depths past the shared prefix, each from the one before. With columns 1, 2, 3
// cached, asking for 1, 2, 5 rebuilds the third depth alone; asking for 1, 2 rebuilds nothing and
// leaves all three valid. The result points into the cache, so a later call that rebuilds this
// depth overwrites it.
const void *prefixCells(PrefixCache *cache, const int *vars, int n) {
  int shared = sharedPrefix(cache, vars, n);
  std::uint64_t product = 1;
  // The widths of the shared depths are not stored: this product tells how the last of them is to
  // be read.
  for (int d = 0; d < shared; ++d) product *= (std::uint64_t)cache->lev[vars[d]];
  std::ptrdiff_t nRows = cache->nRows;
  for (int d = shared; d < n; ++d) {
    const int *codes = cache->codes[vars[d]];
    int l = cache->lev[vars[d]];
    bool wasNarrow = isNarrow(product);
    product *= (std::uint64_t)l;
    bool narrow = isNarrow(product);
    std::uint64_t *out = cache->cells[d];
    for (std::ptrdiff_t from = 0; from < nRows; from += kRowsPerPoll) {
      std::ptrdiff_t m = nRows - from < kRowsPerPoll ? nRows - from : kRowsPerPoll;
      // At depth 0 the product so far is 1, so wasNarrow holds and the last branch, which reads
      // depth d - 1, is not reached; the null prefix makes extendCells use the codes alone.
      const std::uint32_t *prev32 =
          d == 0 ? nullptr : (const std::uint32_t *)cache->cells[d - 1] + from;
      if (narrow)
        extendCells(prev32, codes + from, l, m, (std::uint32_t *)out + from);
      else if (wasNarrow)
        extendCells(prev32, codes + from, l, m, out + from);
      else
        extendCells(cache->cells[d - 1] + from, codes + from, l, m, out + from);
      checkInterrupt();
    }
    cache->var[d] = vars[d];
  }
  // Deeper prefixes were built on columns that have just changed.
  if (shared < n) cache->valid = n;
  return cache->cells[n - 1];
}

}  // namespace norsvik

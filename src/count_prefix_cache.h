// The cells of the first columns of a set, kept for the next set that
// starts with the same columns: parent sets enumerated in lexicographic
// order share most of that work. Room comes from R_alloc, and passes over
// the rows poll the host (host.h).
#ifndef NORSVIK_COUNT_PREFIX_CACHE_H
#define NORSVIK_COUNT_PREFIX_CACHE_H

#include <cstddef>
#include <cstdint>

namespace norsvik {

// cells[d] holds the cells of the first d + 1 columns of the last set
// asked for, 32-bit while their product of level counts is at most 2^32
// ("narrow"); the first `valid` belong to the columns var[0..valid-1].
// codes and lev cover every column, by column number.
struct PrefixCache {
  int maxDepth;
  std::ptrdiff_t nRows;
  std::uint64_t **cells;
  int *var;
  int valid;
  const int *const *codes;
  const int *lev;
};

void initPrefixCache(PrefixCache *cache, int maxDepth, std::ptrdiff_t nRows,
                     const int *const *codes, const int *lev);

// How many of vars[0..n-1], from the first, the cache holds cells for.
int sharedPrefix(const PrefixCache *cache, const int *vars, int n);

// The cells of columns vars[0..n-1], 1 <= n <= maxDepth: 32-bit when the
// product of their level counts is at most 2^32, else 64-bit.
const void *prefixCells(PrefixCache *cache, const int *vars, int n);

bool isNarrow(std::uint64_t nCells);

}  // namespace norsvik

#endif

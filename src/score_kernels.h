// Scoring kernels: the accurate family score of a counted table (only
// observed cells contribute, through logRising, in compensated sums), of a
// joint table's targets side by side, and of count tables as R holds them.
// Like the counting kernels they know nothing of R and own nothing with a
// destructor.
#ifndef NORSVIK_SCORE_KERNELS_H
#define NORSVIK_SCORE_KERNELS_H

#include "count_kernels.h"

namespace norsvik {

// log Gamma(n + a) - log Gamma(a) for a whole n >= 0 and a > 0, without the
// cancellation of the plain difference: exactly 0 for n = 0.
double logRising(std::int64_t n, double a);

// logRising(n, a) for one a, remembered for n < size: a bit per entry
// says whether it is computed, and every entry below `filled` is. Plain
// data over the caller's room.
struct RisingCache {
  double a;
  std::int64_t size, filled;
  double *value;
  std::uint64_t *known;  // (size + 63) / 64 words
};
void initRisingCache(RisingCache *cache, double a, std::int64_t size,
                     double *value, std::uint64_t *known);
// A cache on the caller's stack, for a call that has no pool.
struct SmallRisingCache {
  static const int kSize = 512;
  RisingCache cache;
  double value[kSize];
  std::uint64_t known[kSize / 64];
};
RisingCache *initSmallRisingCache(SmallRisingCache *small, double a);

// Caches kept across the families of one call and found by a: families
// whose tables have as many cells share their terms, the same values
// computed once. Each covers counts below `size` (a call's rows, within a
// bound), its room asked of `allocate` when first used; the oldest gives
// way once all are used. Plain data, held by the caller.
typedef void *(*Allocate)(std::size_t n, std::size_t size);
struct RisingPool {
  static const int kSlots = 64;
  int used, next;
  std::int64_t size;
  Allocate allocate;
  double key[kSlots];
  RisingCache slot[kSlots];
};
void initRisingPool(RisingPool *pool, std::int64_t nRows, Allocate allocate);
// The cache for a, made (in place of the oldest, never keep) if missing.
RisingCache *risingCacheFor(RisingPool *pool, double a,
                            const RisingCache *keep);
// A family's two caches made now: one whose room is asked for after a
// caller's mark of the room it gives back would lose it.
void reserveRising(RisingPool *pool, double aFull, double aParents);
// Past the filled entries: found, remembered and `filled` moved on.
double risingPastFilled(RisingCache *cache, std::int64_t n);
inline double cachedLogRising(RisingCache *cache, std::int64_t n) {
  if (n < cache->filled) return cache->value[n];
  if (n < cache->size && (cache->known[n >> 6] >> (n & 63) & 1)) return cache->value[n];
  return risingPastFilled(cache, n);
}

// Neumaier's compensated sum: the error does not grow with the number of
// terms. One step in two forms of the same arithmetic, measured apart:
// addTo branches on which of sum and term is larger (in a long sum the
// running total soon outgrows its terms, so the branch is predicted), and
// addApart selects without a branch and keeps sum and carry in two
// registers (for the parent configurations' terms, which are as large as
// the sum and alternate).
struct AccurateSum {
  double sum, carry;
};
inline void addTo(AccurateSum *s, double x) {
  double t = s->sum + x;
  if (std::fabs(s->sum) >= std::fabs(x))
    s->carry += (s->sum - t) + x;
  else
    s->carry += (x - t) + s->sum;
  s->sum = t;
}
inline void addApart(double &sum, double &carry, double x) {
  double t = sum + x;
  carry += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
  sum = t;
}

// The family score from the full table: sum over observed cells c of
// logRising(n_c, aFull) minus sum over observed parent configurations k of
// logRising(m_k, aParents), each added in ascending cell order.
// *shape (when not null) receives the largest count of a parent
// configuration and the number of observed cells.
struct TableShape {
  std::int64_t largest, cells;
};
// pool (when not null) lends the logRising caches.
// Dense: counts has nParentCells * groupSize cells in cell order.
double scoreDenseTable(const int *counts, std::int64_t nParentCells,
                       int groupSize, double aFull, double aParents,
                       Poll poll, TableShape *shape = nullptr,
                       RisingPool *pool = nullptr);
// Dense, one variable of a joint table as the target, read in place: the
// joint table is outer x groupSize x stride cells (the target's levels in
// the middle, stride the cells of the variables after it), and the terms
// are those of the table with the target moved last, in its order.
// terms (or null) holds the observed cells' logRising(count, aFull), as
// fillCellTerms writes them once for all the targets of a joint table
// (0 for the cells not observed).
double scoreJointTarget(const int *counts, const double *terms,
                        std::int64_t outer, int groupSize, std::int64_t stride,
                        double aFull, double aParents, Poll poll,
                        TableShape *shape, RisingPool *pool);
void fillCellTerms(const int *counts, std::int64_t nCells, double aFull,
                   RisingPool *pool, double *terms);
// A table's sum as the parents of a family: its observed cells' terms
// added in cell order (sum, as sumJointTargets gives it for the table's
// last column), its largest count and its observed cells. A family of a
// joint table whose parents' own table gave it sums only its cells' terms
// (in the same order as scoreJointTarget), hence the same double.
struct ParentSum {
  AccurateSum sum;
  std::int64_t largest, observed;
};
void sumAsParents(const int *counts, std::int64_t nCells, AccurateSum sum,
                  ParentSum *out);
// The observed cells' terms of a joint table of k columns (levels, last
// fastest; terms as fillCellTerms writes them) summed for each wanted
// target p into sums[p], in scoreJointTarget's order. room holds
// jointSumRoom(k, nCells) doubles; returns the observed cells.
std::int64_t jointSumRoom(int k, std::int64_t nCells);
std::int64_t sumJointTargets(const int *counts, const double *terms, int k,
                             const int *levels, const bool *wanted,
                             double *room, AccurateSum *sums);
// A family's score from its cells' sum and its parents' sums.
double scoreFromSums(AccurateSum cellSum, std::int64_t cells, int groupSize,
                     const ParentSum *parents, TableShape *shape);
// The observed cells' terms of a table in one compensated total, in no
// particular order, with slack: at most how far the exact value of that
// total lies from that of sumJointTargets' sum for any target.
struct CellTotal {
  AccurateSum sum;
  double slack;
  std::int64_t observed;
};
CellTotal totalCellTerms(const int *counts, const double *terms, std::int64_t nCells);
// The score scoreFromSums gives a family of that table from its target's
// own sum, found from the total instead: false (and *score untouched)
// when the exact score lies too near the midpoint of two doubles to say
// which one that sum rounds to.
bool scoreFromTotal(const CellTotal &total, int groupSize, const ParentSum *parents,
                    TableShape *shape, double *score);
// Sparse: the sorted cell indices of every observation.
double scoreSortedCells(const std::uint32_t *cells, std::ptrdiff_t n,
                        std::uint64_t groupSize, double aFull,
                        double aParents, Poll poll,
                        TableShape *shape = nullptr,
                        RisingPool *pool = nullptr);
double scoreSortedCells(const std::uint64_t *cells, std::ptrdiff_t n,
                        std::uint64_t groupSize, double aFull,
                        double aParents, Poll poll,
                        TableShape *shape = nullptr,
                        RisingPool *pool = nullptr);

// The family score from cells sorted by cell, each with its count (cells
// may repeat): the same terms, in the same order, as scoreSortedCells of
// the observations they count.
double scoreSortedCounts(const CellCount *cells, std::ptrdiff_t n,
                         std::uint64_t groupSize, double aFull,
                         double aParents, Poll poll,
                         TableShape *shape = nullptr,
                         RisingPool *pool = nullptr);

// The family score of the cells marked below nCells, with their counts:
// the same double as scoreSortedCounts of those cells in ascending order.
// counts and marks are left zero.
double scoreMarkedCells(int *counts, std::uint64_t *marks, std::uint64_t nCells,
                        std::uint64_t groupSize, double aFull, double aParents,
                        TableShape *shape, RisingPool *pool);

}  // namespace norsvik

#endif

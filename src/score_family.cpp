// The family score, accurately: only observed cells contribute, each
// through logRising, and the terms are added in ascending cell order with
// a compensated sum. The dense and the sparse table give the same terms in
// the same order, hence the same double.
#include <cfloat>
#include <cmath>

#include "score_kernels.h"

namespace norsvik {
namespace {

const std::int64_t kPollEvery = 1 << 16;

struct FamilySum {
  RisingCache *full, *parents;
  AccurateSum fullSum, parentSum;
};

// The caches come from the pool, or from own (the caller's stack).
void initFamilySum(FamilySum *s, double aFull, double aParents,
                   RisingPool *pool, SmallRisingCache *own) {
  if (pool) {
    s->full = risingCacheFor(pool, aFull, nullptr);
    s->parents = risingCacheFor(pool, aParents, s->full);
  } else {
    s->full = initSmallRisingCache(own, aFull);
    s->parents = initSmallRisingCache(own + 1, aParents);
  }
  s->fullSum = AccurateSum{0.0, 0.0};
  s->parentSum = AccurateSum{0.0, 0.0};
}

// When no parent configuration holds more than one row, each observed one
// contributes log(aFull) - log(aParents) = -log(groupSize) exactly, so the
// score is -observed * log(groupSize), whatever the parents: tables that
// are equal in exact arithmetic get the same double, and adding a parent to
// such a set never looks better through rounding.
double saturatedScore(std::int64_t observed, std::uint64_t groupSize) {
  if (groupSize == 1) return 0.0;
  return -(double)observed * std::log((double)groupSize);
}

// What the local copies of a family's caches filled, kept for the next
// family (the two may be one cache).
void keepFilled(FamilySum *s, const RisingCache &full, const RisingCache &parents) {
  if (full.filled > s->full->filled) s->full->filled = full.filled;
  if (parents.filled > s->parents->filled) s->parents->filled = parents.filled;
}

double familyValue(const FamilySum *s) {
  AccurateSum total{0.0, 0.0};
  addTo(&total, s->fullSum.sum);
  addTo(&total, s->fullSum.carry);
  addTo(&total, -s->parentSum.sum);
  addTo(&total, -s->parentSum.carry);
  return total.sum + total.carry;
}

// A sorted run of cells, each observation once (weight 1) or with counts.
template <class Cell>
struct Unweighted {
  const Cell *cells;
  std::uint64_t cell(std::ptrdiff_t i) const { return (std::uint64_t)cells[i]; }
  std::int64_t count(std::ptrdiff_t) const { return 1; }
};
struct Weighted {
  const CellCount *cells;
  std::uint64_t cell(std::ptrdiff_t i) const { return cells[i].cell; }
  std::int64_t count(std::ptrdiff_t i) const { return cells[i].count; }
};

template <class Cells>
double sortedScore(Cells in, std::ptrdiff_t n, std::uint64_t groupSize,
                   double aFull, double aParents, Poll poll,
                   TableShape *shape, RisingPool *pool) {
  FamilySum s;
  SmallRisingCache own[2];
  initFamilySum(&s, aFull, aParents, pool, own);
  std::ptrdiff_t i = 0, nextPoll = kPollEvery;
  std::int64_t largest = 0, observed = 0, cells = 0;
  // Local copies, kept in registers (as in denseScore).
  RisingCache full = *s.full, parents = *s.parents;
  AccurateSum fullSum = s.fullSum, parentSum = s.parentSum;
  while (i < n) {
    // One parent configuration: the cells below its end.
    std::uint64_t config = in.cell(i) / groupSize;
    std::uint64_t end = (config + 1) * groupSize;
    std::int64_t total = 0;
    while (i < n && in.cell(i) < end) {
      std::uint64_t cell = in.cell(i);
      std::int64_t count = 0;
      while (i < n && in.cell(i) == cell) count += in.count(i++);
      ++cells;
      addTo(&fullSum, cachedLogRising(&full, count));
      total += count;
    }
    if (poll && i >= nextPoll) {
      poll();
      nextPoll = i + kPollEvery;
    }
    addTo(&parentSum, cachedLogRising(&parents, total));
    ++observed;
    if (total > largest) largest = total;
  }
  s.fullSum = fullSum;
  s.parentSum = parentSum;
  keepFilled(&s, full, parents);
  if (shape) *shape = TableShape{largest, cells};
  if (largest <= 1) return saturatedScore(observed, groupSize);
  return familyValue(&s);
}

inline std::int64_t lowestBit(std::uint64_t x) {
  return (std::int64_t)__builtin_ctzll(x);
}

// Configuration (o, i) of the target-last table holds the cells
// (o * groupSize + y) * stride + i of the joint table, y ascending.
// terms (when not null) holds each observed cell's logRising(count, aFull)
// at the cell's place in counts.
template <bool Strided>
double denseScore(const int *counts, const double *terms, std::int64_t outer,
                  int groupSize, std::int64_t stride, double aFull,
                  double aParents, Poll poll, TableShape *shape,
                  RisingPool *pool) {
  FamilySum s;
  SmallRisingCache own[2];
  initFamilySum(&s, aFull, aParents, pool, own);
  std::int64_t sincePoll = 0, largest = 0, observed = 0, cells = 0;
  std::int64_t inner = Strided ? stride : 1;
  // Local copies, which no store through the caches' arrays can alias, so
  // that they stay in registers.
  RisingCache full = *s.full, parents = *s.parents;
  AccurateSum fullSum = s.fullSum, parentSum = s.parentSum;
  for (std::int64_t o = 0; o < outer; ++o) {
    for (std::int64_t i = 0; i < inner; ++i) {
      std::int64_t first = o * groupSize * inner + i;
      const int *run = counts + first;
      std::int64_t total = 0;
      if (groupSize <= 64) {
        // The observed values as bits, then only those visited, ascending:
        // no branch on each empty cell.
        std::uint64_t seen = 0;
        for (int j = 0; j < groupSize; ++j)
          seen |= (std::uint64_t)(run[Strided ? j * stride : j] != 0) << j;
        for (; seen; seen &= seen - 1) {
          std::int64_t at = Strided ? lowestBit(seen) * stride : lowestBit(seen);
          int c = run[at];
          ++cells;
          addTo(&fullSum, terms ? terms[first + at] : cachedLogRising(&full, c));
          total += c;
        }
      } else {
        for (int j = 0; j < groupSize; ++j) {
          std::int64_t at = Strided ? j * stride : j;
          int c = run[at];
          if (c == 0) continue;
          ++cells;
          addTo(&fullSum, terms ? terms[first + at] : cachedLogRising(&full, c));
          total += c;
        }
      }
      if (total > 0) {
        addTo(&parentSum, cachedLogRising(&parents, total));
        ++observed;
        if (total > largest) largest = total;
      }
      sincePoll += groupSize;
      if (poll && sincePoll >= kPollEvery) {
        poll();
        sincePoll = 0;
      }
    }
  }
  s.fullSum = fullSum;
  s.parentSum = parentSum;
  keepFilled(&s, full, parents);
  if (shape) *shape = TableShape{largest, cells};
  if (largest <= 1) return saturatedScore(observed, (std::uint64_t)groupSize);
  return familyValue(&s);
}

}  // namespace

double scoreDenseTable(const int *counts, std::int64_t nParentCells,
                       int groupSize, double aFull, double aParents,
                       Poll poll, TableShape *shape, RisingPool *pool) {
  return denseScore<false>(counts, nullptr, nParentCells, groupSize, 1, aFull,
                           aParents, poll, shape, pool);
}

double scoreJointTarget(const int *counts, const double *terms,
                        std::int64_t outer, int groupSize, std::int64_t stride,
                        double aFull, double aParents, Poll poll,
                        TableShape *shape, RisingPool *pool) {
  return denseScore<true>(counts, terms, outer, groupSize, stride, aFull,
                          aParents, poll, shape, pool);
}

void sumAsParents(const int *counts, std::int64_t nCells, AccurateSum sum,
                  ParentSum *out) {
  std::int64_t largest = 0, observed = 0;
  for (std::int64_t c = 0; c < nCells; ++c) {
    observed += counts[c] != 0;
    if (counts[c] > largest) largest = counts[c];
  }
  *out = ParentSum{sum, largest, observed};
}

double scoreFromSums(AccurateSum cellSum, std::int64_t cells, int groupSize,
                     const ParentSum *parents, TableShape *shape) {
  if (shape) *shape = TableShape{parents->largest, cells};
  if (parents->largest <= 1)
    return saturatedScore(parents->observed, (std::uint64_t)groupSize);
  FamilySum s;
  s.fullSum = cellSum;
  s.parentSum = parents->sum;
  return familyValue(&s);
}

namespace {

// a + b as the double s and the exact rest e.
inline void twoSum(double a, double b, double *s, double *e) {
  *s = a + b;
  double bb = *s - a;
  *e = (a - (*s - bb)) + (b - bb);
}

}  // namespace

// familyValue adds cells.sum, cells.carry, -parents.sum and -parents.carry
// by compensated steps whose errors are exact; only the carry's two
// additions round, by at most u times the terms' magnitudes each, before
// the final sum + carry rounds once. Its result is therefore the rounding
// of a value within slack + 8 u^2 K of the exact x = total - parents (K
// the terms' magnitudes). x is found here as a double r plus an exact rest
// (error-free sums, their rests added with error under 4 u^2 K; 16 u^2 K
// covers both); when every value that close to x rounds to r, so does
// the target's own sum.
bool scoreFromTotal(const CellTotal &total, int groupSize, const ParentSum *parents,
                    TableShape *shape, double *score) {
  if (parents->largest <= 1) {
    if (shape) *shape = TableShape{parents->largest, total.observed};
    *score = saturatedScore(parents->observed, (std::uint64_t)groupSize);
    return true;
  }
  double s1, e1, s2, e2, s3, e3, r, rest;
  twoSum(total.sum.sum, total.sum.carry, &s1, &e1);
  twoSum(s1, -parents->sum.sum, &s2, &e2);
  twoSum(s2, -parents->sum.carry, &s3, &e3);
  twoSum(s3, e1 + e2 + e3, &r, &rest);
  const double u = 0.5 * DBL_EPSILON;
  double K = std::fabs(total.sum.sum) + std::fabs(total.sum.carry) +
             std::fabs(parents->sum.sum) + std::fabs(parents->sum.carry) + total.slack;
  double off = std::fabs(rest) + total.slack + 16 * u * u * K;
  double gap = 0.5 * std::fmin(r - std::nextafter(r, -INFINITY),
                               std::nextafter(r, INFINITY) - r);
  if (!(off < gap)) return false;
  if (shape) *shape = TableShape{parents->largest, total.observed};
  *score = r;
  return true;
}

void fillCellTerms(const int *counts, std::int64_t nCells, double aFull,
                   RisingPool *pool, double *terms) {
  // logRising(0, a) is 0 exactly, and cached like any other count: no
  // branch on whether a cell is observed.
  RisingCache *full = risingCacheFor(pool, aFull, nullptr);
  const double *value = full->value;
  std::int64_t filled = full->filled;
  for (std::int64_t c = 0; c < nCells; ++c) {
    std::int64_t n = counts[c];
    if (n < filled) {
      terms[c] = value[n];
    } else {
      terms[c] = cachedLogRising(full, n);
      filled = full->filled;
    }
  }
}

// The cells read off the bit map word by word are the gathered cells,
// ascending: each observed cell's term, and each parent configuration's
// when the next cell lies past it, are added as sortedScore adds them. The
// configuration of a cell comes from a product with 1 / groupSize, set
// right by one step (exact for cells below 2^52).
double scoreMarkedCells(int *counts, std::uint64_t *marks, std::uint64_t nCells,
                        std::uint64_t groupSize, double aFull, double aParents,
                        TableShape *shape, RisingPool *pool) {
  FamilySum s;
  SmallRisingCache own[2];
  initFamilySum(&s, aFull, aParents, pool, own);
  RisingCache full = *s.full, parents = *s.parents;
  double fullSum = 0, fullCarry = 0, parentSum = 0, parentCarry = 0;
  const double inverse = 1.0 / (double)groupSize;
  std::int64_t largest = 0, observed = 0, cells = 0, total = 0;
  std::uint64_t end = 0;  // past the current configuration's cells
  std::uint64_t nWords = (nCells + 63) / 64;
  for (std::uint64_t k = 0; k < nWords; ++k) {
    std::uint64_t bits = marks[k];
    if (!bits) continue;
    marks[k] = 0;
    while (bits) {
      std::uint64_t cell = k * 64 + (std::uint64_t)lowestBit(bits);
      bits &= bits - 1;
      std::int64_t count = counts[cell];
      counts[cell] = 0;
      if (cell >= end) {
        if (total > 0) {
          addApart(parentSum, parentCarry, cachedLogRising(&parents, total));
          ++observed;
          if (total > largest) largest = total;
        }
        std::uint64_t config = (std::uint64_t)((double)cell * inverse);
        if (config * groupSize > cell) --config;
        else if ((config + 1) * groupSize <= cell) ++config;
        end = (config + 1) * groupSize;
        total = 0;
      }
      ++cells;
      addApart(fullSum, fullCarry, cachedLogRising(&full, count));
      total += count;
    }
  }
  if (total > 0) {
    addApart(parentSum, parentCarry, cachedLogRising(&parents, total));
    ++observed;
    if (total > largest) largest = total;
  }
  s.fullSum = AccurateSum{fullSum, fullCarry};
  s.parentSum = AccurateSum{parentSum, parentCarry};
  keepFilled(&s, full, parents);
  if (shape) *shape = TableShape{largest, cells};
  if (largest <= 1) return saturatedScore(observed, groupSize);
  return familyValue(&s);
}

double scoreSortedCells(const std::uint32_t *cells, std::ptrdiff_t n,
                        std::uint64_t groupSize, double aFull,
                        double aParents, Poll poll, TableShape *shape,
                        RisingPool *pool) {
  return sortedScore(Unweighted<std::uint32_t>{cells}, n, groupSize, aFull,
                     aParents, poll, shape, pool);
}

double scoreSortedCells(const std::uint64_t *cells, std::ptrdiff_t n,
                        std::uint64_t groupSize, double aFull,
                        double aParents, Poll poll, TableShape *shape,
                        RisingPool *pool) {
  return sortedScore(Unweighted<std::uint64_t>{cells}, n, groupSize, aFull,
                     aParents, poll, shape, pool);
}

double scoreSortedCounts(const CellCount *cells, std::ptrdiff_t n,
                         std::uint64_t groupSize, double aFull,
                         double aParents, Poll poll, TableShape *shape,
                         RisingPool *pool) {
  return sortedScore(Weighted{cells}, n, groupSize, aFull, aParents, poll,
                     shape, pool);
}

}  // namespace norsvik


// The cache builder: every family of at most maxSize parents of each
// target scored from the joint table of its variables, counted once for
// every target in it, and a set kept only if it scores strictly higher
// than all its proper subsets. It knows nothing of R: scratch comes from
// R_alloc, interrupts and errors go through host.h, and what else it asks
// of its host is in CacheHost. Everything here may be left by longjmp, so
// nothing owns anything with a destructor.
//   cache_enumerate.cpp  subsets, their colex ranks, and the arc rules
//   cache_count.cpp      the joint tables' counting strategies
//   cache_score.cpp      the families of the joint sets, scored
//   cache_prune.cpp      pruning, and the bound that closes a set
//   cache_parts.cpp      a cluster's parts: cut by cost, and what a part
//                        knows of its sets' subsets
//   cache_build.cpp      set-up, and the serial, part and merge runs
//   cache_assemble.cpp   the kept sets, and a part's scored sets, as arrays
#ifndef NORSVIK_CACHE_BUILDER_H
#define NORSVIK_CACHE_BUILDER_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "host.h"
#include "score_from_cells.h"
#include "score_kernels.h"
#include "score_kinds.h"
#include "tolerance.h"

namespace norsvik {

// Subsets of 0..n-1 ranked in colexicographic order (the combinatorial
// number system): the rank of the sorted k-subset s is sum_i C(s_i, i + 1).
// choose holds C(i, j) for i <= n, j <= k as choose[i * (k + 1) + j].
void fillChoose(int n, int k, std::int64_t *choose);
std::int64_t subsetRank(const int *sorted, int size, const std::int64_t *choose,
                        int k);
// The sorted size-subset of 0..n-1 of that rank (rank below C(n, size)).
void subsetUnrank(std::int64_t rank, int size, int n, const std::int64_t *choose,
                  int k, int *sorted);

namespace cache {

// A set's state, in CacheBuild::flag.
enum Flag : unsigned char {
  kScored = 1,
  kSaturated = 2,  // every parent configuration holds at most one row
  kSkipped = 4,    // a superset of a closed set: never scored or kept
  kKept = 8,
  kClosed = 16     // no strict superset can score above the best below it
};

// Joint tables serve each of their targets in place while they have at
// most this many variables (a stride per variable); larger ones are
// counted family by family.
const int kMaxJoint = 64;

// Arc rules, per column and target.
enum Rule { kFree = 0, kForbidden = 1, kRequired = 2 };

// What the builder asks of its host beyond R_alloc and host.h.
struct CacheHost {
  void *context;
  // Room of `bytes` held in slot 0 or 1 until the slot is asked again
  // (bytes 0: the slot's room given back, and null returned).
  void *(*holdRoom)(void *context, int slot, std::size_t bytes);
  // Progress, done of total joint sets, last at the end (null: none).
  void (*progress)(void *context, double done, double total, bool last);
};

// Everything about one build. A target's parent sets are held by size and
// colex rank among the subsets of the other nColumns - 1 columns,
// relabelled 0..nColumns - 2: score[offset[s] + rank]. The host fills the
// inputs (the first block) and initCacheBuild the rest.
struct CacheBuild {
  // Inputs: the columns (checked 1-based codes), the targets (0-based
  // column numbers), at most maxSize parents (below nColumns), the prior
  // weight, and the arc rules (null: all free).
  int nColumns, nTargets, maxSize;
  std::ptrdiff_t nRows;
  double alpha;
  // The score (a ScoreKind): BDeu's families go through its shared sums,
  // the others' through score_kinds.h, and the bound that closes a set is
  // the score's own (cache_prune.cpp).
  int scoreKind;
  const int **codes;
  int *lev, *targetColumn;
  const int *rule;  // rule[column + nColumns * target]: a Rule
  CacheHost host;
  // The largest joint set, maxSize + 1: a family with its target.
  int jointSize;
  int *targetOf;
  std::int64_t *choose, *offset, perTarget;
  double *score;         // nTargets * perTarget, target-major; once a
                         // level is pruned, the best score of the set and
                         // its candidate subsets
  unsigned char *flag;   // the same layout
  int *cells;            // the same layout: observed cells of the family
                         // (below the largest size)
  // Per column, its most common code (0-based; -1 past the packing's 256
  // levels or 2^24 rows) and its rows off it (offRows null: a joint table
  // ending in it is counted from every row).
  const std::uint32_t **offRows;
  int *nOff, *common;
  // Codes, 0-based in 8 bits (null past 256 levels): of the columns read
  // in full, and of every column for the tables from smaller ones.
  const std::uint8_t **narrowCodes;
  // Per set of at most maxSize columns (by size, then colex rank among all
  // columns), its sum as parents once its own joint table is counted:
  // every family with those parents takes it from there.
  ParentSum *asParents;
  unsigned char *hasAsParents;
  std::int64_t *allOffset;
  // Joint tables kept for their supersets one larger, which are then
  // counted from the rows off the common value of each column whose table
  // without it is kept, and completed from those (fromSmaller; counts
  // below 2^16): per set of at most maxSize columns (the layout of
  // asParents) the offset of its counts in its size's pool, or -1. Only
  // the pools of the last two sizes are held (the host's two slots).
  bool fromSmaller;
  const std::uint64_t **offBits;  // per column, a bit per row off its common code
  std::ptrdiff_t nWords;
  std::int64_t *tableAt;
  std::uint16_t **pool;
  std::int64_t *poolUsed;
  // required[target] counts the target's required parents (with rule).
  int *required;
  // A cluster part's best score known of each set below the largest size
  // and its subsets (null: not a part; see knownBest), from its own scores
  // and from smallScores (null: none), the empty and one-parent families'
  // scores, a column per target (its own row its empty set).
  double *known;
  const double *smallScores;
};

// Subsets and the rules (cache_enumerate.cpp; inline, as the scoring
// loop asks them for every family).
// The column of a target's other columns relabelled 0..nColumns - 2.
inline int columnOf(int s, int y) { return s >= y ? s + 1 : s; }

inline int ruleOf(const CacheBuild &build, int target, int s) {
  return build.rule ? build.rule[columnOf(s, build.targetColumn[target]) +
                         (std::int64_t)build.nColumns * target]
                : kFree;
}

// Whether a set (relabelled) is a candidate: no forbidden parent, every
// required one.
inline bool allowedSet(const CacheBuild &build, int target, const int *S, int size) {
  if (!build.rule) return true;
  int required = 0;
  for (int q = 0; q < size; ++q) {
    int r = ruleOf(build, target, S[q]);
    if (r == kForbidden) return false;
    required += r == kRequired;
  }
  return required == build.required[target];
}

inline std::int64_t rankOf(const CacheBuild &build, const int *sorted, int size) {
  return subsetRank(sorted, size, build.choose, build.jointSize);
}

// The next size-k subset of 0..n-1 in lexicographic order; false after the
// last.
inline bool nextSubset(int *S, int k, int n) {
  int p = k - 1;
  while (p >= 0 && S[p] == n - k + p) --p;
  if (p < 0) return false;
  ++S[p];
  for (int q = p + 1; q < k; ++q) S[q] = S[q - 1] + 1;
  return true;
}

// The next size-k subset of 0..n-1 in colex order (that of subsetRank);
// false after the last.
inline bool nextColex(int *S, int k, int n) {
  int p = 0;
  while (p < k - 1 && S[p] + 1 == S[p + 1]) ++p;
  if (S[p] + 1 >= (p == k - 1 ? n : S[p + 1])) return false;
  ++S[p];
  for (int q = 0; q < p; ++q) S[q] = q;
  return true;
}

// The ranks of S's subsets one smaller, drop[q] without S[q]: the colex
// rank adds C(S[i], i + 1) over positions i, and the elements after q move
// down one position.
inline void dropRanks(const CacheBuild &build, const int *S, int s, std::int64_t *drop) {
  const std::int64_t *choose = build.choose;
  const int w = build.jointSize + 1;
  std::int64_t after[65];
  after[s] = 0;
  for (int i = s - 1; i >= 1; --i) after[i] = after[i + 1] + choose[S[i] * w + i];
  std::int64_t before = 0;
  for (int q = 0; q < s; ++q) {
    drop[q] = before + after[q + 1];
    before += choose[S[q] * w + q + 1];
  }
}

// The keep rule, written once for every path that prunes (the serial,
// part and merge runs, and the candidates' sets built in R): a set is kept
// when it scores strictly higher than all its candidate subsets. Each
// subset one smaller holds its best, the highest score at or below it, so
// the set need only beat the best of those (bestOfSubsets); keepOver then
// turns the set's own slot into its best: its score when kept, else its
// subsets' best.
inline double bestOfSubsets(const double *best, const std::int64_t *drop, int nDrop) {
  double bestSub = -INFINITY;
  for (int q = 0; q < nDrop; ++q)
    if (best[drop[q]] > bestSub) bestSub = best[drop[q]];
  return bestSub;
}

inline bool beatsSubsets(double score, double bestSub) { return score > bestSub; }

inline bool keepOver(double *score, double bestSub) {
  if (beatsSubsets(*score, bestSub)) return true;
  *score = bestSub;
  return false;
}

// The same rule over nSets sets of one size (cache_prune.cpp): drop holds,
// set after set, the positions in lowerBest of each set's nDrop subsets
// one smaller; each score becomes its set's best and kept[j] says whether
// set j is kept.
void keepOverSubsets(const double *lowerBest, const std::int64_t *drop, int nDrop,
                     std::int64_t nSets, double *score, unsigned char *kept);

// Whether some subset of S one smaller that is still a candidate (it keeps
// the required parents) carries one of the flags.
inline bool subsetFlagged(const CacheBuild &build, int target, const int *S, int size,
                   unsigned char flags) {
  std::int64_t drop[64];
  dropRanks(build, S, size, drop);
  const unsigned char *flag =
      build.flag + (std::int64_t)target * build.perTarget + build.offset[size - 1];
  for (int q = 0; q < size; ++q)
    if (ruleOf(build, target, S[q]) != kRequired && (flag[drop[q]] & flags)) return true;
  return false;
}

// Counting (cache_count.cpp).
// What is kept of a joint set's first columns (all but the last) for the
// sets that share them: their cells in 16 bits while they fit, and, for the
// tables counted from rows off a common code, their own table.
struct PrefixTable {
  int vars[kMaxJoint], nVars;  // nVars -1: none yet
  int *counts, *scratch;        // counts lie in scratch
  std::uint64_t room;
  bool counted;
  std::uint16_t *narrow;        // valid when narrowValid
  std::ptrdiff_t narrowRows;
  bool narrowValid;
};

// Rows listed for the tables from smaller ones, with their cells of a
// joint set's first columns: those off the common values of its first
// columns (one list per number of them, each refining the one before, kept
// for the sets that share them), and any others.
struct RowList {
  int vars[kMaxJoint], nVars;  // nVars -1: none
  std::uint64_t *bits;         // nWords
  std::uint32_t *rows, *cells;
  std::ptrdiff_t n;
  // A shared list counts the tables of the next sets too, which extend its
  // columns by aheadFrom .. aheadTo - 1, in the same pass: the one of
  // column c at ahead + (c - aheadFrom) * kAheadRoom.
  int aheadFrom, aheadTo;
  int *ahead;
};

// Room for one table counted ahead, in its copies.
const std::uint64_t kAheadRoom = 3 * kSpreadCells;

void findOffCommon(CacheBuild &build);
RowList newRowList(const CacheBuild &build);
// The dense joint table of columns vars[0..k-1], counted from the rows
// into the work's room.
int *countJoint(const CacheBuild &build, PrefixCache *cache, PrefixTable *prefix,
                RowList *shared, RowList *own, const int *vars, int k,
                std::uint64_t nCells, FamilyWork *work);
// Room for the dense tables of the n joint sets of size k from first on,
// kept for their supersets.
void keepRoom(CacheBuild &build, int k, std::int64_t n, const int *first);

// Parts (cache_parts.cpp).
void partKeys(const CacheBuild &build, int parts, bool reach, std::int64_t *first);
std::int64_t partSlice(const CacheBuild &build, int k, std::int64_t from, std::int64_t to,
                       int *J);
void knownBest(CacheBuild &build);
bool beatsKnown(const CacheBuild &build, const int *J, int k, int p, double score);

// Scoring (cache_score.cpp): the families of the joint sets in part
// `part` of `parts`, sizes ascending; with `skip`, each size pruned once
// scored and the supersets of closed sets not scored.
void scoreJoints(CacheBuild &build, int part, int parts, bool skip);

// Pruning (cache_prune.cpp).
void pruneLevel(CacheBuild &build, int s, bool skip, bool merged = false);
void prune(CacheBuild &build, bool skip, bool merged);

// Runs (cache_build.cpp). initCacheBuild checks the inputs and sets up the
// rest (counting: for a run that scores; a merge only prunes).
void initCacheBuild(CacheBuild *build, bool counting);
// One call's cache, pruned.
void buildSerial(CacheBuild &build, bool skip);
// Part `part` of `parts`, scored, with smallScores (null, or the empty and
// one-parent families' scores, a column per target) for what it knows.
void buildPart(CacheBuild &build, int part, int parts, const double *smallScores);
// The parts' scores, flags and cells, merged over all positions, pruned in
// place.
void buildMerged(CacheBuild &build, bool skip, double *score, unsigned char *flag,
                 int *cells);

// Assembly (cache_assemble.cpp): the kept sets in target order, each
// target's by size and then lexicographically, as 1-based column numbers;
// stats per target (a column each of candidate, scored and kept counts).
struct KeptSets {
  std::int64_t n;
  int *target, *size;
  std::int64_t *start;  // set i's parents at parents[start[i]..start[i + 1])
  int *parents;
  double *score;
  double *stats;        // nTargets x 3
};
void keptSets(const CacheBuild &build, KeptSets *out);
// A part's scored sets (1-based positions among every target's sets): the
// nSmall below the largest size first, with their flags and cells, then
// the largest, which need none.
struct ScoredSets {
  std::int64_t n, nSmall;
  int *index;
  double *score;
  unsigned char *flag;
  int *cells;
};
void scoredSets(const CacheBuild &build, ScoredSets *out);

}  // namespace cache
}  // namespace norsvik

#endif

// The cache of candidate parent sets for exact structure learning: every
// family of at most maxParents parents of each target is scored from the
// joint table of its variables, counted once for every target in it, and
// a set is kept only if it scores strictly higher than all its proper
// subsets.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Memory.h>
#include <Rinternals.h>

#include "score_kernels.h"
#include "r_entries.h"
#include "score_from_cells.h"
#include "host.h"

namespace {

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

using norsvik::checkInterrupt;

// Everything about one call. A target's parent sets are held by size and
// colex rank among the subsets of the other nColumns - 1 columns,
// relabelled 0..nColumns - 2: score[offset[s] + rank].
struct Local {
  int nColumns, nTargets, maxSize, kMax;
  R_xlen_t nRows;
  double alpha;
  const int **codes;
  int *lev, *targetOf, *targetColumn;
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
  norsvik::ParentSum *asParents;
  unsigned char *hasAsParents;
  std::int64_t *allOffset;
  // Joint tables kept for their supersets one larger, which are then
  // counted from the rows off the common value of each column whose table
  // without it is kept, and completed from those (fromSmaller; counts
  // below 2^16): per set of at most maxSize columns (the layout of
  // asParents) the offset of its counts in its size's pool, or -1. Only
  // the pools of the last two sizes are held (poolSlot, protected).
  bool fromSmaller;
  const std::uint64_t **offBits;  // per column, a bit per row off its common code
  std::ptrdiff_t nWords;
  std::int64_t *tableAt;
  std::uint16_t **pool;
  std::int64_t *poolUsed;
  PROTECT_INDEX poolSlot[2];
  // Arcs allowed: rule[column + nColumns * target] is kFree, kForbidden or
  // kRequired (null: all free); required[target] counts the required.
  const int *rule;
  int *required;
  // A cluster part's best score known of each set below the largest size
  // and its subsets (null: not a part; see knownBest), from its own scores
  // and from single (null: none), the empty and one-parent families'
  // scores, a column per target (its own row its empty set).
  double *known;
  const double *single;
  // A progress bar on the console, redrawn at most twice a second.
  bool progress;
  std::chrono::steady_clock::time_point start;
  double shownAt;
};

double elapsed(const Local &L) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                       L.start).count();
}

void formatSeconds(double s, char *out, std::size_t size) {
  if (s < 60)
    std::snprintf(out, size, "%.0f s", s);
  else if (s < 3600)
    std::snprintf(out, size, "%.0f min %02.0f s", std::floor(s / 60),
                  std::fmod(s, 60));
  else
    std::snprintf(out, size, "%.1f h", s / 3600);
}

// The bar: done of total joint sets, time so far and the estimate left.
void showProgress(Local &L, double done, double total, bool last) {
  double t = elapsed(L);
  if (!last && t - L.shownAt < 0.5) return;
  L.shownAt = t;
  const int width = 40;
  double share = total > 0 ? done / total : 1;
  char bar[width + 1], spent[32], left[32];
  int filled = (int)(share * width);
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '=' : ' ';
  bar[width] = '\0';
  formatSeconds(t, spent, sizeof spent);
  if (done > 0)
    formatSeconds(t * (total - done) / done, left, sizeof left);
  else
    std::snprintf(left, sizeof left, "?");
  REprintf("\r  |%s| %3.0f%%  %s elapsed, %s left   ", bar, 100 * share, spent,
           left);
  if (last) REprintf("\n");
}

enum Rule { kFree = 0, kForbidden = 1, kRequired = 2 };

// The column of a target's other columns relabelled 0..nColumns - 2.
inline int columnOf(int s, int y) { return s >= y ? s + 1 : s; }

inline int ruleOf(const Local &L, int target, int s) {
  return L.rule ? L.rule[columnOf(s, L.targetColumn[target]) +
                         (std::int64_t)L.nColumns * target]
                : kFree;
}

// Whether a set (relabelled) is a candidate: no forbidden parent, every
// required one.
bool allowedSet(const Local &L, int target, const int *S, int size) {
  if (!L.rule) return true;
  int required = 0;
  for (int q = 0; q < size; ++q) {
    int r = ruleOf(L, target, S[q]);
    if (r == kForbidden) return false;
    required += r == kRequired;
  }
  return required == L.required[target];
}

std::int64_t rankOf(const Local &L, const int *sorted, int size) {
  return norsvik::subsetRank(sorted, size, L.choose, L.kMax);
}

// The next size-k subset of 0..n-1 in lexicographic order; false after the
// last.
bool nextSubset(int *S, int k, int n) {
  int p = k - 1;
  while (p >= 0 && S[p] == n - k + p) --p;
  if (p < 0) return false;
  ++S[p];
  for (int q = p + 1; q < k; ++q) S[q] = S[q - 1] + 1;
  return true;
}

// The next size-k subset of 0..n-1 in colex order (that of subsetRank);
// false after the last.
bool nextColex(int *S, int k, int n) {
  int p = 0;
  while (p < k - 1 && S[p] + 1 == S[p + 1]) ++p;
  if (S[p] + 1 >= (p == k - 1 ? n : S[p + 1])) return false;
  ++S[p];
  for (int q = 0; q < p; ++q) S[q] = q;
  return true;
}

// A part's joint sets, when the work is shared out: each set has a key,
// (a, a) for {a} and (a, b) for a larger set (a, b, ...), and keys in
// lexicographic order run with the sets. A part takes a run of keys, the
// same at every size, costing about what the other parts cost: so the
// families of a set whose parents keep its first two columns find the
// parents' sums from the part's own smaller tables, as one call would.
std::int64_t setsUnderKey(const Local &L, int a, int b, int k) {
  if (b == a) return k == 1;
  if (k < 2) return 0;
  return L.choose[(std::int64_t)(L.nColumns - 1 - b) * (L.kMax + 1) + (k - 2)];
}

// A part that completes tables from smaller ones also counts the smaller
// sets of other parts that its own sets reach (see scoreJoints): each
// costs about this share of one of its own sets.
const double kReachCost = 1.2;

// What a part whose first key starts at column a adds to its own sets:
// the sets below the largest size from column a on.
double reachCost(const Local &L, int a, bool reach) {
  if (!reach) return 0;
  double sets = 0;
  for (int k = 1; k < L.kMax && k <= L.nColumns - a; ++k)
    sets += (double)L.choose[(std::int64_t)(L.nColumns - a) * (L.kMax + 1) + k];
  return kReachCost * sets;
}

// The keys dealt out in order, a part closed once its sets and what it
// reaches cost at least `most`, the last part taking the rest: the last
// part's cost, and (with first) each part's first key position
// (first[parts] the number of keys).
double dealKeys(const Local &L, double most, int parts, bool reach, std::int64_t *first) {
  int n = L.nColumns, used = 0;
  std::int64_t at = 0;
  double sets = 0, extra = 0;
  bool open = false;
  for (int a = 0; a < n; ++a)
    for (int b = a; b < n; ++b, ++at) {
      if (!open) {
        if (first) first[used] = at;
        ++used;
        open = true;
        sets = 0;
        extra = reachCost(L, a, reach);
      }
      for (int q = 1; q <= L.kMax; ++q) sets += (double)setsUnderKey(L, a, b, q);
      if (sets + extra >= most && used < parts) open = false;
    }
  if (first)
    for (int p = used; p <= parts; ++p) first[p] = at;
  return open ? sets + extra : 0;
}

// Each part's first key position, first[parts] past the last: the parts
// close at the least cost that leaves the last no dearer, so that they
// cost about the same.
void partKeys(const Local &L, int parts, bool reach, std::int64_t *first) {
  if (parts == 1) {
    dealKeys(L, 0, 1, reach, first);
    return;
  }
  double low = 0, high = reachCost(L, 0, reach);
  for (int q = 1; q <= L.kMax; ++q)
    high += (double)L.choose[(std::int64_t)L.nColumns * (L.kMax + 1) + q];
  for (int i = 0; i < 64; ++i) {
    double mid = 0.5 * (low + high);
    if (dealKeys(L, mid, parts, reach, nullptr) <= mid)
      high = mid;
    else
      low = mid;
  }
  dealKeys(L, high, parts, reach, first);
}

// Sets J to the first joint set of size k under the keys at positions
// [from, to) and returns how many of that size they hold (0: none, J
// unset).
std::int64_t partSlice(const Local &L, int k, std::int64_t from, std::int64_t to, int *J) {
  int n = L.nColumns;
  std::int64_t count = 0, at = 0;
  bool found = false;
  for (int a = 0; a < n; ++a)
    for (int b = a; b < n; ++b, ++at) {
      if (at < from) continue;
      if (at >= to) return count;
      std::int64_t here = setsUnderKey(L, a, b, k);
      if (here == 0) continue;
      if (!found) {
        J[0] = a;
        for (int p = 1; p < k; ++p) J[p] = b + p - 1;
        found = true;
      }
      count += here;
    }
  return count;
}

// The ranks of S's subsets one smaller, drop[q] without S[q]: the colex
// rank adds C(S[i], i + 1) over positions i, and the elements after q move
// down one position.
void dropRanks(const Local &L, const int *S, int s, std::int64_t *drop) {
  const std::int64_t *choose = L.choose;
  const int w = L.kMax + 1;
  std::int64_t after[65];
  after[s] = 0;
  for (int i = s - 1; i >= 1; --i) after[i] = after[i + 1] + choose[S[i] * w + i];
  std::int64_t before = 0;
  for (int q = 0; q < s; ++q) {
    drop[q] = before + after[q + 1];
    before += choose[S[q] * w + q + 1];
  }
}

// Whether some subset of S one smaller that is still a candidate (it keeps
// the required parents) carries one of the flags.
bool subsetFlagged(const Local &L, int target, const int *S, int size,
                   unsigned char flags) {
  std::int64_t drop[64];
  dropRanks(L, S, size, drop);
  const unsigned char *flag =
      L.flag + (std::int64_t)target * L.perTarget + L.offset[size - 1];
  for (int q = 0; q < size; ++q)
    if (ruleOf(L, target, S[q]) != kRequired && (flag[drop[q]] & flags)) return true;
  return false;
}

// A part's largest sets are sent back only when they beat the best score
// it knows of their subsets. The merged prune keeps a set that beats the
// best at or below each of its candidate subsets one smaller; a part knows
// that best only in part: its own scores, each set's best raised to its
// subsets' (a subset's best is at most its superset's), and the scores of
// `single`, lowered by a relative 1e-12 since they come from another
// kernel. Each is at most the merged best, so a set that does not beat it
// is not kept there either. Filled once the sets below the largest size
// are scored.
void knownBest(Local &L) {
  const std::int64_t below = L.offset[L.maxSize];
  int S[64];
  std::int64_t drop[64];
  for (int i = 0; i < L.nTargets; ++i) {
    const std::int64_t base = (std::int64_t)i * L.perTarget;
    double *b = L.known + (std::int64_t)i * below;
    int y = L.targetColumn[i];
    for (int s = 0; s < L.maxSize; ++s) {
      for (int q = 0; q < s; ++q) S[q] = q;
      std::int64_t at = L.offset[s] - 1;
      do {
        ++at;
        double best = -INFINITY;
        if (allowedSet(L, i, S, s)) {
          if (L.flag[base + at] & kScored) {
            best = L.score[base + at];
          } else if (L.single && s <= 1) {
            double v = L.single[(s == 0 ? y : columnOf(S[0], y)) +
                                (std::int64_t)L.nColumns * i];
            best = v - 1e-12 * std::fabs(v);
          }
          dropRanks(L, S, s, drop);
          for (int q = 0; q < s; ++q)
            if (ruleOf(L, i, S[q]) != kRequired)
              best = std::max(best, b[L.offset[s - 1] + drop[q]]);
        }
        b[at] = best;
      } while (s > 0 && nextColex(S, s, L.nColumns - 1));
    }
  }
}

// Whether a part's largest family, J without J[p], scores above the best
// it knows of its candidate subsets one smaller.
bool beatsKnown(const Local &L, const int *J, int k, int p, double score) {
  int ti = L.targetOf[J[p]], relabel[kMaxJoint];
  std::int64_t drop[kMaxJoint];
  int m = 0;
  for (int q = 0; q < k; ++q)
    if (q != p) relabel[m++] = J[q] > J[p] ? J[q] - 1 : J[q];
  dropRanks(L, relabel, m, drop);
  const double *b = L.known + (std::int64_t)ti * L.offset[L.maxSize] + L.offset[m - 1];
  double bestSub = -INFINITY;
  for (int q = 0; q < m; ++q)
    if (ruleOf(L, ti, relabel[q]) != kRequired) bestSub = std::max(bestSub, b[drop[q]]);
  return score > bestSub;
}

// Asks for the slots of the families of joint set J, their parents' sums
// (and, with skip, the flags of their parents' subsets; in a part's largest
// families, their subsets' known bests) ahead of their use: the
// target-major arrays put them far apart, and the set before is still
// being scored.
void prefetchFamilies(const Local &L, const int *J, int k, bool skip) {
  int relabel[kMaxJoint], parents[kMaxJoint];
  std::int64_t drop[kMaxJoint];
  for (int p = 0; p < k; ++p) {
    int ti = L.targetOf[J[p]];
    if (ti < 0) continue;
    int m = 0;
    for (int q = 0; q < k; ++q)
      if (q != p) {
        parents[m] = J[q];
        relabel[m++] = J[q] > J[p] ? J[q] - 1 : J[q];
      }
    if (m > 0) {
      std::int64_t sums = L.allOffset[m] + rankOf(L, parents, m);
      __builtin_prefetch(L.asParents + sums);
      __builtin_prefetch(L.hasAsParents + sums);
    }
    if (L.known && m == L.maxSize && m > 0) {
      // A part's largest family: its subsets' known bests are read, and
      // its own slots written only when it beats them.
      dropRanks(L, relabel, m, drop);
      const double *b = L.known + (std::int64_t)ti * L.offset[m] + L.offset[m - 1];
      for (int q = 0; q < m; ++q) __builtin_prefetch(b + drop[q]);
      continue;
    }
    std::int64_t base = (std::int64_t)ti * L.perTarget;
    std::int64_t at = base + L.offset[m] + rankOf(L, relabel, m);
    __builtin_prefetch(L.score + at, 1);
    __builtin_prefetch(L.flag + at, 1);
    if (m < L.maxSize) __builtin_prefetch(L.cells + at, 1);
    if (!skip || m == 0) continue;
    dropRanks(L, relabel, m, drop);
    for (int q = 0; q < m; ++q) __builtin_prefetch(L.flag + base + L.offset[m - 1] + drop[q]);
  }
}

// Joint tables end in a column whose rows off its most common code are
// kept when they are at most this share of the rows: counting those, and
// the prefix's own table once for all the sets that extend it, then costs
// less than reading every row.
const double kOffCommonShare = 0.75;

void findOffCommon(Local &L) {
  L.offRows = (const std::uint32_t **)R_alloc(L.nColumns, sizeof(std::uint32_t *));
  L.nOff = (int *)R_alloc(L.nColumns, sizeof(int));
  L.common = (int *)R_alloc(L.nColumns, sizeof(int));
  L.narrowCodes = (const std::uint8_t **)R_alloc(L.nColumns, sizeof(std::uint8_t *));
  std::ptrdiff_t most = (std::ptrdiff_t)(kOffCommonShare * (double)L.nRows);
  for (int j = 0; j < L.nColumns; ++j) {
    L.offRows[j] = nullptr;
    L.narrowCodes[j] = nullptr;
    L.common[j] = -1;
    int *count = (int *)R_alloc(L.lev[j], sizeof(int));
    // Every share off the common code, to find that code for every column.
    std::ptrdiff_t n = norsvik::packOffCommon(L.codes[j], L.nRows, L.lev[j], L.nRows,
                                              count, &L.common[j], nullptr);
    bool packed = n >= 0 && n <= most;
    if (L.lev[j] <= 256 && (!packed || L.fromSmaller)) {
      std::uint8_t *c = (std::uint8_t *)R_alloc(L.nRows > 0 ? L.nRows : 1, 1);
      for (R_xlen_t r = 0; r < L.nRows; ++r) c[r] = (std::uint8_t)(L.codes[j][r] - 1);
      L.narrowCodes[j] = c;
    }
    if (!packed) continue;
    std::uint32_t *rows = (std::uint32_t *)R_alloc(n > 0 ? n : 1, sizeof(std::uint32_t));
    L.nOff[j] = (int)norsvik::packOffCommon(L.codes[j], L.nRows, L.lev[j], most,
                                            count, &L.common[j], rows);
    L.offRows[j] = rows;
  }
}

// What is kept of a joint set's first columns (all but the last) for the
// sets that share them: their cells in 16 bits while they fit, and, for the
// tables counted from rows off a common code, their own table.
struct PrefixTable {
  int vars[kMaxJoint], nVars;  // nVars -1: none yet
  int *counts, *scratch;        // counts lie in scratch
  std::uint64_t room;
  bool counted;
  std::uint16_t *narrow;        // valid when narrowValid
  R_xlen_t narrowRows;
  bool narrowValid;
};

// Makes the prefix's 16-bit cells (where they fit) and, with wantCounts,
// its table, each once for the vars; returns the table (or null).
const int *prefixTable(PrefixTable *t, const std::uint32_t *cells, const int *vars,
                       int n, std::uint32_t nCells, R_xlen_t nRows, bool wantCounts) {
  bool same = t->nVars == n;
  for (int q = 0; same && q < n; ++q) same = t->vars[q] == vars[q];
  if (!same) {
    t->counted = false;
    t->narrowValid = nCells <= 65536;
    if (t->narrowValid) {
      if (t->narrowRows < nRows) {
        t->narrow = (std::uint16_t *)R_alloc(nRows, sizeof(std::uint16_t));
        t->narrowRows = nRows;
      }
      const R_xlen_t perPoll = (R_xlen_t)1 << 18;
      for (R_xlen_t from = 0; from < nRows; from += perPoll) {
        R_xlen_t end = nRows - from < perPoll ? nRows : from + perPoll;
        for (R_xlen_t r = from; r < end; ++r) t->narrow[r] = (std::uint16_t)cells[r];
        R_CheckUserInterrupt();
      }
    }
    for (int q = 0; q < n; ++q) t->vars[q] = vars[q];
    t->nVars = n;
  }
  if (!wantCounts || t->counted) return t->counted ? t->counts : nullptr;
  // Counted over countDense's copies: a prefix's rows crowd into few cells.
  std::uint64_t nScratch = norsvik::denseScratchCells(nCells);
  if (nScratch + nCells > t->room) {
    t->room = 2 * (nScratch + nCells);
    t->scratch = (int *)R_alloc(t->room, sizeof(int));
  }
  std::memset(t->scratch, 0, nScratch * sizeof(int));
  int sincePoll = 0;
  for (R_xlen_t from = 0; from < nRows; from += norsvik::kChunkRows) {
    int m = nRows - from < norsvik::kChunkRows ? (int)(nRows - from)
                                               : norsvik::kChunkRows;
    norsvik::countDense(cells + from, m, t->scratch, nCells);
    if (++sincePoll == 32) {
      R_CheckUserInterrupt();
      sincePoll = 0;
    }
  }
  t->counts = norsvik::foldDense(t->scratch, nCells, t->scratch + nScratch);
  t->counted = true;
  return t->counts;
}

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
const std::uint64_t kAheadRoom = 3 * norsvik::kSpreadCells;

RowList newRowList(const Local &L) {
  RowList r;
  r.nVars = -1;
  r.n = 0;
  r.aheadFrom = r.aheadTo = 0;
  r.ahead = nullptr;
  r.bits = (std::uint64_t *)R_alloc(L.nWords, sizeof(std::uint64_t));
  r.rows = (std::uint32_t *)R_alloc(L.nWords * 64, sizeof(std::uint32_t));
  r.cells = (std::uint32_t *)R_alloc(L.nWords * 64, sizeof(std::uint32_t));
  return r;
}

// Lists the rows off the common values of columns vars[q], q < k, with
// use[q], and their cells of the first k - 1 columns, from the 8-bit codes:
// reading those for the listed rows costs less than every row's cells.
void listRows(const Local &L, RowList *r, const int *vars, const bool *use, int k) {
  bool first = true;
  for (int q = 0; q < k; ++q) {
    if (!use[q]) continue;
    if (first)
      std::memcpy(r->bits, L.offBits[vars[q]], L.nWords * sizeof(std::uint64_t));
    else
      norsvik::andBits(r->bits, L.offBits[vars[q]], L.nWords, r->bits);
    first = false;
  }
  std::ptrdiff_t n = r->n = norsvik::listBitRows(r->bits, L.nWords, r->rows);
  const std::uint32_t *rows = r->rows;
  std::uint32_t *cells = r->cells;
  const std::uint8_t *codes = L.narrowCodes[vars[0]];
  for (std::ptrdiff_t i = 0; i < n; ++i) cells[i] = codes[rows[i]];
  for (int q = 1; q < k - 1; ++q) {
    codes = L.narrowCodes[vars[q]];
    std::uint32_t levels = (std::uint32_t)L.lev[vars[q]];
    for (std::ptrdiff_t i = 0; i < n; ++i) cells[i] = cells[i] * levels + codes[rows[i]];
  }
}

// The shared list of the first d columns of vars (every one of them with
// a common value), made from the list of one column fewer.
RowList *sharedRows(const Local &L, RowList *shared, const int *vars, int d) {
  int valid = 0;
  while (valid < d && shared[valid + 1].nVars == valid + 1 &&
         shared[valid + 1].vars[valid] == vars[valid])
    ++valid;
  for (int e = valid + 1; e <= d; ++e) {
    RowList *to = &shared[e];
    int v = vars[e - 1];
    if (e == 1)
      to->n = norsvik::rowsOffCommon(L.narrowCodes[v], L.nRows, L.common[v], to->rows,
                                     to->cells);
    else
      to->n = norsvik::refineRows(shared[e - 1].rows, shared[e - 1].cells, shared[e - 1].n,
                                  L.narrowCodes[v], L.common[v], L.lev[v], to->rows,
                                  to->cells);
    for (int q = 0; q < e; ++q) to->vars[q] = vars[q];
    to->nVars = e;
    to->aheadFrom = to->aheadTo = 0;
  }
  // The lists further down were refined from ones that are gone.
  if (valid < d)
    for (int e = d + 1; e < L.kMax; ++e) shared[e].nVars = -1;
  return &shared[d];
}

// The cost of a row and of a cell through smaller tables, against a row
// read off the last column's common code: set from hailfinder's run time.
const double kSmallerRowCost = 1.0, kSmallerCellCost = 1.0;

// The joint table of vars[0..k-1] from the rows off the common value of
// every column whose table without it is kept, completed from those
// tables, into room; null when none is kept or the rows read otherwise
// are fewer. When every first column is completed, the rows are those off
// the first columns' common values, listed once for all the sets that
// share them, and the last column is counted in full rather than
// completed.
int *countFromSmaller(const Local &L, RowList *shared, RowList *own, const int *vars, int k,
                      std::uint64_t nCells, int *room) {
  if (!L.fromSmaller || k < 2 || k - 1 > L.maxSize || !L.pool[k - 1] ||
      (std::int64_t)nCells * 2 > (std::int64_t)L.nRows * 3)
    return nullptr;
  int last = vars[k - 1];
  const std::uint16_t *marginal[kMaxJoint];
  int other[kMaxJoint], levels[kMaxJoint], common[kMaxJoint];
  bool swept[kMaxJoint], any = false, firstSwept = true;
  for (int j = 0; j < k; ++j) {
    levels[j] = L.lev[vars[j]];
    common[j] = -1;
    marginal[j] = nullptr;
    swept[j] = false;
    // The last column's table is wanted only when a first column's is missing.
    if (j == k - 1 && firstSwept) break;
    if (L.common[vars[j]] >= 0) {
      int m = 0;
      for (int q = 0; q < k; ++q)
        if (q != j) other[m++] = vars[q];
      std::int64_t at = L.tableAt[L.allOffset[k - 1] + rankOf(L, other, k - 1)];
      if (at >= 0) {
        marginal[j] = L.pool[k - 1] + at;
        common[j] = L.common[vars[j]];
        swept[j] = any = true;
      }
    }
    if (j < k - 1) firstSwept = firstSwept && swept[j];
  }
  if (!any) return nullptr;
  RowList *r = own;
  if (firstSwept) {
    // Rows at the last column's common value are in the list, so its
    // cells there are counted, not completed (common[k - 1] stays -1).
    r = sharedRows(L, shared, vars, k - 1);
  } else {
    listRows(L, own, vars, swept, k);
  }
  double now = (double)(L.offRows[last] ? L.nOff[last] : L.nRows);
  if (kSmallerRowCost * (double)r->n + kSmallerCellCost * (double)nCells >= now)
    return nullptr;
  std::uint32_t nPrefix = (std::uint32_t)(nCells / (std::uint64_t)L.lev[last]);
  int next = last + 1;
  std::uint64_t nNext = next < L.nColumns ? (std::uint64_t)nPrefix * L.lev[next] : 0;
  if (firstSwept && last >= r->aheadFrom && last < r->aheadTo) {
    // Counted with a set before.
    std::memcpy(room, r->ahead + (last - r->aheadFrom) * kAheadRoom, nCells * sizeof(int));
  } else if (firstSwept && next < L.nColumns && nCells <= norsvik::kSpreadCells &&
             nNext <= norsvik::kSpreadCells) {
    // The next sets in order extend the same columns by the next ones:
    // their rows are read in the same pass.
    if (!r->ahead)
      r->ahead = (int *)R_alloc((norsvik::kMostAhead - 1) * kAheadRoom, sizeof(int));
    int nTables = 1, aheadLevels[norsvik::kMostAhead];
    int *rooms[norsvik::kMostAhead];
    aheadLevels[0] = L.lev[last];
    rooms[0] = room;
    while (nTables < norsvik::kMostAhead && last + nTables < L.nColumns &&
           (std::uint64_t)nPrefix * L.lev[last + nTables] <= norsvik::kSpreadCells) {
      aheadLevels[nTables] = L.lev[last + nTables];
      rooms[nTables] = r->ahead + (nTables - 1) * kAheadRoom;
      ++nTables;
    }
    norsvik::countListedAhead(r->cells, r->rows, r->n, L.narrowCodes + last, nTables,
                              aheadLevels, nPrefix, rooms);
    r->aheadFrom = next;
    r->aheadTo = last + nTables;
  } else {
    // denseRoom holds five tables of up to kSpreadCells.
    norsvik::countListedRows(r->cells, r->rows, r->n, L.narrowCodes[last], L.lev[last],
                             (std::uint32_t)nCells, room);
  }
  norsvik::deriveCommonCells(k, levels, common, marginal, room);
  return room;
}

// Tables of at most this many cells are counted by countOffCommonSmall
// (countOffCommon's layout counts groups of rows there).
const std::uint64_t kSmallTable = 32;

// The dense joint table of columns vars[0..k-1], counted from the rows
// into the work's room.
int *countJoint(const Local &L, norsvik::PrefixCache *cache, PrefixTable *prefix,
                RowList *shared, RowList *own, const int *vars, int k,
                std::uint64_t nCells,
                norsvik::FamilyWork *work) {
  int last = vars[k - 1], ny = L.lev[last];
  int *room = norsvik::denseRoom(work, (std::uint32_t)nCells);
  int *counts = countFromSmaller(L, shared, own, vars, k, nCells, room);
  if (counts) return counts;
  const std::uint32_t *parents =
      k > 1 ? (const std::uint32_t *)norsvik::prefixCells(cache, vars, k - 1)
            : nullptr;
  if (parents && L.offRows[last] && nCells <= kSmallTable) {
    // Four copies of the table and the counts after them (denseRoom holds
    // at least five tables).
    std::uint32_t n32 = (std::uint32_t)nCells;
    std::uint32_t nPrefix = (std::uint32_t)(nCells / (std::uint64_t)ny);
    const int *prefixCounts = prefixTable(prefix, parents, vars, k - 1, nPrefix, L.nRows, true);
    std::memset(room, 0, 4 * nCells * sizeof(int));
    const std::uint32_t *rows = L.offRows[last];
    for (int from = 0; from < L.nOff[last]; from += norsvik::kChunkRows) {
      int n = L.nOff[last] - from < norsvik::kChunkRows ? L.nOff[last] - from
                                                        : norsvik::kChunkRows;
      if (prefix->narrowValid)
        norsvik::countOffCommonSmall(prefix->narrow, rows + from, n, ny, room, n32);
      else
        norsvik::countOffCommonSmall(parents, rows + from, n, ny, room, n32);
      if (((from / norsvik::kChunkRows) & 31) == 31) R_CheckUserInterrupt();
    }
    int *counts = room + 4 * nCells;
    norsvik::sumLanes(room, n32, counts);
    norsvik::addCommonCells(prefixCounts, nPrefix, ny, L.common[last], counts);
    return counts;
  }
  if (parents && L.offRows[last]) {
    std::uint64_t nScratch = norsvik::denseScratchCells((std::uint32_t)nCells);
    std::uint32_t nPrefix = (std::uint32_t)(nCells / (std::uint64_t)ny);
    const int *prefixCounts = prefixTable(prefix, parents, vars, k - 1, nPrefix, L.nRows, true);
    std::memset(room, 0, nScratch * sizeof(int));
    const std::uint32_t *rows = L.offRows[last];
    bool counted = true;
    int sincePoll = 0;
    for (int from = 0; counted && from < L.nOff[last]; from += norsvik::kChunkRows) {
      int n = L.nOff[last] - from < norsvik::kChunkRows ? L.nOff[last] - from
                                                        : norsvik::kChunkRows;
      counted = prefix->narrowValid
                    ? norsvik::countOffCommon(prefix->narrow, rows + from, n, ny, room,
                                              (std::uint32_t)nCells)
                    : norsvik::countOffCommon(parents, rows + from, n, ny, room,
                                              (std::uint32_t)nCells);
      if (++sincePoll == 32) {
        R_CheckUserInterrupt();
        sincePoll = 0;
      }
    }
    if (counted) {
      int *counts = norsvik::foldDense(room, (std::uint32_t)nCells, room + nScratch);
      norsvik::addCommonCells(prefixCounts, nPrefix, ny, L.common[last], counts);
      return counts;
    }
  }
  if (parents && L.narrowCodes[last] && nCells > kSmallTable &&
      nCells / (std::uint64_t)ny <= 65536) {
    // Every row read, in 8 and 16 bits.
    std::uint64_t nScratch = norsvik::denseScratchCells((std::uint32_t)nCells);
    std::uint32_t nPrefix = (std::uint32_t)(nCells / (std::uint64_t)ny);
    prefixTable(prefix, parents, vars, k - 1, nPrefix, L.nRows, false);
    std::memset(room, 0, nScratch * sizeof(int));
    const std::uint8_t *codes = L.narrowCodes[last];
    int sincePoll = 0;
    for (R_xlen_t from = 0; from < L.nRows; from += norsvik::kChunkRows) {
      int n = L.nRows - from < norsvik::kChunkRows ? (int)(L.nRows - from)
                                                   : norsvik::kChunkRows;
      norsvik::countExtended(prefix->narrow + from, codes + from, ny, n, room,
                             (std::uint32_t)nCells);
      if (++sincePoll == 32) {
        R_CheckUserInterrupt();
        sincePoll = 0;
      }
    }
    return norsvik::foldDense(room, (std::uint32_t)nCells, room + nScratch);
  }
  return norsvik::countFromCells(parents, cache->codes[last], ny, L.nRows,
                                 (std::uint32_t)nCells, room, work->denseCells);
}

void pruneLevel(Local &L, int s, bool skip, bool merged = false);

// Most cells of the tables kept for one size's supersets (256 MB):
// hailfinder's 4-column tables take 92 million.
const std::int64_t kMostKeptCells = (std::int64_t)1 << 27;

// Room for the dense tables of the n joint sets of size k from first on,
// when it stays within kMostKeptCells.
void keepRoom(Local &L, int k, std::int64_t n, const int *first) {
  L.pool[k] = nullptr;
  L.poolUsed[k] = 0;
  int *S = (int *)R_alloc(k, sizeof(int));
  for (int p = 0; p < k; ++p) S[p] = first[p];
  std::int64_t total = 0;
  for (std::int64_t i = 0; i < n && total <= kMostKeptCells; ++i) {
    std::uint64_t nCells = 1;
    for (int p = 0; p < k && nCells <= (std::uint64_t)kMostKeptCells; ++p)
      nCells *= (std::uint64_t)L.lev[S[p]];
    if (nCells <= (std::uint64_t)kMostKeptCells &&
        norsvik::chooseMethod(0, nCells, L.nRows) == 1)
      total += (std::int64_t)nCells;
    nextSubset(S, k, L.nColumns);
  }
  SEXP room = R_NilValue;
  if (total > 0 && total <= kMostKeptCells) {
    room = Rf_allocVector(RAWSXP, (R_xlen_t)total * (R_xlen_t)sizeof(std::uint16_t));
    L.pool[k] = (std::uint16_t *)RAW(room);
  }
  REPROTECT(room, L.poolSlot[k % 2]);
}

// Scores the families of the joint sets in part `part` of `parts` (each
// size's sets cut into that many runs), sizes ascending. With `skip`, each
// size is pruned once scored, and the supersets of closed sets are not
// scored: that needs every smaller set scored first, so it is only for a
// call that does all the parts.
void scoreJoints(Local &L, int part, int parts, bool skip) {
  norsvik::PrefixCache cache;
  norsvik::initPrefixCache(&cache, L.kMax, L.nRows, L.codes, L.lev);
  // The targets of a joint table share its cells' logRising terms, and
  // tables of as many cells share them too.
  norsvik::FamilyWork *work = norsvik::newFamilyWork(L.nRows);
  norsvik::RisingPool *pool = &work->pool;
  double *termCells = nullptr, *sumLists = nullptr;
  std::uint64_t termRoom = 0, sumRoom = 0;
  PrefixTable prefix;
  prefix.nVars = -1;
  prefix.counts = prefix.scratch = nullptr;
  prefix.room = 0;
  prefix.counted = false;
  prefix.narrow = nullptr;
  prefix.narrowRows = 0;
  prefix.narrowValid = false;
  // shared[d]: the list of the first d columns.
  RowList *shared = nullptr, own;
  if (L.fromSmaller) {
    shared = (RowList *)R_alloc(kMaxJoint + 1, sizeof(RowList));
    for (int d = 0; d <= kMaxJoint; ++d) shared[d].nVars = -1;
    for (int d = 1; d < L.kMax; ++d) shared[d] = newRowList(L);
    own = newRowList(L);
  }
  PROTECT_WITH_INDEX(R_NilValue, &L.poolSlot[0]);
  PROTECT_WITH_INDEX(R_NilValue, &L.poolSlot[1]);
  int k1 = L.kMax + 1;
  int *relabel = (int *)R_alloc(k1, sizeof(int));
  int *levJoint = (int *)R_alloc(k1, sizeof(int));
  int *vars = (int *)R_alloc(k1, sizeof(int));
  bool *needed = (bool *)R_alloc(k1, sizeof(bool));
  std::int64_t *rank = (std::int64_t *)R_alloc(k1, sizeof(std::int64_t));
  std::int64_t *parentsAt = (std::int64_t *)R_alloc(k1, sizeof(std::int64_t));
  bool *summed = (bool *)R_alloc(k1, sizeof(bool)), *given = (bool *)R_alloc(k1, sizeof(bool));
  bool *settled = (bool *)R_alloc(k1, sizeof(bool));
  double *settledScore = (double *)R_alloc(k1, sizeof(double));
  norsvik::TableShape *settledShape =
      (norsvik::TableShape *)R_alloc(k1, sizeof(norsvik::TableShape));
  norsvik::AccurateSum *sums =
      (norsvik::AccurateSum *)R_alloc(k1, sizeof(norsvik::AccurateSum));
  int *J = (int *)R_alloc(k1, sizeof(int)), *first = (int *)R_alloc(k1, sizeof(int));
  // A part that completes tables from smaller ones also counts, without
  // scoring them, the smaller sets of other parts that its own sets'
  // subsets reach: every set from its first column on.
  int from = L.nColumns;
  std::int64_t mine[kMaxJoint + 1];
  bool reach = parts > 1 && L.fromSmaller;
  std::int64_t *keys = (std::int64_t *)R_alloc(parts + 1, sizeof(std::int64_t));
  partKeys(L, parts, reach, keys);
  const std::int64_t keyFrom = keys[part], keyTo = keys[part + 1];
  for (int k = 1; k <= L.kMax; ++k) {
    mine[k] = partSlice(L, k, keyFrom, keyTo, J);
    if (mine[k] > 0 && J[0] < from) from = J[0];
  }
  auto setsFrom = [&](int k) -> std::int64_t {
    return L.nColumns - from >= k
               ? L.choose[(std::int64_t)(L.nColumns - from) * (L.kMax + 1) + k]
               : 0;
  };
  double total = 0, done = 0;
  for (int k = 1; k <= L.kMax; ++k)
    total += (double)(reach && k <= L.maxSize ? setsFrom(k) : mine[k]);
  for (int k = 1; k <= L.kMax; ++k) {
    bool leaveBeaten = L.known && k == L.kMax && L.maxSize > 0;
    if (leaveBeaten) knownBest(L);
    // Lexicographic order keeps the first columns' cells for the next set.
    std::int64_t ownLeft = partSlice(L, k, keyFrom, keyTo, first), nHere = ownLeft;
    bool all = reach && k <= L.maxSize, isOwn = !all;
    if (all) {
      nHere = setsFrom(k);
      for (int p = 0; p < k; ++p) J[p] = from + p;
    } else if (nHere > 0) {
      for (int p = 0; p < k; ++p) J[p] = first[p];
    }
    if (L.fromSmaller) {
      // The pool two sizes down goes: no table reads it again.
      if (k >= 2) L.pool[k - 2] = nullptr;
      REPROTECT(R_NilValue, L.poolSlot[k % 2]);
      if (k <= L.maxSize) keepRoom(L, k, nHere, J);
    }
    for (std::int64_t i = 0; i < nHere; ++i) {
      if (all) {
        if (!isOwn && ownLeft > 0)
          isOwn = std::memcmp(J, first, k * sizeof(int)) == 0;
        isOwn = isOwn && ownLeft-- > 0;
      }
      bool any = false;
      for (int p = 0; p < k; ++p) {
        needed[p] = false;
        int ti = L.targetOf[J[p]];
        if (!isOwn || ti < 0) continue;
        int m = 0;
        for (int q = 0; q < k; ++q)
          if (q != p) relabel[m++] = J[q] > J[p] ? J[q] - 1 : J[q];
        rank[p] = rankOf(L, relabel, m);
        if (!allowedSet(L, ti, relabel, m)) continue;
        std::int64_t at = (std::int64_t)ti * L.perTarget + L.offset[m] + rank[p];
        if (skip && m > 0 && subsetFlagged(L, ti, relabel, m, kClosed | kSkipped)) {
          L.flag[at] = kSkipped;
          continue;
        }
        needed[p] = true;
        any = true;
      }
      if (any || (all && !isOwn)) {
        std::uint64_t nCells = 1;
        for (int p = 0; p < k; ++p) {
          levJoint[p] = L.lev[J[p]];
          nCells *= (std::uint64_t)levJoint[p];
          if (nCells > norsvik::kMaxFamilyCells)
            norsvik::fail(norsvik::ErrorKind::kSize, "a joint table of %d columns would have more than 2^62 "
                     "cells; lower maxParents", k);
        }
        bool dense = k <= kMaxJoint && L.nRows > 0 &&
                     norsvik::chooseMethod(0, nCells, L.nRows) == 1;
        // Nothing here asks R for memory that outlives the call but the
        // work's room, which stays.
        int *counts = dense ? countJoint(L, &cache, &prefix, shared, &own, J, k, nCells, work)
                            : nullptr;
        if (dense && L.fromSmaller && k <= L.maxSize && L.pool[k]) {
          std::uint16_t *to = L.pool[k] + L.poolUsed[k];
          for (std::uint64_t c = 0; c < nCells; ++c) to[c] = (std::uint16_t)counts[c];
          L.tableAt[L.allOffset[k] + rankOf(L, J, k)] = L.poolUsed[k];
          L.poolUsed[k] += (std::int64_t)nCells;
        }
        // The cells' own terms are the same for every target: found once,
        // and totalled once for every target whose parents' table gave
        // their sums. A target whose score that total cannot settle, and
        // this table's own sum as parents (kept as its pair), are summed in
        // their own orders.
        double *terms = nullptr;
        std::int64_t observed = 0;
        if (dense) {
          if (nCells > termRoom) {
            termRoom = 2 * nCells;
            termCells = (double *)R_alloc(termRoom, sizeof(double));
          }
          terms = termCells;
          norsvik::fillCellTerms(counts, (std::int64_t)nCells,
                                 norsvik::cellShare(L.alpha, nCells), pool, terms);
          bool anySum = false;
          for (int p = 0; p < k; ++p) {
            int m = 0;
            for (int q = 0; q < k; ++q)
              if (q != p) vars[m++] = J[q];
            parentsAt[p] = m > 0 ? L.allOffset[m] + rankOf(L, vars, m) : -1;
            given[p] = needed[p] && m > 0 && L.hasAsParents[parentsAt[p]];
            summed[p] = false;
            settled[p] = false;
            anySum = anySum || given[p];
          }
          if (anySum) {
            norsvik::CellTotal total =
                norsvik::totalCellTerms(counts, terms, (std::int64_t)nCells);
            observed = total.observed;
            for (int p = 0; p < k; ++p) {
              if (!given[p]) continue;
              settled[p] = norsvik::scoreFromTotal(total, L.lev[J[p]],
                                                   &L.asParents[parentsAt[p]],
                                                   &settledShape[p], &settledScore[p]);
              summed[p] = !settled[p];
            }
          }
          bool own = k <= L.maxSize;
          if (own) summed[k - 1] = true;
          bool anyOrdered = false;
          for (int p = 0; p < k; ++p) anyOrdered = anyOrdered || summed[p];
          if (anyOrdered) {
            std::uint64_t need = (std::uint64_t)norsvik::jointSumRoom(k, (std::int64_t)nCells);
            if (need > sumRoom) {
              sumRoom = 2 * need;
              sumLists = (double *)R_alloc(sumRoom, sizeof(double));
            }
            observed = norsvik::sumJointTargets(counts, terms, k, levJoint, summed,
                                                sumLists, sums);
          }
          if (own) {
            std::int64_t at = L.allOffset[k] + rankOf(L, J, k);
            norsvik::sumAsParents(counts, (std::int64_t)nCells, sums[k - 1],
                                  &L.asParents[at]);
            L.hasAsParents[at] = 1;
          }
        }
        for (int p = 0; p < k; ++p) {
          if (!needed[p]) continue;
          int y = J[p], ny = L.lev[y];
          std::uint64_t nParentCells = nCells / (std::uint64_t)ny;
          norsvik::TableShape shape{0, 0};
          double score;
          if (dense && settled[p]) {
            score = settledScore[p];
            shape = settledShape[p];
          } else if (dense && given[p]) {
            score = norsvik::scoreFromSums(sums[p], observed, ny,
                                           &L.asParents[parentsAt[p]], &shape);
          } else if (dense) {
            // The target read in place: the cells of the columns before
            // it, its levels, the cells of those after it.
            std::int64_t stride = 1;
            for (int q = p + 1; q < k; ++q) stride *= levJoint[q];
            std::int64_t outer = (std::int64_t)(nParentCells / stride);
            score = norsvik::scoreJointTarget(
                counts, terms, outer, ny, stride, norsvik::cellShare(L.alpha, nCells),
                norsvik::cellShare(L.alpha, nParentCells), checkInterrupt, &shape, pool);
          } else {
            int m = 0;
            for (int q = 0; q < k; ++q)
              if (q != p) vars[m++] = J[q];
            const void *parents =
                m > 0 && L.nRows > 0 ? norsvik::prefixCells(&cache, vars, m) : nullptr;
            score = norsvik::scoreFamilyFromCells(parents, nParentCells, L.codes[y],
                                                  ny, L.nRows, L.alpha, 0, &shape,
                                                  work);
          }
          // A part leaves out (unflagged) the largest sets it knows are beaten.
          if (leaveBeaten && !beatsKnown(L, J, k, p, score)) continue;
          std::int64_t at = (std::int64_t)L.targetOf[y] * L.perTarget +
                            L.offset[k - 1] + rank[p];
          L.score[at] = score;
          L.flag[at] = kScored | (shape.largest <= 1 ? kSaturated : 0);
          // Only the bound on supersets reads a family's cells.
          if (k - 1 < L.maxSize) L.cells[at] = (int)shape.cells;
        }
      }
      R_CheckUserInterrupt();
      if (L.progress && ((std::int64_t)++done & 255) == 0)
        showProgress(L, done, total, false);
      nextSubset(J, k, L.nColumns);
      if (i + 1 < nHere) prefetchFamilies(L, J, k, skip);
    }
    if (skip) pruneLevel(L, k - 1, true);
  }
  if (L.progress) showProgress(L, total, total, true);
  UNPROTECT(2);
}

// pruneLevel's largest size for merged parts without arc rules, where
// most sets were left out as beaten and few subsets are closed: the
// supersets of each closed or skipped subset are marked skipped from it,
// the sets left out become scored, and only the sets sent back are
// compared with their subsets.
void pruneMergedTop(Local &L, bool skip) {
  const int s = L.maxSize, n = L.nColumns - 1, w = L.kMax + 1;
  const std::int64_t *choose = L.choose;
  const std::int64_t nLower = L.offset[s] - L.offset[s - 1];
  const std::int64_t nTop = L.offset[s + 1] - L.offset[s];
  int T[64], S[64];
  std::int64_t drop[64], before[65], after[65];
  for (int i = 0; i < L.nTargets; ++i) {
    unsigned char *flag = L.flag + (std::int64_t)i * L.perTarget;
    double *score = L.score + (std::int64_t)i * L.perTarget;
    const unsigned char *lower = flag + L.offset[s - 1];
    unsigned char *top = flag + L.offset[s];
    for (std::int64_t r = 0; skip && r < nLower; ++r) {
      if (!(lower[r] & (kClosed | kSkipped))) continue;
      norsvik::subsetUnrank(r, s - 1, n, choose, L.kMax, T);
      // T with x inserted at position q: T's elements before q keep their
      // positions, those after move up one.
      before[0] = 0;
      for (int q = 0; q < s - 1; ++q) before[q + 1] = before[q] + choose[T[q] * w + q + 1];
      after[s - 1] = 0;
      for (int q = s - 2; q >= 0; --q) after[q] = after[q + 1] + choose[T[q] * w + q + 2];
      int q = 0;
      for (int x = 0; x < n; ++x) {
        if (q < s - 1 && T[q] == x) {
          ++q;
          continue;
        }
        top[before[q] + choose[x * w + q + 1] + after[q]] = kSkipped;
      }
    }
    for (std::int64_t r = 0; r < nTop; ++r) {
      unsigned char f = top[r];
      if (f & kSkipped) continue;
      if (!f) {
        top[r] = kScored;
        continue;
      }
      norsvik::subsetUnrank(r, s, n, choose, L.kMax, S);
      dropRanks(L, S, s, drop);
      double bestSub = -INFINITY;
      for (int q = 0; q < s; ++q) bestSub = std::max(bestSub, score[L.offset[s - 1] + drop[q]]);
      if (score[L.offset[s] + r] > bestSub)
        top[r] |= kKept;
      else
        score[L.offset[s] + r] = bestSub;
    }
    R_CheckUserInterrupt();
  }
}

// Prunes the sets of size s of every target, all smaller sets pruned:
// keeps each set that scores strictly higher than every candidate subset,
// and turns its score into best[S] = max(score[S], best of its candidate
// subsets one smaller). With `merged` (a cluster's parts), a largest
// candidate set that no part sent back was beaten in its part: scored, not
// kept. With `skip`, a set with a closed or skipped subset is marked
// skipped (as a call that skipped it while scoring would have), and a set
// is closed when no strict superset can beat its best:
//
// For any superset P of S, each parent configuration j of S splits into
// configurations c of P, and the family score is the sum over c of
// log P(target values in c), a Dirichlet-multinomial with symmetric
// weight a per value. In that product the first row of each value has
// probability a / (r a + i) <= 1/r (r the target's levels, i the rows
// before it in c), and every other row at most 1; so c contributes at most
// -d_c log r, d_c its distinct values, and since every value seen in j is
// seen in some c, score(P) <= -log r * sum_j d_j = -cells(S) log r, the
// observed cells of S's own table (de Campos and Ji, JMLR 2011, bound the
// BDeu score of supersets by the same count). When that is at most best[S]
// no superset of S can be kept. A saturated table (one row per
// configuration) scores exactly -cells log r, its own bound; otherwise the
// bound is raised by a relative 1e-12 against rounding before it closes.
void pruneLevel(Local &L, int s, bool skip, bool merged) {
  if (merged && s == L.maxSize && s > 0 && !L.rule) {
    pruneMergedTop(L, skip);
    return;
  }
  int S[64];
  std::int64_t drop[64];
  for (int i = 0; i < L.nTargets; ++i) {
    unsigned char *flag = L.flag + (std::int64_t)i * L.perTarget;
    double *score = L.score + (std::int64_t)i * L.perTarget;
    const int *cells = L.cells + (std::int64_t)i * L.perTarget;
    double logLevels = std::log((double)L.lev[L.targetColumn[i]]);
    for (int q = 0; q < s; ++q) S[q] = q;
    // In colex order, the order of the ranks: the level's slots are read
    // in turn.
    std::int64_t at = L.offset[s] - 1;
    do {
      ++at;
      if (!allowedSet(L, i, S, s)) continue;
      // Candidate subsets one smaller keep the required parents (none lie
      // below the required set itself).
      dropRanks(L, S, s, drop);
      int nDrop = 0;
      for (int q = 0; q < s; ++q)
        if (ruleOf(L, i, S[q]) != kRequired) drop[nDrop++] = L.offset[s - 1] + drop[q];
      if (skip) {
        bool below = false;
        for (int q = 0; q < nDrop; ++q) below = below || (flag[drop[q]] & (kClosed | kSkipped));
        if (below) {
          flag[at] = kSkipped;
          continue;
        }
      }
      // Merged parts: a largest candidate set left out was beaten in its
      // part (see knownBest).
      if (merged && s == L.maxSize && !flag[at]) {
        flag[at] = kScored;
        continue;
      }
      if (!(flag[at] & kScored)) continue;
      double bestSub = -INFINITY;
      for (int q = 0; q < nDrop; ++q) {
        double b = score[drop[q]];
        if (b > bestSub) bestSub = b;
      }
      if (score[at] > bestSub)
        flag[at] |= kKept;
      else
        score[at] = bestSub;
      if (skip && s < L.maxSize) {
        double bound = -(double)cells[at] * logLevels;
        if (!(flag[at] & kSaturated)) bound += 1e-12 * std::fabs(bound);
        if (bound <= score[at]) flag[at] |= kClosed;
      }
    } while (s > 0 && nextColex(S, s, L.nColumns - 1));
    R_CheckUserInterrupt();
  }
}

void prune(Local &L, bool skip, bool merged) {
  for (int s = 0; s <= L.maxSize; ++s) pruneLevel(L, s, skip, merged);
}

// The kept sets, with their target and parents as column numbers, and per
// target the candidate, scored and kept counts.
SEXP keptSets(const Local &L) {
  std::int64_t nKept = 0;
  for (std::int64_t at = 0; at < (std::int64_t)L.nTargets * L.perTarget; ++at)
    nKept += (L.flag[at] & kKept) != 0;
  if (nKept > INT_MAX) norsvik::fail(norsvik::ErrorKind::kSize, "too many kept sets");
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP target = SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, nKept));
  SEXP parents = SET_VECTOR_ELT(out, 1, Rf_allocVector(VECSXP, nKept));
  SEXP score = SET_VECTOR_ELT(out, 2, Rf_allocVector(REALSXP, nKept));
  SEXP stats = SET_VECTOR_ELT(out, 3, Rf_allocMatrix(REALSXP, L.nTargets, 3));
  int *S = (int *)R_alloc(L.maxSize + 1, sizeof(int));
  // A size's kept sets, found in colex order (the slots in turn) and
  // given out in lexicographic order.
  std::int64_t *keptAt = (std::int64_t *)R_alloc(nKept + 1, sizeof(std::int64_t));
  int *keptSet = (int *)R_alloc((nKept + 1) * (L.maxSize + 1), sizeof(int));
  std::int64_t *order = (std::int64_t *)R_alloc(nKept + 1, sizeof(std::int64_t));
  R_xlen_t row = 0;
  for (int i = 0; i < L.nTargets; ++i) {
    int y = L.targetColumn[i];
    double candidates = 0, scored = 0, kept = 0;
    for (int s = 0; s <= L.maxSize; ++s) {
      std::int64_t n = 0, at = (std::int64_t)i * L.perTarget + L.offset[s] - 1;
      if (!L.rule) {
        // Every set a candidate: the flags read in turn, and only the kept
        // sets found from their ranks.
        std::int64_t nLevel = L.offset[s + 1] - L.offset[s];
        const unsigned char *flag = L.flag + at + 1;
        candidates += (double)nLevel;
        for (std::int64_t r = 0; r < nLevel; ++r) {
          unsigned char f = flag[r];
          scored += (f & kScored) && !(f & kSkipped);
          if (!(f & kKept)) continue;
          keptAt[n] = at + 1 + r;
          norsvik::subsetUnrank(r, s, L.nColumns - 1, L.choose, L.kMax, keptSet + n * s);
          order[n] = n;
          ++n;
        }
      } else {
        for (int q = 0; q < s; ++q) S[q] = q;
        do {
          unsigned char f = L.flag[++at];
          candidates += allowedSet(L, i, S, s);
          scored += (f & kScored) && !(f & kSkipped);
          if (!(f & kKept)) continue;
          keptAt[n] = at;
          std::memcpy(keptSet + n * s, S, s * sizeof(int));
          order[n] = n;
          ++n;
        } while (s > 0 && nextColex(S, s, L.nColumns - 1));
      }
      std::sort(order, order + n, [&](std::int64_t a, std::int64_t b) {
        return std::lexicographical_compare(keptSet + a * s, keptSet + a * s + s,
                                            keptSet + b * s, keptSet + b * s + s);
      });
      for (std::int64_t j = 0; j < n; ++j) {
        const int *set = keptSet + order[j] * s;
        INTEGER(target)[row] = y + 1;
        SEXP v = SET_VECTOR_ELT(parents, row, Rf_allocVector(INTSXP, s));
        for (int q = 0; q < s; ++q) INTEGER(v)[q] = (set[q] >= y ? set[q] + 1 : set[q]) + 1;
        REAL(score)[row] = L.score[keptAt[order[j]]];
        ++row;
      }
      kept += n;
    }
    REAL(stats)[i] = candidates;
    REAL(stats)[i + L.nTargets] = scored;
    REAL(stats)[i + 2 * L.nTargets] = kept;
  }
  UNPROTECT(1);
  return out;
}

}  // namespace

extern "C" SEXP localScoreSets(SEXP columns, SEXP targets, SEXP maxParents,
                               SEXP alpha, SEXP shortcut, SEXP part,
                               SEXP scored, SEXP rules, SEXP progress,
                               SEXP single) {
  if (TYPEOF(columns) != VECSXP || XLENGTH(columns) < 1)
    norsvik::fail(norsvik::ErrorKind::kArgument, "columns must be a non-empty list of factors");
  if (TYPEOF(targets) != INTSXP) norsvik::fail(norsvik::ErrorKind::kArgument, "targets must be column numbers");
  if (TYPEOF(maxParents) != INTSXP || XLENGTH(maxParents) != 1 ||
      INTEGER(maxParents)[0] < 0)
    norsvik::fail(norsvik::ErrorKind::kArgument, "maxParents must be one integer >= 0");
  if (TYPEOF(alpha) != REALSXP || XLENGTH(alpha) != 1)
    norsvik::fail(norsvik::ErrorKind::kArgument, "alpha must be one double");
  if (TYPEOF(shortcut) != LGLSXP || XLENGTH(shortcut) != 1)
    norsvik::fail(norsvik::ErrorKind::kArgument, "shortcut must be TRUE or FALSE");
  bool hasPart = !Rf_isNull(part), hasScored = !Rf_isNull(scored);
  if (hasPart && (TYPEOF(part) != INTSXP || XLENGTH(part) != 2 ||
                  INTEGER(part)[1] < 1 || INTEGER(part)[0] < 0 ||
                  INTEGER(part)[0] >= INTEGER(part)[1]))
    norsvik::fail(norsvik::ErrorKind::kArgument, "part must be c(index, count) with 0 <= index < count");

  Local L;
  L.nColumns = (int)XLENGTH(columns);
  L.nTargets = (int)XLENGTH(targets);
  L.maxSize = INTEGER(maxParents)[0] < L.nColumns - 1 ? INTEGER(maxParents)[0]
                                                       : L.nColumns - 1;
  L.kMax = L.maxSize + 1;
  L.alpha = REAL(alpha)[0];
  bool skip = LOGICAL(shortcut)[0] == TRUE;

  // Every column checked once, before anything is counted.
  L.lev = (int *)R_alloc(L.nColumns, sizeof(int));
  L.codes = (const int **)R_alloc(L.nColumns, sizeof(int *));
  L.nRows = XLENGTH(VECTOR_ELT(columns, 0));
  for (int j = 0; j < L.nColumns; ++j) {
    SEXP col = VECTOR_ELT(columns, j);
    if (TYPEOF(col) != INTSXP || !Rf_inherits(col, "factor"))
      norsvik::fail(norsvik::ErrorKind::kData, "column %d is not a factor", j + 1);
    if (XLENGTH(col) != L.nRows) norsvik::fail(norsvik::ErrorKind::kData, "columns differ in length");
    R_xlen_t l = XLENGTH(Rf_getAttrib(col, R_LevelsSymbol));
    if (l < 1 || l > INT_MAX) norsvik::fail(norsvik::ErrorKind::kData, "column %d has no levels", j + 1);
    L.lev[j] = (int)l;
    L.codes[j] = INTEGER(col);
    std::ptrdiff_t bad = norsvik::firstBadRow(L.codes[j], L.nRows, L.lev[j]);
    if (bad >= 0)
      norsvik::fail(norsvik::ErrorKind::kData, "column %d, row %lld: code %d is not one of its levels", j + 1,
               (long long)bad + 1, L.codes[j][bad]);
  }
  // Tables from smaller ones count below 2^16, on 8-bit codes; the merge of
  // a cluster's parts counts nothing.
  L.fromSmaller = !hasScored && L.nRows > 0 && L.nRows < 65536 && L.kMax <= kMaxJoint;
  for (int j = 0; j < L.nColumns; ++j) L.fromSmaller = L.fromSmaller && L.lev[j] <= 256;
  findOffCommon(L);
  L.rule = nullptr;
  L.required = nullptr;
  L.known = nullptr;
  L.single = nullptr;
  L.progress = Rf_asLogical(progress) == TRUE;
  L.start = std::chrono::steady_clock::now();
  L.shownAt = 0;
  if (!Rf_isNull(rules)) {
    if (TYPEOF(rules) != INTSXP ||
        XLENGTH(rules) != (R_xlen_t)L.nColumns * XLENGTH(targets))
      norsvik::fail(norsvik::ErrorKind::kArgument, "rules must be an integer matrix, a column per target");
    L.rule = INTEGER(rules);
    L.required = (int *)R_alloc(XLENGTH(targets) + 1, sizeof(int));
    for (R_xlen_t i = 0; i < XLENGTH(targets); ++i) {
      L.required[i] = 0;
      for (int j = 0; j < L.nColumns; ++j)
        L.required[i] += L.rule[j + (R_xlen_t)L.nColumns * i] == kRequired;
    }
  }
  L.targetOf = (int *)R_alloc(L.nColumns, sizeof(int));  // -1: not a target
  L.targetColumn = (int *)R_alloc(L.nTargets + 1, sizeof(int));
  for (int j = 0; j < L.nColumns; ++j) L.targetOf[j] = -1;
  for (int i = 0; i < L.nTargets; ++i) {
    int j = INTEGER(targets)[i] - 1;
    if (j < 0 || j >= L.nColumns || L.targetOf[j] >= 0)
      norsvik::fail(norsvik::ErrorKind::kArgument, "targets must be distinct column numbers");
    L.targetOf[j] = i;
    L.targetColumn[i] = j;
  }

  L.choose = (std::int64_t *)R_alloc((L.nColumns + 1) * (L.kMax + 1),
                                     sizeof(std::int64_t));
  norsvik::fillChoose(L.nColumns, L.kMax, L.choose);
  L.offset = (std::int64_t *)R_alloc(L.maxSize + 2, sizeof(std::int64_t));
  L.offset[0] = 0;
  for (int s = 0; s <= L.maxSize; ++s)
    L.offset[s + 1] = L.offset[s] + L.choose[(L.nColumns - 1) * (L.kMax + 1) + s];
  L.perTarget = L.offset[L.maxSize + 1];
  std::int64_t nAll = (std::int64_t)L.nTargets * L.perTarget;

  if (L.maxSize >= 63) norsvik::fail(norsvik::ErrorKind::kArgument, "maxParents must be below 63");

  if (hasScored) {
    // The parts' scores, merged by the caller into vectors of its own that
    // it drops after this call: pruned in place, not copied, so that the
    // main process holds no more than a serial call would.
    if (TYPEOF(scored) != VECSXP || XLENGTH(scored) != 3 ||
        TYPEOF(VECTOR_ELT(scored, 0)) != REALSXP ||
        TYPEOF(VECTOR_ELT(scored, 1)) != RAWSXP ||
        TYPEOF(VECTOR_ELT(scored, 2)) != INTSXP ||
        XLENGTH(VECTOR_ELT(scored, 0)) != nAll ||
        XLENGTH(VECTOR_ELT(scored, 1)) != nAll ||
        XLENGTH(VECTOR_ELT(scored, 2)) != nAll)
      norsvik::fail(norsvik::ErrorKind::kArgument, "scored must be list(scores, flags, cells) of the parts, merged");
    L.score = REAL(VECTOR_ELT(scored, 0));
    L.flag = RAW(VECTOR_ELT(scored, 1));
    L.cells = INTEGER(VECTOR_ELT(scored, 2));
    prune(L, skip, true);
    return keptSets(L);
  }

  L.allOffset = (std::int64_t *)R_alloc(L.maxSize + 2, sizeof(std::int64_t));
  L.allOffset[0] = 0;
  for (int q = 0; q <= L.maxSize; ++q)
    L.allOffset[q + 1] =
        L.allOffset[q] + L.choose[(std::int64_t)L.nColumns * (L.kMax + 1) + q];
  std::int64_t nAsParents = L.allOffset[L.maxSize + 1];
  L.asParents = (norsvik::ParentSum *)R_alloc(nAsParents, sizeof(norsvik::ParentSum));
  L.hasAsParents = (unsigned char *)R_alloc(nAsParents, 1);
  std::memset(L.hasAsParents, 0, nAsParents);
  if (L.fromSmaller) {
    L.nWords = (L.nRows + 63) / 64;
    L.offBits = (const std::uint64_t **)R_alloc(L.nColumns, sizeof(std::uint64_t *));
    for (int j = 0; j < L.nColumns; ++j) {
      std::uint64_t *bits = (std::uint64_t *)R_alloc(L.nWords, sizeof(std::uint64_t));
      norsvik::offCommonBits(L.codes[j], L.nRows, L.common[j], bits);
      L.offBits[j] = bits;
    }
    L.tableAt = (std::int64_t *)R_alloc(nAsParents, sizeof(std::int64_t));
    for (std::int64_t i = 0; i < nAsParents; ++i) L.tableAt[i] = -1;
    L.pool = (std::uint16_t **)R_alloc(L.maxSize + 1, sizeof(std::uint16_t *));
    L.poolUsed = (std::int64_t *)R_alloc(L.maxSize + 1, sizeof(std::int64_t));
    for (int q = 0; q <= L.maxSize; ++q) {
      L.pool[q] = nullptr;
      L.poolUsed[q] = 0;
    }
  }
  L.score = (double *)R_alloc(nAll > 0 ? nAll : 1, sizeof(double));
  L.flag = (unsigned char *)R_alloc(nAll > 0 ? nAll : 1, 1);
  L.cells = (int *)R_alloc(nAll > 0 ? nAll : 1, sizeof(int));
  std::memset(L.flag, 0, nAll);

  if (hasPart) {
    // Only the sets this part scored: their positions (1-based) and scores,
    // the sets below the largest size first, with their flags and observed
    // cells; then the largest sets that beat what the part knows of their
    // subsets, with no flags or cells: they have no supersets, whose bound
    // is all that those serve.
    if (!Rf_isNull(single) &&
        (TYPEOF(single) != REALSXP ||
         XLENGTH(single) != (R_xlen_t)L.nColumns * L.nTargets))
      norsvik::fail(norsvik::ErrorKind::kArgument, "single must be a double matrix, a column per target");
    L.known = (double *)R_alloc(L.offset[L.maxSize] * L.nTargets + 1, sizeof(double));
    L.single = Rf_isNull(single) ? nullptr : REAL(single);
    scoreJoints(L, INTEGER(part)[0], INTEGER(part)[1], false);
    R_xlen_t nScored = 0, nSmall = 0;
    for (std::int64_t at = 0; at < nAll; ++at) {
      if (!L.flag[at]) continue;
      ++nScored;
      nSmall += at % L.perTarget < L.offset[L.maxSize];
    }
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
    SEXP index = SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, nScored));
    SEXP s = SET_VECTOR_ELT(out, 1, Rf_allocVector(REALSXP, nScored));
    SEXP f = SET_VECTOR_ELT(out, 2, Rf_allocVector(RAWSXP, nSmall));
    SEXP c = SET_VECTOR_ELT(out, 3, Rf_allocVector(INTSXP, nSmall));
    R_xlen_t small = 0, large = nSmall;
    for (std::int64_t at = 0; at < nAll; ++at) {
      if (!L.flag[at]) continue;
      R_xlen_t w;
      if (at % L.perTarget < L.offset[L.maxSize]) {
        w = small++;
        RAW(f)[w] = L.flag[at];
        INTEGER(c)[w] = L.cells[at];
      } else {
        w = large++;
      }
      INTEGER(index)[w] = (int)(at + 1);
      REAL(s)[w] = L.score[at];
    }
    UNPROTECT(1);
    return out;
  }

  // Pruned level by level as it is scored when skipping, else after.
  scoreJoints(L, 0, 1, skip);
  if (!skip) prune(L, false, false);
  return keptSets(L);
}

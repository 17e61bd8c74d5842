// The joint tables' counting strategies: from every row, from the rows
// off the last column's most common code with the prefix's table counted
// once for the sets that extend it, or from the rows off every column's
// common value, completed from the tables one column smaller kept for
// their supersets.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#define R_NO_REMAP
#include <R_ext/Memory.h>

#include "cache_builder.h"

namespace norsvik {
namespace cache {

// Joint tables end in a column whose rows off its most common code are
// kept when they are at most this share of the rows: counting those, and
// the prefix's own table once for all the sets that extend it, then costs
// less than reading every row.
const double kOffCommonShare = 0.75;

void findOffCommon(CacheBuild &build) {
  build.offRows = (const std::uint32_t **)R_alloc(build.nColumns, sizeof(std::uint32_t *));
  build.nOff = (int *)R_alloc(build.nColumns, sizeof(int));
  build.common = (int *)R_alloc(build.nColumns, sizeof(int));
  build.narrowCodes = (const std::uint8_t **)R_alloc(build.nColumns, sizeof(std::uint8_t *));
  std::ptrdiff_t most = (std::ptrdiff_t)(kOffCommonShare * (double)build.nRows);
  for (int j = 0; j < build.nColumns; ++j) {
    build.offRows[j] = nullptr;
    build.narrowCodes[j] = nullptr;
    build.common[j] = -1;
    int *count = (int *)R_alloc(build.lev[j], sizeof(int));
    // Every share off the common code, to find that code for every column.
    std::ptrdiff_t n = packOffCommon(build.codes[j], build.nRows, build.lev[j], build.nRows,
                                              count, &build.common[j], nullptr);
    bool packed = n >= 0 && n <= most;
    if (build.lev[j] <= 256 && (!packed || build.fromSmaller)) {
      std::uint8_t *c = (std::uint8_t *)R_alloc(build.nRows > 0 ? build.nRows : 1, 1);
      for (std::ptrdiff_t r = 0; r < build.nRows; ++r) c[r] = (std::uint8_t)(build.codes[j][r] - 1);
      build.narrowCodes[j] = c;
    }
    if (!packed) continue;
    std::uint32_t *rows = (std::uint32_t *)R_alloc(n > 0 ? n : 1, sizeof(std::uint32_t));
    build.nOff[j] = (int)packOffCommon(build.codes[j], build.nRows, build.lev[j], most,
                                            count, &build.common[j], rows);
    build.offRows[j] = rows;
  }
}


// Makes the prefix's 16-bit cells (where they fit) and, with wantCounts,
// its table, each once for the vars; returns the table (or null).
static const int *prefixTable(PrefixTable *t, const std::uint32_t *cells, const int *vars,
                       int n, std::uint32_t nCells, std::ptrdiff_t nRows, bool wantCounts) {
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
      const std::ptrdiff_t perPoll = (std::ptrdiff_t)1 << 18;
      for (std::ptrdiff_t from = 0; from < nRows; from += perPoll) {
        std::ptrdiff_t end = nRows - from < perPoll ? nRows : from + perPoll;
        for (std::ptrdiff_t r = from; r < end; ++r) t->narrow[r] = (std::uint16_t)cells[r];
        checkInterrupt();
      }
    }
    for (int q = 0; q < n; ++q) t->vars[q] = vars[q];
    t->nVars = n;
  }
  if (!wantCounts || t->counted) return t->counted ? t->counts : nullptr;
  // Counted over countDense's copies: a prefix's rows crowd into few cells.
  std::uint64_t nScratch = denseScratchCells(nCells);
  if (nScratch + nCells > t->room) {
    t->room = 2 * (nScratch + nCells);
    t->scratch = (int *)R_alloc(t->room, sizeof(int));
  }
  std::memset(t->scratch, 0, nScratch * sizeof(int));
  ChunkPoll chunks{0};
  for (std::ptrdiff_t from = 0; from < nRows; from += kChunkRows) {
    int m = nRows - from < kChunkRows ? (int)(nRows - from)
                                               : kChunkRows;
    countDense(cells + from, m, t->scratch, nCells);
    afterChunk(&chunks, checkInterrupt);
  }
  t->counts = foldDense(t->scratch, nCells, t->scratch + nScratch);
  t->counted = true;
  return t->counts;
}


RowList newRowList(const CacheBuild &build) {
  RowList r;
  r.nVars = -1;
  r.n = 0;
  r.aheadFrom = r.aheadTo = 0;
  r.ahead = nullptr;
  r.bits = (std::uint64_t *)R_alloc(build.nWords, sizeof(std::uint64_t));
  r.rows = (std::uint32_t *)R_alloc(build.nWords * 64, sizeof(std::uint32_t));
  r.cells = (std::uint32_t *)R_alloc(build.nWords * 64, sizeof(std::uint32_t));
  return r;
}

// Lists the rows off the common values of columns vars[q], q < k, with
// use[q], and their cells of the first k - 1 columns, from the 8-bit codes:
// reading those for the listed rows costs less than every row's cells.
static void listRows(const CacheBuild &build, RowList *r, const int *vars, const bool *use, int k) {
  bool first = true;
  for (int q = 0; q < k; ++q) {
    if (!use[q]) continue;
    if (first)
      std::memcpy(r->bits, build.offBits[vars[q]], build.nWords * sizeof(std::uint64_t));
    else
      andBits(r->bits, build.offBits[vars[q]], build.nWords, r->bits);
    first = false;
  }
  std::ptrdiff_t n = r->n = listBitRows(r->bits, build.nWords, r->rows);
  const std::uint32_t *rows = r->rows;
  std::uint32_t *cells = r->cells;
  const std::uint8_t *codes = build.narrowCodes[vars[0]];
  for (std::ptrdiff_t i = 0; i < n; ++i) cells[i] = codes[rows[i]];
  for (int q = 1; q < k - 1; ++q) {
    codes = build.narrowCodes[vars[q]];
    std::uint32_t levels = (std::uint32_t)build.lev[vars[q]];
    for (std::ptrdiff_t i = 0; i < n; ++i) cells[i] = cells[i] * levels + codes[rows[i]];
  }
}

// The shared list of the first d columns of vars (every one of them with
// a common value), made from the list of one column fewer.
static RowList *sharedRows(const CacheBuild &build, RowList *shared, const int *vars, int d) {
  int valid = 0;
  while (valid < d && shared[valid + 1].nVars == valid + 1 &&
         shared[valid + 1].vars[valid] == vars[valid])
    ++valid;
  for (int e = valid + 1; e <= d; ++e) {
    RowList *to = &shared[e];
    int v = vars[e - 1];
    if (e == 1)
      to->n = rowsOffCommon(build.narrowCodes[v], build.nRows, build.common[v], to->rows,
                                     to->cells);
    else
      to->n = refineRows(shared[e - 1].rows, shared[e - 1].cells, shared[e - 1].n,
                                  build.narrowCodes[v], build.common[v], build.lev[v], to->rows,
                                  to->cells);
    for (int q = 0; q < e; ++q) to->vars[q] = vars[q];
    to->nVars = e;
    to->aheadFrom = to->aheadTo = 0;
  }
  // The lists further down were refined from ones that are gone.
  if (valid < d)
    for (int e = d + 1; e < build.jointSize; ++e) shared[e].nVars = -1;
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
static int *countFromSmaller(const CacheBuild &build, RowList *shared, RowList *own, const int *vars, int k,
                      std::uint64_t nCells, int *room) {
  if (!build.fromSmaller || k < 2 || k - 1 > build.maxSize || !build.pool[k - 1] ||
      (std::int64_t)nCells * 2 > (std::int64_t)build.nRows * 3)
    return nullptr;
  int last = vars[k - 1];
  const std::uint16_t *marginal[kMaxJoint];
  int other[kMaxJoint], levels[kMaxJoint], common[kMaxJoint];
  bool swept[kMaxJoint], any = false, firstSwept = true;
  for (int j = 0; j < k; ++j) {
    levels[j] = build.lev[vars[j]];
    common[j] = -1;
    marginal[j] = nullptr;
    swept[j] = false;
    // The last column's table is wanted only when a first column's is missing.
    if (j == k - 1 && firstSwept) break;
    if (build.common[vars[j]] >= 0) {
      int m = 0;
      for (int q = 0; q < k; ++q)
        if (q != j) other[m++] = vars[q];
      std::int64_t at = build.tableAt[build.allOffset[k - 1] + rankOf(build, other, k - 1)];
      if (at >= 0) {
        marginal[j] = build.pool[k - 1] + at;
        common[j] = build.common[vars[j]];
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
    r = sharedRows(build, shared, vars, k - 1);
  } else {
    listRows(build, own, vars, swept, k);
  }
  double now = (double)(build.offRows[last] ? build.nOff[last] : build.nRows);
  if (kSmallerRowCost * (double)r->n + kSmallerCellCost * (double)nCells >= now)
    return nullptr;
  std::uint32_t nPrefix = (std::uint32_t)(nCells / (std::uint64_t)build.lev[last]);
  int next = last + 1;
  std::uint64_t nNext = next < build.nColumns ? (std::uint64_t)nPrefix * build.lev[next] : 0;
  if (firstSwept && last >= r->aheadFrom && last < r->aheadTo) {
    // Counted with a set before.
    std::memcpy(room, r->ahead + (last - r->aheadFrom) * kAheadRoom, nCells * sizeof(int));
  } else if (firstSwept && next < build.nColumns && nCells <= kSpreadCells &&
             nNext <= kSpreadCells) {
    // The next sets in order extend the same columns by the next ones:
    // their rows are read in the same pass.
    if (!r->ahead)
      r->ahead = (int *)R_alloc((kMostAhead - 1) * kAheadRoom, sizeof(int));
    int nTables = 1, aheadLevels[kMostAhead];
    int *rooms[kMostAhead];
    aheadLevels[0] = build.lev[last];
    rooms[0] = room;
    while (nTables < kMostAhead && last + nTables < build.nColumns &&
           (std::uint64_t)nPrefix * build.lev[last + nTables] <= kSpreadCells) {
      aheadLevels[nTables] = build.lev[last + nTables];
      rooms[nTables] = r->ahead + (nTables - 1) * kAheadRoom;
      ++nTables;
    }
    countListedAhead(r->cells, r->rows, r->n, build.narrowCodes + last, nTables,
                              aheadLevels, nPrefix, rooms);
    r->aheadFrom = next;
    r->aheadTo = last + nTables;
  } else {
    // denseRoom holds five tables of up to kSpreadCells.
    countListedRows(r->cells, r->rows, r->n, build.narrowCodes[last], build.lev[last],
                             (std::uint32_t)nCells, room);
  }
  deriveCommonCells(k, levels, common, marginal, room);
  return room;
}

// Tables of at most this many cells are counted by countOffCommonSmall
// (countOffCommon's layout counts groups of rows there).
const std::uint64_t kSmallTable = 32;

// The dense joint table of columns vars[0..k-1], counted from the rows
// into the work's room.
int *countJoint(const CacheBuild &build, PrefixCache *cache, PrefixTable *prefix,
                RowList *shared, RowList *own, const int *vars, int k,
                std::uint64_t nCells,
                FamilyWork *work) {
  int last = vars[k - 1], ny = build.lev[last];
  int *room = denseRoom(work, (std::uint32_t)nCells);
  int *counts = countFromSmaller(build, shared, own, vars, k, nCells, room);
  if (counts) return counts;
  const std::uint32_t *parents =
      k > 1 ? (const std::uint32_t *)prefixCells(cache, vars, k - 1)
            : nullptr;
  if (parents && build.offRows[last] && nCells <= kSmallTable) {
    // Four copies of the table and the counts after them (denseRoom holds
    // at least five tables).
    std::uint32_t n32 = (std::uint32_t)nCells;
    std::uint32_t nPrefix = (std::uint32_t)(nCells / (std::uint64_t)ny);
    const int *prefixCounts = prefixTable(prefix, parents, vars, k - 1, nPrefix, build.nRows, true);
    std::memset(room, 0, 4 * nCells * sizeof(int));
    const std::uint32_t *rows = build.offRows[last];
    ChunkPoll chunks{0};
    for (int from = 0; from < build.nOff[last]; from += kChunkRows) {
      int n = build.nOff[last] - from < kChunkRows ? build.nOff[last] - from
                                                        : kChunkRows;
      if (prefix->narrowValid)
        countOffCommonSmall(prefix->narrow, rows + from, n, ny, room, n32);
      else
        countOffCommonSmall(parents, rows + from, n, ny, room, n32);
      afterChunk(&chunks, checkInterrupt);
    }
    int *counts = room + 4 * nCells;
    sumLanes(room, n32, counts);
    addCommonCells(prefixCounts, nPrefix, ny, build.common[last], counts);
    return counts;
  }
  if (parents && build.offRows[last]) {
    std::uint64_t nScratch = denseScratchCells((std::uint32_t)nCells);
    std::uint32_t nPrefix = (std::uint32_t)(nCells / (std::uint64_t)ny);
    const int *prefixCounts = prefixTable(prefix, parents, vars, k - 1, nPrefix, build.nRows, true);
    std::memset(room, 0, nScratch * sizeof(int));
    const std::uint32_t *rows = build.offRows[last];
    bool counted = true;
    ChunkPoll chunks{0};
    for (int from = 0; counted && from < build.nOff[last]; from += kChunkRows) {
      int n = build.nOff[last] - from < kChunkRows ? build.nOff[last] - from
                                                        : kChunkRows;
      counted = prefix->narrowValid
                    ? countOffCommon(prefix->narrow, rows + from, n, ny, room,
                                              (std::uint32_t)nCells)
                    : countOffCommon(parents, rows + from, n, ny, room,
                                              (std::uint32_t)nCells);
      afterChunk(&chunks, checkInterrupt);
    }
    if (counted) {
      int *counts = foldDense(room, (std::uint32_t)nCells, room + nScratch);
      addCommonCells(prefixCounts, nPrefix, ny, build.common[last], counts);
      return counts;
    }
  }
  if (parents && build.narrowCodes[last] && nCells > kSmallTable &&
      nCells / (std::uint64_t)ny <= 65536) {
    // Every row read, in 8 and 16 bits.
    std::uint64_t nScratch = denseScratchCells((std::uint32_t)nCells);
    std::uint32_t nPrefix = (std::uint32_t)(nCells / (std::uint64_t)ny);
    prefixTable(prefix, parents, vars, k - 1, nPrefix, build.nRows, false);
    std::memset(room, 0, nScratch * sizeof(int));
    const std::uint8_t *codes = build.narrowCodes[last];
    ChunkPoll chunks{0};
    for (std::ptrdiff_t from = 0; from < build.nRows; from += kChunkRows) {
      int n = build.nRows - from < kChunkRows ? (int)(build.nRows - from)
                                                   : kChunkRows;
      countExtended(prefix->narrow + from, codes + from, ny, n, room,
                             (std::uint32_t)nCells);
      afterChunk(&chunks, checkInterrupt);
    }
    return foldDense(room, (std::uint32_t)nCells, room + nScratch);
  }
  return countFromCells(parents, cache->codes[last], ny, build.nRows,
                                 (std::uint32_t)nCells, room, work->denseCells);
}

// Most cells of the tables kept for one size's supersets (256 MB):
// hailfinder's 4-column tables take 92 million.
const std::int64_t kMostKeptCells = (std::int64_t)1 << 27;

// Room for the dense tables of the n joint sets of size k from first on,
// when it stays within kMostKeptCells.
void keepRoom(CacheBuild &build, int k, std::int64_t n, const int *first) {
  build.pool[k] = nullptr;
  build.poolUsed[k] = 0;
  int *S = (int *)R_alloc(k, sizeof(int));
  for (int p = 0; p < k; ++p) S[p] = first[p];
  std::int64_t total = 0;
  for (std::int64_t i = 0; i < n && total <= kMostKeptCells; ++i) {
    std::uint64_t nCells = 1;
    for (int p = 0; p < k && nCells <= (std::uint64_t)kMostKeptCells; ++p)
      nCells *= (std::uint64_t)build.lev[S[p]];
    if (nCells <= (std::uint64_t)kMostKeptCells &&
        chooseLayout(kAnyLayout, nCells, build.nRows) == kDenseLayout)
      total += (std::int64_t)nCells;
    nextSubset(S, k, build.nColumns);
  }
  bool keep = total > 0 && total <= kMostKeptCells;
  build.pool[k] = (std::uint16_t *)build.host.holdRoom(
      build.host.context, k % 2, keep ? (std::size_t)total * sizeof(std::uint16_t) : 0);
}

}  // namespace cache
}  // namespace norsvik

// Families scored from their parents' cells (see score_from_cells.h).
#include "score_from_cells.h"

#include <climits>
#include <cmath>
#include <cstring>

#define R_NO_REMAP
#include <R_ext/Memory.h>

#include "score_kernels.h"
#include "host.h"

namespace norsvik {
namespace {

// The table is dense when its cells are few next to the rows: at most
// max(128, rows) of them (measured: past that sorting the rows' cells
// costs less than a pass over the table). Past that only observed cells
// are kept, so time and memory follow the rows, not the product of the
// level counts: a family of 200 rows costs its 200 rows.
const std::uint64_t kDenseAlways = 1 << 7;
const std::uint64_t kDensePerRow = 1;
// Counters of a dense table small enough for the stack.
const std::uint64_t kSpareCells = 8192;
// Samples of at most kGatherRows rows over tables of at most
// kGatherCellsPerRow cells a row (and kGatherCells in all) are gathered
// through a bit map instead of sorted (measured faster there).
const std::ptrdiff_t kGatherRows = 4096;
const std::uint64_t kGatherCellsPerRow = 512;
const std::uint64_t kGatherCells = (std::uint64_t)1 << 21;

template <class Cell>
double sparseFromCells(const void *parents, bool parentsNarrow,
                       const int *target, int ny, std::ptrdiff_t nRows,
                       std::uint64_t nCells, double aFull, double aParents,
                       TableShape *shape, FamilyWork *work) {
  Cell *keys = work ? (Cell *)work->keys : (Cell *)R_alloc(nRows, sizeof(Cell));
  Cell *tmp = work ? (Cell *)work->tmp : (Cell *)R_alloc(nRows, sizeof(Cell));
  RisingPool *pool = work ? &work->pool : nullptr;
  if (parentsNarrow)
    extendCells((const std::uint32_t *)parents, target, ny, nRows, keys);
  else
    extendCells((const std::uint64_t *)parents, target, ny, nRows,
                (std::uint64_t *)keys);
  if (sizeof(Cell) == 4 && work && gathers(nCells, nRows)) {
    // The same cells and counts, ascending, as sorting would give, scored
    // as they are read off the bit map.
    markCells((const std::uint32_t *)keys, nRows, work->gatherCounts, work->marks);
    return scoreMarkedCells(work->gatherCounts, work->marks, nCells, (std::uint64_t)ny,
                            aFull, aParents, shape, pool);
  }
  Cell *sorted = sortCells(keys, tmp, nRows, nCells, checkInterrupt);
  return scoreSortedCells(sorted, nRows, (std::uint64_t)ny, aFull, aParents,
                          checkInterrupt, shape, pool);
}

}  // namespace

namespace {
void *allocateRoom(std::size_t n, std::size_t size) {
  return R_alloc(n, (int)size);
}
}  // namespace

FamilyWork *newFamilyWork(std::ptrdiff_t nRows) {
  FamilyWork *work = (FamilyWork *)R_alloc(1, sizeof(FamilyWork));
  initRisingPool(&work->pool, nRows, allocateRoom);
  work->dense = nullptr;
  work->denseCells = 0;
  work->keys = work->tmp = nullptr;
  work->keyRows = 0;
  work->gatherCounts = nullptr;
  work->marks = nullptr;
  work->gatherRoomCells = 0;
  return work;
}

// Grown to twice the need, so that the blocks given up along the way
// (kept by R until the call ends) add up to no more than the last one.
int *denseRoom(FamilyWork *work, std::uint32_t nCells) {
  std::uint64_t need = denseScratchCells(nCells) + nCells;
  if (need > work->denseCells) {
    work->denseCells = 2 * need;
    work->dense = (int *)R_alloc(work->denseCells, sizeof(int));
  }
  return work->dense;
}

bool gathers(std::uint64_t nCells, std::ptrdiff_t nRows) {
  return nRows <= kGatherRows && nCells <= kGatherCellsPerRow * (std::uint64_t)nRows &&
         nCells <= kGatherCells;
}

void gatherRoom(FamilyWork *work, std::uint64_t nCells) {
  if (nCells > work->gatherRoomCells) {
    std::uint64_t cells = 2 * nCells < kGatherCells ? 2 * nCells : kGatherCells;
    work->gatherCounts = (int *)R_alloc(cells, sizeof(int));
    std::memset(work->gatherCounts, 0, cells * sizeof(int));
    work->marks = (std::uint64_t *)R_alloc(cells / 64 + 1, sizeof(std::uint64_t));
    std::memset(work->marks, 0, (cells / 64 + 1) * sizeof(std::uint64_t));
    work->gatherRoomCells = cells;
  }
}

void sparseRoom(FamilyWork *work, std::ptrdiff_t nRows) {
  if (nRows <= work->keyRows) return;
  work->keys = R_alloc(nRows, sizeof(std::uint64_t));
  work->tmp = R_alloc(nRows, sizeof(std::uint64_t));
  work->keyRows = nRows;
}


double cellShare(double alpha, std::uint64_t nCells) {
  double share = alpha / (double)nCells;
  if (!(share > 0.0) || !std::isfinite(share))
    fail(ErrorKind::kArgument,
                 "`alpha` = %g spread over a table of %.0f cells leaves each "
                 "cell %g; use a larger `alpha`",
                 alpha, (double)nCells, share);
  return share;
}

int *countFromCells(const std::uint32_t *parents, const int *target, int ny,
                    std::ptrdiff_t nRows, std::uint32_t nCells, int *spare,
                    std::uint64_t spareCells) {
  std::uint64_t nScratch = denseScratchCells(nCells);
  int *scratch = nScratch + nCells <= spareCells
                     ? spare
                     : (int *)R_alloc(nScratch + nCells, sizeof(int));
  std::memset(scratch, 0, nScratch * sizeof(int));
  std::uint32_t chunk[kChunkRows];
  ChunkPoll chunks{0};
  CommonCell common;
  initCommonCell(&common);
  for (std::ptrdiff_t from = 0; from < nRows; from += kChunkRows) {
    int n = nRows - from < kChunkRows ? (int)(nRows - from) : kChunkRows;
    // A table without a common cell is counted as its cells are formed.
    if (common.state != kCommonNone || !parents ||
        !countExtended(parents + from, target + from, ny, n, scratch, nCells)) {
      extendCells(parents ? parents + from : nullptr, target + from, ny, n,
                  chunk);
      countChunkApart(chunk, n, scratch, nCells, &common);
    }
    afterChunk(&chunks, checkInterrupt);
  }
  int *counts = foldDense(scratch, nCells, scratch + nScratch);
  counts[common.cell] += (int)common.rows;
  return counts;
}

TableLayout chooseLayout(TableLayout asked, std::uint64_t nCells, std::ptrdiff_t nRows) {
  // Counters are 32-bit, as R's integers are.
  if (nRows > (std::ptrdiff_t)INT_MAX)
    fail(ErrorKind::kSize,
                 "the data have %.0f rows; at most 2,147,483,647 rows can be "
                 "counted", (double)nRows);
  if (asked == kAnyLayout)
    asked = nCells <= kDenseAlways ||
                    nCells <= kDensePerRow * (std::uint64_t)nRows
                ? kDenseLayout
                : kSparseLayout;
  if (asked == kDenseLayout && nCells > (std::uint64_t)INT_MAX)
    fail(ErrorKind::kSize, "a dense table of %.0f cells is too large", (double)nCells);
  return asked;
}

double scoreFamilyFromCells(const void *parents, std::uint64_t nParentCells,
                            const int *target, int ny, std::ptrdiff_t nRows,
                            double alpha, TableLayout layout,
                            TableShape *shape, FamilyWork *work) {
  std::uint64_t nCells = nParentCells * (std::uint64_t)ny;
  double aFull = cellShare(alpha, nCells),
         aParents = cellShare(alpha, nParentCells);
  if (shape) *shape = TableShape{0, 0};
  if (nRows == 0) return 0.0;
  bool parentsNarrow = isNarrow(nParentCells);
  bool dense = chooseLayout(layout, nCells, nRows) == kDenseLayout;
  // The work's room is made before the mark, so that it outlives the family.
  int *room = nullptr;
  if (work && dense) room = denseRoom(work, (std::uint32_t)nCells);
  if (work && !dense) sparseRoom(work, nRows);
  if (work && !dense && isNarrow(nCells) && gathers(nCells, nRows))
    gatherRoom(work, nCells);
  RisingPool *pool = work ? &work->pool : nullptr;
  if (pool) reserveRising(pool, aFull, aParents);
  const void *vmax = vmaxget();
  double score;
  if (dense) {
    int spare[kSpareCells];  // most tables fit: no R_alloc
    int *counts = countFromCells((const std::uint32_t *)parents, target, ny,
                                 nRows, (std::uint32_t)nCells,
                                 room ? room : spare,
                                 room ? work->denseCells : kSpareCells);
    score = scoreDenseTable(counts, (std::int64_t)nParentCells, ny, aFull,
                            aParents, checkInterrupt, shape, pool);
  } else if (isNarrow(nCells)) {
    score = sparseFromCells<std::uint32_t>(parents, true, target, ny, nRows,
                                           nCells, aFull, aParents,
                                           shape, work);
  } else {
    score = sparseFromCells<std::uint64_t>(parents, parentsNarrow, target, ny,
                                           nRows, nCells, aFull, aParents,
                                           shape, work);
  }
  vmaxset(vmax);  // the family's tables go once it is scored
  return score;
}

}  // namespace norsvik

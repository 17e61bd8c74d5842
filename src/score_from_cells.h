// One family's table counted and scored from the cells of its parents:
// those cells kept for the next set that starts with the same columns,
// and the scratch kept across the families of one call. Scratch comes from
// R_alloc, and long passes poll the host (host.h).
#ifndef NORSVIK_SCORE_FROM_CELLS_H
#define NORSVIK_SCORE_FROM_CELLS_H

#include <cstddef>
#include <cstdint>

#include "host.h"
#include "score_kernels.h"

namespace norsvik {

// How a family's table is held: a counter per cell (dense) or its observed
// cells only (sparse), or either as its cells and rows decide. The R
// entries take these numbers.
enum TableLayout { kAnyLayout = 0, kDenseLayout = 1, kSparseLayout = 2 };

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

// alpha / nCells, a cell's share of the prior; an R error when it
// underflows to 0 (a score would be NaN).
double cellShare(double alpha, std::uint64_t nCells);

// Scratch kept across the families of one call: the logRising caches, and
// dense and sparse tables grown as needed, so that families do not each
// ask R for memory (and the system for fresh pages).
struct FamilyWork {
  RisingPool pool;
  int *dense;
  std::uint64_t denseCells;
  void *keys, *tmp;  // room for keyRows 64-bit cells each
  std::ptrdiff_t keyRows;
  // markCells' zeroed table and bit map for gatherRoomCells cells.
  int *gatherCounts;
  std::uint64_t *marks, gatherRoomCells;
};
// The logRising caches cover counts up to nRows.
FamilyWork *newFamilyWork(std::ptrdiff_t nRows);
// Room for the dense scratch of a table of nCells cells (counters, zeroed
// by countFromCells), and for the sparse cells of nRows rows.
int *denseRoom(FamilyWork *work, std::uint32_t nCells);
void sparseRoom(FamilyWork *work, std::ptrdiff_t nRows);
// Whether a sparse table is gathered rather than sorted (a small sample
// over a table at most a few hundred times its rows), and room for it.
bool gathers(std::uint64_t nCells, std::ptrdiff_t nRows);
void gatherRoom(FamilyWork *work, std::uint64_t nCells);

// The dense table (nCells < 2^31 counters, in spare when its scratch fits
// spareCells, else from R_alloc) of parents cells
// (32-bit, or null for none) times ny plus a target's checked codes.
int *countFromCells(const std::uint32_t *parents, const int *target, int ny,
                    std::ptrdiff_t nRows, std::uint32_t nCells, int *spare = nullptr,
                    std::uint64_t spareCells = 0);

// The family score of parents (cells as prefixCells gives them, or null for
// none) and a target column, counted dense or sparse as chooseLayout
// decides from `layout`; *shape (if not null) receives the table's shape
// (see scoreDenseTable); work (or null) lends its scratch.
double scoreFamilyFromCells(const void *parents, std::uint64_t nParentCells,
                            const int *target, int ny, std::ptrdiff_t nRows,
                            double alpha, TableLayout layout,
                            TableShape *shape, FamilyWork *work);

// Dense or sparse for a table of nCells cells over nRows rows; kAnyLayout
// chooses, and a dense table past 2^31 - 1 cells is an error.
TableLayout chooseLayout(TableLayout asked, std::uint64_t nCells, std::ptrdiff_t nRows);

}  // namespace norsvik

#endif

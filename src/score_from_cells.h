// One family's table counted and scored from the cells of its parents
// (count_prefix_cache.h), with the scratch kept across the families of one
// call. Scratch comes from
// R_alloc, and long passes poll the host (host.h).
#ifndef NORSVIK_SCORE_FROM_CELLS_H
#define NORSVIK_SCORE_FROM_CELLS_H

#include <cstddef>
#include <cstdint>

#include "count_prefix_cache.h"
#include "host.h"
#include "score_kernels.h"

namespace norsvik {

// How a family's table is held: a counter per cell (dense) or its observed
// cells only (sparse), or either as its cells and rows decide. The R
// entries take these numbers.
enum TableLayout { kAnyLayout = 0, kDenseLayout = 1, kSparseLayout = 2 };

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

// Internal kernels over plain arrays and sizes. They know nothing of R:
// no allocation, no errors; failures come back as return values.
#ifndef NORSVIK_KERNELS_H
#define NORSVIK_KERNELS_H

#include <cstddef>

namespace norsvik {

const int kMaxCells = 2147483647;

// Checks nLevels[from..nVars-1]: returns the first variable whose level
// count is < 1, or -1 when all are >= 1. *product receives their product,
// capped at kMaxCells + 1 so that an overflow is seen without happening.
int checkLevels(const int *nLevels, int from, int nVars, long long *product);

// Place values of the cell index: multipliers[nVars-1] = 1 and
// multipliers[k] = multipliers[k+1] * nLevels[k+1]. The level counts after
// the first must be >= 1 with a product <= kMaxCells.
void placeValues(const int *nLevels, int nVars, int *multipliers);

// Adds one to counts[cell] for rows 0, 1, ... of data while every code of
// the row is below its limit: nLevels[k] for k >= 1, firstLimit for k = 0
// (codes compare as unsigned, so negative codes fail too). A row is checked
// whole before it is counted. Returns the number of rows counted: nRows, or
// the index of the first bad row.
std::ptrdiff_t countCells(const int *data, std::ptrdiff_t nRows, int nVars,
                          const int *nLevels, unsigned firstLimit,
                          const int *multipliers, int *counts);

// The vectorised part of countCells, for some numbers of variables and
// small tables: counts whole groups of four valid rows from the start and
// returns how many rows it counted (0 where it does not apply). limit and
// mult hold the nVars limits and place values as countCells takes them.
std::ptrdiff_t countCellsPacked(const int *data, std::ptrdiff_t nRows,
                                int nVars, const unsigned *limit,
                                const unsigned *mult, int *counts);

// Takes rows 0..nRows-1, all valid, back out of counts.
void uncountCells(const int *data, std::ptrdiff_t nRows, int nVars,
                  const int *multipliers, int *counts);

// The first variable of one row whose code fails its limit, as countCells
// judges it; -1 if none does.
int badVariable(const int *row, int nVars, const int *nLevels,
                unsigned firstLimit);

// Sum over cells, in ascending order, of lgamma(counts[j] + a). counts are
// >= 0 and lgammaA is lgamma(a), the term of every empty cell.
double sumLgamma(const int *counts, int nCells, double a, double lgammaA);

// sumLgamma and collapse() in one pass over a full table: also adds each
// run of groupSize cells (groupSize >= 1 dividing nCells) to one cell of
// margCounts. Counts are those of a table of at most 2^31 - 1 observations.
double sumLgammaCollapse(const int *counts, int nCells, double a,
                         double lgammaA, int *margCounts, int groupSize);

}  // namespace norsvik

#endif

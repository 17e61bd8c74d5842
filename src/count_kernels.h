// Counting kernels: codes read from columns as R holds them (1-based, one
// column per variable), checked a chunk at a time, and counted into dense
// or sparse tables. They know nothing of R; long loops call a poll
// function now and then, which may leave by longjmp, so nothing here owns
// anything with a destructor.
#ifndef NORSVIK_COUNT_KERNELS_H
#define NORSVIK_COUNT_KERNELS_H

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace norsvik {

typedef void (*Poll)();

// Largest table, dense or sparse: cell indices stay below 2^62.
const std::uint64_t kMaxFamilyCells = (std::uint64_t)1 << 62;

// Rows per chunk: codes are checked a chunk at a time before it is counted.
const int kChunkRows = 8192;

// A 1-based code as a 0-based index: a code outside 1..levels (0, a
// negative, NA) becomes an index >= levels, so one unsigned comparison
// checks it.
inline unsigned codeIndex(int code) { return (unsigned)code - 1u; }
inline bool badCode(int code, int levels) { return codeIndex(code) >= (unsigned)levels; }

// Loops over chunks of rows poll every kChunksPerPoll chunks (about 256K
// rows): ChunkPoll counts them, and afterChunk polls on every 32nd.
const int kChunksPerPoll = 32;
struct ChunkPoll {
  int since;
};
inline void afterChunk(ChunkPoll *chunks, Poll poll) {
  if (++chunks->since == kChunksPerPoll) {
    if (poll) poll();
    chunks->since = 0;
  }
}

// Cell indices of rows from..from+n-1 (n <= kChunkRows): mixed radix over
// cols[0..nVars-1], the last varying fastest, from 1-based codes. Returns
// false when some code is outside 1..levels[k] (NA included); cells then
// hold garbage. The product of the levels must fit Cell.
bool columnCells(const int *const *cols, const int *levels, int nVars,
                 std::ptrdiff_t from, int n, std::uint32_t *cells);
bool columnCells(const int *const *cols, const int *levels, int nVars,
                 std::ptrdiff_t from, int n, std::uint64_t *cells);

// Whether the processor runs AVX2, and columnCells' 32-bit form with it
// (at most 16 columns; only called where haveAvx2()).
bool haveAvx2();
bool columnCellsAvx2(const int *const *cols, const int *levels, int nVars,
                     std::ptrdiff_t from, int n, std::uint32_t *cells);

// The scalar end of the vector paths: cells of rows from..n-1 of columns
// already offset to the chunk; false if a code there is bad.
bool tailCells(const int *const *col, const int *levels, int nVars, int from,
               int n, std::uint32_t *cells);

// Every row read a chunk of kChunkRows at a time, each chunk checked
// before it is counted (dense: added to countDense's scratch table; sparse:
// one key per row). Returns -1, or the first row of the chunk holding a
// bad code, which is not counted. Polls every few chunks.
// A dense read leaves the rows of the table's most common cell, when one
// cell holds many, out of the scratch table: they are common->rows rows
// of cell common->cell, for the caller to add to the folded counts.
struct CommonCell {
  std::uint32_t cell;
  std::int64_t rows;
  int state;  // kCommonUnknown until the first chunk
};
enum { kCommonUnknown, kCommonApart, kCommonNone };
inline void initCommonCell(CommonCell *common) {
  common->cell = 0;
  common->rows = 0;
  common->state = kCommonUnknown;
}
// countDense of a chunk of cells, which it may reorder: the first chunk
// shows whether one cell holds many rows, and from then on that cell's
// rows are added to common->rows instead.
void countChunkApart(std::uint32_t *cells, int n, int *scratch,
                     std::uint32_t nCells, CommonCell *common);
std::ptrdiff_t readDenseChunks(const int *const *cols, const int *levels,
                               int nVars, std::ptrdiff_t nRows, int *scratch,
                               std::uint32_t nCells, CommonCell *common,
                               Poll poll);
std::ptrdiff_t readSparseChunks(const int *const *cols, const int *levels,
                                int nVars, std::ptrdiff_t nRows,
                                std::uint32_t *keys, Poll poll);
std::ptrdiff_t readSparseChunks(const int *const *cols, const int *levels,
                                int nVars, std::ptrdiff_t nRows,
                                std::uint64_t *keys, Poll poll);

// Whether a sample of cells[0..n-1] finds a cell common enough to count
// apart (setting *common to it); dropCommonCell then moves the cells
// other than common to the front, in order, returns how many, and adds
// the others to *commonRows.
bool guessCommonCell(const std::uint32_t *cells, int n, std::uint32_t *common);
int dropCommonCell(std::uint32_t *cells, int n, std::uint32_t common,
                   std::int64_t *commonRows);

// The first row of from..from+n-1 with a bad code, and its variable.
void firstBadCode(const int *const *cols, const int *levels, int nVars,
                  std::ptrdiff_t from, int n, std::ptrdiff_t *row, int *var);

// The first row whose code is outside 1..levels (NA included), or -1.
std::ptrdiff_t firstBadRow(const int *codes, std::ptrdiff_t n, int levels);

// cells[r] = prefix[r] * levels + codes[r] - 1 for r < n (prefix null: the
// codes alone), from checked 1-based codes, in 32 bits while the result
// fits (a table of fewer than 2^32 cells) and in 64 past it.
void extendCells(const std::uint32_t *prefix, const int *codes, int levels,
                 std::ptrdiff_t n, std::uint32_t *cells);
void extendCells(const std::uint32_t *prefix, const int *codes, int levels,
                 std::ptrdiff_t n, std::uint64_t *cells);
void extendCells(const std::uint64_t *prefix, const int *codes, int levels,
                 std::ptrdiff_t n, std::uint64_t *cells);

// Dense counting of a table of nCells cells (at most 2^31 - 1) through a
// zeroed scratch table of denseScratchCells(nCells) counters: countDense
// adds a chunk of cell indices, foldDense writes the table's counts.
std::uint64_t denseScratchCells(std::uint32_t nCells);
void countDense(const std::uint32_t *cells, int n, int *scratch,
                std::uint32_t nCells);
// Returns where the table's counts are: counts, or the scratch itself when
// it was counted in one copy.
int *foldDense(int *scratch, std::uint32_t nCells, int *counts);
// countDense of the cells prefix[r] * levels + codes[r] - 1 (checked
// codes), formed as they are counted; false (nothing counted) where the
// layout counts groups of rows, for extendCells and countDense to do.
bool countExtended(const std::uint32_t *prefix, const int *codes, int levels,
                   int n, int *scratch, std::uint32_t nCells);
// The same from prefix cells in 16 bits and 0-based codes in 8, half the
// reads and less; false where the layout counts groups of rows.
bool countExtended(const std::uint16_t *prefix, const std::uint8_t *codes,
                   int levels, int n, int *scratch, std::uint32_t nCells);

// A column's rows off its most common code, each packed as row <<
// kCodeBits | (code - 1): the table of a prefix and that column is counted
// from those rows alone (countOffCommon, as countExtended would, false
// where it would be), and each common cell is then what its prefix cell
// holds beyond the others (addCommonCells, on the folded counts).
const int kCodeBits = 8;
const std::uint32_t kCodeMask = (1u << kCodeBits) - 1;
// Prefix cells in 16 bits (a prefix of at most 65,536 cells) halve the
// reads.
bool countOffCommon(const std::uint32_t *prefix, const std::uint32_t *rows,
                    int n, int levels, int *scratch, std::uint32_t nCells);
bool countOffCommon(const std::uint16_t *prefix, const std::uint32_t *rows,
                    int n, int levels, int *scratch, std::uint32_t nCells);
// The same for a table too small for countOffCommon's layout: into four
// zeroed copies of nCells counters, one after another, which sumLanes adds.
void countOffCommonSmall(const std::uint32_t *prefix, const std::uint32_t *rows,
                         int n, int levels, int *lanes, std::uint32_t nCells);
void countOffCommonSmall(const std::uint16_t *prefix, const std::uint32_t *rows,
                         int n, int levels, int *lanes, std::uint32_t nCells);
void sumLanes(const int *lanes, std::uint32_t nCells, int *counts);
// Packs the rows of checked codes off the most common (the first of the
// most frequent), setting *common to it (0-based) and count[0..levels-1]
// to each code's rows; returns how many, or -1 (nothing packed) when more
// than `most`, or when rows or levels do not fit the packing. With rows
// null, only counts them.
std::ptrdiff_t packOffCommon(const int *codes, std::ptrdiff_t nRows,
                             int levels, std::ptrdiff_t most, int *count,
                             int *common, std::uint32_t *rows);
void addCommonCells(const int *prefixCounts, std::uint32_t nPrefixCells,
                    int levels, int common, int *counts);

// A joint table from the rows off every column's common value and its
// tables one column smaller (see count_off_modes.cpp). offCommonBits sets a
// bit per row (64 a word) whose 1-based code is not common + 1; andBits
// writes a & b and returns how many bits it holds; listBitRows writes the
// rows set in bits to rows and returns how many; countListedRows writes to
// room[0..nCells) the table of n listed rows, row rows[i] in cell
// cells[i] * levels + codes[rows[i]] (0-based codes in 8 bits), and room
// holds 5 * nCells up to kSpreadCells cells, else nCells.
// deriveCommonCells then completes the table of k columns (last fastest)
// whose cells off the common value of every column j with common[j] >= 0
// are counted, marginal[j] being the table of the columns other than j, in
// the same order; the other cells may hold anything.
void offCommonBits(const int *codes, std::ptrdiff_t nRows, int common,
                   std::uint64_t *bits);
std::int64_t andBits(const std::uint64_t *a, const std::uint64_t *b,
                     std::ptrdiff_t nWords, std::uint64_t *out);
std::ptrdiff_t listBitRows(const std::uint64_t *bits, std::ptrdiff_t nWords,
                           std::uint32_t *rows);
// rowsOffCommon lists the rows whose code (0-based, 8 bits) is not common,
// each with its code as its cell; refineRows keeps those of n listed rows
// that are off another column's common code, their cells extended by it.
// Both return how many they list.
std::ptrdiff_t rowsOffCommon(const std::uint8_t *codes, std::ptrdiff_t nRows, int common,
                             std::uint32_t *rows, std::uint32_t *cells);
std::ptrdiff_t refineRows(const std::uint32_t *rows, const std::uint32_t *cells,
                          std::ptrdiff_t n, const std::uint8_t *codes, int common,
                          int levels, std::uint32_t *toRows, std::uint32_t *toCells);
const std::uint32_t kSpreadCells = 1024;
void countListedRows(const std::uint32_t *cells, const std::uint32_t *rows,
                     std::ptrdiff_t n, const std::uint8_t *codes, int levels,
                     std::uint32_t nCells, int *room);
// countListedAhead counts nTables (2 to 4) such tables in one pass, extending
// the same nPrefix cells by the columns of codes[b] (levels[b]); each room
// holds 3 tables.
const int kMostAhead = 4;
void countListedAhead(const std::uint32_t *cells, const std::uint32_t *rows,
                      std::ptrdiff_t n, const std::uint8_t *const *codes, int nTables,
                      const int *levels, std::uint32_t nPrefix, int *const *rooms);
void deriveCommonCells(int k, const int *levels, const int *common,
                       const std::uint16_t *const *marginal, int *counts);

// Sorts keys[0..n-1], all below nCells, using scratch of the same size.
// Returns whichever of keys and scratch holds the result.
std::uint32_t *sortCells(std::uint32_t *keys, std::uint32_t *scratch,
                         std::ptrdiff_t n, std::uint64_t nCells, Poll poll);
std::uint64_t *sortCells(std::uint64_t *keys, std::uint64_t *scratch,
                         std::ptrdiff_t n, std::uint64_t nCells, Poll poll);

// Count tables as R holds them (first dimension fastest, at most 64
// dimensions): checkTableCounts finds the first problem of the counts, in
// the order of TableProblem, else sets *nonzero to the observed cells;
// tableFamilyCells writes each observed cell's family cell over dimensions
// at[0..nAt-1] (cell order, at[nAt-1] fastest) and count, in table order;
// sortCellCounts orders them by cell.
enum TableProblem {
  kTableOk,
  kMissingCount,
  kNegativeCount,
  kFractionalCount,
  kTooManyObservations  // more than 2^31 - 1 in all
};
struct CellCount {
  std::uint64_t cell;
  std::int64_t count;
};
TableProblem checkTableCounts(const int *x, std::int64_t n,
                              std::int64_t *nonzero, Poll poll);
TableProblem checkTableCounts(const double *x, std::int64_t n,
                              std::int64_t *nonzero, Poll poll);
void tableFamilyCells(const int *x, const int *dims, int nDims, const int *at,
                      int nAt, CellCount *out, Poll poll);
void tableFamilyCells(const double *x, const int *dims, int nDims,
                      const int *at, int nAt, CellCount *out, Poll poll);
void sortCellCounts(CellCount *cells, std::ptrdiff_t n);

// Each of cells[0..n-1] counted in counts and marked in marks (a bit per
// cell), for scoreMarkedCells (score_kernels.h); counts and marks start
// zero.
void markCells(const std::uint32_t *cells, std::ptrdiff_t n, int *counts,
               std::uint64_t *marks);

}  // namespace norsvik

#endif

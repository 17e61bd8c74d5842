// Rows read a chunk at a time, every code of a chunk checked before the
// chunk is counted: into a dense scratch table, or one sparse key per row.
#include "count_kernels.h"

namespace norsvik {
namespace {

// Two modes: with keys, each row's cell is written to its own slot and nothing is counted;
// without, the cells go to a reused chunk that is counted at once, and common must not be null.
// Returns -1, or the first row of the chunk that failed, which need not be the bad row itself.
template <class Cell>
std::ptrdiff_t readChunks(const int *const *cols, const int *levels, int nVars,
                          std::ptrdiff_t nRows, Cell *keys, int *scratch,
                          std::uint32_t nCells, CommonCell *common, Poll poll) {
  std::uint32_t chunk[kChunkRows];
  ChunkPoll chunks{0};
  // Set up once per pass, not per chunk: the guess made on the first chunk serves the later ones,
  // and the dropped rows add up in common->rows.
  if (common) initCommonCell(common);
  for (std::ptrdiff_t from = 0; from < nRows; from += kChunkRows) {
    int n = nRows - from < kChunkRows ? (int)(nRows - from) : kChunkRows;
    bool ok = keys ? columnCells(cols, levels, nVars, from, n, keys + from)
                   : columnCells(cols, levels, nVars, from, n, chunk);
    // Leaves before this chunk is counted, but scratch already holds the earlier chunks.
    if (!ok) return from;
    if (!keys) countChunkApart(chunk, n, scratch, nCells, common);
    afterChunk(&chunks, poll);
  }
  return -1;
}

}  // namespace

// Rows of a common cell set apart are in common->rows, not in scratch, so a full count needs both.
std::ptrdiff_t readDenseChunks(const int *const *cols, const int *levels,
                               int nVars, std::ptrdiff_t nRows, int *scratch,
                               std::uint32_t nCells, CommonCell *common,
                               Poll poll) {
  // The null keys give no type to deduce, so the cell type is spelled out.
  return readChunks<std::uint32_t>(cols, levels, nVars, nRows, nullptr, scratch,
                                   nCells, common, poll);
}

std::ptrdiff_t readSparseChunks(const int *const *cols, const int *levels,
                                int nVars, std::ptrdiff_t nRows,
                                std::uint32_t *keys, Poll poll) {
  // The key type sets the cell width; the zero and null arguments go unused, as nothing is
  // counted.
  return readChunks(cols, levels, nVars, nRows, keys, nullptr, 0, nullptr, poll);
}

std::ptrdiff_t readSparseChunks(const int *const *cols, const int *levels,
                                int nVars, std::ptrdiff_t nRows,
                                std::uint64_t *keys, Poll poll) {
  return readChunks(cols, levels, nVars, nRows, keys, nullptr, 0, nullptr, poll);
}

}  // namespace norsvik

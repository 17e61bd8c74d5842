// Cell indices of a chunk of rows, read from 1-based columns in place and
// checked as they are read.
#include "family_kernels.h"

namespace norsvik {
namespace {

// One column at a time over the chunk, so each inner loop is a plain
// stream the compiler can vectorise. A code x is valid when
// (unsigned)x - 1 < levels: 0, negatives and NA (INT_MIN) all fail.
template <class Cell>
bool cellsOf(const int *const *cols, const int *levels, int nVars,
             std::ptrdiff_t from, int n, Cell *__restrict cells) {
  unsigned worst = 0;
  {
    const int *__restrict col = cols[0] + from;
    unsigned lim = (unsigned)levels[0];
    for (int i = 0; i < n; ++i) {
      unsigned x = (unsigned)col[i] - 1u;
      worst |= (unsigned)(x >= lim);
      cells[i] = (Cell)x;
    }
  }
  for (int k = 1; k < nVars; ++k) {
    const int *__restrict col = cols[k] + from;
    unsigned lim = (unsigned)levels[k];
    Cell radix = (Cell)lim;
    for (int i = 0; i < n; ++i) {
      unsigned x = (unsigned)col[i] - 1u;
      worst |= (unsigned)(x >= lim);
      cells[i] = cells[i] * radix + (Cell)x;
    }
  }
  return worst == 0;
}

}  // namespace

bool columnCells(const int *const *cols, const int *levels, int nVars,
                 std::ptrdiff_t from, int n, std::uint32_t *cells) {
  return cellsOf(cols, levels, nVars, from, n, cells);
}

bool columnCells(const int *const *cols, const int *levels, int nVars,
                 std::ptrdiff_t from, int n, std::uint64_t *cells) {
  return cellsOf(cols, levels, nVars, from, n, cells);
}

void firstBadCode(const int *const *cols, const int *levels, int nVars,
                  std::ptrdiff_t from, int n, std::ptrdiff_t *row, int *var) {
  for (std::ptrdiff_t r = from; r < from + n; ++r)
    for (int k = 0; k < nVars; ++k)
      if ((unsigned)cols[k][r] - 1u >= (unsigned)levels[k]) {
        *row = r;
        *var = k;
        return;
      }
  *row = -1;
  *var = -1;
}

}  // namespace norsvik

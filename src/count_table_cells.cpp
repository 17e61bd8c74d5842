// A count table as it is held in R (first dimension fastest): its counts
// checked, and its observed cells turned into the cells of the family over
// some of its dimensions (cell order, the last of them fastest), so that
// the family is scored from the non-zero cells alone.
#include <algorithm>
#include <cmath>
#include <climits>

#include "count_kernels.h"

namespace norsvik {
namespace {

const std::int64_t kCellsPerPoll = (std::int64_t)1 << 20;

inline bool isMissing(int x) { return x == INT_MIN; }
inline bool isMissing(double x) { return std::isnan(x); }
inline bool isWhole(int) { return true; }
inline bool isWhole(double x) { return x == std::floor(x); }

template <class Count>
TableProblem checkCounts(const Count *x, std::int64_t n, std::int64_t *nonzero,
                         Poll poll) {
  std::int64_t observed = 0;
  double total = 0;
  for (std::int64_t c = 0; c < n; ++c) {
    Count v = x[c];
    if (isMissing(v)) return kMissingCount;
    if (v < 0) return kNegativeCount;
    if (!isWhole(v)) return kFractionalCount;
    if (v != 0) {
      ++observed;
      total += (double)v;
      if (total > (double)INT_MAX) return kTooManyObservations;
    }
    if (poll && (c + 1) % kCellsPerPoll == 0) poll();
  }
  *nonzero = observed;
  return kTableOk;
}

// Walks the table's cells with an odometer over its dimensions; the
// family's cell moves by step[d] when dimension d does.
template <class Count>
void familyCells(const Count *x, const int *dims, int nDims, const int *at,
                 int nAt, CellCount *out, Poll poll) {
  std::uint64_t step[64] = {0};
  std::uint64_t mult = 1;
  for (int j = nAt - 1; j >= 0; --j) {
    step[at[j]] = mult;
    mult *= (std::uint64_t)dims[at[j]];
  }
  int coord[64] = {0};
  std::uint64_t key = 0;
  std::int64_t n = 1, w = 0;
  for (int d = 0; d < nDims; ++d) n *= dims[d];
  for (std::int64_t c = 0; c < n; ++c) {
    if (x[c] != 0) {
      out[w].cell = key;
      out[w].count = (std::int64_t)x[c];
      ++w;
    }
    for (int d = 0; d < nDims; ++d) {
      if (++coord[d] < dims[d]) {
        key += step[d];
        break;
      }
      coord[d] = 0;
      key -= step[d] * (std::uint64_t)(dims[d] - 1);
    }
    if (poll && (c + 1) % kCellsPerPoll == 0) poll();
  }
}

}  // namespace

TableProblem checkTableCounts(const int *x, std::int64_t n,
                              std::int64_t *nonzero, Poll poll) {
  return checkCounts(x, n, nonzero, poll);
}
TableProblem checkTableCounts(const double *x, std::int64_t n,
                              std::int64_t *nonzero, Poll poll) {
  return checkCounts(x, n, nonzero, poll);
}

void tableFamilyCells(const int *x, const int *dims, int nDims, const int *at,
                      int nAt, CellCount *out, Poll poll) {
  familyCells(x, dims, nDims, at, nAt, out, poll);
}
void tableFamilyCells(const double *x, const int *dims, int nDims,
                      const int *at, int nAt, CellCount *out, Poll poll) {
  familyCells(x, dims, nDims, at, nAt, out, poll);
}

void sortCellCounts(CellCount *cells, std::ptrdiff_t n) {
  std::sort(cells, cells + n, [](const CellCount &a, const CellCount &b) {
    return a.cell < b.cell;
  });
}

}  // namespace norsvik

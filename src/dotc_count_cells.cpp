// Cell counting: one pass over the codes, each row checked as it is counted.
#include <utility>

#include "dotc_kernels.h"

namespace norsvik {
namespace {

// Index and increment wrap as unsigned, so no code can overflow a signed
// integer; a row's index is only used once all its codes are in range.
template <int K>
inline int addCode(const int *row, const unsigned *lim, const unsigned *mul,
                   unsigned &cell, bool &bad) {
  unsigned x = (unsigned)row[K];
  bad |= x >= lim[K];
  cell += x * mul[K];
  return 0;
}

// The codes of one row, unrolled over the NV variables.
template <int... K>
inline unsigned rowCell(const int *row, const unsigned *lim,
                        const unsigned *mul, bool &bad,
                        std::integer_sequence<int, K...>) {
  unsigned cell = 0;
  int unrolled[] = {addCode<K>(row, lim, mul, cell, bad)...};
  (void)unrolled;
  return cell;
}

template <int NV>
std::ptrdiff_t countFixed(const int *data, std::ptrdiff_t nRows,
                          const unsigned *limit, const unsigned *mult,
                          int *counts) {
  unsigned lim[NV], mul[NV];
  for (int k = 0; k < NV; ++k) {
    lim[k] = limit[k];
    mul[k] = mult[k];
  }
  for (std::ptrdiff_t r = 0; r < nRows; ++r) {
    bool bad = false;
    unsigned cell = rowCell(data + r * NV, lim, mul, bad,
                            std::make_integer_sequence<int, NV>());
    if (bad) return r;
    counts[cell] = (int)((unsigned)counts[cell] + 1u);
  }
  return nRows;
}

// Any number of variables: limits and place values are read in place.
std::ptrdiff_t countAny(const int *data, std::ptrdiff_t nRows, int nVars,
                        const int *nLevels, unsigned firstLimit,
                        const int *multipliers, int *counts) {
  unsigned mul0 = (unsigned)multipliers[0];
  for (std::ptrdiff_t r = 0; r < nRows; ++r) {
    const int *row = data + r * nVars;
    unsigned x0 = (unsigned)row[0];
    unsigned cell = x0 * mul0;
    bool bad = x0 >= firstLimit;
    for (int k = 1; k < nVars; ++k) {
      unsigned x = (unsigned)row[k];
      bad |= x >= (unsigned)nLevels[k];
      cell += x * (unsigned)multipliers[k];
    }
    if (bad) return r;
    counts[cell] = (int)((unsigned)counts[cell] + 1u);
  }
  return nRows;
}

const int kFixedVars = 8;

}  // namespace

std::ptrdiff_t countCells(const int *data, std::ptrdiff_t nRows, int nVars,
                          const int *nLevels, unsigned firstLimit,
                          const int *multipliers, int *counts) {
  if (nRows <= 0 || nVars <= 0) return 0;
  if (nVars > kFixedVars)
    return countAny(data, nRows, nVars, nLevels, firstLimit, multipliers,
                    counts);
  unsigned limit[kFixedVars], mult[kFixedVars];
  for (int k = 0; k < nVars; ++k) {
    limit[k] = k == 0 ? firstLimit : (unsigned)nLevels[k];
    mult[k] = (unsigned)multipliers[k];
  }
  // Rows the vector path leaves (a tail, or a group with a bad code) go
  // through the scalar one, which finds the exact bad row.
  std::ptrdiff_t done =
      countCellsPacked(data, nRows, nVars, limit, mult, counts);
  data += done * nVars;
  nRows -= done;
  switch (nVars) {
    case 1: return done + countFixed<1>(data, nRows, limit, mult, counts);
    case 2: return done + countFixed<2>(data, nRows, limit, mult, counts);
    case 3: return done + countFixed<3>(data, nRows, limit, mult, counts);
    case 4: return done + countFixed<4>(data, nRows, limit, mult, counts);
    case 5: return done + countFixed<5>(data, nRows, limit, mult, counts);
    case 6: return done + countFixed<6>(data, nRows, limit, mult, counts);
    case 7: return done + countFixed<7>(data, nRows, limit, mult, counts);
    case 8: return done + countFixed<8>(data, nRows, limit, mult, counts);
  }
  return 0;
}

void uncountCells(const int *data, std::ptrdiff_t nRows, int nVars,
                  const int *multipliers, int *counts) {
  for (std::ptrdiff_t r = 0; r < nRows; ++r) {
    const int *row = data + r * nVars;
    unsigned cell = 0;
    for (int k = 0; k < nVars; ++k)
      cell += (unsigned)row[k] * (unsigned)multipliers[k];
    counts[cell] = (int)((unsigned)counts[cell] - 1u);
  }
}

int badVariable(const int *row, int nVars, const int *nLevels,
                unsigned firstLimit) {
  for (int k = 0; k < nVars; ++k)
    if ((unsigned)row[k] >= (k == 0 ? firstLimit : (unsigned)nLevels[k]))
      return k;
  return -1;
}

}  // namespace norsvik

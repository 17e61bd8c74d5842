// Dense counting of chunks of checked cell indices into a scratch table,
// laid out so that rows in the same cell rarely wait on each other's
// increment: small tables count pairs of rows as one cell of the table of
// pairs, and spread consecutive increments over several copies.
#include "count_kernels.h"

namespace norsvik {
namespace {

// A table of N cells is counted by groups of g rows, one cell of the
// table of N^g groups each: g = 4 up to N = 3, g = 2 up to N = 12 (at most
// 144 group cells: past that, clearing and folding the copies cost more
// than the increments they save), else 1.

struct Layout {
  std::uint32_t width;  // cells of one copy: N^group
  int group;            // rows counted by one increment
  int lanes;            // copies, one after another
};

Layout layoutFor(std::uint32_t nCells) {
  Layout l;
  l.group = nCells < 2 ? 1 : nCells <= 3 ? 4 : nCells <= 12 ? 2 : 1;
  l.width = nCells;
  for (int d = 1; d < l.group; ++d) l.width *= nCells;
  l.lanes = l.width <= 1024 ? 4 : 1;
  return l;
}

// Rows left over from the groups and lanes are counted one by one here:
// in the one copy itself when there is only one.
int *singleCopy(const Layout &l, int *scratch) {
  if (l.lanes == 1 && l.group == 1) return scratch;
  return scratch + (std::uint64_t)l.width * l.lanes;
}

}  // namespace

std::uint64_t denseScratchCells(std::uint32_t nCells) {
  Layout l = layoutFor(nCells);
  return (std::uint64_t)l.width * l.lanes + nCells;
}

void countDense(const std::uint32_t *__restrict cells, int n,
                int *scratch, std::uint32_t nCells) {
  // Counts stay below 2^31: a table never holds more rows than R can.
  Layout l = layoutFor(nCells);
  int *c0 = scratch;
  int *c1 = l.lanes == 4 ? c0 + l.width : c0;
  int *c2 = l.lanes == 4 ? c1 + l.width : c0;
  int *c3 = l.lanes == 4 ? c2 + l.width : c0;
  int i = 0;
  if (l.group == 4) {
    std::uint32_t n1 = nCells;
    for (; i + 16 <= n; i += 16) {
      const std::uint32_t *c = cells + i;
      ++c0[((c[0] * n1 + c[1]) * n1 + c[2]) * n1 + c[3]];
      ++c1[((c[4] * n1 + c[5]) * n1 + c[6]) * n1 + c[7]];
      ++c2[((c[8] * n1 + c[9]) * n1 + c[10]) * n1 + c[11]];
      ++c3[((c[12] * n1 + c[13]) * n1 + c[14]) * n1 + c[15]];
    }
  } else if (l.group == 2) {
    for (; i + 8 <= n; i += 8) {
      ++c0[cells[i] * nCells + cells[i + 1]];
      ++c1[cells[i + 2] * nCells + cells[i + 3]];
      ++c2[cells[i + 4] * nCells + cells[i + 5]];
      ++c3[cells[i + 6] * nCells + cells[i + 7]];
    }
  } else {
    for (; i + 4 <= n; i += 4) {
      ++c0[cells[i]];
      ++c1[cells[i + 1]];
      ++c2[cells[i + 2]];
      ++c3[cells[i + 3]];
    }
  }
  int *single = singleCopy(l, scratch);
  for (; i < n; ++i) ++single[cells[i]];
}

namespace {

// The four copies a layout of group 1 counts into, and where its leftover
// rows go.
struct Lanes {
  int *c0, *c1, *c2, *c3, *single;
};

Lanes lanesOf(const Layout &l, int *scratch) {
  int *c0 = scratch;
  int *c1 = l.lanes == 4 ? c0 + l.width : c0;
  int *c2 = l.lanes == 4 ? c1 + l.width : c0;
  int *c3 = l.lanes == 4 ? c2 + l.width : c0;
  return Lanes{c0, c1, c2, c3, singleCopy(l, scratch)};
}

// Counts cellOf(i) for i < n, consecutive rows in consecutive copies; each
// four cells are formed before any is counted, so no store waits on a load
// it cannot alias.
template <class CellOf>
inline void countRows(CellOf cellOf, int n, Lanes t) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint32_t a = cellOf(i), b = cellOf(i + 1), c = cellOf(i + 2),
                  d = cellOf(i + 3);
    ++t.c0[a];
    ++t.c1[b];
    ++t.c2[c];
    ++t.c3[d];
  }
  for (; i < n; ++i) ++t.single[cellOf(i)];
}

template <class Prefix>
struct OffCommonCell {
  const Prefix *__restrict prefix;
  const std::uint32_t *__restrict rows;
  unsigned radix;
  std::uint32_t operator()(int i) const {
    std::uint32_t r = rows[i];
    return prefix[r >> kCodeBits] * radix + (r & kCodeMask);
  }
};

template <class Prefix>
bool offCommon(const Prefix *prefix, const std::uint32_t *rows, int n,
               int levels, int *scratch, std::uint32_t nCells) {
  Layout l = layoutFor(nCells);
  if (l.group != 1) return false;
  countRows(OffCommonCell<Prefix>{prefix, rows, (unsigned)levels}, n,
            lanesOf(l, scratch));
  return true;
}

template <class Prefix>
void offCommonSmall(const Prefix *prefix, const std::uint32_t *rows, int n,
                    int levels, int *lanes, std::uint32_t nCells) {
  int *c0 = lanes;
  countRows(OffCommonCell<Prefix>{prefix, rows, (unsigned)levels}, n,
            Lanes{c0, c0 + nCells, c0 + 2 * nCells, c0 + 3 * nCells, c0});
}

}  // namespace

bool countExtended(const std::uint32_t *prefix, const int *codes, int levels,
                   int n, int *scratch, std::uint32_t nCells) {
  Layout l = layoutFor(nCells);
  if (l.group != 1 || prefix == nullptr) return false;
  // One pass: each row's cell formed and counted at once, over the lanes
  // countDense would use.
  unsigned radix = (unsigned)levels;
  countRows([=](int i) { return prefix[i] * radix + codeIndex(codes[i]); },
            n, lanesOf(l, scratch));
  return true;
}

bool countExtended(const std::uint16_t *prefix, const std::uint8_t *codes,
                   int levels, int n, int *scratch, std::uint32_t nCells) {
  Layout l = layoutFor(nCells);
  if (l.group != 1) return false;
  unsigned radix = (unsigned)levels;
  countRows([=](int i) { return (std::uint32_t)prefix[i] * radix + codes[i]; },
            n, lanesOf(l, scratch));
  return true;
}

bool countOffCommon(const std::uint32_t *prefix, const std::uint32_t *rows,
                    int n, int levels, int *scratch, std::uint32_t nCells) {
  return offCommon(prefix, rows, n, levels, scratch, nCells);
}
bool countOffCommon(const std::uint16_t *prefix, const std::uint32_t *rows,
                    int n, int levels, int *scratch, std::uint32_t nCells) {
  return offCommon(prefix, rows, n, levels, scratch, nCells);
}
void countOffCommonSmall(const std::uint32_t *prefix, const std::uint32_t *rows,
                         int n, int levels, int *lanes, std::uint32_t nCells) {
  offCommonSmall(prefix, rows, n, levels, lanes, nCells);
}
void countOffCommonSmall(const std::uint16_t *prefix, const std::uint32_t *rows,
                         int n, int levels, int *lanes, std::uint32_t nCells) {
  offCommonSmall(prefix, rows, n, levels, lanes, nCells);
}

void sumLanes(const int *lanes, std::uint32_t nCells, int *counts) {
  const int *c0 = lanes, *c1 = c0 + nCells, *c2 = c1 + nCells, *c3 = c2 + nCells;
  for (std::uint32_t c = 0; c < nCells; ++c) counts[c] = c0[c] + c1[c] + c2[c] + c3[c];
}

int *foldDense(int *scratch, std::uint32_t nCells, int *counts) {
  Layout l = layoutFor(nCells);
  if (l.lanes == 1 && l.group == 1) return scratch;  // counted in place
  const int *single = singleCopy(l, scratch);
  for (std::uint32_t c = 0; c < nCells; ++c) counts[c] = single[c];
  for (int lane = 0; lane < l.lanes; ++lane) {
    // Group cell g holds one row of each of its digits in base N; the
    // digits are stepped like an odometer rather than divided out.
    const int *t = scratch + (std::uint64_t)lane * l.width;
    std::uint32_t digit[4] = {0, 0, 0, 0};
    for (std::uint32_t g = 0; g < l.width; ++g) {
      int k = t[g];
      for (int d = 0; d < l.group; ++d) counts[digit[d]] += k;
      for (int d = 0; d < l.group && ++digit[d] == nCells; ++d) digit[d] = 0;
    }
  }
  return counts;
}

}  // namespace norsvik

// Dense counting of chunks of checked cell indices into a scratch table,
// laid out so that rows in the same cell rarely wait on each other's
// increment: small tables count pairs of rows as one cell of the table of
// pairs, and spread consecutive increments over several copies.
#include "family_kernels.h"

namespace norsvik {
namespace {

// A table of N cells is counted by groups of g rows, one cell of the
// table of N^g groups each: g = 4 up to N = 4, g = 2 up to N = 32 (at most
// 1024 group cells, so four copies stay in the first-level cache), else 1.

struct Layout {
  std::uint32_t width;  // cells of one copy: N^group
  int group;            // rows counted by one increment
  int lanes;            // copies, one after another
};

Layout layoutFor(std::uint32_t nCells) {
  Layout l;
  l.group = nCells < 2 ? 1 : nCells <= 4 ? 4 : nCells <= 32 ? 2 : 1;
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

bool countExtended(const std::uint32_t *__restrict prefix,
                   const int *__restrict codes, int levels, int n,
                   int *scratch, std::uint32_t nCells) {
  Layout l = layoutFor(nCells);
  if (l.group != 1 || prefix == nullptr) return false;
  // One pass: each row's cell formed and counted at once, over the lanes
  // countDense would use.
  int *c0 = scratch;
  int *c1 = l.lanes == 4 ? c0 + l.width : c0;
  int *c2 = l.lanes == 4 ? c1 + l.width : c0;
  int *c3 = l.lanes == 4 ? c2 + l.width : c0;
  unsigned radix = (unsigned)levels;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    ++c0[prefix[i] * radix + ((unsigned)codes[i] - 1u)];
    ++c1[prefix[i + 1] * radix + ((unsigned)codes[i + 1] - 1u)];
    ++c2[prefix[i + 2] * radix + ((unsigned)codes[i + 2] - 1u)];
    ++c3[prefix[i + 3] * radix + ((unsigned)codes[i + 3] - 1u)];
  }
  int *single = singleCopy(l, scratch);
  for (; i < n; ++i) ++single[prefix[i] * radix + ((unsigned)codes[i] - 1u)];
  return true;
}

bool countExtended(const std::uint16_t *__restrict prefix,
                   const std::uint8_t *__restrict codes, int levels, int n,
                   int *scratch, std::uint32_t nCells) {
  Layout l = layoutFor(nCells);
  if (l.group != 1) return false;
  int *c0 = scratch;
  int *c1 = l.lanes == 4 ? c0 + l.width : c0;
  int *c2 = l.lanes == 4 ? c1 + l.width : c0;
  int *c3 = l.lanes == 4 ? c2 + l.width : c0;
  unsigned radix = (unsigned)levels;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    ++c0[prefix[i] * radix + codes[i]];
    ++c1[prefix[i + 1] * radix + codes[i + 1]];
    ++c2[prefix[i + 2] * radix + codes[i + 2]];
    ++c3[prefix[i + 3] * radix + codes[i + 3]];
  }
  int *single = singleCopy(l, scratch);
  for (; i < n; ++i) ++single[prefix[i] * radix + codes[i]];
  return true;
}

namespace {

template <class Prefix>
bool offCommon(const Prefix *__restrict prefix,
               const std::uint32_t *__restrict rows, int n, int levels,
               int *scratch, std::uint32_t nCells) {
  Layout l = layoutFor(nCells);
  if (l.group != 1) return false;
  int *c0 = scratch;
  int *c1 = l.lanes == 4 ? c0 + l.width : c0;
  int *c2 = l.lanes == 4 ? c1 + l.width : c0;
  int *c3 = l.lanes == 4 ? c2 + l.width : c0;
  unsigned radix = (unsigned)levels;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint32_t a = rows[i], b = rows[i + 1], c = rows[i + 2], d = rows[i + 3];
    ++c0[prefix[a >> kCodeBits] * radix + (a & kCodeMask)];
    ++c1[prefix[b >> kCodeBits] * radix + (b & kCodeMask)];
    ++c2[prefix[c >> kCodeBits] * radix + (c & kCodeMask)];
    ++c3[prefix[d >> kCodeBits] * radix + (d & kCodeMask)];
  }
  int *single = singleCopy(l, scratch);
  for (; i < n; ++i)
    ++single[prefix[rows[i] >> kCodeBits] * radix + (rows[i] & kCodeMask)];
  return true;
}

template <class Prefix>
void offCommonSmall(const Prefix *__restrict prefix,
                    const std::uint32_t *__restrict rows, int n, int levels,
                    int *lanes, std::uint32_t nCells) {
  int *c0 = lanes, *c1 = c0 + nCells, *c2 = c1 + nCells, *c3 = c2 + nCells;
  unsigned radix = (unsigned)levels;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint32_t a = rows[i], b = rows[i + 1], c = rows[i + 2], d = rows[i + 3];
    ++c0[prefix[a >> kCodeBits] * radix + (a & kCodeMask)];
    ++c1[prefix[b >> kCodeBits] * radix + (b & kCodeMask)];
    ++c2[prefix[c >> kCodeBits] * radix + (c & kCodeMask)];
    ++c3[prefix[d >> kCodeBits] * radix + (d & kCodeMask)];
  }
  for (; i < n; ++i)
    ++c0[prefix[rows[i] >> kCodeBits] * radix + (rows[i] & kCodeMask)];
}

}  // namespace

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

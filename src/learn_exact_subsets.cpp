// The best network by dynamic programming over subsets (Silander and
// Myllymaki, 2006): best[S], the best score of a network on the nodes S
// whose parents lie in S, is the best over the node i of S placed last of
// best[S \ i] plus i's best set within S \ i. Time and memory grow as 2^n,
// so it serves small networks; it needs no bound, and its answer is exact.
// A node whose best set, added to best[S \ i], cannot beat the best
// placement of S found so far is not looked up: it could only tie. A node
// whose sets hold at most kTableBits nodes in all has its best set within
// every subset of them in a table, filled once in 2^bits steps; the DP
// asks it a quarter of a billion times on 27 nodes.
#include <cmath>

#include <R.h>

#include "learn_kernels.h"

namespace norsvik {
namespace {

// R's maxTableBits chooses between A* and this by it.
const int kTableBits = 18;

// Node i's best set within any allowed mask, by the allowed nodes among
// those its sets hold: local[b][v] maps byte b of a mask to those bits.
struct BestTable {
  int *best;  // null: too many nodes held; ask bestSetWithin
  std::uint32_t local[4][256];
};

void fillTable(BestTable *t, const NodeSets &s, int n) {
  int bits = __builtin_popcountll(s.held);
  t->best = nullptr;
  if (bits > kTableBits || n > 32) return;
  int pos[32], next = 0;
  for (int j = 0; j < n; ++j) pos[j] = ((s.held >> j) & 1) ? next++ : -1;
  for (int b = 0; b < 4; ++b)
    for (int v = 0; v < 256; ++v) {
      std::uint32_t q = 0;
      for (int x = 0; x < 8; ++x) {
        int j = 8 * b + x;
        if (((v >> x) & 1) && j < n && pos[j] >= 0) q |= (std::uint32_t)1 << pos[j];
      }
      t->local[b][v] = q;
    }
  std::size_t size = (std::size_t)1 << bits;
  t->best = (int *)R_alloc(size, sizeof(int));
  for (std::size_t a = 0; a < size; ++a) t->best[a] = -1;
  // Sets are best first: the first set of a local mask is its best, and
  // the best within A is the first of those within it.
  for (int k = s.count - 1; k >= 0; --k) {
    Mask m = s.masks[k];
    std::uint32_t q = t->local[0][m & 0xff] | t->local[1][(m >> 8) & 0xff] |
                      t->local[2][(m >> 16) & 0xff] | t->local[3][(m >> 24) & 0xff];
    t->best[q] = k;
  }
  for (std::size_t a = 1; a < size; ++a)
    for (std::size_t rest = a; rest; rest &= rest - 1) {
      int k = t->best[a & ~(rest & -rest)];
      if (k >= 0 && (t->best[a] < 0 || k < t->best[a])) t->best[a] = k;
    }
}

int lookUp(const BestTable &t, const Sets &sets, int i, Mask allowed) {
  if (!t.best) return bestSetWithin(sets, i, allowed);
  std::uint32_t q = t.local[0][allowed & 0xff] | t.local[1][(allowed >> 8) & 0xff] |
                    t.local[2][(allowed >> 16) & 0xff] |
                    t.local[3][(allowed >> 24) & 0xff];
  return t.best[q];
}

}  // namespace

double exactBySubsets(const Sets &sets, int *order, double *bound,
                      const Control &control) {
  int n = sets.n;
  std::uint64_t nSubsets = (std::uint64_t)1 << n;
  double *best = (double *)R_alloc(nSubsets, sizeof(double));
  unsigned char *last = (unsigned char *)R_alloc(nSubsets, 1);
  BestTable *tables = (BestTable *)R_alloc(n, sizeof(BestTable));
  for (int i = 0; i < n; ++i) fillTable(&tables[i], sets.node[i], n);
  best[0] = 0;
  last[0] = 0;
  for (std::uint64_t S = 1; S < nSubsets; ++S) {
    double top = -INFINITY;
    int at = -1;
    for (Mask rest = S; rest; rest &= rest - 1) {
      int i = __builtin_ctzll(rest);
      Mask without = S & ~((Mask)1 << i);
      if (best[without] == -INFINITY || !(best[without] + sets.best[i] > top))
        continue;
      int k = lookUp(tables[i], sets, i, without);
      if (k < 0) continue;
      double v = best[without] + sets.node[i].scores[k];
      if (v > top) {
        top = v;
        at = i;
      }
    }
    best[S] = top;
    last[S] = (unsigned char)(at < 0 ? 0 : at);
    if ((S & 0xffff) == 0 && !control.keepGoing(control.context, NAN, NAN)) {
      *bound = NAN;
      return -INFINITY;
    }
  }
  Mask S = nSubsets - 1;
  double total = best[S];
  if (total == -INFINITY) {
    *bound = -INFINITY;
    return -INFINITY;
  }
  for (int p = n - 1; p >= 0; --p) {
    order[p] = last[S];
    S &= ~((Mask)1 << last[S]);
  }
  *bound = total;
  return total;
}

}  // namespace norsvik

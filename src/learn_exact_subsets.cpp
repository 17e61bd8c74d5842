// The best network by dynamic programming over subsets (Silander and
// Myllymaki, 2006): best[S], the best score of a network on the nodes S
// whose parents lie in S, is the best over the node i of S placed last of
// best[S \ i] plus i's best set within S \ i. Time and memory grow as 2^n,
// so it serves small networks; it needs no bound, and its answer is exact.
// A node whose sets hold at most kTableBits nodes in all has its best
// score within every subset of them in a table, filled once in 2^bits
// steps; the DP asks it a quarter of a billion times on 27 nodes, so that
// step has no branch. Nodes that hold up to kWideTableBits get one too,
// the narrowest first, while their tables fit in the memory left over
// (hailfinder's first 27 columns at 2 parents and alpha 10, where 3 of the
// 4 nodes beyond 18 hold 19 or 20: 8.1 s to 6.2 s). Other nodes are looked
// up only when their best set, added to best[S \ i], could beat the best
// placement of S found so far.
#include <cmath>

#include <R.h>

#include "learn_kernels.h"

namespace norsvik {
namespace {

// Nodes whose sets hold up to this many nodes get their tables too, in
// the memory left beyond the subsets, narrowest first.
const int kWideTableBits = 22;

// Node i's best score within any allowed mask, by the allowed nodes among
// those its sets hold: local[b][v] maps byte b of a mask to those bits.
// A score, not a set, so that the DP's inner step is a load and an add
// without a branch (-inf where no set fits: it never wins).
struct BestTable {
  double *score;  // null: too many nodes held; ask bestSetWithin
  std::uint32_t local[4][256];
};

std::uint32_t localOf(const BestTable &t, Mask m) {
  return t.local[0][m & 0xff] | t.local[1][(m >> 8) & 0xff] |
         t.local[2][(m >> 16) & 0xff] | t.local[3][(m >> 24) & 0xff];
}

void fillTable(BestTable *t, const NodeSets &s, int n, int maxBits) {
  int bits = __builtin_popcountll(s.held);
  t->score = nullptr;
  if (bits > maxBits || n > 32) return;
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
  t->score = (double *)R_alloc(size, sizeof(double));
  for (std::size_t a = 0; a < size; ++a) t->score[a] = -INFINITY;
  for (int k = 0; k < s.count; ++k) {
    std::uint32_t q = localOf(*t, s.masks[k]);
    if (s.scores[k] > t->score[q]) t->score[q] = s.scores[k];
  }
  // The best within A is the best of A's own and of A less one node, in
  // increasing order of A.
  for (std::size_t a = 1; a < size; ++a)
    for (std::size_t rest = a; rest; rest &= rest - 1) {
      double v = t->score[a & ~(rest & -rest)];
      if (v > t->score[a]) t->score[a] = v;
    }
}

}  // namespace

double exactBySubsets(const Sets &sets, int *order, double *bound,
                      double spareBytes, const Control &control) {
  int n = sets.n;
  std::uint64_t nSubsets = (std::uint64_t)1 << n;
  double *best = (double *)R_alloc(nSubsets, sizeof(double));
  unsigned char *last = (unsigned char *)R_alloc(nSubsets, 1);
  BestTable *tables = (BestTable *)R_alloc(n, sizeof(BestTable));
  for (int i = 0; i < n; ++i) fillTable(&tables[i], sets.node[i], n, kTableBits);
  for (int bits = kTableBits + 1; bits <= kWideTableBits; ++bits)
    for (int i = 0; i < n; ++i) {
      double bytes = std::ldexp(sizeof(double), bits);
      if (__builtin_popcountll(sets.node[i].held) != bits || bytes > spareBytes) continue;
      fillTable(&tables[i], sets.node[i], n, bits);
      if (tables[i].score) spareBytes -= bytes;
    }
  // Subsets go in blocks of 256 that share all but their low byte: each
  // node's table index is the block's part, found once a block, joined
  // with the low byte's, from a small table per node kept together so
  // that it stays in the first-level cache.
  std::uint32_t *low = (std::uint32_t *)R_alloc((std::size_t)n * 256, sizeof(std::uint32_t));
  for (int i = 0; i < n; ++i)
    for (int v = 0; v < 256; ++v) low[256 * i + v] = tables[i].score ? tables[i].local[0][v] : 0;
  std::uint32_t high[64];
  const double *scoreOf[64];
  for (int i = 0; i < n; ++i) scoreOf[i] = tables[i].score;
  best[0] = 0;
  last[0] = 0;
  std::uint64_t blockSize = nSubsets < 256 ? nSubsets : 256;
  for (std::uint64_t base = 0; base < nSubsets; base += blockSize) {
    if ((base & 0xffff) == 0 && base && !control.keepGoing(control.context, NAN, NAN)) {
      *bound = NAN;
      return -INFINITY;
    }
    for (int i = 0; i < n; ++i) high[i] = tables[i].score ? localOf(tables[i], base) : 0;
    for (std::uint64_t S = base ? base : 1; S < base + blockSize; ++S) {
      double top = -INFINITY;
      int at = -1;
      const std::uint32_t *lowOf = low + (S & 0xff);
      for (Mask rest = S; rest; rest &= rest - 1) {
        int i = __builtin_ctzll(rest);
        Mask without = S & ~((Mask)1 << i);
        double v;
        if (scoreOf[i]) {
          // i is not among its own parents: S and S \ i index alike.
          v = best[without] + scoreOf[i][high[i] | lowOf[256 * i]];
        } else {
          if (best[without] == -INFINITY || !(best[without] + sets.best[i] > top))
            continue;
          int k = bestSetWithin(sets, i, without);
          if (k < 0) continue;
          v = best[without] + sets.node[i].scores[k];
        }
        if (v > top) {
          top = v;
          at = i;
        }
      }
      best[S] = top;
      last[S] = (unsigned char)(at < 0 ? 0 : at);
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

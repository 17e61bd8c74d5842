// The best network by dynamic programming over subsets (Silander and
// Myllymaki, 2006): best[S], the best score of a network on the nodes S
// whose parents lie in S, is the best over the node i of S placed last of
// best[S \ i] plus i's best set within S \ i. Time and memory grow as 2^n,
// so it serves small networks; it needs no bound, and its answer is exact.
#include <cmath>

#include <R.h>

#include "learn_kernels.h"

namespace norsvik {

double exactBySubsets(const Sets &sets, int *order, double *bound,
                      const Control &control) {
  int n = sets.n;
  std::uint64_t nSubsets = (std::uint64_t)1 << n;
  double *best = (double *)R_alloc(nSubsets, sizeof(double));
  unsigned char *last = (unsigned char *)R_alloc(nSubsets, 1);
  best[0] = 0;
  last[0] = 0;
  for (std::uint64_t S = 1; S < nSubsets; ++S) {
    double top = -INFINITY;
    int at = -1;
    for (Mask rest = S; rest; rest &= rest - 1) {
      int i = __builtin_ctzll(rest);
      Mask without = S & ~((Mask)1 << i);
      if (best[without] == -INFINITY) continue;
      int k = bestSetWithin(sets, i, without);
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

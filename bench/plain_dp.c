/* The anchor of the exact method's benchmark: dynamic programming over
 * subsets as first published (Silander and Myllymaki, 2006), with each
 * node's best set within S found by scanning its sets best first. Sets are
 * grouped by node (first[i] .. first[i + 1] - 1), best first, parents as
 * bit masks; n <= 30. Writes the best score, or -Inf when no network. */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

void plainSubsetDP(int *n, int *first, int *mask, double *score, double *result) {
  uint64_t nSubsets = (uint64_t)1 << *n;
  double *best = malloc(nSubsets * sizeof(double));
  if (!best) {
    *result = NAN;
    return;
  }
  best[0] = 0;
  for (uint64_t S = 1; S < nSubsets; ++S) {
    double top = -INFINITY;
    for (int i = 0; i < *n; ++i) {
      if (!((S >> i) & 1)) continue;
      uint64_t without = S & ~((uint64_t)1 << i);
      if (best[without] == -INFINITY) continue;
      for (int k = first[i]; k < first[i + 1]; ++k)
        if (((uint64_t)(uint32_t)mask[k] & ~without) == 0) {
          double v = best[without] + score[k];
          if (v > top) top = v;
          break;
        }
    }
    best[S] = top;
  }
  *result = best[nSubsets - 1];
  free(best);
}

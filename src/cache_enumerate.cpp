// Ranks of subsets in colexicographic order, so that a parent set's score
// is found by arithmetic instead of a search.
#include "cache_builder.h"

namespace norsvik {

void fillChoose(int n, int k, std::int64_t *choose) {
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= k; ++j)
      choose[i * (k + 1) + j] =
          j == 0 ? 1
          : i == 0 ? 0
                   : choose[(i - 1) * (k + 1) + j - 1] + choose[(i - 1) * (k + 1) + j];
}

std::int64_t subsetRank(const int *sorted, int size, const std::int64_t *choose,
                        int k) {
  std::int64_t rank = 0;
  for (int i = 0; i < size; ++i) rank += choose[sorted[i] * (k + 1) + i + 1];
  return rank;
}

void subsetUnrank(std::int64_t rank, int size, int n, const std::int64_t *choose,
                  int k, int *sorted) {
  int c = n - 1;
  for (int i = size - 1; i >= 0; --i) {
    while (choose[c * (k + 1) + i + 1] > rank) --c;
    sorted[i] = c;
    rank -= choose[c * (k + 1) + i + 1];
    --c;
  }
}

}  // namespace norsvik

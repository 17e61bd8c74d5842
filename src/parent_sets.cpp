// Each node's candidate parent sets, best first, and the query that order
// and exact searches ask millions of times: the best set within the nodes
// allowed as parents.
#include <R.h>

#include "learn_kernels.h"

namespace norsvik {

void initNodeSets(NodeSets *s, int n, int count, const Mask *masks,
                  const double *scores) {
  s->count = count;
  s->words = (count + 63) / 64;
  s->masks = masks;
  s->scores = scores;
  s->without = (Mask *)R_alloc((std::size_t)n * s->words, sizeof(Mask));
  for (int j = 0; j < n; ++j) {
    Mask *row = s->without + (std::size_t)j * s->words;
    for (int w = 0; w < s->words; ++w) row[w] = 0;
    for (int k = 0; k < count; ++k)
      if (!((masks[k] >> j) & 1u)) row[k / 64] |= (Mask)1 << (k % 64);
  }
}

int bestSetWithin(const Sets &sets, int i, Mask allowed) {
  const NodeSets &s = sets.node[i];
  Mask outside = ~allowed & ~((Mask)1 << i);
  if (sets.n < 64) outside &= ((Mask)1 << sets.n) - 1;
  for (int w = 0; w < s.words; ++w) {
    Mask acc = w + 1 < s.words || s.count % 64 == 0
                   ? ~(Mask)0
                   : ((Mask)1 << (s.count % 64)) - 1;
    for (Mask rest = outside; rest && acc; rest &= rest - 1)
      acc &= s.without[(std::size_t)__builtin_ctzll(rest) * s.words + w];
    if (acc) return w * 64 + __builtin_ctzll(acc);
  }
  return -1;
}

}  // namespace norsvik

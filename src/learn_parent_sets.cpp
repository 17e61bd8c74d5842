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
  s->nRelevant = 0;
  s->relevant = nullptr;
  s->held = 0;
  for (int k = 0; k < count; ++k) s->held |= masks[k];
  s->without = (Mask *)R_alloc((std::size_t)n * s->words, sizeof(Mask));
  for (int j = 0; j < n; ++j) {
    Mask *row = s->without + (std::size_t)j * s->words;
    for (int w = 0; w < s->words; ++w) row[w] = 0;
    for (int k = 0; k < count; ++k)
      if (!((masks[k] >> j) & 1u)) row[k / 64] |= (Mask)1 << (k % 64);
  }
}

int initWideNodeSets(NodeSets *s, int n, int count, const int *at,
                     const int *parents, const double *scores) {
  s->count = count;
  s->words = (count + 63) / 64;
  s->masks = nullptr;
  s->scores = scores;
  s->held = 0;
  // The relevant parents in node order, through a node-indexed map.
  int *rowOf = (int *)R_alloc(n, sizeof(int));
  for (int j = 0; j < n; ++j) rowOf[j] = -1;
  for (int q = at[0]; q < at[count]; ++q) rowOf[parents[q]] = 0;
  int nRelevant = 0;
  for (int j = 0; j < n; ++j)
    if (rowOf[j] == 0) rowOf[j] = nRelevant++;
  int *relevant = (int *)R_alloc(nRelevant ? nRelevant : 1, sizeof(int));
  for (int j = 0; j < n; ++j)
    if (rowOf[j] >= 0) relevant[rowOf[j]] = j;
  s->nRelevant = nRelevant;
  s->relevant = relevant;
  std::size_t cells = (std::size_t)nRelevant * s->words;
  s->without = (Mask *)R_alloc(cells ? cells : 1, sizeof(Mask));
  for (std::size_t c = 0; c < cells; ++c) s->without[c] = ~(Mask)0;
  for (int k = 0; k < count; ++k)
    for (int q = at[k]; q < at[k + 1]; ++q)
      s->without[(std::size_t)rowOf[parents[q]] * s->words + k / 64] &=
          ~((Mask)1 << (k % 64));
  return nRelevant;
}

Sets makeSets(int n, bool wide, int nSets, const int *node, const int *at,
              const int *parents, const double *scores) {
  Mask *masks = nullptr;
  if (!wide) {
    masks = (Mask *)R_alloc(nSets ? nSets : 1, sizeof(Mask));
    for (int k = 0; k < nSets; ++k) {
      Mask m = 0;
      for (int q = at[k]; q < at[k + 1]; ++q) m |= (Mask)1 << parents[q];
      masks[k] = m;
    }
  }
  Sets sets;
  sets.n = n;
  sets.wide = wide;
  sets.node = (NodeSets *)R_alloc(n, sizeof(NodeSets));
  sets.best = (double *)R_alloc(n, sizeof(double));
  int mostRelevant = 0, from = 0;
  for (int i = 0; i < n; ++i) {
    int to = from;
    while (to < nSets && node[to] == i) ++to;
    if (wide) {
      int r = initWideNodeSets(&sets.node[i], n, to - from, at + from, parents,
                               scores + from);
      if (r > mostRelevant) mostRelevant = r;
    } else {
      initNodeSets(&sets.node[i], n, to - from, masks + from, scores + from);
    }
    sets.best[i] = scores[from];
    from = to;
  }
  sets.scratch = (int *)R_alloc(wide && n > mostRelevant ? n : mostRelevant + 1,
                                sizeof(int));
  sets.childFirst = sets.child = nullptr;
  if (wide) initChildren(&sets);
  return sets;
}

void initChildren(Sets *sets) {
  int n = sets->n;
  int *first = (int *)R_alloc(n + 1, sizeof(int));
  for (int j = 0; j <= n; ++j) first[j] = 0;
  for (int i = 0; i < n; ++i)
    for (int r = 0; r < sets->node[i].nRelevant; ++r)
      ++first[sets->node[i].relevant[r] + 1];
  for (int j = 0; j < n; ++j) first[j + 1] += first[j];
  int *child = (int *)R_alloc(first[n] ? first[n] : 1, sizeof(int));
  int *at = sets->scratch;  // n ints, free until the search
  for (int j = 0; j < n; ++j) at[j] = first[j];
  for (int i = 0; i < n; ++i)
    for (int r = 0; r < sets->node[i].nRelevant; ++r)
      child[at[sets->node[i].relevant[r]]++] = i;
  sets->childFirst = first;
  sets->child = child;
}

int bestSetWithinPositions(const Sets &sets, int i, const int *pos, int q,
                           int plus, int minus) {
  const NodeSets &s = sets.node[i];
  // The rows of the relevant parents that are not allowed, listed once.
  int *out = sets.scratch, nOut = 0;
  for (int r = 0; r < s.nRelevant; ++r) {
    int j = s.relevant[r];
    if ((pos[j] >= q && j != plus) || j == minus) out[nOut++] = r;
  }
  for (int w = 0; w < s.words; ++w) {
    Mask acc = w + 1 < s.words || s.count % 64 == 0
                   ? ~(Mask)0
                   : ((Mask)1 << (s.count % 64)) - 1;
    for (int r = 0; r < nOut && acc; ++r)
      acc &= s.without[(std::size_t)out[r] * s.words + w];
    if (acc) return w * 64 + __builtin_ctzll(acc);
  }
  return -1;
}

int bestSetWithin(const Sets &sets, int i, Mask allowed) {
  const NodeSets &s = sets.node[i];
  // A node outside that no set holds rules nothing out: its row is all ones.
  Mask outside = ~allowed & s.held;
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

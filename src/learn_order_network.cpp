// Moves in the space of networks, which polish the network of a climb's
// order: each node takes its best set among its non-descendants, and the
// network gives back an order for the next climb.
#define R_NO_REMAP
#include <R.h>

#include "learn_order.h"

namespace norsvik {
namespace orders {
namespace {

// The parents of node v's set k, written to out; returns how many.
int setParents(const Sets &sets, int v, int k, int *out) {
  const NodeSets &s = sets.node[v];
  int m = 0;
  if (!sets.wide) {
    for (Mask rest = s.masks[k]; rest; rest &= rest - 1) out[m++] = __builtin_ctzll(rest);
    return m;
  }
  for (int r = 0; r < s.nRelevant; ++r)
    if (!((s.without[(std::size_t)r * s.words + k / 64] >> (k % 64)) & 1u))
      out[m++] = s.relevant[r];
  return m;
}

// The most parents the chosen sets can hold between them.
std::size_t arcRoom(const Sets &sets) {
  std::size_t room = 0;
  for (int v = 0; v < sets.n; ++v)
    room += sets.wide ? sets.node[v].nRelevant : __builtin_popcountll(sets.node[v].held);
  return room ? room : 1;
}

// The arcs of g.choice as parent and child lists.
void linkArcs(const Sets &sets, Network *g) {
  int n = sets.n;
  g->parentFirst[0] = 0;
  for (int v = 0; v < n; ++v)
    g->parentFirst[v + 1] =
        g->parentFirst[v] + setParents(sets, v, g->choice[v], g->parent + g->parentFirst[v]);
  for (int v = 0; v <= n; ++v) g->childFirst[v] = 0;
  for (int a = 0; a < g->parentFirst[n]; ++a) ++g->childFirst[g->parent[a] + 1];
  for (int v = 0; v < n; ++v) g->childFirst[v + 1] += g->childFirst[v];
  int *at = g->next;
  for (int v = 0; v < n; ++v) at[v] = g->childFirst[v];
  for (int v = 0; v < n; ++v)
    for (int a = g->parentFirst[v]; a < g->parentFirst[v + 1]; ++a)
      g->child[at[g->parent[a]]++] = v;
}

// Marks v and its descendants; returns how many, listed on g.stack.
int markBelow(Network *g, int v) {
  int top = 0, seen = 0;
  g->mark[v] = 1;
  g->stack[top++] = v;
  while (seen < top) {
    int u = g->stack[seen++];
    for (int c = g->childFirst[u]; c < g->childFirst[u + 1]; ++c) {
      int w = g->child[c];
      if (!g->mark[w]) {
        g->mark[w] = 1;
        g->stack[top++] = w;
      }
    }
  }
  return top;
}

// Node v's best set with no marked parent, -1 when none.
int bestSetUnmarked(const Sets &sets, int v, const unsigned char *mark) {
  const NodeSets &s = sets.node[v];
  if (!sets.wide) {
    Mask allowed = ~(Mask)0;
    for (Mask rest = s.held; rest; rest &= rest - 1) {
      int j = __builtin_ctzll(rest);
      if (mark[j]) allowed &= ~((Mask)1 << j);
    }
    return bestSetWithin(sets, v, allowed);
  }
  int *out = sets.scratch, nOut = 0;
  for (int r = 0; r < s.nRelevant; ++r)
    if (mark[s.relevant[r]]) out[nOut++] = r;
  for (int w = 0; w < s.words; ++w) {
    Mask acc = w + 1 < s.words || s.count % 64 == 0 ? ~(Mask)0
                                                    : ((Mask)1 << (s.count % 64)) - 1;
    for (int r = 0; r < nOut && acc; ++r) acc &= s.without[(std::size_t)out[r] * s.words + w];
    if (acc) return w * 64 + __builtin_ctzll(acc);
  }
  return -1;
}

}  // namespace

Network networkFor(const Sets &sets) {
  int n = sets.n;
  std::size_t room = arcRoom(sets);
  Network g;
  g.choice = (int *)R_alloc(n, sizeof(int));
  g.parentFirst = (int *)R_alloc(n + 1, sizeof(int));
  g.parent = (int *)R_alloc(room, sizeof(int));
  g.childFirst = (int *)R_alloc(n + 1, sizeof(int));
  g.child = (int *)R_alloc(room, sizeof(int));
  g.stack = (int *)R_alloc(n, sizeof(int));
  g.mark = (unsigned char *)R_alloc(n, 1);
  g.next = (int *)R_alloc(n, sizeof(int));
  for (int v = 0; v < n; ++v) g.mark[v] = 0;
  return g;
}

// Each node in turn takes its best set among its non-descendants while
// one gains; returns the network's new total.
double polishNetwork(const Sets &sets, Network *g, double total) {
  int n = sets.n;
  linkArcs(sets, g);
  bool improved = true;
  while (improved) {
    improved = false;
    for (int v = 0; v < n; ++v) {
      int now = g->choice[v];
      if (now == 0) continue;  // its best set already
      int below = markBelow(g, v);
      int k = bestSetUnmarked(sets, v, g->mark);
      for (int q = 0; q < below; ++q) g->mark[g->stack[q]] = 0;
      const double *score = sets.node[v].scores;
      if (k >= 0 && score[k] > tieAbove(score[now])) {
        total += score[k] - score[now];
        g->choice[v] = k;
        linkArcs(sets, g);
        improved = true;
      }
    }
  }
  return total;
}

// An order in which every node follows its parents in g, each node as
// early as `order` puts it unless an ancestor must come first: a walk
// that places a node's unplaced parents, depth first, before it.
void orderOfNetwork(const Sets &sets, Network *g, int *order, int *placed) {
  int n = sets.n, count = 0;
  for (int p = 0; p < n; ++p) {
    int root = order[p];
    if (g->mark[root]) continue;
    int top = 0;
    g->stack[top++] = root;
    g->next[root] = g->parentFirst[root];
    g->mark[root] = 1;
    while (top > 0) {
      int u = g->stack[top - 1];
      if (g->next[u] < g->parentFirst[u + 1]) {
        int w = g->parent[g->next[u]++];
        if (!g->mark[w]) {
          g->mark[w] = 1;
          g->next[w] = g->parentFirst[w];
          g->stack[top++] = w;
        }
      } else {
        placed[count++] = u;
        --top;
      }
    }
  }
  for (int p = 0; p < n; ++p) {
    order[p] = placed[p];
    g->mark[p] = 0;
  }
}

}  // namespace orders
}  // namespace norsvik

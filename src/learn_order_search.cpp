// Search over orders of the nodes: an order fixes the best network at once
// (each node takes its best set among the nodes before it), so a network
// search becomes a search over permutations, moved by insertions.
#include <algorithm>
#include <cmath>

#include <R.h>

#include "learn_kernels.h"

namespace norsvik {
namespace {

// What the search asks of the nodes before each position of an order:
// node u's best set among the nodes at positions below q, with `plus` and
// without `minus` (-1: none). Nodes are placed one position at a time from
// the first (place), and clear forgets them all.
//
// Up to 64 nodes, the nodes before each position as a mask.
struct MaskFrontier {
  Mask *before;  // n + 1
  void clear() { before[0] = 0; }
  void place(int v, int p) { before[p + 1] = before[p] | (Mask)1 << v; }
  int best(const Sets &sets, int u, int q, int plus, int minus) const {
    Mask allowed = before[q];
    if (plus >= 0) allowed |= (Mask)1 << plus;
    if (minus >= 0) allowed &= ~((Mask)1 << minus);
    return bestSetWithin(sets, u, allowed);
  }
};

// Any number of nodes: each node's position, past the end until placed.
struct PositionFrontier {
  int *pos;
  int n;
  int *events;  // room for the search's 2 n positions
  void clear() {
    for (int v = 0; v < n; ++v) pos[v] = n;
  }
  void place(int v, int p) { pos[v] = p; }
  int best(const Sets &sets, int u, int q, int plus, int minus) const {
    return bestSetWithinPositions(sets, u, pos, q, plus, minus);
  }
};

template <class F>
inline double setScore(const Sets &sets, const F &f, int u, int q, int plus,
                       int minus) {
  int k = f.best(sets, u, q, plus, minus);
  return k < 0 ? -INFINITY : sets.node[u].scores[k];
}

struct Rng {
  std::uint64_t state;
};
std::uint64_t next(Rng *r) {
  std::uint64_t x = r->state;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return r->state = x;
}

// Each node's score in the order, with the frontier placed along it.
template <class F>
double evaluate(const Sets &sets, const int *order, double *score, F &f) {
  f.clear();
  double total = 0;
  for (int p = 0; p < sets.n; ++p) {
    score[p] = setScore(sets, f, order[p], p, -1, -1);
    total += score[p];
    f.place(order[p], p);
  }
  return total;
}

// Moves order[from] to position to, shifting the nodes between.
void move(int *order, int from, int to) {
  int v = order[from];
  if (to < from)
    for (int p = from; p > to; --p) order[p] = order[p - 1];
  else
    for (int p = from; p < to; ++p) order[p] = order[p + 1];
  order[to] = v;
}

// One position q of the scan for node v at p: earlier, v would give up
// the node at q, which gains v; later, the node at q would lose v and v
// gain it. shift sums the other nodes' changes so far; the best gain and
// its position are kept.
struct Scan {
  double shift, bestGain;
  int bestTo;
};

template <class F>
inline void scanEarlier(const Sets &sets, const F &f, const int *order,
                        const double *score, int v, int p, int q, Scan *s) {
  s->shift += setScore(sets, f, order[q], q, v, -1) - score[q];
  double gain = s->shift + setScore(sets, f, v, q, -1, -1) - score[p];
  if (gain > s->bestGain) {
    s->bestGain = gain;
    s->bestTo = q;
  }
}

template <class F>
inline void scanLater(const Sets &sets, const F &f, const int *order,
                      const double *score, int v, int p, int q, Scan *s) {
  int u = order[q];
  s->shift += setScore(sets, f, u, q, -1, v) - score[q];
  double gain = s->shift + setScore(sets, f, v, q, u, v) - score[p];
  if (gain > s->bestGain) {
    s->bestGain = gain;
    s->bestTo = q;
  }
}

// Scans the moves of node v from position p: every position for masks.
template <class F>
void scanMoves(const Sets &sets, F &f, const int *order, const double *score,
               int v, int p, Scan *scan) {
  int n = sets.n;
  // Earlier: v gives up the nodes from q on; they gain v.
  for (int q = p - 1; q >= 0; --q) scanEarlier(sets, f, order, score, v, p, q, scan);
  // Later: the nodes up to q lose v; v gains them.
  scan->shift = 0;
  for (int q = p + 1; q < n; ++q) scanLater(sets, f, order, score, v, p, q, scan);
}

// Moves the node at p to `to` and returns the order's new total.
template <class F>
double applyMove(const Sets &sets, F &f, int *order, double *score, int p,
                 int to) {
  move(order, p, to);
  return evaluate(sets, order, score, f);
}

// The same for wide sets, at the cost of the nodes that share a set with
// the node moved. Moving v past u changes u's score only when u is a
// relevant child of v, and v's only when u is a relevant parent: elsewhere
// the gain adds exact zeros and stays as it was, so scanning those
// positions alone picks the same move, and the same doubles, as scanning
// every position. After a move only v and its children are scored again.
void scanMoves(const Sets &sets, PositionFrontier &f, const int *order,
               const double *score, int v, int p, Scan *scan) {
  int *pos = f.pos;
  int *events = f.events;
  // The positions of v's relevant parents and children, in order.
  const NodeSets &s = sets.node[v];
  int nEvents = 0;
  for (int r = 0; r < s.nRelevant; ++r) events[nEvents++] = pos[s.relevant[r]];
  for (int c = sets.childFirst[v]; c < sets.childFirst[v + 1]; ++c)
    events[nEvents++] = pos[sets.child[c]];
  std::sort(events, events + nEvents);
  int below = 0;
  while (below < nEvents && events[below] < p) ++below;
  for (int e = below - 1; e >= 0; --e)
    if (e + 1 == below || events[e + 1] != events[e])
      scanEarlier(sets, f, order, score, v, p, events[e], scan);
  scan->shift = 0;
  for (int e = below; e < nEvents; ++e)
    if (e == below || events[e - 1] != events[e])
      scanLater(sets, f, order, score, v, p, events[e], scan);
}

double applyMove(const Sets &sets, PositionFrontier &f, int *order,
                 double *score, int p, int to) {
  int n = sets.n;
  int *pos = f.pos;
  int v = order[p];
  int lo = p < to ? p : to, hi = p < to ? to : p;
  move(order, p, to);
  if (to < p)
    for (int q = p; q > to; --q) score[q] = score[q - 1];
  else
    for (int q = p; q < to; ++q) score[q] = score[q + 1];
  for (int q = lo; q <= hi; ++q) pos[order[q]] = q;
  score[to] = setScore(sets, f, v, to, -1, -1);
  for (int c = sets.childFirst[v]; c < sets.childFirst[v + 1]; ++c) {
    int u = sets.child[c];
    score[pos[u]] = setScore(sets, f, u, pos[u], -1, -1);
  }
  double total = 0;
  for (int q = 0; q < n; ++q) total += score[q];
  return total;
}

// Insertion moves, the best for each node in turn, while one improves.
template <class F>
double climb(const Sets &sets, int *order, double *score, F &f,
             const Control &control, bool *stopped) {
  int n = sets.n;
  double total = evaluate(sets, order, score, f);
  bool improved = true;
  while (improved && !*stopped) {
    improved = false;
    for (int p = 0; p < n; ++p) {
      Scan scan{0, kTie * (1 + std::fabs(total)), -1};
      scanMoves(sets, f, order, score, order[p], p, &scan);
      if (scan.bestTo >= 0) {
        total = applyMove(sets, f, order, score, p, scan.bestTo);
        improved = true;
      }
    }
    if (!control.keepGoing(control.context, total, NAN)) *stopped = true;
  }
  return total;
}

// Makes `order` one in which every node has a set among the nodes before
// it, keeping the rest of the order: each place takes the first node, in
// the order given, that has such a set. An order that is one already stays
// as it is. False (the order left as it was) when no such order exists.
template <class F>
bool repairOrder(const Sets &sets, int *order, int *placed, F &f,
                 unsigned char *done) {
  int n = sets.n;
  f.clear();
  for (int v = 0; v < n; ++v) done[v] = 0;
  for (int p = 0; p < n; ++p) {
    int pick = -1;
    for (int q = 0; q < n && pick < 0; ++q) {
      int v = order[q];
      if (!done[v] && f.best(sets, v, p, -1, -1) >= 0) pick = v;
    }
    if (pick < 0) return false;
    placed[p] = pick;
    done[pick] = 1;
    f.place(pick, p);
  }
  for (int p = 0; p < n; ++p) order[p] = placed[p];
  return true;
}

// Moves in the space of networks: the order search's network polished by
// giving one node at a time its best set whose parents are none of its
// descendants, which keeps the network acyclic and reaches sets that no
// single insertion reaches (a parent later in the order but not below the
// node). The network's arcs are kept as parent and child lists.
struct Network {
  int *choice;                // each node's set
  int *parentFirst, *parent;  // the chosen sets' parents, by node
  int *childFirst, *child;    // and the same arcs by parent
  int *stack;                 // n
  unsigned char *mark;        // n, zero between uses
  int *next;                  // n, the depth-first walk's next parent
};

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

// A climb over orders, then network moves on its network and a climb from
// that network's order, while they gain. The result is the order's score.
template <class F>
double climbAndPolish(const Sets &sets, int *order, double *score, F &f,
                      const Control &control, bool *stopped, Network *g,
                      int *placed);

template <class F>
double orderScoreWith(const Sets &sets, const int *order, int *choice, F &f) {
  f.clear();
  double total = 0;
  for (int p = 0; p < sets.n; ++p) {
    int v = order[p];
    int k = f.best(sets, v, p, -1, -1);
    if (choice) choice[v] = k;
    total += k < 0 ? -INFINITY : sets.node[v].scores[k];
    f.place(v, p);
  }
  return total;
}

template <class F>
double searchOrdersWith(const Sets &sets, int *order, std::uint64_t seed,
                        int patience, const Control &control, F &f) {
  int n = sets.n;
  double *score = (double *)R_alloc(n, sizeof(double));
  int *trial = (int *)R_alloc(n, sizeof(int));
  Rng rng{seed | 1};
  int *placed = (int *)R_alloc(n, sizeof(int));
  unsigned char *done = (unsigned char *)R_alloc(n, 1);
  bool stopped = false;
  // Under required arcs some orders leave a node no set: the search starts
  // from, and perturbs into, orders that give every node one, whose moves
  // that would leave a node none never gain.
  Network g = networkFor(sets);
  int *walked = (int *)R_alloc(n, sizeof(int));
  repairOrder(sets, order, placed, f, done);
  double best = climbAndPolish(sets, order, score, f, control, &stopped, &g, walked);
  int swaps = 2 + n / 10;
  for (int failed = 0; failed < patience && !stopped && n > 1; ++failed) {
    for (int p = 0; p < n; ++p) trial[p] = order[p];
    for (int s = 0; s < swaps; ++s) {
      int a = (int)(next(&rng) % (std::uint64_t)n);
      int b = (int)(next(&rng) % (std::uint64_t)n);
      int t = trial[a];
      trial[a] = trial[b];
      trial[b] = t;
    }
    repairOrder(sets, trial, placed, f, done);
    double got = climbAndPolish(sets, trial, score, f, control, &stopped, &g, walked);
    if (got > tieAbove(best)) {
      best = got;
      for (int p = 0; p < n; ++p) order[p] = trial[p];
      failed = -1;
    }
  }
  return best;
}

template <class F>
double climbAndPolish(const Sets &sets, int *order, double *score, F &f,
                      const Control &control, bool *stopped, Network *g,
                      int *placed) {
  double total = climb(sets, order, score, f, control, stopped);
  while (!*stopped && total > -INFINITY) {
    orderScoreWith(sets, order, g->choice, f);
    double polished = polishNetwork(sets, g, total);
    if (polished <= tieAbove(total)) break;
    orderOfNetwork(sets, g, order, placed);
    double got = climb(sets, order, score, f, control, stopped);
    if (got <= tieAbove(total)) break;
    total = got;
  }
  return total;
}

MaskFrontier maskFrontier(const Sets &sets) {
  return MaskFrontier{(Mask *)R_alloc(sets.n + 1, sizeof(Mask))};
}

PositionFrontier positionFrontier(const Sets &sets) {
  return PositionFrontier{(int *)R_alloc(sets.n, sizeof(int)), sets.n,
                          (int *)R_alloc(2 * (std::size_t)sets.n, sizeof(int))};
}

}  // namespace

double orderScore(const Sets &sets, const int *order, int *choice) {
  if (sets.wide) {
    PositionFrontier f = positionFrontier(sets);
    return orderScoreWith(sets, order, choice, f);
  }
  MaskFrontier f = maskFrontier(sets);
  return orderScoreWith(sets, order, choice, f);
}

double searchOrders(const Sets &sets, int *order, std::uint64_t seed,
                    int patience, const Control &control) {
  if (sets.wide) {
    PositionFrontier f = positionFrontier(sets);
    return searchOrdersWith(sets, order, seed, patience, control, f);
  }
  MaskFrontier f = maskFrontier(sets);
  return searchOrdersWith(sets, order, seed, patience, control, f);
}

}  // namespace norsvik

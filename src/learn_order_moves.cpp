// The search over orders' climb: insertion moves scanned for each node in
// turn, the best applied, until none gains; and the repair that makes an
// order one in which every node has a set.
#include <algorithm>
#include <cmath>

#include "learn_order.h"

namespace norsvik {
namespace orders {
namespace {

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

}  // namespace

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

template double climb<MaskFrontier>(const Sets &, int *, double *, MaskFrontier &,
                                    const Control &, bool *);
template double climb<PositionFrontier>(const Sets &, int *, double *, PositionFrontier &,
                                        const Control &, bool *);
template bool repairOrder<MaskFrontier>(const Sets &, int *, int *, MaskFrontier &,
                                        unsigned char *);
template bool repairOrder<PositionFrontier>(const Sets &, int *, int *, PositionFrontier &,
                                            unsigned char *);

}  // namespace orders
}  // namespace norsvik

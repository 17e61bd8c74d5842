// Search over orders of the nodes: an order fixes the best network at once
// (each node takes its best set among the nodes before it), so a network
// search becomes a search over permutations, moved by insertions. Its
// steps are learn_order.h's; here are the restarts that perturb the best
// order and the entries that choose the frontier.
#define R_NO_REMAP
#include <R.h>

#include "learn_order.h"

namespace norsvik {
namespace orders {
namespace {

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
}  // namespace orders

double orderScore(const Sets &sets, const int *order, int *choice) {
  if (sets.wide) {
    orders::PositionFrontier f = orders::positionFrontier(sets);
    return orders::orderScoreWith(sets, order, choice, f);
  }
  orders::MaskFrontier f = orders::maskFrontier(sets);
  return orders::orderScoreWith(sets, order, choice, f);
}

double searchOrders(const Sets &sets, int *order, std::uint64_t seed,
                    int patience, const Control &control) {
  if (sets.wide) {
    orders::PositionFrontier f = orders::positionFrontier(sets);
    return orders::searchOrdersWith(sets, order, seed, patience, control, f);
  }
  orders::MaskFrontier f = orders::maskFrontier(sets);
  return orders::searchOrdersWith(sets, order, seed, patience, control, f);
}

}  // namespace norsvik

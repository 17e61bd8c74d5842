// Search over orders of the nodes: an order fixes the best network at once
// (each node takes its best set among the nodes before it), so a network
// search becomes a search over permutations, moved by insertions.
#include <cmath>

#include <R.h>

#include "learn_kernels.h"

namespace norsvik {
namespace {

inline double setScore(const Sets &sets, int v, Mask allowed) {
  int k = bestSetWithin(sets, v, allowed);
  return k < 0 ? -INFINITY : sets.node[v].scores[k];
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

// Each node's score in the order, and the masks of the nodes before each
// position.
double evaluate(const Sets &sets, const int *order, double *score,
                Mask *before) {
  Mask seen = 0;
  double total = 0;
  for (int p = 0; p < sets.n; ++p) {
    before[p] = seen;
    score[p] = setScore(sets, order[p], seen);
    total += score[p];
    seen |= (Mask)1 << order[p];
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

// Insertion moves, the best for each node in turn, while one improves.
double climb(const Sets &sets, int *order, double *score, Mask *before,
             const Control &control, bool *stopped) {
  int n = sets.n;
  double total = evaluate(sets, order, score, before);
  bool improved = true;
  while (improved && !*stopped) {
    improved = false;
    for (int p = 0; p < n; ++p) {
      int v = order[p];
      Mask bit = (Mask)1 << v;
      double bestGain = kTie * (1 + std::fabs(total));
      int bestTo = -1;
      // Earlier: v gives up the nodes from q on; they gain v.
      double shift = 0;
      for (int q = p - 1; q >= 0; --q) {
        int u = order[q];
        shift += setScore(sets, u, before[q] | bit) - score[q];
        double gain = shift + setScore(sets, v, before[q]) - score[p];
        if (gain > bestGain) {
          bestGain = gain;
          bestTo = q;
        }
      }
      // Later: the nodes up to q lose v; v gains them.
      shift = 0;
      for (int q = p + 1; q < n; ++q) {
        int u = order[q];
        Mask uBefore = before[q] & ~bit;
        shift += setScore(sets, u, uBefore) - score[q];
        double gain = shift + setScore(sets, v, uBefore | ((Mask)1 << u)) -
                      score[p];
        if (gain > bestGain) {
          bestGain = gain;
          bestTo = q;
        }
      }
      if (bestTo >= 0) {
        move(order, p, bestTo);
        total = evaluate(sets, order, score, before);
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
bool repairOrder(const Sets &sets, int *order, int *placed) {
  int n = sets.n;
  Mask seen = 0;
  for (int p = 0; p < n; ++p) {
    int pick = -1;
    for (int q = 0; q < n && pick < 0; ++q) {
      int v = order[q];
      if (!((seen >> v) & 1) && bestSetWithin(sets, v, seen) >= 0) pick = v;
    }
    if (pick < 0) return false;
    placed[p] = pick;
    seen |= (Mask)1 << pick;
  }
  for (int p = 0; p < n; ++p) order[p] = placed[p];
  return true;
}

}  // namespace

double orderScore(const Sets &sets, const int *order, int *choice) {
  Mask seen = 0;
  double total = 0;
  for (int p = 0; p < sets.n; ++p) {
    int v = order[p];
    int k = bestSetWithin(sets, v, seen);
    if (choice) choice[v] = k;
    total += k < 0 ? -INFINITY : sets.node[v].scores[k];
    seen |= (Mask)1 << v;
  }
  return total;
}

double searchOrders(const Sets &sets, int *order, std::uint64_t seed,
                    int patience, const Control &control) {
  int n = sets.n;
  double *score = (double *)R_alloc(n, sizeof(double));
  Mask *before = (Mask *)R_alloc(n, sizeof(Mask));
  int *trial = (int *)R_alloc(n, sizeof(int));
  Rng rng{seed | 1};
  int *placed = (int *)R_alloc(n, sizeof(int));
  bool stopped = false;
  // Under required arcs some orders leave a node no set: the search starts
  // from, and perturbs into, orders that give every node one, whose moves
  // that would leave a node none never gain.
  repairOrder(sets, order, placed);
  double best = climb(sets, order, score, before, control, &stopped);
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
    repairOrder(sets, trial, placed);
    double got = climb(sets, trial, score, before, control, &stopped);
    if (got > tieAbove(best)) {
      best = got;
      for (int p = 0; p < n; ++p) order[p] = trial[p];
      failed = -1;
    }
  }
  return best;
}

}  // namespace norsvik

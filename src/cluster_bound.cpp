// An upper bound on the best network's score from cluster constraints: in
// an acyclic network every set C of nodes holds a node whose parents all
// lie outside C (Jaakkola et al. 2010). The bound is the dual of the linear
// relaxation over these constraints, raised greedily (dual ascent, as
// CPBayes bounds it): each set carries a reduced cost, its node's best
// score less its own, lowered by the cuts that it leaves. A cluster all of
// whose nodes' zero-cost sets hold a parent inside it is a violated cut:
// the cheapest set that leaves it, delta, is taken off every set that
// leaves it and off the bound. When the zero-cost sets admit an acyclic
// network no cut is violated and the ascent stops.
#include <cmath>

#include <R.h>

#include "learn_kernels.h"

namespace norsvik {
namespace {

const int kCutsPerPoll = 64;

struct Ascent {
  const Sets *sets;
  const int *first;  // first[i]: node i's first set in the flat arrays
  double *cost;      // reduced cost of every set
  int *zero;         // per node, its zero-cost sets (flat indices)
  int *nZero;
  int *zeroAt;       // where node i's zero-cost sets start in `zero`
};

Mask maskOf(const Ascent &a, int k, int i) {
  return a.sets->node[i].masks[k - a.first[i]];
}

// The first zero-cost set of node i with no parent in c, or -1.
int escape(const Ascent &a, int i, Mask c) {
  const int *z = a.zero + a.zeroAt[i];
  for (int q = 0; q < a.nZero[i]; ++q)
    if (!(maskOf(a, z[q], i) & c)) return z[q];
  return -1;
}

// The largest violated cluster within `within`: nodes leave it while one
// of their zero-cost sets has no parent in what is left.
Mask violatedWithin(const Ascent &a, Mask within) {
  Mask c = within;
  bool changed = true;
  while (changed) {
    changed = false;
    for (Mask rest = c; rest; rest &= rest - 1) {
      int i = __builtin_ctzll(rest);
      if (escape(a, i, c) >= 0) {
        c &= ~((Mask)1 << i);
        changed = true;
      }
    }
  }
  return c;
}

// A smaller violated cluster inside c: each node is dropped in turn when
// what is left still holds a violated cluster.
Mask shrink(const Ascent &a, Mask c) {
  for (Mask rest = c; rest; rest &= rest - 1) {
    int v = __builtin_ctzll(rest);
    if (!((c >> v) & 1)) continue;
    Mask smaller = violatedWithin(a, c & ~((Mask)1 << v));
    if (smaller) c = smaller;
  }
  return c;
}

// A violated cluster grown from node v: while a node of it has a zero-cost
// set with no parent in it, that set's first parent joins. Empty when the
// growth reaches a node whose zero-cost sets include the empty set.
Mask grow(const Ascent &a, int v) {
  Mask c = (Mask)1 << v;
  bool changed = true;
  while (changed) {
    changed = false;
    for (Mask rest = c; rest; rest &= rest - 1) {
      int i = __builtin_ctzll(rest);
      int k = escape(a, i, c);
      if (k < 0) continue;
      Mask m = maskOf(a, k, i);
      if (!m) return 0;
      c |= m & -m;
      changed = true;
    }
  }
  return c;
}

// The cheapest cost of a set that leaves the cluster.
double leaving(const Ascent &a, Mask c) {
  double delta = INFINITY;
  for (Mask rest = c; rest; rest &= rest - 1) {
    int i = __builtin_ctzll(rest);
    for (int k = a.first[i]; k < a.first[i + 1]; ++k)
      if (!(maskOf(a, k, i) & c) && a.cost[k] < delta) delta = a.cost[k];
  }
  return delta;
}

// Cut sets and their multipliers.
struct Cuts {
  int n, capacity;
  Mask *mask;
  double *lambda;
};

const int kMaxCuts = 4096;

// L(lambda) = sum over nodes of the best of score + the multipliers of the
// cuts that hold the node and that the set leaves, less all multipliers:
// an upper bound on every acyclic network's score for any lambda >= 0,
// since such a network leaves every cut at least once. Writes each node's
// best set (its index among the node's sets) and the largest magnitude
// summed, for the rounding margin.
double lagrangian(const Sets &sets, const Cuts &cuts, const int *cutsOf,
                  const int *nCutsOf, int *choice, double *magnitude) {
  int n = sets.n;
  double total = 0, size = 0;
  for (int i = 0; i < n; ++i) {
    const NodeSets &s = sets.node[i];
    const int *mine = cutsOf + (std::size_t)i * cuts.capacity;
    double best = -INFINITY;
    int arg = 0;
    for (int k = 0; k < s.count; ++k) {
      double v = s.scores[k];
      for (int q = 0; q < nCutsOf[i]; ++q)
        if (!(s.masks[k] & cuts.mask[mine[q]])) v += cuts.lambda[mine[q]];
      if (v > best) {
        best = v;
        arg = k;
      }
    }
    choice[i] = arg;
    total += best;
    size += std::fabs(best);
  }
  for (int j = 0; j < cuts.n; ++j) {
    total -= cuts.lambda[j];
    size += cuts.lambda[j];
  }
  *magnitude = size;
  return total;
}

// A cycle of the network that each node's chosen set makes, as a mask, or
// 0 when that network is acyclic.
Mask cycleOf(const Sets &sets, const int *choice) {
  int n = sets.n;
  Mask c = n == 64 ? ~(Mask)0 : (((Mask)1 << n) - 1);
  bool changed = true;
  while (changed) {
    changed = false;
    for (Mask rest = c; rest; rest &= rest - 1) {
      int i = __builtin_ctzll(rest);
      if (!(sets.node[i].masks[choice[i]] & c)) {
        c &= ~((Mask)1 << i);
        changed = true;
      }
    }
  }
  if (!c) return 0;
  // Every node left has a chosen parent left: walk them until one repeats.
  Mask seen = 0;
  int v = __builtin_ctzll(c);
  while (!((seen >> v) & 1)) {
    seen |= (Mask)1 << v;
    v = __builtin_ctzll(sets.node[v].masks[choice[v]] & c);
  }
  Mask cycle = 0;
  for (int u = v; !((cycle >> u) & 1);
       u = __builtin_ctzll(sets.node[u].masks[choice[u]] & c))
    cycle |= (Mask)1 << u;
  return cycle;
}

// The ascent's cuts and deltas give a Lagrangian equal to its bound; a
// subgradient method (Polyak's steps towards the incumbent) lowers it,
// cutting the cycles of the best choice as it goes. Returns the lowest
// Lagrangian found, raised by its rounding.
double lowerByLagrange(const Sets &sets, Cuts *cuts, double incumbent,
                       int rounds, const Control &control) {
  int n = sets.n;
  int *cutsOf = (int *)R_alloc((std::size_t)n * cuts->capacity, sizeof(int));
  int *nCutsOf = (int *)R_alloc(n, sizeof(int));
  for (int i = 0; i < n; ++i) nCutsOf[i] = 0;
  auto enter = [&](int j) {
    for (Mask rest = cuts->mask[j]; rest; rest &= rest - 1) {
      int i = __builtin_ctzll(rest);
      cutsOf[(std::size_t)i * cuts->capacity + nCutsOf[i]++] = j;
    }
  };
  for (int j = 0; j < cuts->n; ++j) enter(j);
  int *choice = (int *)R_alloc(n, sizeof(int));
  double *step = (double *)R_alloc(cuts->capacity, sizeof(double));
  double magnitude;
  double best = lagrangian(sets, *cuts, cutsOf, nCutsOf, choice, &magnitude);
  double bestMagnitude = magnitude;
  double value = best, theta = 1;
  int stale = 0;
  for (int round = 0; round < rounds; ++round) {
    if (round % 16 == 15 && !control.keepGoing(control.context, incumbent, best))
      break;
    if (incumbent > -INFINITY && best <= tieAbove(incumbent)) break;
    Mask cycle = cycleOf(sets, choice);
    if (cycle && cuts->n < cuts->capacity) {
      bool known = false;
      for (int j = 0; j < cuts->n && !known; ++j) known = cuts->mask[j] == cycle;
      if (!known) {
        cuts->mask[cuts->n] = cycle;
        cuts->lambda[cuts->n] = 0;
        enter(cuts->n++);
      }
    }
    // The subgradient: how often each cut is left, less one.
    double norm = 0;
    for (int j = 0; j < cuts->n; ++j) {
      int left = -1;
      for (Mask rest = cuts->mask[j]; rest; rest &= rest - 1) {
        int i = __builtin_ctzll(rest);
        if (!(sets.node[i].masks[choice[i]] & cuts->mask[j])) ++left;
      }
      step[j] = left;
      norm += step[j] * step[j];
    }
    if (norm == 0) break;  // every cut left once: nothing to move
    double target = incumbent > -INFINITY ? incumbent : value - 1e-3 * std::fabs(value);
    double alpha = theta * (value - target) / norm;
    if (!(alpha > 0)) break;
    for (int j = 0; j < cuts->n; ++j) {
      double l = cuts->lambda[j] - alpha * step[j];
      cuts->lambda[j] = l > 0 ? l : 0;
    }
    value = lagrangian(sets, *cuts, cutsOf, nCutsOf, choice, &magnitude);
    if (value < best) {
      best = value;
      bestMagnitude = magnitude;
      stale = 0;
    } else if (++stale >= 20) {
      theta /= 2;
      stale = 0;
      if (theta < 1e-4) break;
    }
  }
  return best + 4.0 * (cuts->capacity + n + 2) * bestMagnitude * 1.2e-16;
}

}  // namespace

double clusterBound(const Sets &sets, double incumbent, int rounds, int *cuts,
                    const Control &control) {
  int n = sets.n;
  Ascent a;
  a.sets = &sets;
  int *first = (int *)R_alloc(n + 1, sizeof(int));
  first[0] = 0;
  for (int i = 0; i < n; ++i) first[i + 1] = first[i] + sets.node[i].count;
  a.first = first;
  int total = first[n];
  a.cost = (double *)R_alloc(total > 0 ? total : 1, sizeof(double));
  a.zero = (int *)R_alloc(total > 0 ? total : 1, sizeof(int));
  a.nZero = (int *)R_alloc(n, sizeof(int));
  a.zeroAt = (int *)R_alloc(n, sizeof(int));
  double sumBest = 0;
  for (int i = 0; i < n; ++i) {
    const NodeSets &s = sets.node[i];
    if (s.count == 0) return INFINITY;  // a node without sets: no network
    a.zeroAt[i] = first[i];
    a.nZero[i] = 0;
    double best = s.scores[0];
    sumBest += best;
    for (int k = 0; k < s.count; ++k) {
      double c = best - s.scores[k];
      a.cost[first[i] + k] = c;
      if (c == 0) a.zero[a.zeroAt[i] + a.nZero[i]++] = first[i] + k;
    }
  }
  Mask all = n == 64 ? ~(Mask)0 : (((Mask)1 << n) - 1);
  // The cuts taken, for the Lagrangian step after the ascent.
  Cuts kept;
  kept.capacity = kMaxCuts;
  kept.n = 0;
  kept.mask = (Mask *)R_alloc(kMaxCuts, sizeof(Mask));
  kept.lambda = (double *)R_alloc(kMaxCuts, sizeof(double));
  double lowered = 0;
  double largest = std::fabs(sumBest);
  bool stopped = false;
  int done = 0;
  for (;;) {
    if (done % kCutsPerPoll == 0 &&
        !control.keepGoing(control.context, NAN, sumBest - lowered)) {
      stopped = true;
      break;
    }
    Mask c = violatedWithin(a, all);
    if (!c) break;
    // Of the clusters grown from each of its nodes (and the shrunk whole),
    // the one whose cheapest way out costs most.
    Mask pick = shrink(a, c);
    double delta = leaving(a, pick);
    for (Mask rest = c; rest; rest &= rest - 1) {
      Mask g = grow(a, __builtin_ctzll(rest));
      if (!g) continue;
      g = shrink(a, g);
      int size = __builtin_popcountll(g), best = __builtin_popcountll(pick);
      if (size > best) continue;
      double d = leaving(a, g);
      if (size < best || d > delta) {
        delta = d;
        pick = g;
      }
    }
    c = pick;
    if (delta == INFINITY) return -INFINITY;  // the cluster cannot be left
    for (Mask rest = c; rest; rest &= rest - 1) {
      int i = __builtin_ctzll(rest);
      for (int k = first[i]; k < first[i + 1]; ++k) {
        if ((maskOf(a, k, i) & c) || a.cost[k] == 0) continue;
        // The cheapest become exactly zero; the others stay above it.
        a.cost[k] = a.cost[k] == delta ? 0 : a.cost[k] - delta;
        if (a.cost[k] <= 0) {
          a.cost[k] = 0;
          a.zero[a.zeroAt[i] + a.nZero[i]++] = k;
        }
      }
    }
    lowered += delta;
    if (lowered > largest) largest = lowered;
    ++done;
    if (kept.n < kept.capacity) {
      kept.mask[kept.n] = c;
      kept.lambda[kept.n++] = delta;
    }
  }
  *cuts = done;
  // Each cut's rounding is at most an ulp of the sums involved; the bound
  // is raised by more than all of them, so that it stays proved.
  double ascent = sumBest - lowered + 4.0 * (done + n + 1) * largest * 1.2e-16;
  // Stopped, or cuts past the cap were lost: the ascent's bound stands.
  if (stopped || kept.n < done || rounds <= 0) return ascent;
  double lagrange = lowerByLagrange(sets, &kept, incumbent, rounds, control);
  return lagrange < ascent ? lagrange : ascent;
}

}  // namespace norsvik

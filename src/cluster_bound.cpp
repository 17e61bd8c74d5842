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
  int n;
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

}  // namespace

double clusterBound(const Sets &sets, int *cuts, const Control &control) {
  int n = sets.n;
  Ascent a;
  a.sets = &sets;
  a.n = n;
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
  double lowered = 0;
  double largest = std::fabs(sumBest);
  int done = 0;
  for (;;) {
    if (done % kCutsPerPoll == 0 &&
        !control.keepGoing(control.context, NAN, sumBest - lowered))
      break;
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
  }
  *cuts = done;
  // Each cut's rounding is at most an ulp of the sums involved; the bound
  // is raised by more than all of them, so that it stays proved.
  return sumBest - lowered + 4.0 * (done + n + 1) * largest * 1.2e-16;
}

}  // namespace norsvik

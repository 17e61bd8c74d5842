// The dual ascent of the cluster bound (as CPBayes bounds it): each set
// carries a reduced cost, its node's best score less its own, lowered by
// the cuts that it leaves. A cluster all of whose nodes' zero-cost sets
// hold a parent inside it is a violated cut: the cheapest set that leaves
// it, delta, is taken off every set that leaves it and off the bound. When
// the zero-cost sets admit an acyclic network no cut is violated and the
// ascent stops.
#include <cmath>

#include "learn_cluster.h"

namespace norsvik {
namespace cluster {
namespace {

const int kCutsPerPoll = 64;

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

double ascend(Ascent &a, int n, Cuts *kept, int *done, bool *stopped,
              double shown, const Control &control) {
  const int *first = a.first;
  Mask all = n == 64 ? ~(Mask)0 : (((Mask)1 << n) - 1);
  double lowered = 0;
  *stopped = false;
  for (;;) {
    if (*done % kCutsPerPoll == 0 &&
        !control.keepGoing(control.context, NAN, shown - lowered)) {
      *stopped = true;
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
    if (delta == INFINITY) return INFINITY;  // the cluster cannot be left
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
    ++*done;
    if (kept->n < kept->capacity) {
      kept->mask[kept->n] = c;
      kept->need[kept->n] = 1;
      kept->lambda[kept->n++] = delta;
    }
  }
  return lowered;
}

void setCosts(Ascent &a, int n, const double *cost, const double *tie) {
  for (int i = 0; i < n; ++i) {
    a.nZero[i] = 0;
    const double *scores = a.sets->node[i].scores;
    for (int k = a.first[i]; k < a.first[i + 1]; ++k) {
      double c = scores[k - a.first[i]] == -INFINITY ? INFINITY
                 : cost[k] <= tie[i]                 ? 0
                                                     : cost[k];
      a.cost[k] = c;
      if (c == 0) a.zero[a.zeroAt[i] + a.nZero[i]++] = k;
    }
  }
}

}  // namespace cluster
}  // namespace norsvik

// The search for the cuts that the relaxation's solution violates: a
// cluster cut, or once there are none, a k-cluster cut (at least k nodes
// of C with fewer than k parents in C), found exactly by a depth-first
// search over clusters from each seed node.
#include <cmath>

#include <R.h>

#include "learn_cluster.h"

namespace norsvik {
namespace cluster {
namespace {

// Shares of a set in the relaxation's solution at or below this are the
// simplex's rounding, not a set that the solution takes.
const double kZeroShare = 1e-9;
// A cut that the solution misses by less than this is met: the simplex's
// rounding, not a violated cut.
const double kCutSlack = 1e-6;

// The relaxation's solution, as the sets it takes in part: node, parents
// and share.
struct Support {
  int count;
  int *node;
  Mask *mask;
  double *x;
  int *firstOf;  // per node, where its sets start (count + 1 entries)
};

Support supportOf(const CutLp &lp) {
  int n = lp.n;
  Support s;
  s.node = (int *)R_alloc(lp.m, sizeof(int));
  s.mask = (Mask *)R_alloc(lp.m, sizeof(Mask));
  s.x = (double *)R_alloc(lp.m, sizeof(double));
  s.firstOf = (int *)R_alloc(n + 1, sizeof(int));
  s.count = 0;
  for (int i = 0; i < n; ++i) {
    s.firstOf[i] = s.count;
    for (int r = 0; r < lp.m; ++r) {
      int j = lp.basic[r];
      if (j >= lp.nSets || lp.nodeOf[j] != i || lp.xb[r] <= kZeroShare) continue;
      s.node[s.count] = i;
      s.mask[s.count] = lp.sets->node[i].masks[j - lp.first[i]];
      s.x[s.count++] = lp.xb[r];
    }
  }
  s.firstOf[n] = s.count;
  return s;
}

// A depth-first search for the cluster whose cut of k the solution meets
// least, among those whose smallest node is the seed: each node is taken
// in or left out, first the node that most of the members' counted share
// has as a parent. What the members count can only fall to what they
// count against the nodes not left out, which prunes; once no undecided
// node is a parent in a counted set, no larger cluster can do better.
// Exact unless the budget of steps runs out.
struct Separation {
  const Support *s;
  int n;
  Mask best;
  double bestLeft;
  long steps;
  int k;
};

void separate(Separation &p, Mask in, Mask out) {
  if (--p.steps < 0) return;
  const Support &s = *p.s;
  Mask open = ~out;
  // The undecided node that most of the members' counted share holds.
  Mask undecided = open & ~in;
  if (p.n < 64) undecided &= ((Mask)1 << p.n) - 1;
  double gain[64];
  for (Mask rest = undecided; rest; rest &= rest - 1) gain[__builtin_ctzll(rest)] = 0;
  // One pass over the members' sets gives what they count now, what they
  // could count at most (against the nodes not left out) and each
  // undecided node's gain: each step is this pass, and the search takes
  // most of a round (half of hailfinder's relaxation in three passes).
  double now = 0, floor = 0;
  Mask held = 0;
  for (Mask rest = in; rest; rest &= rest - 1) {
    int i = __builtin_ctzll(rest);
    double nowOf = 0, floorOf = 0;
    for (int q = s.firstOf[i]; q < s.firstOf[i + 1]; ++q) {
      if (counts(s.mask[q], open, p.k)) floorOf += s.x[q];
      if (!counts(s.mask[q], in, p.k)) continue;
      nowOf += s.x[q];
      Mask parents = s.mask[q] & undecided;
      held |= parents;
      for (; parents; parents &= parents - 1) gain[__builtin_ctzll(parents)] += s.x[q];
    }
    now += nowOf;
    floor += floorOf;
  }
  if (floor >= p.bestLeft) return;
  if (now < p.bestLeft && __builtin_popcountll(in) > p.k) {
    p.bestLeft = now;
    p.best = in;
  }
  int pick = -1;
  double most = 0;
  for (Mask rest = held; rest; rest &= rest - 1) {
    int u = __builtin_ctzll(rest);
    if (gain[u] > most) {
      most = gain[u];
      pick = u;
    }
  }
  if (pick < 0) return;
  Mask bit = (Mask)1 << pick;
  separate(p, in | bit, out);
  separate(p, in, out | bit);
}

// Steps of the search per seed (at 4,000 hailfinder's relaxation missed
// k-cluster cuts and stopped 0.03 % short of its optimum).
const long kSeparationSteps = 40000;

}  // namespace

bool isCut(const CutLp &lp, Mask c, int need) {
  for (int j = 0; j < lp.m - lp.n; ++j)
    if (!lp.general[j] && lp.cut[j] == c && lp.need[j] == need) return true;
  return false;
}

bool violatesCluster(const CutLp &lp, Mask c) {
  double counted = 0;
  for (int r = 0; r < lp.m; ++r) {
    int j = lp.basic[r];
    if (j < lp.nSets && ((c >> lp.nodeOf[j]) & 1) && counts(setMask(lp, j), c, 1))
      counted += lp.xb[r];
  }
  return counted < 1 - kCutSlack;
}

// Cuts that the relaxation's solution violates, the most violated of each
// seed's for each k, not yet in it: of every k, or of the least k that has
// some. Written to out; returns how many.
int fractionalCuts(const CutLp &lp, Cuts *out, int leastNeed, int mostNeed,
                   bool everyNeed) {
  const void *mark = vmaxget();  // the support goes when the search ends
  int n = lp.n;
  Support s = supportOf(lp);
  out->n = 0;
  for (int need = leastNeed; need <= mostNeed && (everyNeed || out->n == 0); ++need)
    for (int v = 0; v < n && out->n < out->capacity; ++v) {
      Separation p{&s, n, 0, need - kCutSlack, kSeparationSteps, need};
      Mask below = v == 0 ? 0 : (((Mask)1 << v) - 1);
      separate(p, (Mask)1 << v, below);
      if (!p.best || isCut(lp, p.best, need)) continue;
      bool known = false;
      for (int j = 0; j < out->n && !known; ++j)
        known = out->mask[j] == p.best && out->need[j] == need;
      if (known) continue;
      out->mask[out->n] = p.best;
      out->need[out->n] = need;
      out->lambda[out->n++] = 0;
    }
  vmaxset(mark);
  return out->n;
}

}  // namespace cluster
}  // namespace norsvik

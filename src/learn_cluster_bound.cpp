// An upper bound on the best network's score from cluster constraints: in
// an acyclic network every set C of nodes holds a node whose parents all
// lie outside C (Jaakkola et al. 2010). The bound is the dual of the linear
// relaxation over these constraints, raised greedily (dual ascent, as
// CPBayes bounds it): each set carries a reduced cost, its node's best
// score less its own, lowered by the cuts that it leaves. A cluster all of
// whose nodes' zero-cost sets hold a parent inside it is a violated cut:
// the cheapest set that leaves it, delta, is taken off every set that
// leaves it and off the bound. When the zero-cost sets admit an acyclic
// network no cut is violated and the ascent stops. Given rounds, the
// relaxation over the cuts found is then solved (learn_cluster_lp.cpp) and
// cut again where its solution violates a cut: a cluster cut, or once there
// are none, a k-cluster cut (at least k nodes of C with fewer than k
// parents in C), found exactly by a search over clusters. The k-cluster
// cuts remove the half-and-half solutions that cluster cuts leave, where
// pairs of nodes each take the other as a parent half of the time; on
// alarm they take the relaxation's gap from 2.6 % to 1.8 %.
#include <algorithm>
#include <cmath>

#include <R.h>

#include "learn_cluster.h"
#include "net_kernels.h"

namespace norsvik {
namespace cluster {

Cuts cutsOfRoom(int capacity) {
  Cuts c;
  c.n = 0;
  c.capacity = capacity;
  c.mask = (Mask *)R_alloc(capacity, sizeof(Mask));
  c.need = (int *)R_alloc(capacity, sizeof(int));
  c.lambda = (double *)R_alloc(capacity, sizeof(double));
  c.general = (const GeneralRow **)R_alloc(capacity, sizeof(GeneralRow *));
  for (int j = 0; j < capacity; ++j) c.general[j] = nullptr;
  return c;
}

}  // namespace cluster

namespace {

using namespace cluster;

const int kMaxCuts = 4096;

// L(lambda) = sum over nodes of the best of score + the multipliers of the
// cuts that hold the node and that the set counts for, less each
// multiplier times its cut's k: an upper bound on every acyclic network's
// score for any lambda >= 0, since such a network meets every cut. Writes each node's
// best set (its index among the node's sets) and the largest magnitude
// summed, for the rounding margin.
// adjusted (null: not wanted) receives each set's score with its
// multipliers, in the flat order of the sets.
double lagrangian(const Sets &sets, const Cuts &cuts, const int *cutsOf,
                  const int *nCutsOf, int *choice, double *magnitude,
                  double *adjusted = nullptr) {
  int n = sets.n;
  double total = 0, size = 0;
  for (int i = 0, at = 0; i < n; at += sets.node[i].count, ++i) {
    const NodeSets &s = sets.node[i];
    const int *mine = cutsOf + (std::size_t)i * cuts.capacity;
    double best = -INFINITY;
    int arg = 0;
    for (int k = 0; k < s.count; ++k) {
      double v = s.scores[k];
      for (int q = 0; q < nCutsOf[i]; ++q) {
        const GeneralRow *g = cuts.general[mine[q]];
        if (g) {
          if (g->coef[at + k]) v += g->coef[at + k] * cuts.lambda[mine[q]];
        } else if (counts(s.masks[k], cuts.mask[mine[q]], cuts.need[mine[q]])) {
          v += cuts.lambda[mine[q]];
        }
      }
      if (adjusted) adjusted[at + k] = v;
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
    total -= cuts.need[j] * cuts.lambda[j];
    size += cuts.need[j] * cuts.lambda[j];
    // A general row adds up to its largest coefficient times its
    // multiplier to each of its nodes' scores.
    if (cuts.general[j])
      size += (double)cuts.general[j]->largest * bitsOf(cuts.mask[j]) * cuts.lambda[j];
  }
  *magnitude = size;
  return total;
}

// A cycle of the network that each node's chosen set makes, as a mask, or
// 0 when that network is acyclic: the networks' one cycle finder, over
// parent lists in the order of the masks' bits.
Mask cycleOf(const Sets &sets, const int *choice) {
  const void *mark = vmaxget();  // its lists go when it returns
  int n = sets.n;
  int *first = (int *)R_alloc(n + 1, sizeof(int));
  first[0] = 0;
  for (int i = 0; i < n; ++i) first[i + 1] = first[i] + bitsOf(sets.node[i].masks[choice[i]]);
  int *parent = (int *)R_alloc(first[n] > 0 ? first[n] : 1, sizeof(int));
  for (int i = 0, a = 0; i < n; ++i)
    for (Mask rest = sets.node[i].masks[choice[i]]; rest; rest &= rest - 1)
      parent[a++] = __builtin_ctzll(rest);
  int *work = (int *)R_alloc(4 * n + 1 + first[n], sizeof(int));
  int *cycle = (int *)R_alloc(n > 0 ? n : 1, sizeof(int));
  int length = findGraphCycle(n, first, parent, work, cycle);
  Mask c = 0;
  for (int k = 0; k < length; ++k) c |= (Mask)1 << cycle[k];
  vmaxset(mark);
  return c;
}

const int kFractionalCuts = 256;
// A bound on the relative rounding of one floating-point operation (half
// of DBL_EPSILON, 1.11e-16, rounded up): the Lagrangian's sums carry at
// most a few of these per term, which the proved bound adds back.
const double kRoundoff = 1.2e-16;
// The ascent's reduced costs within this share of the node's best score
// are zero: sets that tie with the best up to rounding are all best.
const double kZeroCost = 1e-9;
const int kStartCuts = 256;
const int kZeroHalfCuts = 64;
// A round whose Lagrangian falls by less than this share of what is left
// between it and the incumbent has stalled on the k-cluster cuts; without
// an incumbent, what is left is taken as kOpenShare of the Lagrangian (a
// root's gap is a few tenths of a percent).
const double kStallFall = 3e-3;
const double kOpenShare = 3e-3;
const int kShedAbove = 400;
// The cluster cuts shed as slack that the zero-half cuts may still sum.
// A relaxation that ended where no cut was found stopped short of where
// the same cuts take it from another start: alarm at 20,000 rows ended
// 0.194 % over the network taking every k each round, and 0.045 % with the
// zero-half rows of a run taking the least k added, those rows summed from
// cluster cuts the first run no longer held. With the shed cuts kept as
// rows to sum, each run's own bound: alarm 0.120 %, hailfinder at 10,000
// rows 0.023 % (was 0.088 %), dense simulated networks of 64 nodes 0.044-
// 0.090 % (were 0.130-0.275 %); their proofs take 18-26 s rather than
// 48-71 s, hailfinder at 20,000 rows 129 s where 600 s left it unproved.
// Room for 256 proved one dense network in 57 s, for 4,096 in 30 s.
const int kArchivedCuts = 1024;

const int kLpIterations = 20000;

// The Lagrangian at the given cuts, raised by its rounding: a proved bound
// for any multipliers >= 0. The best choice of sets goes to `choice`.
// Given `with` (one per set), each entry falls to this Lagrangian's bound
// on the networks that take the set: the bound less what the set falls
// short of its node's best (every other node's shortfall is >= 0).
double provedLagrangian(const Sets &sets, const Cuts &cuts, int *choice,
                        double *with = nullptr) {
  const void *mark = vmaxget();  // its lists go when it returns
  int n = sets.n;
  int *cutsOf = (int *)R_alloc((std::size_t)n * (cuts.n + 1), sizeof(int));
  int *nCutsOf = (int *)R_alloc(n, sizeof(int));
  for (int i = 0; i < n; ++i) nCutsOf[i] = 0;
  for (int j = 0; j < cuts.n; ++j)
    for (Mask rest = cuts.mask[j]; rest; rest &= rest - 1) {
      int i = __builtin_ctzll(rest);
      cutsOf[(std::size_t)i * (cuts.n + 1) + nCutsOf[i]++] = j;
    }
  Cuts view = cuts;
  view.capacity = cuts.n + 1;
  double magnitude;
  int total = 0;
  for (int i = 0; i < n; ++i) total += sets.node[i].count;
  double *adjusted = with ? (double *)R_alloc(total > 0 ? total : 1, sizeof(double)) : nullptr;
  double value = lagrangian(sets, view, cutsOf, nCutsOf, choice, &magnitude, adjusted);
  double proved = value + 4.0 * (cuts.n + n + 2) * magnitude * kRoundoff;
  if (with) {
    // Each adjusted score carries up to a rounding per cut of its own
    // magnitude and the multipliers'; the margin covers them and the two
    // subtractions.
    for (int i = 0, at = 0; i < n; at += sets.node[i].count, ++i) {
      double top = adjusted[at + choice[i]];
      for (int k = 0; k < sets.node[i].count; ++k) {
        double margin = 4.0 * (cuts.n + 2) *
                        (std::fabs(top) + std::fabs(adjusted[at + k]) + 2 * magnitude) * kRoundoff;
        double v = proved - (top - adjusted[at + k]) + margin;
        if (adjusted[at + k] == -INFINITY) v = -INFINITY;  // a dead set
        if (v < with[at + k]) with[at + k] = v;
      }
    }
  }
  vmaxset(mark);
  return proved;
}

// The relaxation's optimum over the cuts found, in rounds: the simplex
// solves it over the cuts so far; an ascent from its reduced costs, the
// cuts that its solution violates and the cycle of the Lagrangian's best
// choice give the next cuts. Each round's multipliers (the simplex's, and
// the ascent's deltas for its cuts) are checked by the Lagrangian, which
// alone proves the bound.
// sets: the problem's, dead sets scoring -inf; all: every set, for the
// simplex, which keeps dead columns out by their flags. everyNeed: each
// round takes the violated cuts of every k searched, rather than of the
// least k that has some. That takes a bound further in the same time
// (alarm at 20,000 rows: 0.32 % over the network after 200 rounds in
// 4.5 s, where the least k alone left 0.61 % after 2.6 s and 0.52 % after
// 400 rounds in 6 s), but in the branch and bound its problems end at
// other vertices, which took alarm's first 10,000 rows 34 s to proof
// where the least k took 10 s, and left two of twenty simulated networks
// unproved in 30 s where one was.
double lowerByRelaxation(const Sets &sets, const Sets &all, Ascent &a,
                         const Cuts &start, double incumbent, int rounds,
                         double *share, CutPool *pool,
                         const unsigned char *dead, double *with,
                         bool everyNeed, const Control &control) {
  int n = sets.n;
  int total = a.first[n];
  CutLp lp;
  initCutLp(&lp, all, a.first, kLpCuts, dead);
  // Warm: the pool's cuts in their order, under the basis that left them;
  // cold: the ascent's cuts, then the pool's. Taking a basis costs the
  // cube of the rows, a cold solve its pivots times the sets, so a basis
  // is taken only where the sets are many to a row (insurance: 12 a row,
  // 15 times faster warm; see kWarmSetsPerRow).
  bool warm = false;
  if (pool && pool->nBasic == n + pool->n && pool->n <= kLpCuts &&
      lp.nSets >= kWarmSetsPerRow * (n + pool->n)) {
    for (int j = 0; j < pool->n; ++j)
      if (pool->general[j])
        addGeneralRow(&lp, pool->mask[j], pool->need[j], pool->general[j]);
      else
        addCut(&lp, pool->mask[j], pool->need[j]);
    warm = setBasis(&lp, pool->basic);
    if (!warm) initCutLp(&lp, all, a.first, kLpCuts, dead);
  }
  // Steepest edge where the solve starts cold, the most infeasible row
  // where it starts from a parent's basis. Measured over 38 caches (alarm,
  // hailfinder and insurance at 1,000-10,000 rows, 20 simulated networks;
  // 30 s each): 36 proved in 161 s in all this way, 34 in 185 s with
  // steepest edge throughout, 35 in 192 s with the most infeasible row
  // throughout. A warm child is a few pivots from its parent's vertex, and
  // steepest edge there left its cuts at weaker vertices (alarm at 10,000
  // rows: 57 s to proof, against 20 s).
  lp.steepest = !warm;
  if (!warm) {
    // The ascent's cuts of largest multiplier first, up to a start's room:
    // the relaxation ends with a few hundred binding, and each row of the
    // inverse slows every pivot (a small gain: hailfinder's root takes
    // 9.2 s rather than 9.5 s with all of them).
    int *byDelta = (int *)R_alloc(start.n > 0 ? start.n : 1, sizeof(int));
    for (int j = 0; j < start.n; ++j) byDelta[j] = j;
    std::stable_sort(byDelta, byDelta + start.n,
                     [&start](int p, int q) { return start.lambda[p] > start.lambda[q]; });
    for (int j = 0; j < start.n && lp.m - lp.n < kStartCuts; ++j)
      if (!isCut(lp, start.mask[byDelta[j]], 1)) addCut(&lp, start.mask[byDelta[j]], 1);
    for (int j = 0; pool && j < pool->n; ++j)
      if (pool->general[j])
        addGeneralRow(&lp, pool->mask[j], pool->need[j], pool->general[j]);
      else if (!isCut(lp, pool->mask[j], pool->need[j]))
        addCut(&lp, pool->mask[j], pool->need[j]);
  }
  double *rc = (double *)R_alloc(total > 0 ? total : 1, sizeof(double));
  double *tie = (double *)R_alloc(n, sizeof(double));
  for (int i = 0; i < n; ++i)
    tie[i] = kZeroCost * (1 + std::fabs(all.node[i].scores[0]));
  Cuts trial = cutsOfRoom(2 * kLpCuts);
  Cuts more = cutsOfRoom(kFractionalCuts);
  Cuts halves = cutsOfRoom(kZeroHalfCuts);
  // Room for the zero-half rows that the relaxation holds at once and a
  // round's more.
  RowStore rows = rowStoreOfRoom(total, kLpCuts + kZeroHalfCuts);
  CutArchive archive = cutArchiveOfRoom(kArchivedCuts);
  int *choice = (int *)R_alloc(n, sizeof(int));
  double best = INFINITY;
  // The k-cluster cuts are searched for up to one past the largest k found
  // so far, and beyond only once no other cut is left. A search for a k
  // that has none explores most of its clusters to show it (alarm at
  // 20,000 rows: over 200 rounds of the root, 18.7 million steps for k of
  // 4 to 8, which found no cut, against 4.2 million for k of 1 to 3, which
  // found 1,078), so the relaxation takes half the time for the same cuts.
  int mostNeed = 2;
  // The cuts of k from `least` to `most`; returns how many went in.
  auto addFractional = [&](int least, int most) {
    fractionalCuts(lp, &more, least, most, everyNeed);
    if (more.n && more.need[more.n - 1] >= mostNeed)
      mostNeed = std::min(more.need[more.n - 1] + 1, kMostNeed);
    int in = 0;
    for (int j = 0; j < more.n; ++j) in += addCut(&lp, more.mask[j], more.need[j]);
    return in;
  };
  double lastValue = INFINITY;
  for (int round = 0; round < rounds; ++round) {
    if (!solveCutLp(&lp, kLpIterations, control)) break;
    if (share) {
      for (int j = 0; j < total; ++j) share[j] = 0;
      for (int r = 0; r < lp.m; ++r)
        if (lp.basic[r] < total) share[lp.basic[r]] = lp.xb[r];
    }
    int nCuts = lp.m - lp.n;
    trial.n = nCuts;
    for (int j = 0; j < nCuts; ++j) {
      trial.mask[j] = lp.cut[j];
      trial.need[j] = lp.need[j];
      trial.general[j] = lp.general[j];
    }
    for (int j = nCuts; j < trial.capacity; ++j) trial.general[j] = nullptr;
    cutLpDuals(lp, trial.lambda, rc);
    setCosts(a, n, rc, tie);
    Cuts fresh = trial;
    fresh.mask += nCuts;
    fresh.need += nCuts;
    fresh.lambda += nCuts;
    fresh.n = 0;
    fresh.capacity = trial.capacity - nCuts;
    int done = 0;
    bool stopped;
    double lowered = ascend(a, n, &fresh, &done, &stopped, best, control);
    if (lowered == INFINITY) return -INFINITY;
    trial.n += fresh.n;
    double value = provedLagrangian(sets, trial, choice, with);
    if (value < best) best = value;
    if (stopped || (incumbent > -INFINITY && best <= tieAbove(incumbent)))
      break;
    Mask cycle = cycleOf(sets, choice);
    int added = 0;
    // Past a few hundred cuts, or near its room, the relaxation sheds the
    // cuts it no longer needs: each row slows every pivot, and most cuts go
    // slack as others come (hailfinder's relaxation reaches its optimum in
    // 10 s rather than 16 s, and without shedding it fills its room at
    // 1.2 % over the network, short of the optimum's 0.7 %).
    // The cuts shed stay as rows for the zero-half cuts (kArchivedCuts).
    if (lp.m - lp.n > kShedAbove || lp.m - lp.n + fresh.n + kFractionalCuts + 1 > kLpCuts) {
      archiveSlackCuts(&archive, lp);
      dropSlackCuts(&lp);
    }
    for (int j = 0; j < fresh.n; ++j) added += addCut(&lp, fresh.mask[j], 1);
    added += addFractional(1, mostNeed);
    // The Lagrangian's cycle only where the solution violates it: a cut that
    // it meets leaves the next solve as it was, and would go slack, be shed
    // and come back each round, with no round left for the zero-half cuts
    // (hailfinder at 20,000 rows: its last 200 of 600 rounds).
    if (cycle && !isCut(lp, cycle, 1) && violatesCluster(lp, cycle))
      added += addCut(&lp, cycle, 1);
    // At the optimum over the cluster and k-cluster cuts, or once those
    // cuts have stalled, halves of sums of its tight rows: they take away
    // the half-and-half solutions that no cluster cut sees. (Tried before
    // the exact search for k-cluster cuts, which costs most of a round,
    // they lowered alarm's bound less in the same time: at 10,000 rows
    // 0.28 % after 120 s against 0.14 %.) The k-cluster cuts can go on
    // being found for hundreds of rounds that each lower the bound by a
    // millionth (the search's bound on hailfinder at 20,000 rows: 0.33 %
    // over the network after 5, 8 and 10 s). Taking the halves too once a
    // round has stalled proves alarm at 20,000 rows in 35 s rather than
    // 103 s and hailfinder's first 10,000 rows in 52 s rather than leaving
    // 0.016 % after 120 s, and leaves hailfinder at 20,000 rows 0.071 %
    // over the network after 60 s rather than 0.134 %. A stall measured
    // against the bound itself rather than against what is left slowed
    // the roots that are all but tight (insurance at 5,000 rows: 0.4 s to
    // 5 s).
    double open = incumbent > -INFINITY ? value - incumbent : std::fabs(value) * kOpenShare;
    bool stalled = lastValue - value < kStallFall * open;
    lastValue = value;
    if (!added || stalled) {
      reclaimRows(&rows, lp, kZeroHalfCuts);
      int found = zeroHalfCuts(lp, kZeroHalfCuts, &halves, &rows, &archive);
      for (int j = 0; j < found; ++j)
        added += addGeneralRow(&lp, halves.mask[j], halves.need[j], halves.general[j]);
    }
    // Nothing else left: the larger k, before the relaxation ends.
    if (!added && mostNeed < kMostNeed) added += addFractional(mostNeed + 1, kMostNeed);
    if (!added) break;
  }
  if (pool) {
    // A child problem starts from the cuts that bind here: the slack ones
    // would only slow its pivots (alarm at 5,000 rows: 0.44 % after 30 s
    // rather than 0.77 %).
    dropSlackCuts(&lp);
    // General rows go too: a child's sets are some of these, over which
    // they stay valid (and without them each child found them again: on
    // alarm at 10,000 rows a problem took seconds).
    int kept = lp.m - lp.n < pool->capacity ? lp.m - lp.n : pool->capacity;
    for (int j = 0; j < kept; ++j) {
      pool->mask[j] = lp.cut[j];
      pool->need[j] = lp.need[j];
      pool->general[j] = lp.general[j];
    }
    pool->n = kept;
    // The basis goes with the cuts when all of them are kept.
    pool->nBasic = kept == lp.m - lp.n ? lp.m : 0;
    for (int r = 0; r < pool->nBasic; ++r) pool->basic[r] = lp.basic[r];
  }
  return best;
}

// The sets with the dead ones scoring -inf, so that the ascent and the
// Lagrangian never take them.
Sets withoutDead(const Sets &sets, const unsigned char *dead) {
  Sets live = sets;
  live.node = (NodeSets *)R_alloc(sets.n, sizeof(NodeSets));
  for (int i = 0, at = 0; i < sets.n; at += sets.node[i].count, ++i) {
    live.node[i] = sets.node[i];
    double *scores = (double *)R_alloc(sets.node[i].count > 0 ? sets.node[i].count : 1,
                                       sizeof(double));
    for (int k = 0; k < sets.node[i].count; ++k)
      scores[k] = dead[at + k] ? -INFINITY : sets.node[i].scores[k];
    live.node[i].scores = scores;
  }
  return live;
}

}  // namespace

double clusterBound(const Sets &all, double incumbent, int rounds, int *cuts,
                    const Control &control, double *share, CutPool *pool,
                    const unsigned char *dead, double *with, bool everyNeed) {
  const Sets &sets = dead ? withoutDead(all, dead) : all;
  int n = sets.n;
  Ascent a;
  a.sets = &sets;
  int *first = (int *)R_alloc(n + 1, sizeof(int));
  first[0] = 0;
  for (int i = 0; i < n; ++i) first[i + 1] = first[i] + sets.node[i].count;
  a.first = first;
  int total = first[n];
  if (share)
    for (int j = 0; j < total; ++j) share[j] = 0;
  if (with)
    for (int j = 0; j < total; ++j) with[j] = INFINITY;
  a.cost = (double *)R_alloc(total > 0 ? total : 1, sizeof(double));
  a.zero = (int *)R_alloc(total > 0 ? total : 1, sizeof(int));
  a.nZero = (int *)R_alloc(n, sizeof(int));
  a.zeroAt = (int *)R_alloc(n, sizeof(int));
  double sumBest = 0, largest = 0;
  for (int i = 0; i < n; ++i) {
    const NodeSets &s = sets.node[i];
    if (s.count == 0) return INFINITY;  // a node without sets: no network
    a.zeroAt[i] = first[i];
    a.nZero[i] = 0;
    double best = -INFINITY;  // the best set alive (the first, without dead ones)
    for (int k = 0; k < s.count; ++k)
      if (s.scores[k] > best) best = s.scores[k];
    if (best == -INFINITY) return -INFINITY;  // every set dead: no network
    sumBest += best;
    for (int k = 0; k < s.count; ++k) {
      double c = best - s.scores[k];
      a.cost[first[i] + k] = c;
      if (c == 0) a.zero[a.zeroAt[i] + a.nZero[i]++] = first[i] + k;
    }
  }
  largest = std::fabs(sumBest);
  // The cuts taken, for the relaxation after the ascent.
  Cuts kept = cutsOfRoom(kMaxCuts);
  int done = 0;
  bool stopped;
  double lowered = ascend(a, n, &kept, &done, &stopped, sumBest, control);
  if (lowered == INFINITY) return -INFINITY;
  if (lowered > largest) largest = lowered;
  *cuts = done;
  // Each cut's rounding is at most an ulp of the sums involved; the bound
  // is raised by more than all of them, so that it stays proved.
  double ascent = sumBest - lowered + 4.0 * (done + n + 1) * largest * kRoundoff;
  // Any of the cuts with any multipliers >= 0 bound the networks that take
  // each set: the ascent's cuts and deltas first.
  if (with) provedLagrangian(sets, kept, (int *)R_alloc(n, sizeof(int)), with);
  // Stopped, or cuts past the cap were lost: the ascent's bound stands.
  if (stopped || kept.n < done || rounds <= 0) return ascent;
  if (incumbent > -INFINITY && ascent <= tieAbove(incumbent)) return ascent;
  double relaxed = lowerByRelaxation(sets, all, a, kept, incumbent, rounds, share,
                                     pool, dead, with, everyNeed, control);
  return relaxed < ascent ? relaxed : ascent;
}

}  // namespace norsvik
// Kernels of network learning over a cache of parent sets. Up to 64 nodes
// parent sets are bit masks, which every exact method needs; the search
// over orders also takes any number of nodes (wide sets). They know nothing of R objects; scratch
// comes from R_alloc, and long loops call the caller's Control, which may
// stop them (or leave by longjmp), so nothing here owns anything with a
// destructor.
#ifndef NORSVIK_LEARN_KERNELS_H
#define NORSVIK_LEARN_KERNELS_H

#include <cmath>
#include <cstdint>

#include "tolerance.h"

namespace norsvik {

typedef std::uint64_t Mask;

// The learners' limits, defined here once and handed to R when the package
// loads (learnConstants()), so that R's choices between the methods agree
// with what the compiled code does.
//
// The order-graph methods and the cluster bound hold a parent set as a
// 64-bit mask of nodes.
const int kMaxLearnNodes = 64;
// Dynamic programming over subsets keeps per subset its best score (a
// double) and its last node (a byte), and indexes the subsets by a 32-bit
// count: at most 30 nodes (9 GB).
const int kSubsetBytes = 9;
const int kMaxSubsetNodes = 30;
// A node whose sets hold at most this many nodes in all has its best set
// within every subset of them in a table of 2^bits scores (2 MB at 18), so
// the dynamic programming's inner step is a load; past it, a scan.
const int kTableBits = 18;
// The relaxation's room for cuts (rows of its basis inverse), which is also
// the most cuts a pool carries between runs.
const int kLpCuts = 1024;
// A relaxation starts from its parent's basis unless its sets are fewer
// than its rows: taking a basis costs the cube of the rows, a cold solve
// its pivots times the sets and the rounds that find its cuts again. With
// cluster cuts alone a cold start won below 8 sets a row (a simulated
// 44-node cache: 2 a row, twice as fast cold); with the zero-half rows
// that a child inherits, starting warm from one a row on proves sooner
// (hailfinder at 5,000 rows 16.1 s against 22.4 s, alarm at 10,000 rows
// 42.3 s against 48.0 s, a simulated 56-node cache 1.4 s against 6.7 s;
// that 44-node cache 0.26 s either way).
const int kWarmSetsPerRow = 1;

// One node's candidate sets, best first. without[j * words + w] has bit b
// of word w set when set 64 w + b does not hold node j, so the best set
// within an allowed mask is the first set bit of the AND of the `without`
// rows of the nodes outside it.
//
// Wide sets (no masks) keep those rows only for the node's own parents,
// the nodes in any of its sets: relevant[r] has the row at r * words.
struct NodeSets {
  int count, words;
  const Mask *masks;  // null for wide sets
  const double *scores;
  Mask *without;
  int nRelevant;
  const int *relevant;
  Mask held;  // masks: the nodes in any of the sets; only they can rule one out
};

struct Sets {
  int n;
  bool wide;  // no masks: any number of nodes, the search over orders only
  NodeSets *node;
  double *best;  // each node's best score, parents unconstrained
  int *scratch;  // room for the most relevant parents of a node
  // Wide sets: the nodes that hold node j in some set (its relevant
  // children) are child[childFirst[j] .. childFirst[j + 1] - 1].
  int *childFirst, *child;
};

// Fills the relevant children of wide sets (all nodes' sets read).
void initChildren(Sets *sets);

// The sets of n nodes, set k (grouped by node, best first within one)
// being node[k]'s with parents parents[at[k] .. at[k + 1] - 1] and score
// scores[k]; every node has one set at least. Wide (parent lists, any n)
// or masks (n <= 64). The arrays are the caller's and must outlive it.
Sets makeSets(int n, bool wide, int nSets, const int *node, const int *at,
              const int *parents, const double *scores);

// Builds the lookup of node i's `count` sets (masks and scores best
// first) over n nodes.
void initNodeSets(NodeSets *s, int n, int count, const Mask *masks,
                  const double *scores);

// The same from sets as parent lists: set k's parents are
// parents[at[k] .. at[k + 1] - 1]. Returns the number of relevant parents.
int initWideNodeSets(NodeSets *s, int n, int count, const int *at,
                     const int *parents, const double *scores);

// The first (best) set of node i whose parents lie within `allowed`, or -1
// when none does.
int bestSetWithin(const Sets &sets, int i, Mask allowed);

// The same for wide sets: the parents allowed are those at positions
// below q (pos[j], any order of the nodes), and `plus` but not `minus`
// (-1 for none).
int bestSetWithinPositions(const Sets &sets, int i, const int *pos, int q,
                           int plus, int minus);

// The caller's say on a long run: called now and then with the best score
// found and the proved bound (NaN when not known); false stops the run.
struct Control {
  bool (*keepGoing)(void *context, double incumbent, double bound);
  void *context;
};

// The best network consistent with an order: each node takes its best set
// among the nodes before it. Writes each node's set index into choice and
// returns the total, -inf when some node has no set there.
double orderScore(const Sets &sets, const int *order, int *choice);

// Iterated local search over orders from `order` (improved in place):
// insertion moves to a local optimum, then perturbations of the best order
// by random swaps (xorshift from seed) until `patience` of them in a row
// bring nothing or control stops it. Returns the best order's score.
double searchOrders(const Sets &sets, int *order, std::uint64_t seed,
                    int patience, const Control &control);

// Exact learning. Both return the optimum's order in `order` and its score,
// or, when stopped, -inf with *bound the proved upper bound. `incumbent`
// (a score already reached) prunes: a search that finds nothing better
// returns -inf with *bound <= incumbent, which proves the incumbent.
//
// Dynamic programming over all 2^n subsets (n <= 30): 9 * 2^n bytes, and
// up to spareBytes more for the tables of nodes whose sets hold many nodes.
double exactBySubsets(const Sets &sets, int *order, double *bound,
                      double spareBytes, const Control &control);
// A* over the order graph with an additive pattern-database bound over
// groups of at most groupSize (<= 24) nodes, its states kept within
// maxBytes; *expanded receives the states expanded.
double exactByAstar(const Sets &sets, int *order, double incumbent,
                    int groupSize, double maxBytes, double *bound,
                    double *expanded, const Control &control);

// An upper bound on the best network's score from the cluster constraints
// of its linear relaxation: dual ascent, then up to `rounds` rounds of the
// relaxation solved over the cuts found so far and cut again, until no cut
// is found or the bound reaches `incumbent` (a score already reached, or
// -inf). *cuts receives the ascent's cuts; share (when given, one per set
// in node order) the last solved relaxation's solution, zero where no
// relaxation was solved. A pool's cuts join the relaxation's first round
// (any acyclic network meets them, so those of a larger problem serve a
// part of it), and the pool receives the relaxation's cuts, as many as it
// has room for.
// Stopped by control, it returns the bound reached so far, which is proved
// all the same.
// With the pool comes the basis of the relaxation that left it (a column
// per row: the sets in node order, then the pool's cuts' slacks), when
// nBasic is the nodes and cuts together; it starts the relaxation warm.
// Dead sets (nonzero entries of `dead`, one per set) are out of the
// problem: a branch and bound's problem is the sets less some.
// `with` (one per set, or null) receives a proved bound on every network
// of the problem that takes the set (-inf for a dead set): a set whose
// bound is no better than a network in hand can be left out of the
// search for a better one.
// A row beyond the cluster cuts: sum over the sets of coef times x >= its
// right-hand side, with small integer coefficients given per set column
// (in the flat order of the sets), valid for every acyclic network.
// largest: the largest coefficient, for the rounding margins.
struct GeneralRow {
  const unsigned char *coef;
  int largest;
};

struct CutPool {
  int n, capacity;
  Mask *mask;
  int *need;  // each cut's k: at least k of its nodes with fewer than k parents in it;
              // a general row's right-hand side
  const GeneralRow **general;  // per cut, null for a cluster cut; a general
                               // row's mask holds the nodes of its nonzero
                               // coefficients
  int *basic, nBasic;  // room for n + capacity
};
double clusterBound(const Sets &sets, double incumbent, int rounds, int *cuts,
                    const Control &control, double *share = nullptr,
                    CutPool *pool = nullptr, const unsigned char *dead = nullptr,
                    double *with = nullptr, bool everyNeed = false);

}  // namespace norsvik

#endif

// The steps of the cluster bound (learn_cluster_bound.cpp, which solves
// the relaxation in rounds): the dual ascent that starts it
// (learn_cluster_ascent.cpp) and the exact search for the cuts that the
// relaxation's solution violates (learn_cluster_separate.cpp), over the
// types they share.
#ifndef NORSVIK_LEARN_CLUSTER_H
#define NORSVIK_LEARN_CLUSTER_H

#include "learn_cluster_lp.h"
#include "learn_kernels.h"

namespace norsvik {
namespace cluster {

struct Ascent {
  const Sets *sets;
  const int *first;  // first[i]: node i's first set in the flat arrays
  double *cost;      // reduced cost of every set
  int *zero;         // per node, its zero-cost sets (flat indices)
  int *nZero;
  int *zeroAt;       // where node i's zero-cost sets start in `zero`
};

// Cuts (cluster and k, and general rows) and their multipliers.
struct Cuts {
  int n, capacity;
  Mask *mask;
  int *need;
  double *lambda;
  const GeneralRow **general;  // per cut, null for a cluster cut
};

// Room for `capacity` cuts, from R_alloc.
Cuts cutsOfRoom(int capacity);

// Cuts taken one at a time from the zero-cost sets, each lowering the
// bound by its delta, until no cluster is violated. Returns what they took
// off; the cuts and deltas go to `kept` while it has room, *stopped says
// whether control ended it and *done counts the cuts.
double ascend(Ascent &a, int n, Cuts *kept, int *done, bool *stopped,
              double shown, const Control &control);

// Sets the costs of the ascent (zero lists included); costs within `tie`
// of zero are zero, and dead sets (scoring -inf) cost infinitely much.
void setCosts(Ascent &a, int n, const double *cost, const double *tie);

// Whether the relaxation already holds the cut (c, need).
bool isCut(const CutLp &lp, Mask c, int need);

// Whether the relaxation's solution violates the cluster cut of c.
bool violatesCluster(const CutLp &lp, Mask c);

// The largest k of the k-cluster cuts searched for.
const int kMostNeed = 8;

// The cuts that the relaxation's solution violates most, of each k from
// leastNeed to mostNeed in that order (everyNeed), or of the least of
// them that has some. Written to out; returns how many.
int fractionalCuts(const CutLp &lp, Cuts *out, int leastNeed, int mostNeed,
                   bool everyNeed);

// The general rows that one relaxation makes, each a coefficient a set,
// kept for use again once no row of the relaxation holds them: each round
// finds some, and a block of R_alloc lives until the call returns. With
// each round's scratch, which now goes as each step returns, a relaxation
// of 23,000 sets (25 of Soybean's columns) held 1.7 GB after 40 s; it
// holds 0.35 GB.
struct RowStore {
  int nSets, capacity;
  GeneralRow **made;          // every row made, up to capacity
  unsigned char **coefOf;     // their coefficients, writable
  int nMade;
  int *spare, nSpare;         // those that no row holds (indices of made)
};

// Room for `capacity` rows of nSets coefficients, none made yet.
RowStore rowStoreOfRoom(int nSets, int capacity);

// Takes back the rows that lp no longer holds, then makes rows until
// `count` are spare (or capacity are made). Rows out of the store are
// never taken back.
void reclaimRows(RowStore *store, const CutLp &lp, int count);

// The cluster cuts that a relaxation shed as slack, kept as rows that the
// zero-half cuts may sum once they are tight again: up to capacity, the
// oldest replaced first.
struct CutArchive {
  int n, capacity, next;
  Mask *mask;
  int *need;
};

CutArchive cutArchiveOfRoom(int capacity);

// Keeps the cluster cuts of lp whose slack is positive (those that
// shedding drops), unless kept already.
void archiveSlackCuts(CutArchive *archive, const CutLp &lp);

// Zero-half cuts that the relaxation's solution violates: halves of sums
// of its tight rows, rounded (see learn_cluster_zero_half.cpp). At most
// `most` (and the store's spare rows), each a general row of out->general
// with its nodes in out->mask and its right-hand side in out->need.
// Returns how many.
int zeroHalfCuts(const CutLp &lp, int most, Cuts *out, RowStore *store,
                 const CutArchive *archive);

}  // namespace cluster
}  // namespace norsvik

#endif

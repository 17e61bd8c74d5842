// The linear relaxation over cluster cuts and their k-fold kin, solved by a dual simplex so that
// cuts can be added one row at a time. Its numbers guide the bound; they
// do not prove it: the caller evaluates the Lagrangian at the multipliers
// it gives, which bounds the optimum for any multipliers >= 0.
#ifndef NORSVIK_CLUSTER_LP_H
#define NORSVIK_CLUSTER_LP_H

#include "learn_kernels.h"

namespace norsvik {

struct CutLp {
  const Sets *sets;
  int n, nSets;        // rows of the nodes; set columns
  const int *first;    // first[i]: node i's first set column
  int *nodeOf;         // per set column
  int m, maxCuts;      // rows now (n + cuts); room for cuts
  Mask *cut;           // the cuts' clusters
  int *need;           // per cut, its k (see counts()); a general row's
                       // right-hand side
  const GeneralRow **general;  // per cut, null for a cluster cut; a general
                               // row's cut mask holds the nodes it weighs
  int *cutsOf, *nCutsOf;  // per node, the cuts that hold it
  int **cutColumns, *nCutColumns;  // per cut, the set columns that count for it
  double **cutWeights;  // per general row, its coefficients of those columns
                        // (null for a cluster cut, whose are all one)
  // Per slot of a cut, the room of its column and weight buffers: a slot
  // keeps its buffers as cuts come and go (they are swapped as the slots
  // are compacted), so that a relaxation's memory stays that of the rows
  // it holds however many it adds.
  int *columnRoom, *weightRoom;
  double **weightStore;
  int *basic;          // column basic in each row
  int *row;            // per column, its row when basic, else -1
  double *binv;        // basis inverse, (n + maxCuts) square, row-major
  double *xb, *y, *d, *w, *alpha;
  double *turned;      // scratch: a row of the inverse with its sign turned
  int *nonzero;        // scratch: the nonzeros of the pivot row
  int pivots;          // since the inverse was last computed afresh
  bool steepest;       // the leaving row by steepest edge (else the most
                       // infeasible)
  const unsigned char *dead;  // per set column, nonzero when it is out
                              // of the problem (null: none): it never
                              // enters, and leaves when it is basic
};

// A cut (C, k) asks that at least k nodes of C take sets with fewer than k
// parents in C: in an acyclic network the first k nodes of C in a
// topological order do. k = 1 is the cluster constraint. A set counts for
// the cut when it is one of those.
// The bits of x, without a library call when the build has no popcount
// instruction (the cut searches ask this most).
inline int bitsOf(Mask x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return (int)((x * 0x0101010101010101ULL) >> 56);
}

inline bool counts(Mask set, Mask cluster, int need) {
  Mask in = set & cluster;
  if (need == 1) return in == 0;
  if (need == 2) return (in & (in - 1)) == 0;
  return bitsOf(in) < need;
}

// Row r of the basis inverse.
inline double *rowOf(const CutLp &lp, int r) {
  return lp.binv + (std::size_t)r * (lp.n + lp.maxCuts);
}

// The parents of set column j.
inline Mask setMask(const CutLp &lp, int j) {
  int i = lp.nodeOf[j];
  return lp.sets->node[i].masks[j - lp.first[i]];
}

// The relaxation without cuts: every node takes its best set that is not
// dead (each node must have one).
void initCutLp(CutLp *lp, const Sets &sets, const int *first, int maxCuts,
               const unsigned char *dead = nullptr);

// Takes `basic` (a column per row, for the rows there are now) as the
// basis, from a solve of the same rows with more columns alive: it stays
// dual feasible, and its dead columns leave in the next solve. False (the
// basis left as it was) when it is not a basis.
bool setBasis(CutLp *lp, const int *basic);

// Adds the cut (c, need) (a new row, its slack basic); false when there is
// no room.
bool addCut(CutLp *lp, Mask c, int need);

// Adds a general row over the nodes `touched` (those of its nonzero
// coefficients); false when there is no room.
bool addGeneralRow(CutLp *lp, Mask touched, int rhs, const GeneralRow *row);

// A cut's coefficient of set column j (of node i).
inline int coefficientOf(const CutLp &lp, int k, int j, Mask set) {
  const GeneralRow *g = lp.general[k];
  return g ? g->coef[j] : counts(set, lp.cut[k], lp.need[k]);
}

// Takes out the cuts whose slacks are basic and above zero: they hold no
// multiplier, so the basis stays optimal for what is left, and their room
// goes to new cuts. Returns how many went.
int dropSlackCuts(CutLp *lp);

// Dual simplex iterations until the basis is optimal (true), or the
// iteration cap, an unbounded row or control stops it (false).
bool solveCutLp(CutLp *lp, int maxIterations, const Control &control);

// The multiplier of each cut (>= 0) and the reduced cost of each set
// (>= 0; zero for the sets that the relaxation may take), from the basis.
void cutLpDuals(const CutLp &lp, double *lambda, double *reducedCost);

// b - f p over the m entries of a row, in place (learn_cluster_lp_update.cpp);
// avx2 takes the AVX2 path, only where lpHasAvx2(). The values are those of
// the plain loop on every path.
void subtractScaled(double *b, const double *p, double f, int m, bool avx2);

// Whether the processor has AVX2 and the build can target it (haveAvx2()
// where it can).
bool lpHasAvx2();

}  // namespace norsvik

#endif

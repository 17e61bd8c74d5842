// The .Call entries of network learning: a cache of parent sets from R, searched
// over orders or solved exactly, with time limits, interrupts and progress
// handled here.
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "r_entries.h"
#include "learn_kernels.h"
#include "host.h"
#include "r_arguments.h"

namespace {

using norsvik::Mask;

// The most cuts that a pool carries between runs of the cluster bound.
const int kPoolRoom = norsvik::kLpCuts;

typedef std::chrono::steady_clock Clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Watch {
  Clock::time_point start;
  double limit;      // seconds; Inf for none
  bool progress;     // print the best score and bound now and then
  double lastPrint;  // seconds at the last print; -Inf before the first
  double shownFrom;  // seconds the call had taken before this run
  // What the whole network adds beyond this run's nodes, to the score and
  // the bound shown, and the bound this run's nodes had before it (NaN:
  // none), so that a run on one part of a network, or one without a bound
  // of its own, shows the whole network's score, bound and gap.
  double scoreRest, boundRest, knownBound;
  double best;       // the best network score seen, -Inf before any
  bool timedOut;
  bool interrupted;
};

void checkInterrupt(void *) { R_CheckUserInterrupt(); }

// A result's last two elements, from `at` on: whether the run stopped at
// its time limit, and whether by an interrupt.
void setStops(SEXP out, int at, const Watch &watch) {
  SET_VECTOR_ELT(out, at, Rf_ScalarLogical(watch.timedOut));
  SET_VECTOR_ELT(out, at + 1, Rf_ScalarLogical(watch.interrupted));
}

bool keepGoing(void *context, double incumbent, double bound) {
  Watch *w = (Watch *)context;
  // An interrupt stops the run as the time limit does, so that the best
  // network found is returned: it is taken here instead of jumping out.
  if (!R_ToplevelExec(checkInterrupt, nullptr)) {
    w->interrupted = true;
    return false;
  }
  if (incumbent > w->best) w->best = incumbent;
  double t = secondsSince(w->start);
  if (w->progress && t - w->lastPrint >= 1) {
    w->lastPrint = t;
    double shown = t + w->shownFrom;
    double b = bound;
    if (!std::isnan(w->knownBound)) b = std::isnan(b) ? w->knownBound : std::fmin(b, w->knownBound);
    // A rest without a network of its own (NaN) leaves no whole network.
    double best = w->best + w->scoreRest;
    if (std::isnan(best)) best = -INFINITY;
    b += w->boundRest;
    if (best == -INFINITY && std::isnan(b))
      REprintf("\r%8.1f s  no network yet          ", shown);
    else if (best == -INFINITY)
      REprintf("\r%8.1f s  bound %.2f          ", shown, b);
    else if (std::isnan(b))
      REprintf("\r%8.1f s  best %.2f          ", shown, best);
    else
      REprintf("\r%8.1f s  best %.2f  bound %.2f  gap %.3f %%     ", shown,
               best, b, 100 * (b - best) / std::fabs(best));
  }
  if (t > w->limit) {
    w->timedOut = true;
    return false;
  }
  return true;
}

// The cache as kernels take it: per set its node (0-based, grouped by node,
// best first within a node), its size, its parents laid end to end and its
// score. Wide sets (any number of nodes; the search only) when asked, or
// past 64 nodes.
norsvik::Sets readSets(SEXP nNodes, SEXP node, SEXP size, SEXP parents,
                       SEXP score, bool wide) {
  norsvik::requireArgument(norsvik::isVectorOf(nNodes, INTSXP, 1) && INTEGER(nNodes)[0] >= 1,
                           "nNodes must be one positive integer");
  int n = INTEGER(nNodes)[0];
  wide = wide || n > norsvik::kMaxLearnNodes;
  R_xlen_t nSets = XLENGTH(node);
  if (TYPEOF(node) != INTSXP || TYPEOF(size) != INTSXP ||
      TYPEOF(parents) != INTSXP || TYPEOF(score) != REALSXP ||
      XLENGTH(size) != nSets || XLENGTH(score) != nSets || nSets > INT_MAX ||
      XLENGTH(parents) > INT_MAX)
    norsvik::fail(norsvik::ErrorKind::kArgument, "the sets must be integer node, size and parents "
                             "vectors and a double score vector");
  int *at = (int *)R_alloc(nSets + 1, sizeof(int));
  const int *nd = INTEGER(node), *sz = INTEGER(size), *pa = INTEGER(parents);
  R_xlen_t used = 0;
  at[0] = 0;
  for (R_xlen_t k = 0; k < nSets; ++k) {
    if (nd[k] < 0 || nd[k] >= n || (k > 0 && nd[k] < nd[k - 1]) || sz[k] < 0 ||
        used + sz[k] > XLENGTH(parents) || !std::isfinite(REAL(score)[k]))
      norsvik::fail(norsvik::ErrorKind::kCache, "set %lld is malformed", (long long)k + 1);
    int previous = k > 0 ? nd[k - 1] : -1;
    if (nd[k] > previous + 1)
      norsvik::fail(norsvik::ErrorKind::kCache, "node %d has no parent set", previous + 2);
    for (int q = 0; q < sz[k]; ++q, ++used) {
      int j = pa[used];
      if (j < 0 || j >= n || j == nd[k])
        norsvik::fail(norsvik::ErrorKind::kCache, "set %lld has a bad parent", (long long)k + 1);
    }
    at[k + 1] = (int)used;
  }
  if (nSets == 0 || INTEGER(node)[nSets - 1] != n - 1)
    norsvik::fail(norsvik::ErrorKind::kCache, "node %d has no parent set",
                 nSets == 0 ? 1 : INTEGER(node)[nSets - 1] + 2);
  return norsvik::makeSets(n, wide, (int)nSets, nd, at, pa, REAL(score));
}

// The exact methods and the cluster bound take sets as masks.
norsvik::Sets readMaskSets(SEXP nNodes, SEXP node, SEXP size, SEXP parents,
                           SEXP score) {
  norsvik::requireArgument(
      norsvik::isVectorOf(nNodes, INTSXP, 1) && INTEGER(nNodes)[0] <= norsvik::kMaxLearnNodes,
      "nNodes must be one integer from 1 to 64");
  return readSets(nNodes, node, size, parents, score, false);
}

// Each node's chosen set for an order, as 1-based indices into the sets.
SEXP choicesOf(const norsvik::Sets &sets, const int *order) {
  SEXP out = PROTECT(Rf_allocVector(INTSXP, sets.n));
  int *choice = INTEGER(out);
  norsvik::orderScore(sets, order, choice);
  int offset = 0;
  for (int i = 0; i < sets.n; ++i) {
    choice[i] = choice[i] < 0 ? NA_INTEGER : choice[i] + offset + 1;
    offset += sets.node[i].count;
  }
  UNPROTECT(1);
  return out;
}

Watch watchOf(SEXP timeLimit, SEXP progress) {
  Watch w;
  w.start = Clock::now();
  w.limit = Rf_asReal(timeLimit);
  if (std::isnan(w.limit)) w.limit = INFINITY;
  // progress: FALSE for none; TRUE, or the seconds the whole call has
  // taken so far, which the printed clock starts from, optionally followed
  // by the score and bound of the rest of the network and this run's
  // nodes' bound and best score so far.
  w.shownFrom = 0;
  double knownBest = -INFINITY;
  w.scoreRest = 0;
  w.boundRest = 0;
  w.knownBound = NAN;
  if (TYPEOF(progress) == REALSXP && XLENGTH(progress) >= 1 &&
      std::isfinite(REAL(progress)[0])) {
    w.progress = true;
    const double *p = REAL(progress);
    R_xlen_t m = XLENGTH(progress);
    w.shownFrom = p[0];
    if (m > 1 && !std::isinf(p[1])) w.scoreRest = p[1];
    if (m > 2 && std::isfinite(p[2])) w.boundRest = p[2];
    if (m > 3 && std::isfinite(p[3])) w.knownBound = p[3];
    if (m > 4 && std::isfinite(p[4])) knownBest = p[4];
  } else {
    w.progress = Rf_asLogical(progress) == TRUE;
  }
  // The first poll prints at once; later ones once a second.
  w.lastPrint = -INFINITY;
  w.best = knownBest;
  w.timedOut = false;
  w.interrupted = false;
  return w;
}

}  // namespace

extern "C" SEXP searchNetworkOrders(SEXP nNodes, SEXP node, SEXP size,
                                    SEXP parents, SEXP score, SEXP orders,
                                    SEXP seeds, SEXP patience, SEXP timeLimit,
                                    SEXP progress, SEXP wide) {
  norsvik::Sets sets = readSets(nNodes, node, size, parents, score,
                                Rf_asLogical(wide) == TRUE);
  int n = sets.n;
  norsvik::requireArgument(norsvik::isVectorOf(orders, INTSXP) && XLENGTH(orders) % n == 0 &&
                               norsvik::isVectorOf(seeds, REALSXP, XLENGTH(orders) / n),
                           "orders must be whole orders, one seed each");
  int nStarts = (int)(XLENGTH(orders) / n);
  Watch watch = watchOf(timeLimit, progress);
  norsvik::Control control{keepGoing, &watch};
  int *order = (int *)R_alloc(n, sizeof(int));
  int *best = (int *)R_alloc(n, sizeof(int));
  double bestScore = -INFINITY;
  int started = 0;
  for (int r = 0; r < nStarts && !watch.timedOut && !watch.interrupted; ++r) {
    bool *seen = (bool *)R_alloc(n, sizeof(bool));
    for (int i = 0; i < n; ++i) seen[i] = false;
    for (int p = 0; p < n; ++p) {
      int v = INTEGER(orders)[(R_xlen_t)r * n + p];
      if (v < 0 || v >= n || seen[v])
        norsvik::fail(norsvik::ErrorKind::kArgument, "order %d is not a permutation", r + 1);
      seen[v] = true;
      order[p] = v;
    }
    double got = norsvik::searchOrders(sets, order,
                                       (std::uint64_t)REAL(seeds)[r] + 1,
                                       Rf_asInteger(patience), control);
    ++started;
    if (got > bestScore || r == 0) {
      bestScore = got;
      for (int p = 0; p < n; ++p) best[p] = order[p];
    }
  }
  if (watch.progress) REprintf("\n");
  const char *fields[] = {"order", "score", "choice", "restarts", "timedOut",
                          "interrupted", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, fields));
  SEXP o = SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, n));
  for (int p = 0; p < n; ++p) INTEGER(o)[p] = best[p];
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(bestScore));
  SET_VECTOR_ELT(out, 2, choicesOf(sets, best));
  SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(started));
  setStops(out, 4, watch);
  UNPROTECT(1);
  return out;
}

extern "C" SEXP exactNetwork(SEXP nNodes, SEXP node, SEXP size, SEXP parents,
                             SEXP score, SEXP method, SEXP groupSize,
                             SEXP incumbent, SEXP timeLimit, SEXP maxBytes,
                             SEXP progress) {
  norsvik::Sets sets = readMaskSets(nNodes, node, size, parents, score);
  int n = sets.n;
  norsvik::requireArgument(norsvik::isVectorOf(incumbent, INTSXP, n),
                           "incumbent must be an order of the nodes");
  int *order = (int *)R_alloc(n, sizeof(int));
  bool *seen = (bool *)R_alloc(n, sizeof(bool));
  for (int p = 0; p < n; ++p) seen[p] = false;
  for (int p = 0; p < n; ++p) {
    order[p] = INTEGER(incumbent)[p];
    if (order[p] < 0 || order[p] >= n || seen[order[p]])
      norsvik::fail(norsvik::ErrorKind::kArgument, "incumbent must be an order of the nodes");
    seen[order[p]] = true;
  }
  double start = norsvik::orderScore(sets, order, nullptr);
  Watch watch = watchOf(timeLimit, progress);
  watch.best = start;  // the incumbent's, shown until a better one
  norsvik::Control control{keepGoing, &watch};
  double bound = NAN, expanded = 0, got;
  // method: 1 subsets; 2 A* with pattern databases of groupSize nodes.
  if (Rf_asInteger(method) == 1) {
    if (n > 30) norsvik::fail(norsvik::ErrorKind::kSize, "subsets of more than 30 nodes");
    double spare = Rf_asReal(maxBytes) - 9 * std::ldexp(1.0, n);
    got = norsvik::exactBySubsets(sets, order, &bound, spare > 0 ? spare : 0, control);
  } else {
    got = norsvik::exactByAstar(sets, order, start, Rf_asInteger(groupSize),
                                Rf_asReal(maxBytes), &bound, &expanded,
                                control);
  }
  if (watch.progress) REprintf("\n");
  // Proved: the search reached its goal, or showed that nothing beats the
  // incumbent (its bound is then the incumbent).
  bool proved = !watch.timedOut && !watch.interrupted &&
                (got > -INFINITY ||
                 (!std::isnan(bound) && bound <= norsvik::tieAbove(start)));
  if (got == -INFINITY)
    for (int p = 0; p < n; ++p) order[p] = INTEGER(incumbent)[p];
  const char *fields[] = {"order", "choice", "bound", "proved", "expanded",
                          "timedOut", "interrupted", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, fields));
  SEXP o = SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, n));
  for (int p = 0; p < n; ++p) INTEGER(o)[p] = order[p];
  SET_VECTOR_ELT(out, 1, choicesOf(sets, order));
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(bound));
  SET_VECTOR_ELT(out, 3, Rf_ScalarLogical(proved));
  SET_VECTOR_ELT(out, 4, Rf_ScalarReal(expanded));
  setStops(out, 5, watch);
  UNPROTECT(1);
  return out;
}

extern "C" SEXP clusterBound(SEXP nNodes, SEXP node, SEXP size, SEXP parents,
                             SEXP score, SEXP incumbent, SEXP rounds,
                             SEXP timeLimit, SEXP progress, SEXP poolMasks,
                             SEXP poolNeeds, SEXP poolBasic, SEXP poolGeneral,
                             SEXP poolCoef, SEXP dead, SEXP everyNeed) {
  norsvik::Sets sets = readMaskSets(nNodes, node, size, parents, score);
  R_xlen_t nSets = XLENGTH(score);
  norsvik::requireArgument(TYPEOF(poolMasks) == RAWSXP && TYPEOF(poolNeeds) == INTSXP &&
                               TYPEOF(poolBasic) == INTSXP &&
                               XLENGTH(poolMasks) == 8 * XLENGTH(poolNeeds) &&
                               XLENGTH(poolNeeds) <= kPoolRoom,
                           "the cut pool must be a raw vector of 8 bytes a cut, their k and a basis");
  norsvik::requireArgument(norsvik::isVectorOf(poolGeneral, LGLSXP, XLENGTH(poolNeeds)) &&
                               TYPEOF(poolCoef) == RAWSXP,
                           "the cut pool's general rows must be a flag per cut and raw coefficients");
  R_xlen_t nGeneral = 0;
  for (R_xlen_t j = 0; j < XLENGTH(poolGeneral); ++j) nGeneral += LOGICAL(poolGeneral)[j] != 0;
  norsvik::requireArgument(XLENGTH(poolCoef) == nGeneral * nSets,
                           "the cut pool's general rows must hold a coefficient per set each");
  norsvik::requireArgument(Rf_isNull(dead) || norsvik::isVectorOf(dead, LGLSXP, nSets),
                           "dead must be NULL or a flag per set");
  norsvik::requireArgument(norsvik::isVectorOf(everyNeed, LGLSXP, 1) &&
                               LOGICAL(everyNeed)[0] != NA_LOGICAL,
                           "everyNeed must be TRUE or FALSE");
  norsvik::CutPool pool;
  pool.capacity = kPoolRoom;
  pool.n = (int)XLENGTH(poolNeeds);
  pool.mask = (norsvik::Mask *)R_alloc(kPoolRoom, sizeof(norsvik::Mask));
  pool.need = (int *)R_alloc(kPoolRoom, sizeof(int));
  pool.general = (const norsvik::GeneralRow **)R_alloc(kPoolRoom, sizeof(norsvik::GeneralRow *));
  pool.basic = (int *)R_alloc(sets.n + kPoolRoom, sizeof(int));
  std::memcpy(pool.mask, RAW(poolMasks), 8 * (std::size_t)pool.n);
  Mask all = sets.n == 64 ? ~(Mask)0 : (((Mask)1 << sets.n) - 1);
  const unsigned char *coef = RAW(poolCoef);
  for (int j = 0; j < pool.n; ++j) {
    pool.need[j] = INTEGER(poolNeeds)[j];
    pool.general[j] = nullptr;
    if (LOGICAL(poolGeneral)[j]) {
      // A general row's nodes are those of its nonzero coefficients,
      // whatever mask came with it.
      norsvik::GeneralRow *row = (norsvik::GeneralRow *)R_alloc(1, sizeof(norsvik::GeneralRow));
      row->coef = coef;
      row->largest = 0;
      Mask touched = 0;
      for (int i = 0, at = 0; i < sets.n; at += sets.node[i].count, ++i)
        for (int k = 0; k < sets.node[i].count; ++k)
          if (coef[at + k]) {
            touched |= (Mask)1 << i;
            if (coef[at + k] > row->largest) row->largest = coef[at + k];
          }
      coef += nSets;
      norsvik::requireArgument(pool.need[j] >= 1, "the cut pool holds a general row met by every network");
      pool.mask[j] = touched;
      pool.general[j] = row;
      continue;
    }
    // A cut must hold more nodes than its k, within the network's.
    norsvik::requireArgument(pool.need[j] >= 1 && (pool.mask[j] & ~all) == 0 &&
                                 __builtin_popcountll(pool.mask[j]) > pool.need[j],
                             "the cut pool holds a cut that is not one of these nodes");
  }
  // A basis that does not fit is not used (the relaxation starts cold);
  // its columns are checked again when it is taken.
  pool.nBasic = XLENGTH(poolBasic) == sets.n + pool.n ? (int)XLENGTH(poolBasic) : 0;
  for (int r = 0; r < pool.nBasic; ++r) pool.basic[r] = INTEGER(poolBasic)[r];
  unsigned char *deadSets = nullptr;
  if (!Rf_isNull(dead)) {
    deadSets = (unsigned char *)R_alloc(nSets > 0 ? nSets : 1, 1);
    for (R_xlen_t k = 0; k < nSets; ++k) deadSets[k] = LOGICAL(dead)[k] != 0;
  }
  Watch watch = watchOf(timeLimit, progress);
  norsvik::Control control{keepGoing, &watch};
  int cuts = 0;
  SEXP share = PROTECT(Rf_allocVector(REALSXP, nSets));
  SEXP with = PROTECT(Rf_allocVector(REALSXP, nSets));
  double bound = norsvik::clusterBound(sets, Rf_asReal(incumbent),
                                       Rf_asInteger(rounds), &cuts, control,
                                       REAL(share), &pool, deadSets, REAL(with),
                                       LOGICAL(everyNeed)[0] != 0);
  if (watch.progress) REprintf("\n");
  const char *fields[] = {"bound", "cuts", "timedOut", "interrupted", "share",
                          "masks", "needs", "basic", "with", "general", "coef", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, fields));
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(bound));
  SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(cuts));
  setStops(out, 2, watch);
  SET_VECTOR_ELT(out, 4, share);
  SEXP masks = Rf_allocVector(RAWSXP, 8 * (R_xlen_t)pool.n);
  SET_VECTOR_ELT(out, 5, masks);
  std::memcpy(RAW(masks), pool.mask, 8 * (std::size_t)pool.n);
  SEXP needs = Rf_allocVector(INTSXP, pool.n);
  SET_VECTOR_ELT(out, 6, needs);
  for (int j = 0; j < pool.n; ++j) INTEGER(needs)[j] = pool.need[j];
  SEXP basic = Rf_allocVector(INTSXP, pool.nBasic);
  SET_VECTOR_ELT(out, 7, basic);
  for (int r = 0; r < pool.nBasic; ++r) INTEGER(basic)[r] = pool.basic[r];
  SET_VECTOR_ELT(out, 8, with);
  SEXP general = Rf_allocVector(LGLSXP, pool.n);
  SET_VECTOR_ELT(out, 9, general);
  R_xlen_t nOut = 0;
  for (int j = 0; j < pool.n; ++j) {
    LOGICAL(general)[j] = pool.general[j] != nullptr;
    nOut += pool.general[j] != nullptr;
  }
  SEXP coefOut = Rf_allocVector(RAWSXP, nOut * nSets);
  SET_VECTOR_ELT(out, 10, coefOut);
  for (int j = 0, g = 0; j < pool.n; ++j)
    if (pool.general[j])
      std::memcpy(RAW(coefOut) + (std::size_t)(g++) * nSets, pool.general[j]->coef, nSets);
  UNPROTECT(3);
  return out;
}

extern "C" SEXP learnConstants() {
  const char *fields[] = {"tie", "maxMaskNodes", "subsetBytes", "maxSubsetNodes",
                          "tableBits", "lpCuts", "warmSetsPerRow", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, fields));
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(norsvik::kTie));
  SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(norsvik::kMaxLearnNodes));
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(norsvik::kSubsetBytes));
  SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(norsvik::kMaxSubsetNodes));
  SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(norsvik::kTableBits));
  SET_VECTOR_ELT(out, 5, Rf_ScalarInteger(norsvik::kLpCuts));
  SET_VECTOR_ELT(out, 6, Rf_ScalarInteger(norsvik::kWarmSetsPerRow));
  UNPROTECT(1);
  return out;
}

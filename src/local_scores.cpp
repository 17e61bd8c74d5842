// The cache of candidate parent sets for exact structure learning: every
// family of at most maxParents parents of each target is scored from the
// joint table of its variables, counted once for every target in it, and
// a set is kept only if it scores strictly higher than all its proper
// subsets.
#include <climits>
#include <cstring>

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Memory.h>
#include <Rinternals.h>

#include "family_kernels.h"
#include "frontend.h"
#include "prefix_cache.h"

namespace {

enum Flag : unsigned char {
  kScored = 1,
  kSaturated = 2,  // every parent configuration holds at most one row
  kSkipped = 4,    // a superset of a saturated set: never scored or kept
  kKept = 8
};

// Joint tables are counted dense while the door would count them dense;
// reordering them handles at most this many variables.
const int kMaxJoint = 64;

void checkInterrupt() { R_CheckUserInterrupt(); }

// Scores and flags of one target's parent sets, by size and colex rank
// among the subsets of the other nColumns - 1 columns (relabelled 0..).
struct TargetSets {
  std::int64_t *offset;  // start of each size, sizes 0..maxSize
  double *score, *best;
  unsigned char *flag;
};

// The dense joint table of columns vars[0..k-1], counted from the rows.
int *countJoint(norsvik::PrefixCache *cache, const int *vars, int k,
                std::uint64_t nCells, R_xlen_t nRows) {
  const int *const *codes = cache->codes;
  int last = vars[k - 1], nLast = cache->lev[last];
  const std::uint32_t *parents =
      k > 1 ? (const std::uint32_t *)norsvik::prefixCells(cache, vars, k - 1)
            : nullptr;
  std::uint64_t nScratch = norsvik::denseScratchCells((std::uint32_t)nCells);
  int *scratch = (int *)R_alloc(nScratch + nCells, sizeof(int));
  std::memset(scratch, 0, nScratch * sizeof(int));
  std::uint32_t chunk[norsvik::kChunkRows];
  for (R_xlen_t from = 0; from < nRows; from += norsvik::kChunkRows) {
    int n = nRows - from < norsvik::kChunkRows ? (int)(nRows - from)
                                               : norsvik::kChunkRows;
    norsvik::extendCells(parents ? parents + from : nullptr,
                         codes[last] + from, nLast, n, chunk);
    norsvik::countDense(chunk, n, scratch, (std::uint32_t)nCells);
  }
  int *counts = scratch + nScratch;
  norsvik::foldDense(scratch, (std::uint32_t)nCells, counts);
  return counts;
}

}  // namespace

extern "C" SEXP localScoreSets(SEXP columns, SEXP targets, SEXP maxParents,
                               SEXP alpha, SEXP shortcut) {
  if (TYPEOF(columns) != VECSXP || XLENGTH(columns) < 1)
    Rf_error("columns must be a non-empty list of factors");
  if (TYPEOF(targets) != INTSXP) Rf_error("targets must be column numbers");
  if (TYPEOF(maxParents) != INTSXP || XLENGTH(maxParents) != 1 ||
      INTEGER(maxParents)[0] < 0)
    Rf_error("maxParents must be one integer >= 0");
  if (TYPEOF(alpha) != REALSXP || XLENGTH(alpha) != 1)
    Rf_error("alpha must be one double");
  if (TYPEOF(shortcut) != LGLSXP || XLENGTH(shortcut) != 1)
    Rf_error("shortcut must be TRUE or FALSE");
  int nColumns = (int)XLENGTH(columns), nTargets = (int)XLENGTH(targets);
  int maxSize = INTEGER(maxParents)[0] < nColumns - 1 ? INTEGER(maxParents)[0]
                                                      : nColumns - 1;
  int kMax = maxSize + 1;  // variables of the largest joint table
  double a = REAL(alpha)[0];
  bool useShortcut = LOGICAL(shortcut)[0] == TRUE;

  // Every column checked once, before anything is counted.
  int *lev = (int *)R_alloc(nColumns, sizeof(int));
  const int **codes = (const int **)R_alloc(nColumns, sizeof(int *));
  R_xlen_t nRows = XLENGTH(VECTOR_ELT(columns, 0));
  for (int j = 0; j < nColumns; ++j) {
    SEXP col = VECTOR_ELT(columns, j);
    if (TYPEOF(col) != INTSXP || !Rf_inherits(col, "factor"))
      Rf_error("column %d is not a factor", j + 1);
    if (XLENGTH(col) != nRows) Rf_error("columns differ in length");
    R_xlen_t l = XLENGTH(Rf_getAttrib(col, R_LevelsSymbol));
    if (l < 1 || l > INT_MAX) Rf_error("column %d has no levels", j + 1);
    lev[j] = (int)l;
    codes[j] = INTEGER(col);
    std::ptrdiff_t bad = norsvik::firstBadRow(codes[j], nRows, lev[j]);
    if (bad >= 0)
      Rf_error("column %d, row %lld: code %d is not one of its levels", j + 1,
               (long long)bad + 1, codes[j][bad]);
  }
  int *targetOf = (int *)R_alloc(nColumns, sizeof(int));  // -1: not a target
  for (int j = 0; j < nColumns; ++j) targetOf[j] = -1;
  for (int i = 0; i < nTargets; ++i) {
    int j = INTEGER(targets)[i] - 1;
    if (j < 0 || j >= nColumns || targetOf[j] >= 0)
      Rf_error("targets must be distinct column numbers");
    targetOf[j] = i;
  }

  std::int64_t *choose =
      (std::int64_t *)R_alloc((nColumns + 1) * (kMax + 1), sizeof(std::int64_t));
  norsvik::fillChoose(nColumns, kMax, choose);
  auto C = [&](int n, int k) { return choose[n * (kMax + 1) + k]; };

  TargetSets *sets = (TargetSets *)R_alloc(nTargets > 0 ? nTargets : 1,
                                           sizeof(TargetSets));
  std::int64_t perTarget = 0;
  for (int s = 0; s <= maxSize; ++s) perTarget += C(nColumns - 1, s);
  for (int i = 0; i < nTargets; ++i) {
    TargetSets &t = sets[i];
    t.offset = (std::int64_t *)R_alloc(maxSize + 2, sizeof(std::int64_t));
    t.offset[0] = 0;
    for (int s = 0; s <= maxSize; ++s)
      t.offset[s + 1] = t.offset[s] + C(nColumns - 1, s);
    t.score = (double *)R_alloc(perTarget, sizeof(double));
    t.best = (double *)R_alloc(perTarget, sizeof(double));
    t.flag = (unsigned char *)R_alloc(perTarget, 1);
    std::memset(t.flag, 0, perTarget);
  }

  norsvik::PrefixCache cache;
  norsvik::initPrefixCache(&cache, kMax, nRows, codes, lev);
  int *drop = (int *)R_alloc(kMax + 1, sizeof(int));
  int *levJoint = (int *)R_alloc(kMax + 1, sizeof(int));
  bool *needed = (bool *)R_alloc(kMax + 1, sizeof(bool));
  std::int64_t *rank = (std::int64_t *)R_alloc(kMax + 1, sizeof(std::int64_t));
  int *vars = (int *)R_alloc(kMax + 1, sizeof(int));
  int *relabel = (int *)R_alloc(kMax + 1, sizeof(int));

  // Every joint set of k columns, k ascending, so that a set's subsets are
  // scored before it; within a size, in lexicographic order, which keeps
  // the first columns' cells for the next set.
  for (int k = 1; k <= kMax && nTargets > 0; ++k) {
    int *J = (int *)R_alloc(k, sizeof(int));
    for (int p = 0; p < k; ++p) J[p] = p;
    for (;;) {
      bool any = false;
      for (int p = 0; p < k; ++p) {
        needed[p] = false;
        int ti = targetOf[J[p]];
        if (ti < 0) continue;
        // The parents, relabelled among the columns other than the target.
        int m = 0;
        for (int q = 0; q < k; ++q)
          if (q != p) relabel[m++] = J[q] > J[p] ? J[q] - 1 : J[q];
        rank[p] = norsvik::subsetRank(relabel, m, choose, kMax);
        TargetSets &t = sets[ti];
        bool skip = false;
        if (useShortcut)
          for (int q = 0; q < m && !skip; ++q) {
            int w = 0;
            for (int r = 0; r < m; ++r)
              if (r != q) drop[w++] = relabel[r];
            unsigned char f =
                t.flag[t.offset[m - 1] + norsvik::subsetRank(drop, w, choose, kMax)];
            skip = (f & (kSaturated | kSkipped)) != 0;
          }
        if (skip) {
          t.flag[t.offset[m] + rank[p]] = kSkipped;
          continue;
        }
        needed[p] = true;
        any = true;
      }
      if (any) {
        std::uint64_t nCells = 1;
        for (int p = 0; p < k; ++p) {
          levJoint[p] = lev[J[p]];
          nCells *= (std::uint64_t)levJoint[p];
          if (nCells > norsvik::kMaxFamilyCells)
            Rf_error("a joint table of %d columns would have more than 2^62 "
                     "cells; lower maxParents", k);
        }
        const void *vmax = vmaxget();
        bool dense = k <= kMaxJoint && nRows > 0 &&
                     norsvik::chooseMethod(0, nCells, nRows) == 1;
        int *counts = dense ? countJoint(&cache, J, k, nCells, nRows) : nullptr;
        int *family = dense && k > 1 ? (int *)R_alloc(nCells, sizeof(int)) : nullptr;
        for (int p = 0; p < k; ++p) {
          if (!needed[p]) continue;
          int y = J[p], ny = lev[y];
          std::uint64_t nParentCells = nCells / (std::uint64_t)ny;
          std::int64_t largest = 0;
          double score;
          if (dense) {
            const int *table = counts;
            if (p != k - 1) {
              norsvik::moveToLast(counts, levJoint, k, p, family);
              table = family;
            }
            largest = norsvik::largestConfiguration(table, (std::int64_t)nParentCells, ny);
            score = norsvik::scoreDenseTable(
                table, (std::int64_t)nParentCells, ny, a / (double)nCells,
                a / (double)nParentCells, checkInterrupt);
          } else {
            int m = 0;
            for (int q = 0; q < k; ++q)
              if (q != p) vars[m++] = J[q];
            const void *parents =
                m > 0 && nRows > 0 ? norsvik::prefixCells(&cache, vars, m) : nullptr;
            score = norsvik::scoreFamilyFromCells(parents, nParentCells, codes[y],
                                                  ny, nRows, a, 0, &largest);
          }
          TargetSets &t = sets[targetOf[y]];
          std::int64_t at = t.offset[k - 1] + rank[p];
          t.score[at] = score;
          t.flag[at] = kScored | (largest <= 1 ? kSaturated : 0);
        }
        vmaxset(vmax);
      }
      R_CheckUserInterrupt();
      // The next k-subset of 0..nColumns-1 in lexicographic order.
      int p = k - 1;
      while (p >= 0 && J[p] == nColumns - k + p) --p;
      if (p < 0) break;
      ++J[p];
      for (int q = p + 1; q < k; ++q) J[q] = J[q - 1] + 1;
    }
  }

  // Keep a set when it scores strictly higher than every proper subset:
  // best[S] = max(score[S], best of its subsets one smaller).
  std::int64_t nKept = 0;
  for (int i = 0; i < nTargets; ++i) {
    TargetSets &t = sets[i];
    t.best[0] = t.score[0];
    t.flag[0] |= kKept;  // the empty set
    ++nKept;
    for (int s = 1; s <= maxSize; ++s) {
      int *S = (int *)R_alloc(s, sizeof(int));
      for (int q = 0; q < s; ++q) S[q] = q;
      for (;;) {
        std::int64_t at = t.offset[s] + norsvik::subsetRank(S, s, choose, kMax);
        if (t.flag[at] & kScored) {
          double bestSub = -INFINITY;
          for (int q = 0; q < s; ++q) {
            int w = 0;
            for (int u = 0; u < s; ++u)
              if (u != q) drop[w++] = S[u];
            double b = t.best[t.offset[s - 1] +
                              norsvik::subsetRank(drop, w, choose, kMax)];
            if (b > bestSub) bestSub = b;
          }
          t.best[at] = t.score[at] > bestSub ? t.score[at] : bestSub;
          if (t.score[at] > bestSub) {
            t.flag[at] |= kKept;
            ++nKept;
          }
        }
        int p = s - 1;
        while (p >= 0 && S[p] == nColumns - 1 - s + p) --p;
        if (p < 0) break;
        ++S[p];
        for (int q = p + 1; q < s; ++q) S[q] = S[q - 1] + 1;
      }
    }
  }

  // The kept sets, with their target and parents as column numbers, and
  // per target the candidate, scored and kept counts.
  if (nKept > INT_MAX) Rf_error("too many kept sets");
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP target = SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, nKept));
  SEXP parents = SET_VECTOR_ELT(out, 1, Rf_allocVector(VECSXP, nKept));
  SEXP score = SET_VECTOR_ELT(out, 2, Rf_allocVector(REALSXP, nKept));
  SEXP stats = SET_VECTOR_ELT(out, 3, Rf_allocMatrix(REALSXP, nTargets, 3));
  R_xlen_t row = 0;
  for (int i = 0; i < nTargets; ++i) {
    TargetSets &t = sets[i];
    int y = INTEGER(targets)[i] - 1;
    double scored = 0, kept = 0;
    for (int s = 0; s <= maxSize; ++s) {
      int *S = (int *)R_alloc(s > 0 ? s : 1, sizeof(int));
      for (int q = 0; q < s; ++q) S[q] = q;
      for (;;) {
        std::int64_t at = t.offset[s] + norsvik::subsetRank(S, s, choose, kMax);
        unsigned char f = t.flag[at];
        scored += (f & kScored) != 0;
        if (f & kKept) {
          ++kept;
          INTEGER(target)[row] = y + 1;
          SEXP set = Rf_allocVector(INTSXP, s);
          SET_VECTOR_ELT(parents, row, set);
          for (int q = 0; q < s; ++q)
            INTEGER(set)[q] = (S[q] >= y ? S[q] + 1 : S[q]) + 1;
          REAL(score)[row] = t.score[at];
          ++row;
        }
        int p = s - 1;
        while (p >= 0 && S[p] == nColumns - 1 - s + p) --p;
        if (p < 0) break;
        ++S[p];
        for (int q = p + 1; q < s; ++q) S[q] = S[q - 1] + 1;
      }
    }
    REAL(stats)[i] = (double)perTarget;
    REAL(stats)[i + nTargets] = scored;
    REAL(stats)[i + 2 * nTargets] = kept;
  }
  UNPROTECT(1);
  return out;
}

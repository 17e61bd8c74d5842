// The families of the joint sets, scored: each joint table is counted
// once and serves every target in it, its cells' terms found once, and a
// family whose parents' own table was counted takes its parents' sum from
// there.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#define R_NO_REMAP
#include <R_ext/Memory.h>

#include "cache_builder.h"

namespace norsvik {
namespace cache {

// Asks for the slots of the families of joint set J, their parents' sums
// (and, with skip, the flags of their parents' subsets; in a part's largest
// families, their subsets' known bests) ahead of their use: the
// target-major arrays put them far apart, and the set before is still
// being scored.
static void prefetchFamilies(const CacheBuild &build, const int *J, int k, bool skip) {
  int relabel[kMaxJoint], parents[kMaxJoint];
  std::int64_t drop[kMaxJoint];
  for (int p = 0; p < k; ++p) {
    int ti = build.targetOf[J[p]];
    if (ti < 0) continue;
    int m = 0;
    for (int q = 0; q < k; ++q)
      if (q != p) {
        parents[m] = J[q];
        relabel[m++] = J[q] > J[p] ? J[q] - 1 : J[q];
      }
    if (m > 0) {
      std::int64_t sums = build.allOffset[m] + rankOf(build, parents, m);
      __builtin_prefetch(build.asParents + sums);
      __builtin_prefetch(build.hasAsParents + sums);
    }
    if (build.known && m == build.maxSize && m > 0) {
      // A part's largest family: its subsets' known bests are read, and
      // its own slots written only when it beats them.
      dropRanks(build, relabel, m, drop);
      const double *b = build.known + (std::int64_t)ti * build.offset[m] + build.offset[m - 1];
      for (int q = 0; q < m; ++q) __builtin_prefetch(b + drop[q]);
      continue;
    }
    std::int64_t base = (std::int64_t)ti * build.perTarget;
    std::int64_t at = base + build.offset[m] + rankOf(build, relabel, m);
    __builtin_prefetch(build.score + at, 1);
    __builtin_prefetch(build.flag + at, 1);
    if (m < build.maxSize) __builtin_prefetch(build.cells + at, 1);
    if (!skip || m == 0) continue;
    dropRanks(build, relabel, m, drop);
    for (int q = 0; q < m; ++q) __builtin_prefetch(build.flag + base + build.offset[m - 1] + drop[q]);
    // Under BIC and AIC the subsets' best scores are read too, for the
    // bound of penaltyBeaten.
    if (isPenalized(build.scoreKind))
      for (int q = 0; q < m; ++q)
        __builtin_prefetch(build.score + base + build.offset[m - 1] + drop[q]);
  }
}


// Under BIC and AIC, whether the family of joint set J's member p (its
// parents relabelled, m of them) is beaten before it is counted: its
// log-likelihood is at most 0, so it scores at most -penalty, and when a
// subset one smaller already has a best score at least that, neither the
// family nor any superset (whose penalty is no smaller, and whose subsets
// include these) can score strictly above all its subsets (de Campos and
// Ji 2011). The computed score obeys the same bound: its terms are each
// <= 0, and the penalty is formed alike for every set.
static bool penaltyBeaten(const CacheBuild &build, int ti, const int *J, int k, int p,
                          const int *relabel, int m) {
  const ScoreRule rule{build.scoreKind, build.alpha, (std::int64_t)build.nRows, nullptr, 0};
  double q = 1;
  for (int i = 0; i < k; ++i)
    if (i != p) q *= (double)build.lev[J[i]];
  double ceiling = -familyPenalty(rule, build.lev[J[p]], q);
  std::int64_t drop[kMaxJoint];
  dropRanks(build, relabel, m, drop);
  const double *best =
      build.score + (std::int64_t)ti * build.perTarget + build.offset[m - 1];
  for (int i = 0; i < m; ++i)
    if (ruleOf(build, ti, relabel[i]) != kRequired && best[drop[i]] >= ceiling) return true;
  return false;
}

// Scores the families of the joint sets in part `part` of `parts` (each
// size's sets cut into that many runs), sizes ascending. With `skip`, each
// size is pruned once scored, and the supersets of closed sets are not
// scored: that needs every smaller set scored first, so it is only for a
// call that does all the parts.
void scoreJoints(CacheBuild &build, int part, int parts, bool skip) {
  const bool bdeu = build.scoreKind == kScoreBdeu;
  const bool penalized = isPenalized(build.scoreKind);
  const ScoreRule rule = scoreRule(build.scoreKind, build.alpha, (std::int64_t)build.nRows);
  // The empty set's sum as parents, as the table of one cell of every
  // row would give it: a column of one level adds a cell order and a sum
  // the same as without it, so a family and that family with such a
  // parent get the same double, as they tie exactly.
  ParentSum noParents{{0, 0}, 0, 0};
  if (penalized && build.nRows > 0 && build.nRows <= INT_MAX) {
    int all = (int)build.nRows;
    double term;
    fillLogLikTerms(rule, &all, 1, &term);
    CellTotal one = totalCellTerms(&all, &term, 1);
    sumAsParents(&all, 1, one.sum, &noParents);
  }
  PrefixCache cache;
  initPrefixCache(&cache, build.jointSize, build.nRows, build.codes, build.lev);
  // The targets of a joint table share its cells' logRising terms, and
  // tables of as many cells share them too.
  FamilyWork *work = newFamilyWork(build.nRows);
  RisingPool *pool = &work->pool;
  double *termCells = nullptr, *sumLists = nullptr;
  std::uint64_t termRoom = 0, sumRoom = 0;
  PrefixTable prefix;
  prefix.nVars = -1;
  prefix.counts = prefix.scratch = nullptr;
  prefix.room = 0;
  prefix.counted = false;
  prefix.narrow = nullptr;
  prefix.narrowRows = 0;
  prefix.narrowValid = false;
  // shared[d]: the list of the first d columns.
  RowList *shared = nullptr, own;
  if (build.fromSmaller) {
    shared = (RowList *)R_alloc(kMaxJoint + 1, sizeof(RowList));
    for (int d = 0; d <= kMaxJoint; ++d) shared[d].nVars = -1;
    for (int d = 1; d < build.jointSize; ++d) shared[d] = newRowList(build);
    own = newRowList(build);
  }
  int k1 = build.jointSize + 1;
  int *relabel = (int *)R_alloc(k1, sizeof(int));
  int *levJoint = (int *)R_alloc(k1, sizeof(int));
  int *vars = (int *)R_alloc(k1, sizeof(int));
  bool *needed = (bool *)R_alloc(k1, sizeof(bool));
  std::int64_t *rank = (std::int64_t *)R_alloc(k1, sizeof(std::int64_t));
  std::int64_t *parentsAt = (std::int64_t *)R_alloc(k1, sizeof(std::int64_t));
  bool *summed = (bool *)R_alloc(k1, sizeof(bool)), *given = (bool *)R_alloc(k1, sizeof(bool));
  bool *settled = (bool *)R_alloc(k1, sizeof(bool));
  double *settledScore = (double *)R_alloc(k1, sizeof(double));
  TableShape *settledShape =
      (TableShape *)R_alloc(k1, sizeof(TableShape));
  AccurateSum *sums =
      (AccurateSum *)R_alloc(k1, sizeof(AccurateSum));
  int *J = (int *)R_alloc(k1, sizeof(int)), *first = (int *)R_alloc(k1, sizeof(int));
  // A part that completes tables from smaller ones also counts, without
  // scoring them, the smaller sets of other parts that its own sets'
  // subsets reach: every set from its first column on.
  int from = build.nColumns;
  std::int64_t mine[kMaxJoint + 1];
  bool reach = parts > 1 && build.fromSmaller;
  std::int64_t *keys = (std::int64_t *)R_alloc(parts + 1, sizeof(std::int64_t));
  partKeys(build, parts, reach, keys);
  const std::int64_t keyFrom = keys[part], keyTo = keys[part + 1];
  for (int k = 1; k <= build.jointSize; ++k) {
    mine[k] = partSlice(build, k, keyFrom, keyTo, J);
    if (mine[k] > 0 && J[0] < from) from = J[0];
  }
  auto setsFrom = [&](int k) -> std::int64_t {
    return build.nColumns - from >= k
               ? build.choose[(std::int64_t)(build.nColumns - from) * (build.jointSize + 1) + k]
               : 0;
  };
  double total = 0, done = 0;
  for (int k = 1; k <= build.jointSize; ++k)
    total += (double)(reach && k <= build.maxSize ? setsFrom(k) : mine[k]);
  for (int k = 1; k <= build.jointSize; ++k) {
    bool leaveBeaten = build.known && k == build.jointSize && build.maxSize > 0;
    if (leaveBeaten) knownBest(build);
    // Lexicographic order keeps the first columns' cells for the next set.
    std::int64_t ownLeft = partSlice(build, k, keyFrom, keyTo, first), nHere = ownLeft;
    bool all = reach && k <= build.maxSize, isOwn = !all;
    if (all) {
      nHere = setsFrom(k);
      for (int p = 0; p < k; ++p) J[p] = from + p;
    } else if (nHere > 0) {
      for (int p = 0; p < k; ++p) J[p] = first[p];
    }
    if (build.fromSmaller) {
      // The pool two sizes down goes: no table reads it again.
      if (k >= 2) build.pool[k - 2] = nullptr;
      build.host.holdRoom(build.host.context, k % 2, 0);
      if (k <= build.maxSize) keepRoom(build, k, nHere, J);
    }
    for (std::int64_t i = 0; i < nHere; ++i) {
      if (all) {
        if (!isOwn && ownLeft > 0)
          isOwn = std::memcmp(J, first, k * sizeof(int)) == 0;
        isOwn = isOwn && ownLeft-- > 0;
      }
      bool any = false;
      for (int p = 0; p < k; ++p) {
        needed[p] = false;
        int ti = build.targetOf[J[p]];
        if (!isOwn || ti < 0) continue;
        int m = 0;
        for (int q = 0; q < k; ++q)
          if (q != p) relabel[m++] = J[q] > J[p] ? J[q] - 1 : J[q];
        rank[p] = rankOf(build, relabel, m);
        if (!allowedSet(build, ti, relabel, m)) continue;
        std::int64_t at = (std::int64_t)ti * build.perTarget + build.offset[m] + rank[p];
        if (skip && m > 0 && subsetFlagged(build, ti, relabel, m, kClosed | kSkipped)) {
          build.flag[at] = kSkipped;
          continue;
        }
        if (skip && m > 0 && isPenalized(build.scoreKind) &&
            penaltyBeaten(build, ti, J, k, p, relabel, m)) {
          build.flag[at] = kSkipped;
          continue;
        }
        needed[p] = true;
        any = true;
      }
      if (any || (all && !isOwn)) {
        std::uint64_t nCells = 1;
        for (int p = 0; p < k; ++p) {
          levJoint[p] = build.lev[J[p]];
          // Checked before the product, which could wrap past 2^64.
          if (nCells > kMaxFamilyCells / (std::uint64_t)levJoint[p])
            fail(ErrorKind::kSize, "a joint table of %d columns would have more than 2^62 "
                 "cells; lower maxParents", k);
          nCells *= (std::uint64_t)levJoint[p];
        }
        bool dense = k <= kMaxJoint && build.nRows > 0 &&
                     chooseLayout(kAnyLayout, nCells, build.nRows) == kDenseLayout;
        // Nothing here asks R for memory that outlives the call but the
        // work's room, which stays.
        int *counts = dense ? countJoint(build, &cache, &prefix, shared, &own, J, k, nCells, work)
                            : nullptr;
        if (dense && build.fromSmaller && k <= build.maxSize && build.pool[k]) {
          std::uint16_t *to = build.pool[k] + build.poolUsed[k];
          for (std::uint64_t c = 0; c < nCells; ++c) to[c] = (std::uint16_t)counts[c];
          build.tableAt[build.allOffset[k] + rankOf(build, J, k)] = build.poolUsed[k];
          build.poolUsed[k] += (std::int64_t)nCells;
        }
        // The cells' own terms are the same for every target: found once,
        // and totalled once for every target whose parents' table gave
        // their sums. A target whose score that total cannot settle, and
        // this table's own sum as parents (kept as its pair), are summed in
        // their own orders.
        double *terms = nullptr;
        std::int64_t observed = 0;
        if (dense && bdeu) {
          if (nCells > termRoom) {
            termRoom = 2 * nCells;
            termCells = (double *)R_alloc(termRoom, sizeof(double));
          }
          terms = termCells;
          fillCellTerms(counts, (std::int64_t)nCells,
                                 cellShare(build.alpha, nCells), pool, terms);
          bool anySum = false;
          for (int p = 0; p < k; ++p) {
            int m = 0;
            for (int q = 0; q < k; ++q)
              if (q != p) vars[m++] = J[q];
            parentsAt[p] = m > 0 ? build.allOffset[m] + rankOf(build, vars, m) : -1;
            given[p] = needed[p] && m > 0 && build.hasAsParents[parentsAt[p]];
            summed[p] = false;
            settled[p] = false;
            anySum = anySum || given[p];
          }
          if (anySum) {
            CellTotal total =
                totalCellTerms(counts, terms, (std::int64_t)nCells);
            observed = total.observed;
            for (int p = 0; p < k; ++p) {
              if (!given[p]) continue;
              settled[p] = scoreFromTotal(total, build.lev[J[p]],
                                                   &build.asParents[parentsAt[p]],
                                                   &settledShape[p], &settledScore[p]);
              summed[p] = !settled[p];
            }
          }
          bool own = k <= build.maxSize;
          if (own) summed[k - 1] = true;
          bool anyOrdered = false;
          for (int p = 0; p < k; ++p) anyOrdered = anyOrdered || summed[p];
          if (anyOrdered) {
            std::uint64_t need = (std::uint64_t)jointSumRoom(k, (std::int64_t)nCells);
            if (need > sumRoom) {
              sumRoom = 2 * need;
              sumLists = (double *)R_alloc(sumRoom, sizeof(double));
            }
            observed = sumJointTargets(counts, terms, k, levJoint, summed,
                                                sumLists, sums);
          }
          if (own) {
            std::int64_t at = build.allOffset[k] + rankOf(build, J, k);
            sumAsParents(counts, (std::int64_t)nCells, sums[k - 1],
                                  &build.asParents[at]);
            build.hasAsParents[at] = 1;
          }
        }
        // BIC and AIC share the table the same way, and need no target's
        // own order: the difference of the total and the parents' sum is
        // the log-likelihood wherever the terms' cancellation leaves it
        // accurate, and the total is the table's sum as parents.
        CellTotal shared{{0, 0}, 0, 0};
        if (dense && penalized) {
          bool own = k <= build.maxSize, anyGiven = false;
          for (int p = 0; p < k; ++p) {
            int m = 0;
            for (int q = 0; q < k; ++q)
              if (q != p) vars[m++] = J[q];
            parentsAt[p] = m > 0 ? build.allOffset[m] + rankOf(build, vars, m) : -1;
            given[p] = needed[p] && (m > 0 ? build.hasAsParents[parentsAt[p]] != 0
                                           : noParents.observed > 0);
            anyGiven = anyGiven || given[p];
          }
          if (anyGiven || own) {
            if (nCells > termRoom) {
              termRoom = 2 * nCells;
              termCells = (double *)R_alloc(termRoom, sizeof(double));
            }
            fillLogLikTerms(rule, counts, (std::int64_t)nCells, termCells);
            shared = totalCellTerms(counts, termCells, (std::int64_t)nCells);
          }
          if (own) {
            std::int64_t at = build.allOffset[k] + rankOf(build, J, k);
            sumAsParents(counts, (std::int64_t)nCells, shared.sum, &build.asParents[at]);
            build.hasAsParents[at] = 1;
          }
        }
        for (int p = 0; p < k; ++p) {
          if (!needed[p]) continue;
          int y = J[p], ny = build.lev[y];
          std::uint64_t nParentCells = nCells / (std::uint64_t)ny;
          TableShape shape{0, 0};
          double score;
          if (penalized && dense && given[p] &&
              scoreSharedAs(rule, shared, ny, (double)nParentCells,
                            k > 1 ? &build.asParents[parentsAt[p]] : &noParents, &shape,
                            &score)) {
          } else if (!bdeu && dense) {
            std::int64_t stride = 1;
            for (int q = p + 1; q < k; ++q) stride *= levJoint[q];
            std::int64_t outer = (std::int64_t)(nParentCells / stride);
            score = scoreDenseAs(rule, counts, outer, ny, stride, &shape, pool);
          } else if (!bdeu) {
            int m = 0;
            for (int q = 0; q < k; ++q)
              if (q != p) vars[m++] = J[q];
            const void *parents =
                m > 0 && build.nRows > 0 ? prefixCells(&cache, vars, m) : nullptr;
            score = scoreFamilyAs(rule, parents, nParentCells, build.codes[y], ny, build.nRows,
                                  &shape, work);
          } else if (dense && settled[p]) {
            score = settledScore[p];
            shape = settledShape[p];
          } else if (dense && given[p]) {
            score = scoreFromSums(sums[p], observed, ny,
                                           &build.asParents[parentsAt[p]], &shape);
          } else if (dense) {
            // The target read in place: the cells of the columns before
            // it, its levels, the cells of those after it.
            std::int64_t stride = 1;
            for (int q = p + 1; q < k; ++q) stride *= levJoint[q];
            std::int64_t outer = (std::int64_t)(nParentCells / stride);
            score = scoreJointTarget(
                counts, terms, outer, ny, stride, cellShare(build.alpha, nCells),
                cellShare(build.alpha, nParentCells), checkInterrupt, &shape, pool);
          } else {
            int m = 0;
            for (int q = 0; q < k; ++q)
              if (q != p) vars[m++] = J[q];
            const void *parents =
                m > 0 && build.nRows > 0 ? prefixCells(&cache, vars, m) : nullptr;
            score = scoreFamilyFromCells(parents, nParentCells, build.codes[y],
                                                  ny, build.nRows, build.alpha, kAnyLayout, &shape,
                                                  work);
          }
          // A part leaves out (unflagged) the largest sets it knows are beaten.
          if (leaveBeaten && !beatsKnown(build, J, k, p, score)) continue;
          std::int64_t at = (std::int64_t)build.targetOf[y] * build.perTarget +
                            build.offset[k - 1] + rank[p];
          build.score[at] = score;
          build.flag[at] = kScored | (shape.largest <= 1 ? kSaturated : 0);
          // Only the bound on supersets reads a family's cells.
          if (k - 1 < build.maxSize) build.cells[at] = (int)shape.cells;
        }
      }
      checkInterrupt();
      if (build.host.progress && ((std::int64_t)++done & 255) == 0)
        build.host.progress(build.host.context, done, total, false);
      nextSubset(J, k, build.nColumns);
      if (i + 1 < nHere) prefetchFamilies(build, J, k, skip);
    }
    if (skip) pruneLevel(build, k - 1, true);
  }
  if (build.host.progress) build.host.progress(build.host.context, total, total, true);
}

}  // namespace cache
}  // namespace norsvik

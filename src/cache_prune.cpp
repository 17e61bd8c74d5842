// Pruning: a set is kept only if it scores strictly higher than every
// candidate subset, and a set is closed, its supersets never scored, when
// a bound shows that none of them can be kept.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "cache_builder.h"

namespace norsvik {
namespace cache {

// pruneLevel's largest size for merged parts without arc rules, where
// most sets were left out as beaten and few subsets are closed: the
// supersets of each closed or skipped subset are marked skipped from it,
// the sets left out become scored, and only the sets sent back are
// compared with their subsets.
static void pruneMergedTop(CacheBuild &build, bool skip) {
  const int s = build.maxSize, n = build.nColumns - 1, w = build.jointSize + 1;
  const std::int64_t *choose = build.choose;
  const std::int64_t nLower = build.offset[s] - build.offset[s - 1];
  const std::int64_t nTop = build.offset[s + 1] - build.offset[s];
  int T[64], S[64];
  std::int64_t drop[64], before[65], after[65];
  for (int i = 0; i < build.nTargets; ++i) {
    unsigned char *flag = build.flag + (std::int64_t)i * build.perTarget;
    double *score = build.score + (std::int64_t)i * build.perTarget;
    const unsigned char *lower = flag + build.offset[s - 1];
    unsigned char *top = flag + build.offset[s];
    for (std::int64_t r = 0; skip && r < nLower; ++r) {
      if (!(lower[r] & (kClosed | kSkipped))) continue;
      subsetUnrank(r, s - 1, n, choose, build.jointSize, T);
      // T with x inserted at position q: T's elements before q keep their
      // positions, those after move up one.
      before[0] = 0;
      for (int q = 0; q < s - 1; ++q) before[q + 1] = before[q] + choose[T[q] * w + q + 1];
      after[s - 1] = 0;
      for (int q = s - 2; q >= 0; --q) after[q] = after[q + 1] + choose[T[q] * w + q + 2];
      int q = 0;
      for (int x = 0; x < n; ++x) {
        if (q < s - 1 && T[q] == x) {
          ++q;
          continue;
        }
        top[before[q] + choose[x * w + q + 1] + after[q]] = kSkipped;
      }
    }
    for (std::int64_t r = 0; r < nTop; ++r) {
      unsigned char f = top[r];
      if (f & kSkipped) continue;
      if (!f) {
        top[r] = kScored;
        continue;
      }
      subsetUnrank(r, s, n, choose, build.jointSize, S);
      dropRanks(build, S, s, drop);
      if (keepOver(&score[build.offset[s] + r],
                   bestOfSubsets(score + build.offset[s - 1], drop, s)))
        top[r] |= kKept;
    }
    checkInterrupt();
  }
}

// Prunes the sets of size s of every target, all smaller sets pruned:
// keeps each set that scores strictly higher than every candidate subset,
// and turns its score into best[S] = max(score[S], best of its candidate
// subsets one smaller). With `merged` (a cluster's parts), a largest
// candidate set that no part sent back was beaten in its part: scored, not
// kept. With `skip`, a set with a closed or skipped subset is marked
// skipped (as a call that skipped it while scoring would have), and a set
// is closed when no strict superset can beat its best:
//
// For any superset P of S, each parent configuration j of S splits into
// configurations c of P, and the family score is the sum over c of
// log P(target values in c), a Dirichlet-multinomial with symmetric
// weight a per value. In that product the first row of each value has
// probability a / (r a + i) <= 1/r (r the target's levels, i the rows
// before it in c), and every other row at most 1; so c contributes at most
// -d_c log r, d_c its distinct values, and since every value seen in j is
// seen in some c, score(P) <= -log r * sum_j d_j = -cells(S) log r, the
// observed cells of S's own table (de Campos and Ji, JMLR 2011, bound the
// BDeu score of supersets by the same count). When that is at most best[S]
// no superset of S can be kept. A saturated table (one row per
// configuration) scores exactly -cells log r, its own bound; otherwise the
// bound is raised by a relative kTie against rounding before it closes.
// The argument holds for any symmetric weight a, so for K2 (a = 1) and
// for BDs (whose weight alpha / (r q+) differs from set to set) as well.
//
// BIC and AIC have a bound of their own (de Campos and Ji 2011): a
// superset P's log-likelihood is at most 0, so P scores at most
// -penalty(P), and P's parent configurations number at least q(S) times
// the fewest levels of a column outside S. When minus that penalty is at
// most best[S], no strict superset can beat S's best, and S is closed.
// The computed scores obey it exactly (their terms are each <= 0 and the
// penalties are formed alike), so no margin is needed. (The rule that
// skips a family before it is counted is penaltyBeaten in
// cache_score.cpp.)
void pruneLevel(CacheBuild &build, int s, bool skip, bool merged) {
  if (merged && s == build.maxSize && s > 0 && !build.rule) {
    pruneMergedTop(build, skip);
    return;
  }
  int S[64];
  std::int64_t drop[64];
  for (int i = 0; i < build.nTargets; ++i) {
    unsigned char *flag = build.flag + (std::int64_t)i * build.perTarget;
    double *score = build.score + (std::int64_t)i * build.perTarget;
    const int *cells = build.cells + (std::int64_t)i * build.perTarget;
    int y = build.targetColumn[i], r = build.lev[y];
    double logLevels = std::log((double)r);
    // The fewest levels a column added to a set brings (BIC, AIC).
    double fewest = 0;
    for (int j = 0; j < build.nColumns; ++j)
      if (j != y && (fewest == 0 || build.lev[j] < fewest)) fewest = build.lev[j];
    const bool penalized = isPenalized(build.scoreKind);
    const ScoreRule rule{build.scoreKind, build.alpha, (std::int64_t)build.nRows, nullptr, 0};
    for (int q = 0; q < s; ++q) S[q] = q;
    // In colex order, the order of the ranks: the level's slots are read
    // in turn.
    std::int64_t at = build.offset[s] - 1;
    do {
      ++at;
      if (!allowedSet(build, i, S, s)) continue;
      // Candidate subsets one smaller keep the required parents (none lie
      // below the required set itself).
      dropRanks(build, S, s, drop);
      int nDrop = 0;
      for (int q = 0; q < s; ++q)
        if (ruleOf(build, i, S[q]) != kRequired) drop[nDrop++] = build.offset[s - 1] + drop[q];
      if (skip) {
        bool below = false;
        for (int q = 0; q < nDrop; ++q) below = below || (flag[drop[q]] & (kClosed | kSkipped));
        if (below) {
          flag[at] = kSkipped;
          continue;
        }
      }
      // Merged parts: a largest candidate set left out was beaten in its
      // part (see knownBest).
      if (merged && s == build.maxSize && !flag[at]) {
        flag[at] = kScored;
        continue;
      }
      if (!(flag[at] & kScored)) continue;
      if (keepOver(&score[at], bestOfSubsets(score, drop, nDrop))) flag[at] |= kKept;
      if (skip && s < build.maxSize && penalized) {
        double q = fewest;
        for (int p = 0; p < s; ++p) q *= (double)build.lev[columnOf(S[p], y)];
        if (-familyPenalty(rule, r, q) <= score[at]) flag[at] |= kClosed;
      } else if (skip && s < build.maxSize) {
        double bound = -(double)cells[at] * logLevels;
        if (!(flag[at] & kSaturated)) bound += kTie * std::fabs(bound);
        if (bound <= score[at]) flag[at] |= kClosed;
      }
    } while (s > 0 && nextColex(S, s, build.nColumns - 1));
    checkInterrupt();
  }
}

void keepOverSubsets(const double *lowerBest, const std::int64_t *drop, int nDrop,
                     std::int64_t nSets, double *score, unsigned char *kept) {
  for (std::int64_t j = 0; j < nSets; ++j)
    kept[j] = keepOver(&score[j], bestOfSubsets(lowerBest, drop + j * nDrop, nDrop));
}

void prune(CacheBuild &build, bool skip, bool merged) {
  for (int s = 0; s <= build.maxSize; ++s) pruneLevel(build, s, skip, merged);
}

}  // namespace cache
}  // namespace norsvik

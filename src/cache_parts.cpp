// A cluster's parts: the joint sets cut into runs of about the same cost,
// and what a part knows of its largest sets' subsets, so that it sends
// back only the sets that can be kept.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "cache_builder.h"

namespace norsvik {
namespace cache {

// A part's joint sets, when the work is shared out: each set has a key,
// (a, a) for {a} and (a, b) for a larger set (a, b, ...), and keys in
// lexicographic order run with the sets. A part takes a run of keys, the
// same at every size, costing about what the other parts cost: so the
// families of a set whose parents keep its first two columns find the
// parents' sums from the part's own smaller tables, as one call would.
static std::int64_t setsUnderKey(const CacheBuild &build, int a, int b, int k) {
  if (b == a) return k == 1;
  if (k < 2) return 0;
  return build.choose[(std::int64_t)(build.nColumns - 1 - b) * (build.jointSize + 1) + (k - 2)];
}

// A part that completes tables from smaller ones also counts the smaller
// sets of other parts that its own sets reach (see scoreJoints): each
// costs about this share of one of its own sets.
const double kReachCost = 1.2;

// What a part whose first key starts at column a adds to its own sets:
// the sets below the largest size from column a on.
static double reachCost(const CacheBuild &build, int a, bool reach) {
  if (!reach) return 0;
  double sets = 0;
  for (int k = 1; k < build.jointSize && k <= build.nColumns - a; ++k)
    sets += (double)build.choose[(std::int64_t)(build.nColumns - a) * (build.jointSize + 1) + k];
  return kReachCost * sets;
}

// The keys dealt out in order, a part closed once its sets and what it
// reaches cost at least `most`, the last part taking the rest: the last
// part's cost, and (with first) each part's first key position
// (first[parts] the number of keys).
static double dealKeys(const CacheBuild &build, double most, int parts, bool reach, std::int64_t *first) {
  int n = build.nColumns, used = 0;
  std::int64_t at = 0;
  double sets = 0, extra = 0;
  bool open = false;
  for (int a = 0; a < n; ++a)
    for (int b = a; b < n; ++b, ++at) {
      if (!open) {
        if (first) first[used] = at;
        ++used;
        open = true;
        sets = 0;
        extra = reachCost(build, a, reach);
      }
      for (int q = 1; q <= build.jointSize; ++q) sets += (double)setsUnderKey(build, a, b, q);
      if (sets + extra >= most && used < parts) open = false;
    }
  if (first)
    for (int p = used; p <= parts; ++p) first[p] = at;
  return open ? sets + extra : 0;
}

// Each part's first key position, first[parts] past the last: the parts
// close at the least cost that leaves the last no dearer, so that they
// cost about the same.
void partKeys(const CacheBuild &build, int parts, bool reach, std::int64_t *first) {
  if (parts == 1) {
    dealKeys(build, 0, 1, reach, first);
    return;
  }
  double low = 0, high = reachCost(build, 0, reach);
  for (int q = 1; q <= build.jointSize; ++q)
    high += (double)build.choose[(std::int64_t)build.nColumns * (build.jointSize + 1) + q];
  for (int i = 0; i < 64; ++i) {
    double mid = 0.5 * (low + high);
    if (dealKeys(build, mid, parts, reach, nullptr) <= mid)
      high = mid;
    else
      low = mid;
  }
  dealKeys(build, high, parts, reach, first);
}

// Sets J to the first joint set of size k under the keys at positions
// [from, to) and returns how many of that size they hold (0: none, J
// unset).
std::int64_t partSlice(const CacheBuild &build, int k, std::int64_t from, std::int64_t to, int *J) {
  int n = build.nColumns;
  std::int64_t count = 0, at = 0;
  bool found = false;
  for (int a = 0; a < n; ++a)
    for (int b = a; b < n; ++b, ++at) {
      if (at < from) continue;
      if (at >= to) return count;
      std::int64_t here = setsUnderKey(build, a, b, k);
      if (here == 0) continue;
      if (!found) {
        J[0] = a;
        for (int p = 1; p < k; ++p) J[p] = b + p - 1;
        found = true;
      }
      count += here;
    }
  return count;
}

// A part's largest sets are sent back only when they beat the best score
// it knows of their subsets. The merged prune keeps a set that beats the
// best at or below each of its candidate subsets one smaller; a part knows
// that best only in part: its own scores, each set's best raised to its
// subsets' (a subset's best is at most its superset's), and the scores of
// `smallScores`, lowered by a relative kTie since they come from another
// kernel. Each is at most the merged best, so a set that does not beat it
// is not kept there either. Filled once the sets below the largest size
// are scored.
void knownBest(CacheBuild &build) {
  const std::int64_t below = build.offset[build.maxSize];
  int S[64];
  std::int64_t drop[64];
  for (int i = 0; i < build.nTargets; ++i) {
    const std::int64_t base = (std::int64_t)i * build.perTarget;
    double *b = build.known + (std::int64_t)i * below;
    int y = build.targetColumn[i];
    for (int s = 0; s < build.maxSize; ++s) {
      for (int q = 0; q < s; ++q) S[q] = q;
      std::int64_t at = build.offset[s] - 1;
      do {
        ++at;
        double best = -INFINITY;
        if (allowedSet(build, i, S, s)) {
          if (build.flag[base + at] & kScored) {
            best = build.score[base + at];
          } else if (build.smallScores && s <= 1) {
            double v = build.smallScores[(s == 0 ? y : columnOf(S[0], y)) +
                                (std::int64_t)build.nColumns * i];
            best = v - kTie * std::fabs(v);
          }
          dropRanks(build, S, s, drop);
          for (int q = 0; q < s; ++q)
            if (ruleOf(build, i, S[q]) != kRequired)
              best = std::max(best, b[build.offset[s - 1] + drop[q]]);
        }
        b[at] = best;
      } while (s > 0 && nextColex(S, s, build.nColumns - 1));
    }
  }
}

// Whether a part's largest family, J without J[p], scores above the best
// it knows of its candidate subsets one smaller.
bool beatsKnown(const CacheBuild &build, const int *J, int k, int p, double score) {
  int ti = build.targetOf[J[p]], relabel[kMaxJoint];
  std::int64_t drop[kMaxJoint];
  int m = 0;
  for (int q = 0; q < k; ++q)
    if (q != p) relabel[m++] = J[q] > J[p] ? J[q] - 1 : J[q];
  dropRanks(build, relabel, m, drop);
  const double *b = build.known + (std::int64_t)ti * build.offset[build.maxSize] + build.offset[m - 1];
  int nDrop = 0;
  for (int q = 0; q < m; ++q)
    if (ruleOf(build, ti, relabel[q]) != kRequired) drop[nDrop++] = drop[q];
  return beatsSubsets(score, bestOfSubsets(b, drop, nDrop));
}

}  // namespace cache
}  // namespace norsvik

// The builder's results as plain arrays, for the host to hand on: the
// kept sets with their targets and parents as column numbers, and a
// part's scored sets.
#include <algorithm>
#include <climits>
#include <cstring>

#define R_NO_REMAP
#include <R_ext/Memory.h>

#include "cache_builder.h"

namespace norsvik {
namespace cache {

// Works in two passes over the flags: the first counts the kept sets to size the arrays, the
// second fills them target by target and size by size. The flags must already be pruned, since
// only sets marked kKept are given out.
void keptSets(const CacheBuild &build, KeptSets *out) {
  std::int64_t nKept = 0;
  for (std::int64_t at = 0; at < (std::int64_t)build.nTargets * build.perTarget; ++at)
    nKept += (build.flag[at] & kKept) != 0;
  if (nKept > INT_MAX) fail(ErrorKind::kSize, "too many kept sets");
  out->n = nKept;
  out->target = (int *)R_alloc(nKept + 1, sizeof(int));
  out->size = (int *)R_alloc(nKept + 1, sizeof(int));
  out->start = (std::int64_t *)R_alloc(nKept + 1, sizeof(std::int64_t));
  // Room for maxSize parents per set is an upper bound; smaller sets are packed without gaps, and
  // start records where each begins.
  out->parents = (int *)R_alloc(nKept * build.maxSize + 1, sizeof(int));
  out->score = (double *)R_alloc(nKept + 1, sizeof(double));
  out->stats = (double *)R_alloc(3 * (std::int64_t)build.nTargets + 1, sizeof(double));
  int *S = (int *)R_alloc(build.maxSize + 1, sizeof(int));
  // A size's kept sets, found in colex order (the slots in turn) and
  // given out in lexicographic order.
  std::int64_t *keptAt = (std::int64_t *)R_alloc(nKept + 1, sizeof(std::int64_t));
  // Reused for each size, with sets packed s columns apart rather than maxSize, so set a begins at
  // keptSet + a * s.
  int *keptSet = (int *)R_alloc((nKept + 1) * (build.maxSize + 1), sizeof(int));
  std::int64_t *order = (std::int64_t *)R_alloc(nKept + 1, sizeof(std::int64_t));
  std::int64_t row = 0, nParents = 0;
  for (int i = 0; i < build.nTargets; ++i) {
    int y = build.targetColumn[i];
    double candidates = 0, scored = 0, kept = 0;
    for (int s = 0; s <= build.maxSize; ++s) {
      // One slot before the size's first, as the rule branch advances it before reading and the
      // other adds 1.
      std::int64_t n = 0, at = (std::int64_t)i * build.perTarget + build.offset[s] - 1;
      if (!build.rule) {
        // Every set a candidate: the flags read in turn, and only the kept
        // sets found from their ranks.
        std::int64_t nLevel = build.offset[s + 1] - build.offset[s];
        const unsigned char *flag = build.flag + at + 1;
        candidates += (double)nLevel;
        for (std::int64_t r = 0; r < nLevel; ++r) {
          unsigned char f = flag[r];
          scored += (f & kScored) && !(f & kSkipped);
          if (!(f & kKept)) continue;
          keptAt[n] = at + 1 + r;
          subsetUnrank(r, s, build.nColumns - 1, build.choose, build.jointSize,
                       keptSet + n * s);
          order[n] = n;
          ++n;
        }
      } else {
        // The first set in colex order, of rank 0. From here S and at must move in step, one set
        // per slot, or flags would be read for the wrong set.
        for (int q = 0; q < s; ++q) S[q] = q;
        do {
          unsigned char f = build.flag[++at];
          candidates += allowedSet(build, i, S, s);
          scored += (f & kScored) && !(f & kSkipped);
          // In a do-while, continue goes to the condition, so S still advances past a set that is
          // not kept.
          if (!(f & kKept)) continue;
          keptAt[n] = at;
          std::memcpy(keptSet + n * s, S, s * sizeof(int));
          order[n] = n;
          ++n;
        } while (s > 0 && nextColex(S, s, build.nColumns - 1));
      }
      // Only the indices are sorted, so keptAt and keptSet stay paired. The orders differ from
      // size 2 on: colex puts {1,2} before {0,3}, lexicographic order after it.
      std::sort(order, order + n, [&](std::int64_t a, std::int64_t b) {
        return std::lexicographical_compare(keptSet + a * s, keptSet + a * s + s,
                                            keptSet + b * s, keptSet + b * s + s);
      });
      for (std::int64_t j = 0; j < n; ++j) {
        const int *set = keptSet + order[j] * s;
        out->target[row] = y + 1;
        out->size[row] = s;
        out->start[row] = nParents;
        // Relabelled columns skip the target: with y = 2, labels 1 and 2 become columns 1 and 3,
        // written as 2 and 4. The mapping is increasing, so the sorted order survives it.
        for (int q = 0; q < s; ++q) out->parents[nParents++] = columnOf(set[q], y) + 1;
        out->score[row] = build.score[keptAt[order[j]]];
        ++row;
      }
      kept += n;
    }
    // Stored column by column: candidates for every target, then scored, then kept.
    out->stats[i] = candidates;
    out->stats[i + build.nTargets] = scored;
    out->stats[i + 2 * build.nTargets] = kept;
  }
}

// Takes each position with a nonzero flag. A first pass counts them and those below the largest
// size, so that the second can write both groups into one array.
void scoredSets(const CacheBuild &build, ScoredSets *out) {
  std::int64_t nAll = (std::int64_t)build.nTargets * build.perTarget;
  std::int64_t nScored = 0, nSmall = 0;
  for (std::int64_t at = 0; at < nAll; ++at) {
    if (!build.flag[at]) continue;
    ++nScored;
    // The remainder is the position within a target's own sets, and offset[maxSize] is where the
    // largest size begins.
    nSmall += at % build.perTarget < build.offset[build.maxSize];
  }
  out->n = nScored;
  out->nSmall = nSmall;
  out->index = (int *)R_alloc(nScored + 1, sizeof(int));
  out->score = (double *)R_alloc(nScored + 1, sizeof(double));
  out->flag = (unsigned char *)R_alloc(nSmall + 1, 1);
  out->cells = (int *)R_alloc(nSmall + 1, sizeof(int));
  // Two cursors fill the groups side by side, the large one starting where the small ones end;
  // each group keeps ascending positions.
  std::int64_t small = 0, large = nSmall;
  for (std::int64_t at = 0; at < nAll; ++at) {
    if (!build.flag[at]) continue;
    std::int64_t w;
    if (at % build.perTarget < build.offset[build.maxSize]) {
      w = small++;
      out->flag[w] = build.flag[at];
      out->cells[w] = build.cells[at];
    } else {
      w = large++;
    }
    out->index[w] = (int)(at + 1);
    out->score[w] = build.score[at];
  }
}

}  // namespace cache
}  // namespace norsvik

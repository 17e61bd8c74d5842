// The builder's set-up, and its three runs: one call's whole cache, one
// part of a cluster's, and the parts' scores merged and pruned.
#include <cstring>

#define R_NO_REMAP
#include <R_ext/Memory.h>

#include "cache_builder.h"

namespace norsvik {
namespace cache {

// Must run before any of the three runs. Without counting it stops once the targets, binomials and
// offsets are set, leaving score, flag and cells for buildMerged to supply.
void initCacheBuild(CacheBuild *b, bool counting) {
  CacheBuild &build = *b;
  build.jointSize = build.maxSize + 1;
  // Tables from smaller ones count below 2^16, on 8-bit codes; a merge
  // counts nothing.
  build.fromSmaller = counting && build.nRows > 0 && build.nRows < 65536 &&
                      build.jointSize <= kMaxJoint;
  for (int j = 0; j < build.nColumns; ++j)
    build.fromSmaller = build.fromSmaller && build.lev[j] <= 256;
  // Comes before the bit maps below, which read each column's common code.
  if (counting) findOffCommon(build);
  build.required = nullptr;
  build.known = nullptr;
  build.smallScores = nullptr;
  if (build.rule) {
    build.required = (int *)R_alloc(build.nTargets + 1, sizeof(int));
    for (int i = 0; i < build.nTargets; ++i) {
      build.required[i] = 0;
      for (int j = 0; j < build.nColumns; ++j)
        build.required[i] += build.rule[j + (std::int64_t)build.nColumns * i] == kRequired;
    }
  }
  build.targetOf = (int *)R_alloc(build.nColumns, sizeof(int));  // -1: not a target
  for (int j = 0; j < build.nColumns; ++j) build.targetOf[j] = -1;
  for (int i = 0; i < build.nTargets; ++i) {
    int j = build.targetColumn[i];
    // The range is tested first, so targetOf is never indexed outside its columns; an entry
    // already set means a repeated target.
    if (j < 0 || j >= build.nColumns || build.targetOf[j] >= 0)
      fail(ErrorKind::kArgument, "targets must be distinct column numbers");
    build.targetOf[j] = i;
  }
  // Keeps sets within the fixed arrays of subsetFlagged and dropRanks, which hold 64 and 65
  // entries.
  if (build.maxSize >= 63) fail(ErrorKind::kArgument, "maxParents must be below 63");

  build.choose = (std::int64_t *)R_alloc((build.nColumns + 1) * (build.jointSize + 1),
                                         sizeof(std::int64_t));
  fillChoose(build.nColumns, build.jointSize, build.choose);
  build.offset = (std::int64_t *)R_alloc(build.maxSize + 2, sizeof(std::int64_t));
  build.offset[0] = 0;
  // Sizes lie one after another, each taking C(nColumns - 1, s) slots. With 5 columns and maxSize
  // 2 these are 1, 4 and 6, so the offsets are 0, 1, 5, 11 and perTarget is 11.
  for (int s = 0; s <= build.maxSize; ++s)
    build.offset[s + 1] =
        build.offset[s] + build.choose[(build.nColumns - 1) * (build.jointSize + 1) + s];
  build.perTarget = build.offset[build.maxSize + 1];
  if (!counting) return;

  std::int64_t nAll = (std::int64_t)build.nTargets * build.perTarget;
  build.allOffset = (std::int64_t *)R_alloc(build.maxSize + 2, sizeof(std::int64_t));
  build.allOffset[0] = 0;
  // Ranks here run over all columns, not those without a target, so one entry serves every target:
  // 5 columns and maxSize 2 give offsets 0, 1, 6, 16.
  for (int q = 0; q <= build.maxSize; ++q)
    build.allOffset[q + 1] =
        build.allOffset[q] + build.choose[(std::int64_t)build.nColumns * (build.jointSize + 1) + q];
  std::int64_t nAsParents = build.allOffset[build.maxSize + 1];
  build.asParents = (ParentSum *)R_alloc(nAsParents, sizeof(ParentSum));
  build.hasAsParents = (unsigned char *)R_alloc(nAsParents, 1);
  // Only the marks are cleared; an entry of asParents means nothing until its mark is set.
  std::memset(build.hasAsParents, 0, nAsParents);
  if (build.fromSmaller) {
    // One bit per row, rounded up to whole words: 64 rows take 1 word, 65 take 2.
    build.nWords = (build.nRows + 63) / 64;
    build.offBits = (const std::uint64_t **)R_alloc(build.nColumns, sizeof(std::uint64_t *));
    for (int j = 0; j < build.nColumns; ++j) {
      std::uint64_t *bits = (std::uint64_t *)R_alloc(build.nWords, sizeof(std::uint64_t));
      offCommonBits(build.codes[j], build.nRows, build.common[j], bits);
      build.offBits[j] = bits;
    }
    build.tableAt = (std::int64_t *)R_alloc(nAsParents, sizeof(std::int64_t));
    // Offset 0 is a valid place in a pool, so -1 stands for no table kept.
    for (std::int64_t i = 0; i < nAsParents; ++i) build.tableAt[i] = -1;
    build.pool = (std::uint16_t **)R_alloc(build.maxSize + 1, sizeof(std::uint16_t *));
    build.poolUsed = (std::int64_t *)R_alloc(build.maxSize + 1, sizeof(std::int64_t));
    for (int q = 0; q <= build.maxSize; ++q) {
      build.pool[q] = nullptr;
      build.poolUsed[q] = 0;
    }
  }
  build.score = (double *)R_alloc(nAll > 0 ? nAll : 1, sizeof(double));
  build.flag = (unsigned char *)R_alloc(nAll > 0 ? nAll : 1, 1);
  build.cells = (int *)R_alloc(nAll > 0 ? nAll : 1, sizeof(int));
  // R_alloc does not clear memory, so score and cells hold arbitrary values until written. A zero
  // flag is what tells readers such as scoredSets to pass over a slot.
  std::memset(build.flag, 0, nAll);
}

// Pruned level by level as it is scored when skipping, else after.
void buildSerial(CacheBuild &build, bool skip) {
  // Part 0 of 1 is the whole range of joint sets.
  scoreJoints(build, 0, 1, skip);
  if (!skip) prune(build, false, false);
}

// Leaves its sets unpruned, since a set's subsets may have been scored in another part;
// buildMerged prunes once all the scores are together.
void buildPart(CacheBuild &build, int part, int parts, const double *smallScores) {
  // Holds the sizes below the largest for each target. It must be in place before scoring, as a
  // non-null known is what marks the build as a part.
  build.known = (double *)R_alloc(build.offset[build.maxSize] * build.nTargets + 1,
                                  sizeof(double));
  build.smallScores = smallScores;
  scoreJoints(build, part, parts, false);
}

// Pruned in place, not copied, so that the main process holds no more than
// a serial call would.
void buildMerged(CacheBuild &build, bool skip, double *score, unsigned char *flag,
                 int *cells) {
  // The caller's arrays, each laid out as nTargets * perTarget slots, take the place of those a
  // counting set-up allocates. Pruning writes to them, so afterwards a score may be the best of a
  // set and its subsets rather than the set's own.
  build.score = score;
  build.flag = flag;
  build.cells = cells;
  prune(build, skip, true);
}

}  // namespace cache
}  // namespace norsvik

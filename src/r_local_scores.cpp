// The cache builder's .Call entries: one call's whole cache, one part of a
// cluster's, the parts merged, and the builder's keep rule for the sets
// that R scores itself (a target's candidates). Each reads the columns and arguments
// from R, lends the builder its host (room held for a size's tables, the
// progress bar) and hands the builder's arrays back as R vectors.
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Memory.h>
#include <Rinternals.h>

#include "cache_builder.h"
#include "host.h"
#include "r_arguments.h"
#include "r_entries.h"

namespace {

using norsvik::ErrorKind;
using norsvik::fail;
using norsvik::cache::CacheBuild;

// The host of one call: the two slots of room, protected, and a progress
// bar on the console, redrawn at most twice a second.
struct Host {
  PROTECT_INDEX slot[2];
  std::chrono::steady_clock::time_point start;
  double shownAt;
};

void *holdRoom(void *context, int slot, std::size_t bytes) {
  Host *host = (Host *)context;
  SEXP room = bytes > 0 ? Rf_allocVector(RAWSXP, (R_xlen_t)bytes) : R_NilValue;
  REPROTECT(room, host->slot[slot]);
  return bytes > 0 ? (void *)RAW(room) : nullptr;
}

void formatSeconds(double s, char *out, std::size_t size) {
  if (s < 60)
    std::snprintf(out, size, "%.0f s", s);
  else if (s < 3600)
    std::snprintf(out, size, "%.0f min %02.0f s", std::floor(s / 60),
                  std::fmod(s, 60));
  else
    std::snprintf(out, size, "%.1f h", s / 3600);
}

// The bar: done of total joint sets, time so far and the estimate left.
void showProgress(void *context, double done, double total, bool last) {
  Host *host = (Host *)context;
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                           host->start).count();
  if (!last && t - host->shownAt < 0.5) return;
  host->shownAt = t;
  const int width = 40;
  double share = total > 0 ? done / total : 1;
  char bar[width + 1], spent[32], left[32];
  int filled = (int)(share * width);
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '=' : ' ';
  bar[width] = '\0';
  formatSeconds(t, spent, sizeof spent);
  if (done > 0)
    formatSeconds(t * (total - done) / done, left, sizeof left);
  else
    std::snprintf(left, sizeof left, "?");
  REprintf("\r  |%s| %3.0f%%  %s elapsed, %s left   ", bar, 100 * share, spent,
           left);
  if (last) REprintf("\n");
}

// The inputs every entry shares, checked, into build; the builder sets up
// the rest. Every column is checked once, before anything is counted.
void readBuild(CacheBuild *build, Host *host, SEXP columns, SEXP targets,
               SEXP maxParents, SEXP alpha, SEXP rules, bool counting) {
  using norsvik::isVectorOf;
  using norsvik::requireArgument;
  requireArgument(isVectorOf(columns, VECSXP) && XLENGTH(columns) >= 1,
                  "columns must be a non-empty list of factors");
  requireArgument(isVectorOf(targets, INTSXP), "targets must be column numbers");
  requireArgument(isVectorOf(maxParents, INTSXP, 1) && INTEGER(maxParents)[0] >= 0,
                  "maxParents must be one integer >= 0");
  build->alpha = norsvik::oneDouble(alpha, "alpha");
  // The score rides on alpha as its attribute "score" (none: BDeu).
  build->scoreKind = norsvik::kScoreBdeu;
  SEXP score = Rf_getAttrib(alpha, Rf_install("score"));
  if (!Rf_isNull(score)) {
    requireArgument(isVectorOf(score, STRSXP, 1), "alpha's score must be one string");
    const char *name = CHAR(STRING_ELT(score, 0));
    const char *const names[] = {"bdeu", "bds", "k2", "bic", "aic"};
    int kind = -1;
    for (int k = 0; k < 5; ++k)
      if (std::strcmp(name, names[k]) == 0) kind = k;
    requireArgument(kind >= 0, "alpha's score must be bdeu, bds, k2, bic or aic");
    build->scoreKind = kind;
  }
  build->nColumns = (int)XLENGTH(columns);
  build->nTargets = (int)XLENGTH(targets);
  build->maxSize = INTEGER(maxParents)[0] < build->nColumns - 1 ? INTEGER(maxParents)[0]
                                                                : build->nColumns - 1;
  build->lev = (int *)R_alloc(build->nColumns, sizeof(int));
  build->codes = (const int **)R_alloc(build->nColumns, sizeof(int *));
  build->nRows = XLENGTH(VECTOR_ELT(columns, 0));
  for (int j = 0; j < build->nColumns; ++j) {
    SEXP col = VECTOR_ELT(columns, j);
    if (TYPEOF(col) != INTSXP || !Rf_inherits(col, "factor"))
      fail(ErrorKind::kData, "column %d is not a factor", j + 1);
    if (XLENGTH(col) != build->nRows) fail(ErrorKind::kData, "columns differ in length");
    R_xlen_t l = XLENGTH(Rf_getAttrib(col, R_LevelsSymbol));
    if (l < 1 || l > INT_MAX) fail(ErrorKind::kData, "column %d has no levels", j + 1);
    build->lev[j] = (int)l;
    build->codes[j] = INTEGER(col);
    std::ptrdiff_t bad = norsvik::firstBadRow(build->codes[j], build->nRows, build->lev[j]);
    if (bad >= 0)
      fail(ErrorKind::kData, "column %d, row %lld: code %d is not one of its levels", j + 1,
           (long long)bad + 1, build->codes[j][bad]);
  }
  build->rule = nullptr;
  if (!Rf_isNull(rules)) {
    requireArgument(isVectorOf(rules, INTSXP, (R_xlen_t)build->nColumns * XLENGTH(targets)),
                    "rules must be an integer matrix, a column per target");
    build->rule = INTEGER(rules);
  }
  build->targetColumn = (int *)R_alloc(build->nTargets + 1, sizeof(int));
  for (int i = 0; i < build->nTargets; ++i) build->targetColumn[i] = INTEGER(targets)[i] - 1;
  host->start = std::chrono::steady_clock::now();
  host->shownAt = 0;
  build->host.context = host;
  build->host.holdRoom = holdRoom;
  build->host.progress = nullptr;
  norsvik::cache::initCacheBuild(build, counting);
}

// Runs the builder with the host's two slots of room protected; they are
// given back to R as it returns.
template <class Run>
void runHeld(Host *host, Run run) {
  PROTECT_WITH_INDEX(R_NilValue, &host->slot[0]);
  PROTECT_WITH_INDEX(R_NilValue, &host->slot[1]);
  run();
  UNPROTECT(2);
}

// list(target, parents, score, stats) of the kept sets.
SEXP keptList(const CacheBuild &build) {
  norsvik::cache::KeptSets kept;
  norsvik::cache::keptSets(build, &kept);
  R_xlen_t n = (R_xlen_t)kept.n;
  const char *fields[] = {"target", "parents", "score", "stats", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, fields));
  SEXP target = SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, n));
  SEXP parents = SET_VECTOR_ELT(out, 1, Rf_allocVector(VECSXP, n));
  SEXP score = SET_VECTOR_ELT(out, 2, Rf_allocVector(REALSXP, n));
  SEXP stats = SET_VECTOR_ELT(out, 3, Rf_allocMatrix(REALSXP, build.nTargets, 3));
  if (n > 0) {
    std::memcpy(INTEGER(target), kept.target, n * sizeof(int));
    std::memcpy(REAL(score), kept.score, n * sizeof(double));
  }
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP v = SET_VECTOR_ELT(parents, i, Rf_allocVector(INTSXP, kept.size[i]));
    if (kept.size[i] > 0)
      std::memcpy(INTEGER(v), kept.parents + kept.start[i], kept.size[i] * sizeof(int));
  }
  std::memcpy(REAL(stats), kept.stats, 3 * (std::size_t)build.nTargets * sizeof(double));
  UNPROTECT(1);
  return out;
}

}  // namespace

extern "C" SEXP cacheBuild(SEXP columns, SEXP targets, SEXP maxParents, SEXP alpha,
                          SEXP rules, SEXP skipUnkept, SEXP progress) {
  bool skip = norsvik::oneFlag(skipUnkept, "skipUnkept");
  CacheBuild build;
  Host host;
  readBuild(&build, &host, columns, targets, maxParents, alpha, rules, true);
  if (Rf_asLogical(progress) == TRUE) build.host.progress = showProgress;
  runHeld(&host, [&] { norsvik::cache::buildSerial(build, skip); });
  return keptList(build);
}

extern "C" SEXP cachePart(SEXP columns, SEXP targets, SEXP maxParents, SEXP alpha,
                          SEXP rules, SEXP part, SEXP smallScores) {
  norsvik::requireArgument(norsvik::isVectorOf(part, INTSXP, 2) && INTEGER(part)[1] >= 1 &&
                               INTEGER(part)[0] >= 0 && INTEGER(part)[0] < INTEGER(part)[1],
                           "part must be c(index, count) with 0 <= index < count");
  CacheBuild build;
  Host host;
  readBuild(&build, &host, columns, targets, maxParents, alpha, rules, true);
  norsvik::requireArgument(
      Rf_isNull(smallScores) ||
          norsvik::isVectorOf(smallScores, REALSXP, (R_xlen_t)build.nColumns * build.nTargets),
      "smallScores must be a double matrix, a column per target");
  runHeld(&host, [&] {
    norsvik::cache::buildPart(build, INTEGER(part)[0], INTEGER(part)[1],
                              Rf_isNull(smallScores) ? nullptr : REAL(smallScores));
  });
  // Only the sets this part scored: their positions (1-based) and scores,
  // the sets below the largest size first, with their flags and observed
  // cells; then the largest sets that beat what the part knows of their
  // subsets, with no flags or cells: they have no supersets, whose bound
  // is all that those serve.
  norsvik::cache::ScoredSets sets;
  norsvik::cache::scoredSets(build, &sets);
  const char *fields[] = {"index", "scores", "flags", "cells", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, fields));
  SEXP index = SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, (R_xlen_t)sets.n));
  SEXP s = SET_VECTOR_ELT(out, 1, Rf_allocVector(REALSXP, (R_xlen_t)sets.n));
  SEXP f = SET_VECTOR_ELT(out, 2, Rf_allocVector(RAWSXP, (R_xlen_t)sets.nSmall));
  SEXP c = SET_VECTOR_ELT(out, 3, Rf_allocVector(INTSXP, (R_xlen_t)sets.nSmall));
  if (sets.n > 0) {
    std::memcpy(INTEGER(index), sets.index, sets.n * sizeof(int));
    std::memcpy(REAL(s), sets.score, sets.n * sizeof(double));
  }
  if (sets.nSmall > 0) {
    std::memcpy(RAW(f), sets.flag, sets.nSmall);
    std::memcpy(INTEGER(c), sets.cells, sets.nSmall * sizeof(int));
  }
  UNPROTECT(1);
  return out;
}

extern "C" SEXP cacheMerge(SEXP columns, SEXP targets, SEXP maxParents, SEXP alpha,
                           SEXP rules, SEXP skipUnkept, SEXP merged) {
  CacheBuild build;
  Host host;
  readBuild(&build, &host, columns, targets, maxParents, alpha, rules, false);
  bool skip = norsvik::oneFlag(skipUnkept, "skipUnkept");
  // The parts' scores, merged by the caller into vectors of its own that
  // it drops after this call.
  R_xlen_t nAll = (R_xlen_t)build.nTargets * build.perTarget;
  norsvik::requireArgument(norsvik::isVectorOf(merged, VECSXP, 3) &&
                               norsvik::isVectorOf(VECTOR_ELT(merged, 0), REALSXP, nAll) &&
                               norsvik::isVectorOf(VECTOR_ELT(merged, 1), RAWSXP, nAll) &&
                               norsvik::isVectorOf(VECTOR_ELT(merged, 2), INTSXP, nAll),
                           "merged must be list(scores, flags, cells) of the parts");
  norsvik::cache::buildMerged(build, skip, REAL(VECTOR_ELT(merged, 0)),
                              RAW(VECTOR_ELT(merged, 1)), INTEGER(VECTOR_ELT(merged, 2)));
  return keptList(build);
}

extern "C" SEXP keptOverSubsets(SEXP score, SEXP drops, SEXP lowerBest) {
  norsvik::requireArgument(norsvik::isVectorOf(score, REALSXP) &&
                               norsvik::isVectorOf(lowerBest, REALSXP),
                           "score and lowerBest must be double vectors");
  R_xlen_t nSets = XLENGTH(score), nBest = XLENGTH(lowerBest);
  norsvik::requireArgument(norsvik::isVectorOf(drops, REALSXP) && Rf_isMatrix(drops) &&
                               Rf_ncols(drops) == nSets && Rf_nrows(drops) >= 1 &&
                               Rf_nrows(drops) <= 64,
                           "drops must be a double matrix of 1 to 64 rows, a column per set");
  int nDrop = Rf_nrows(drops);
  const double *d = REAL(drops);
  R_xlen_t nDrops = (R_xlen_t)nDrop * nSets;
  std::int64_t *drop = (std::int64_t *)R_alloc(nDrops > 0 ? nDrops : 1, sizeof(std::int64_t));
  for (R_xlen_t k = 0; k < nDrops; ++k) {
    norsvik::requireArgument(d[k] >= 0 && d[k] < (double)nBest && d[k] == std::floor(d[k]),
                             "drops must be positions in lowerBest, from 0");
    drop[k] = (std::int64_t)d[k];
  }
  const char *fields[] = {"kept", "best", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, fields));
  SEXP best = SET_VECTOR_ELT(out, 1, Rf_allocVector(REALSXP, nSets));
  if (nSets > 0) std::memcpy(REAL(best), REAL(score), nSets * sizeof(double));
  unsigned char *kept = (unsigned char *)R_alloc(nSets > 0 ? nSets : 1, 1);
  norsvik::cache::keepOverSubsets(REAL(lowerBest), drop, nDrop, nSets, REAL(best), kept);
  SEXP keptOut = SET_VECTOR_ELT(out, 0, Rf_allocVector(LGLSXP, nSets));
  for (R_xlen_t j = 0; j < nSets; ++j) LOGICAL(keptOut)[j] = kept[j];
  UNPROTECT(1);
  return out;
}

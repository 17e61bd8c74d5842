// Family scores beside BDeu: BDs, K2, BIC and AIC, from a family's counted
// table. BDeu keeps its own kernels (score_kernels.h), tuned for the cache
// builder's shared sums; these take a table as the builder or an entry
// counted it and read it once. Like the other kernels they know nothing
// of R and own nothing with a destructor.
#ifndef NORSVIK_SCORE_KINDS_H
#define NORSVIK_SCORE_KINDS_H

#include <cstddef>
#include <cstdint>

#include "score_from_cells.h"
#include "score_kernels.h"

namespace norsvik {

// The numbers R passes for score = c("bdeu", "bds", "k2", "bic", "aic").
enum ScoreKind { kScoreBdeu = 0, kScoreBds = 1, kScoreK2 = 2, kScoreBic = 3, kScoreAic = 4 };

// A score and what it needs beside the table: the prior weight (BDeu,
// BDs) and the rows (BIC's penalty weight, log(rows) / 2).
struct ScoreRule {
  int kind;
  double alpha;
  std::int64_t nRows;
  // log(n) for n < nLogs (or null): BIC's and AIC's terms look them up.
  const double *logs;
  std::int64_t nLogs;
};
// The rule with its table of logs, room from R_alloc: up to the rows, at
// most 2^20 of them.
ScoreRule scoreRule(int kind, double alpha, std::int64_t nRows);
inline bool isPenalized(int kind) { return kind == kScoreBic || kind == kScoreAic; }
// (r - 1) q parameters at the score's weight each: q counts every
// configuration of the parents' levels, observed or not.
double familyPenalty(const ScoreRule &rule, int r, double nParentCells);

// The family score of a dense table of outer x ny x stride counters, the
// target's ny levels in the middle (a family's own table: stride 1), its
// parent configurations nParentCells = outer * stride. *shape (if not
// null) receives the largest count of a configuration and the observed
// cells; pool (or null) lends logRising caches.
double scoreDenseAs(const ScoreRule &rule, const int *counts, std::int64_t outer, int ny,
                    std::int64_t stride, TableShape *shape, RisingPool *pool);

// The same from cells sorted ascending (parent cell * ny + target code).
double scoreSortedAs(const ScoreRule &rule, const std::uint32_t *cells, std::ptrdiff_t n,
                     int ny, double nParentCells, TableShape *shape, RisingPool *pool);
double scoreSortedAs(const ScoreRule &rule, const std::uint64_t *cells, std::ptrdiff_t n,
                     int ny, double nParentCells, TableShape *shape, RisingPool *pool);

// A family from its parents' cells (as prefixCells gives them, null for
// none) and a target column, counted dense or sparse as chooseLayout
// decides; work (or null) lends its scratch.
double scoreFamilyAs(const ScoreRule &rule, const void *parents, std::uint64_t nParentCells,
                     const int *target, int ny, std::ptrdiff_t nRows, TableShape *shape,
                     FamilyWork *work);

// BIC's and AIC's log-likelihood shared across a joint table's targets:
// sum over a family's cells of n log n minus sum over its parents' cells
// of m log m, the same difference of sums as BDeu's. fillLogLikTerms
// writes each cell's n log n (0 for a cell not observed), the terms that
// totalCellTerms adds and sumAsParents keeps for the table's supersets.
void fillLogLikTerms(const ScoreRule &rule, const int *counts, std::int64_t nCells,
                     double *terms);
// The family's score from its table's total and its parents' sum: false
// (and *score untouched) when the difference could lie further from the
// exact score than kSharedRelative of it, which the terms' cancellation
// allows when the family's log-likelihood is far smaller than its terms
// (then its own table is read as scoreDenseAs reads it).
const double kSharedRelative = 2.5e-13;
bool scoreSharedAs(const ScoreRule &rule, const CellTotal &total, int ny, double nParentCells,
                   const ParentSum *parents, TableShape *shape, double *score);

}  // namespace norsvik

#endif

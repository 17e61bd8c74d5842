// The .Call entry of the family scores beside BDeu: many sets of factor
// columns, each scored by the chosen score (score_kinds.h). BDeu's own
// entry (r_score_columns.cpp) stays as it is; R calls this one only for
// the other scores.
#include <climits>
#include <cstring>

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Memory.h>
#include <Rinternals.h>

#include "count_kernels.h"
#include "count_prefix_cache.h"
#include "host.h"
#include "r_arguments.h"
#include "r_entries.h"
#include "score_kinds.h"

namespace {

// Counters of a dense table small enough for the stack.
const int kStackCells = 8192;

using norsvik::ErrorKind;
using norsvik::fail;

// "column 'a'" as the R functions name a column, or "column 3" unnamed.
void columnLabel(SEXP columns, int j, char *out, std::size_t size) {
  SEXP names = Rf_getAttrib(columns, R_NamesSymbol);
  if (!Rf_isNull(names) && STRING_ELT(names, j) != NA_STRING &&
      CHAR(STRING_ELT(names, j))[0] != '\0')
    std::snprintf(out, size, "column '%s'", Rf_translateCharUTF8(STRING_ELT(names, j)));
  else
    std::snprintf(out, size, "column %d", j + 1);
}

void stopBadRow(SEXP columns, int j, const int *codes, R_xlen_t nRows, R_xlen_t row,
                int nLevels) {
  char label[160];
  columnLabel(columns, j, label, sizeof label);
  if (codes[row] == NA_INTEGER) {
    R_xlen_t missing = 0;
    for (R_xlen_t r = 0; r < nRows; ++r) missing += codes[r] == NA_INTEGER;
    fail(ErrorKind::kData, "%s has %lld missing value%s (the first in row %lld)", label,
         (long long)missing, missing == 1 ? "" : "s", (long long)row + 1);
  }
  fail(ErrorKind::kData, "%s, row %lld: code %d is outside its levels 1..%d", label,
       (long long)row + 1, codes[row], nLevels);
}

}  // namespace

extern "C" SEXP scoreColumnsAs(SEXP columns, SEXP sets, SEXP kind, SEXP alpha) {
  using norsvik::isVectorOf;
  using norsvik::requireArgument;
  requireArgument(isVectorOf(columns, VECSXP) && XLENGTH(columns) >= 1,
                  "columns must be a non-empty list of factors");
  requireArgument(isVectorOf(kind, INTSXP, 1) && INTEGER(kind)[0] >= norsvik::kScoreBds &&
                      INTEGER(kind)[0] <= norsvik::kScoreAic,
                  "kind must be 1 (BDs), 2 (K2), 3 (BIC) or 4 (AIC)");
  double a = norsvik::oneDouble(alpha, "alpha");
  bool matrix = TYPEOF(sets) == INTSXP && Rf_isMatrix(sets);
  requireArgument(matrix || TYPEOF(sets) == VECSXP,
                  "sets must be a list of column numbers or an integer matrix");
  int nColumns = (int)XLENGTH(columns);
  int setRows = matrix ? Rf_nrows(sets) : 0;
  requireArgument(!matrix || setRows >= 1, "a matrix of sets needs at least one row");
  R_xlen_t nSets = matrix ? XLENGTH(sets) / setRows : XLENGTH(sets);
  auto length = [&](R_xlen_t i) -> int {
    if (matrix) return setRows;
    SEXP s = VECTOR_ELT(sets, i);
    return TYPEOF(s) == INTSXP ? (int)XLENGTH(s) : 0;
  };
  auto members = [&](R_xlen_t i) -> const int * {
    return matrix ? INTEGER(sets) + i * setRows : INTEGER(VECTOR_ELT(sets, i));
  };

  // Every column used, checked once: factors of one length, codes within
  // their levels.
  int *lev = (int *)R_alloc(nColumns, sizeof(int));
  const int **codes = (const int **)R_alloc(nColumns, sizeof(int *));
  for (int j = 0; j < nColumns; ++j) {
    lev[j] = 0;
    codes[j] = nullptr;
  }
  R_xlen_t nRows = -1;
  int maxDepth = 1;
  for (R_xlen_t i = 0; i < nSets; ++i) {
    int n = length(i);
    if (n < 1) fail(ErrorKind::kArgument, "set %lld is not a non-empty vector of column numbers",
                    (long long)i + 1);
    if (n - 1 > maxDepth) maxDepth = n - 1;
    const int *set = members(i);
    for (int k = 0; k < n; ++k) {
      int j = set[k] - 1;
      if (set[k] == NA_INTEGER || j < 0 || j >= nColumns)
        fail(ErrorKind::kArgument, "set %lld holds %d, not a column number from 1 to %d",
             (long long)i + 1, set[k], nColumns);
      if (lev[j] > 0) continue;
      SEXP col = VECTOR_ELT(columns, j);
      // A column that is not a factor is for R to encode first.
      if (TYPEOF(col) != INTSXP || !Rf_inherits(col, "factor")) return R_NilValue;
      if (nRows < 0) nRows = XLENGTH(col);
      if (XLENGTH(col) != nRows) fail(ErrorKind::kData, "columns differ in length");
      R_xlen_t l = XLENGTH(Rf_getAttrib(col, R_LevelsSymbol));
      char label[160];
      if (l < 1 || l > INT_MAX) {
        columnLabel(columns, j, label, sizeof label);
        fail(ErrorKind::kData, "%s is a factor with no levels", label);
      }
      lev[j] = (int)l;
      codes[j] = INTEGER(col);
      std::ptrdiff_t bad = norsvik::firstBadRow(codes[j], nRows, lev[j]);
      if (bad >= 0) stopBadRow(columns, j, codes[j], nRows, bad, lev[j]);
    }
  }
  SEXP result = PROTECT(Rf_allocVector(REALSXP, nSets));
  if (nSets == 0) {
    UNPROTECT(1);
    return result;
  }
  if (nRows > (R_xlen_t)INT_MAX)
    fail(ErrorKind::kSize, "the data have %.0f rows; at most 2,147,483,647 rows can be counted",
         (double)nRows);
  norsvik::ScoreRule rule = norsvik::scoreRule(INTEGER(kind)[0], a, (std::int64_t)nRows);
  norsvik::PrefixCache cache;
  norsvik::initPrefixCache(&cache, maxDepth, nRows, codes, lev);
  // K2's two weights are the same for every family: their logRising
  // terms are kept for every count. The other scores keep few.
  norsvik::FamilyWork *work = norsvik::newFamilyWork(
      INTEGER(kind)[0] == norsvik::kScoreK2 || nRows < 511 ? nRows : 511);
  int *var = (int *)R_alloc(maxDepth + 1, sizeof(int));
  int *setLev = (int *)R_alloc(maxDepth + 1, sizeof(int));
  const int **setCols = (const int **)R_alloc(maxDepth + 1, sizeof(int *));
  int onStack[kStackCells];
  // K2's caches are made before any table, so that they outlive them.
  if (rule.kind == norsvik::kScoreK2) {
    for (int j = 0; j < nColumns; ++j)
      if (lev[j] > 0) norsvik::reserveRising(&work->pool, 1.0, (double)lev[j]);
  }
  for (R_xlen_t i = 0; i < nSets; ++i) {
    int n = length(i), nParents = n - 1;
    const int *set = members(i);
    std::uint64_t nParentCells = 1;
    for (int k = 0; k < n; ++k) var[k] = set[k] - 1;
    for (int k = 0; k < nParents; ++k) {
      if (nParentCells > norsvik::kMaxFamilyCells / (std::uint64_t)lev[var[k]])
        fail(ErrorKind::kSize, "the table of set %lld would have more than 2^62 cells; use "
             "fewer or coarser columns", (long long)i + 1);
      nParentCells *= (std::uint64_t)lev[var[k]];
    }
    int y = var[nParents];
    if (nParentCells > norsvik::kMaxFamilyCells / (std::uint64_t)lev[y])
      fail(ErrorKind::kSize, "the table of set %lld would have more than 2^62 cells; use "
           "fewer or coarser columns", (long long)i + 1);
    std::uint64_t nCells = nParentCells * (std::uint64_t)lev[y];
    const void *vmax = vmaxget();
    // As BDeu's entry does: parent cells are kept when a set shares its
    // first columns with the last one or the next one (sets in
    // lexicographic order, as rankParents() and the candidates pass them);
    // otherwise a small dense table is counted straight from the columns,
    // its cells formed a chunk of rows at a time across them, on the stack.
    bool shares = false;
    if (nParents > 0 && nRows > 0) {
      shares = norsvik::sharedPrefix(&cache, var, nParents) > 0;
      if (!shares && i + 1 < nSets && length(i + 1) > 1)
        shares = members(i + 1)[0] - 1 == var[0];
    }
    if (nRows > 0 && !shares && nCells <= (std::uint64_t)kStackCells &&
        norsvik::chooseLayout(norsvik::kAnyLayout, nCells, nRows) == norsvik::kDenseLayout) {
      for (int k = 0; k < n; ++k) {
        setCols[k] = codes[var[k]];
        setLev[k] = lev[var[k]];
      }
      std::uint64_t nScratch = norsvik::denseScratchCells((std::uint32_t)nCells);
      int *scratch = nScratch + nCells <= (std::uint64_t)kStackCells
                         ? onStack
                         : (int *)R_alloc(nScratch + nCells, sizeof(int));
      std::memset(scratch, 0, nScratch * sizeof(int));
      norsvik::CommonCell common;
      norsvik::initCommonCell(&common);
      if (norsvik::readDenseChunks(setCols, setLev, n, nRows, scratch, (std::uint32_t)nCells,
                                   &common, norsvik::checkInterrupt) >= 0)
        fail(ErrorKind::kData, "a code of set %lld is outside its levels", (long long)i + 1);
      int *counts = norsvik::foldDense(scratch, (std::uint32_t)nCells, scratch + nScratch);
      counts[common.cell] += (int)common.rows;
      REAL(result)[i] = norsvik::scoreDenseAs(rule, counts, (std::int64_t)nParentCells, lev[y],
                                              1, nullptr, &work->pool);
    } else {
      const void *parents =
          nParents > 0 && nRows > 0 ? norsvik::prefixCells(&cache, var, nParents) : nullptr;
      REAL(result)[i] = norsvik::scoreFamilyAs(rule, parents, nParentCells, codes[y], lev[y],
                                               nRows, nullptr, work);
    }
    vmaxset(vmax);
    if ((i & 255) == 255) norsvik::checkInterrupt();
  }
  UNPROTECT(1);
  return result;
}

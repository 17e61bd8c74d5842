// The .Call entries of family scores: reads factor columns in place, counts the family's
// table dense or sparse, and returns its accurate score.
#include <climits>
#include <cstdio>
#include <cstring>

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Memory.h>
#include <Rinternals.h>

#include "score_kernels.h"
#include "r_entries.h"
#include "score_from_cells.h"
#include "host.h"
#include "r_arguments.h"

namespace {

// Counts below this have their logRising terms kept in a batch.
const R_xlen_t kBatchCacheCounts = 511;

using norsvik::kChunkRows;

using norsvik::TableLayout;

// Counters of a dense table small enough for the stack.
const int kStackCells = 8192;

using norsvik::checkInterrupt;

// How messages name a column, as the R functions name it (columnLabels()
// in R/messages.R): "column 'a'", or "column 3" when unnamed. Only error
// paths ask, so the R call costs nothing that counts.
struct Label {
  char text[128];
};

Label labelOf(SEXP columns, int j) {
  Label label;
  SEXP names = Rf_getAttrib(columns, R_NamesSymbol);
  SEXP ns = PROTECT(R_FindNamespace(PROTECT(Rf_mkString("Norsvik"))));
  SEXP call = PROTECT(Rf_lang3(Rf_install("columnLabels"), names,
                               PROTECT(Rf_ScalarInteger((int)XLENGTH(columns)))));
  SEXP labels = PROTECT(Rf_eval(call, ns));
  std::snprintf(label.text, sizeof label.text, "%s",
                Rf_translateCharUTF8(STRING_ELT(labels, j)));
  UNPROTECT(5);
  return label;
}

// The columns of a table too large to count, at most eight named.
void stopTooManyCells(SEXP columns, const int *var, int nVars) {
  char names[1200];
  int used = 0;
  for (int k = 0; k < nVars && k < 8; ++k) {
    int n = std::snprintf(names + used, sizeof names - used, "%s%s",
                          k ? ", " : "", labelOf(columns, var[k]).text);
    if (n < 0 || used + n >= (int)sizeof names) break;
    used += n;
  }
  if (nVars > 8)
    std::snprintf(names + used, sizeof names - used, " and %d more",
                  nVars - 8);
  norsvik::fail(norsvik::ErrorKind::kSize, "the table of %s would have more than 2^62 cells; use fewer or "
           "coarser columns", names);
}

void stopBadCode(SEXP columns, int column, const int *codes, R_xlen_t nRows,
                 R_xlen_t row, int nLevels) {
  Label name = labelOf(columns, column);
  int code = codes[row];
  if (code == NA_INTEGER) {
    R_xlen_t missing = 0;
    for (R_xlen_t r = 0; r < nRows; ++r) missing += codes[r] == NA_INTEGER;
    norsvik::fail(norsvik::ErrorKind::kData, "%s has %lld missing value%s (the first in row %lld)",
             name.text, (long long)missing, missing == 1 ? "" : "s",
             (long long)row + 1);
  }
  norsvik::fail(norsvik::ErrorKind::kData, "%s, row %lld: code %d is outside its levels 1..%d", name.text,
           (long long)row + 1, code, nLevels);
}

// A chunk reader's bad row (>= 0) as the error that names it.
void stopOnBadChunk(std::ptrdiff_t from, const int *const *cols,
                    const int *levels, const int *var, int nVars,
                    R_xlen_t nRows, SEXP columns) {
  if (from < 0) return;
  int n = nRows - from < kChunkRows ? (int)(nRows - from) : kChunkRows;
  std::ptrdiff_t row;
  int k;
  norsvik::firstBadCode(cols, levels, nVars, from, n, &row, &k);
  stopBadCode(columns, var[k], cols[k], nRows, row, levels[k]);
}

template <class Cell>
double sparseScore(const int *const *cols, const int *levels, const int *var,
                   int nVars, R_xlen_t nRows, SEXP columns,
                   std::uint64_t nCells, double aFull, double aParents,
                   norsvik::RisingPool *pool) {
  Cell *keys = (Cell *)R_alloc(nRows, sizeof(Cell));
  stopOnBadChunk(norsvik::readSparseChunks(cols, levels, nVars, nRows, keys,
                                           checkInterrupt),
                 cols, levels, var, nVars, nRows, columns);
  Cell *scratch = (Cell *)R_alloc(nRows, sizeof(Cell));
  Cell *sorted = norsvik::sortCells(keys, scratch, nRows, nCells,
                                    checkInterrupt);
  return norsvik::scoreSortedCells(sorted, nRows,
                                   (std::uint64_t)levels[nVars - 1], aFull,
                                   aParents, checkInterrupt, nullptr, pool);
}

// One family's score from its columns, read a chunk of rows at a time:
// the cells of a chunk are formed in registers across all its columns.
double scoreDirect(const int *const *cols, const int *lev, const int *var,
                   int nVars, R_xlen_t nRows, SEXP columns, std::uint64_t nCells,
                   double a, TableLayout layout, norsvik::RisingPool *pool = nullptr) {
  std::uint64_t nParentCells = nCells / (std::uint64_t)lev[nVars - 1];
  double aFull = norsvik::cellShare(a, nCells),
         aParents = norsvik::cellShare(a, nParentCells);
  TableLayout how = norsvik::chooseLayout(layout, nCells, nRows);
  // The pool's caches outlive the family's tables.
  if (pool) norsvik::reserveRising(pool, aFull, aParents);
  const void *vmax = vmaxget();

  double score = 0.0;
  if (nRows == 0) {
    score = 0.0;
  } else if (how == norsvik::kDenseLayout) {
    // Small tables live on the stack: most families need no R_alloc.
    std::uint64_t nScratch = norsvik::denseScratchCells((std::uint32_t)nCells);
    int onStack[kStackCells];
    int *scratch = nScratch + nCells <= (std::uint64_t)kStackCells
                       ? onStack
                       : (int *)R_alloc(nScratch + nCells, sizeof(int));
    std::memset(scratch, 0, nScratch * sizeof(int));
    norsvik::CommonCell common;
    stopOnBadChunk(norsvik::readDenseChunks(cols, lev, nVars, nRows, scratch,
                                            (std::uint32_t)nCells, &common,
                                            checkInterrupt),
                   cols, lev, var, nVars, nRows, columns);
    int *counts = norsvik::foldDense(scratch, (std::uint32_t)nCells, scratch + nScratch);
    counts[common.cell] += (int)common.rows;
    score = norsvik::scoreDenseTable(counts, (std::int64_t)nParentCells,
                                     lev[nVars - 1], aFull, aParents,
                                     checkInterrupt, nullptr, pool);
  } else if (nCells <= ((std::uint64_t)1 << 32)) {
    score = sparseScore<std::uint32_t>(cols, lev, var, nVars, nRows, columns,
                                       nCells, aFull, aParents, pool);
  } else {
    score = sparseScore<std::uint64_t>(cols, lev, var, nVars, nRows, columns,
                                       nCells, aFull, aParents, pool);
  }
  vmaxset(vmax);
  return score;
}

bool isFactor(SEXP col) {
  return TYPEOF(col) == INTSXP && Rf_inherits(col, "factor");
}

int levelCount(SEXP columns, int j) {
  SEXP col = VECTOR_ELT(columns, j);
  R_xlen_t l = XLENGTH(Rf_getAttrib(col, R_LevelsSymbol));
  if (l < 1) norsvik::fail(norsvik::ErrorKind::kData, "%s is a factor with no levels", labelOf(columns, j).text);
  if (l > INT_MAX)
    norsvik::fail(norsvik::ErrorKind::kData, "%s has more than %d levels", labelOf(columns, j).text, INT_MAX);
  return (int)l;
}

// Sets of column numbers: a list of integer vectors, or the columns of an
// integer matrix.
struct SetList {
  SEXP sets;
  int nRows;  // the matrix's; 0 for a list
};
int setCount(const SetList &s) {
  return s.nRows > 0 ? (int)(XLENGTH(s.sets) / s.nRows) : (int)XLENGTH(s.sets);
}
int setLength(const SetList &s, int i) {
  if (s.nRows > 0) return s.nRows;
  SEXP set = VECTOR_ELT(s.sets, i);
  return TYPEOF(set) == INTSXP ? (int)XLENGTH(set) : 0;
}
const int *setColumns(const SetList &s, int i) {
  return s.nRows > 0 ? INTEGER(s.sets) + (R_xlen_t)i * s.nRows
                     : INTEGER(VECTOR_ELT(s.sets, i));
}

// The family score of many sets of columns of one data set, each set's
// target last: the parent cells of a set's first columns are kept for the
// next set that starts with them.
SEXP scoreSets(SEXP columns, const SetList &sets, double alpha, TableLayout layout) {
  int nColumns = (int)XLENGTH(columns), nSets = setCount(sets);
  int maxDepth = 0;
  for (int i = 0; i < nSets; ++i) {
    int length = setLength(sets, i);
    if (length < 1)
      norsvik::fail(norsvik::ErrorKind::kArgument, "vars[[%d]] is not a non-empty vector of column numbers",
               i + 1);
    const int *set = setColumns(sets, i);
    for (int k = 0; k < length; ++k) {
      int j = set[k];
      if (j == NA_INTEGER || j < 1 || j > nColumns)
        norsvik::fail(norsvik::ErrorKind::kArgument, "vars[[%d]] holds %d, not a column number from 1 to %d",
                 i + 1, j, nColumns);
      if (!isFactor(VECTOR_ELT(columns, j - 1))) return R_NilValue;
    }
    if (length - 1 > maxDepth) maxDepth = length - 1;
  }
  SEXP result = PROTECT(Rf_allocVector(REALSXP, nSets));
  if (nSets == 0) {
    UNPROTECT(1);
    return result;
  }

  // Level counts and lengths of every column used, before any scoring.
  // Codes are checked as they are read: a set read directly checks its
  // chunks, and a column's first use through kept cells checks it whole.
  int *lev = (int *)R_alloc(nColumns, sizeof(int));
  bool *checked = (bool *)R_alloc(nColumns, sizeof(bool));
  R_xlen_t nRows = -1;
  int first = -1;
  for (int j = 0; j < nColumns; ++j) {
    lev[j] = 0;
    checked[j] = false;
  }
  for (int i = 0; i < nSets; ++i) {
    const int *set = setColumns(sets, i);
    for (int k = 0, length = setLength(sets, i); k < length; ++k) {
      int j = set[k] - 1;
      if (lev[j] > 0) continue;
      SEXP col = VECTOR_ELT(columns, j);
      if (nRows < 0) {
        nRows = XLENGTH(col);
        first = j;
      }
      if (XLENGTH(col) != nRows)
        norsvik::fail(norsvik::ErrorKind::kData, "columns differ in length: %s has %lld, %s has %lld",
                 labelOf(columns, first).text, (long long)nRows,
                 labelOf(columns, j).text, (long long)XLENGTH(col));
      lev[j] = levelCount(columns, j);
    }
  }
  auto check = [&](int j) {
    if (checked[j]) return;
    const int *c = INTEGER(VECTOR_ELT(columns, j));
    std::ptrdiff_t bad = norsvik::firstBadRow(c, nRows, lev[j]);
    if (bad >= 0) stopBadCode(columns, j, c, nRows, bad, lev[j]);
    checked[j] = true;
  };

  const int **codes = (const int **)R_alloc(nColumns, sizeof(int *));
  for (int j = 0; j < nColumns; ++j)
    codes[j] = lev[j] > 0 ? INTEGER(VECTOR_ELT(columns, j)) : nullptr;
  norsvik::PrefixCache cache;
  norsvik::initPrefixCache(&cache, maxDepth, nRows, codes, lev);
  // Sets of the same table size share their logRising terms, and all share
  // their scratch.
  // A batch of a few families each: small caches, which cost no fresh
  // pages of memory (a cache the size of the rows would, every call).
  norsvik::FamilyWork *work = norsvik::newFamilyWork(
      nRows < kBatchCacheCounts ? nRows : kBatchCacheCounts);
  norsvik::RisingPool *pool = &work->pool;
  int *var = (int *)R_alloc(maxDepth + 1, sizeof(int));
  int *setLev = (int *)R_alloc(maxDepth + 1, sizeof(int));
  const int **setCols = (const int **)R_alloc(maxDepth + 1, sizeof(int *));

  // Parent cells are kept when a set shares its first columns with the
  // last one or the next one; otherwise the set is read directly.
  for (int i = 0; i < nSets; ++i) {
    const int *set = setColumns(sets, i);
    int nVars = setLength(sets, i), nParents = nVars - 1;
    std::uint64_t nCells = 1;
    bool tooMany = false;
    for (int k = 0; k < nVars; ++k) {
      var[k] = set[k] - 1;
      if (!tooMany) {
        nCells *= (std::uint64_t)lev[var[k]];
        tooMany = nCells > norsvik::kMaxFamilyCells;
      }
    }
    if (tooMany) stopTooManyCells(columns, var, nVars);
    int y = var[nParents];
    bool nextShares = false;
    if (i + 1 < nSets && nParents > 0) {
      nextShares = setLength(sets, i + 1) > 1 &&
                   setColumns(sets, i + 1)[0] - 1 == var[0];
    }
    if (nParents > 0 && nRows > 0 &&
        (nextShares || norsvik::sharedPrefix(&cache, var, nParents) > 0)) {
      for (int k = 0; k < nVars; ++k) check(var[k]);
      const void *parents = norsvik::prefixCells(&cache, var, nParents);
      REAL(result)[i] = norsvik::scoreFamilyFromCells(
          parents, nCells / (std::uint64_t)lev[y], codes[y], lev[y], nRows,
          alpha, layout, nullptr, work);
    } else {
      for (int k = 0; k < nVars; ++k) {
        setCols[k] = codes[var[k]];
        setLev[k] = lev[var[k]];
      }
      REAL(result)[i] = scoreDirect(setCols, setLev, var, nVars, nRows, columns,
                                    nCells, alpha, layout, pool);
    }
  }
  UNPROTECT(1);
  return result;
}

}  // namespace

extern "C" SEXP scoreColumns(SEXP columns, SEXP vars, SEXP alpha,
                             SEXP method) {
  if (TYPEOF(columns) != VECSXP)
    norsvik::fail(norsvik::ErrorKind::kArgument, "columns must be a list of factors");
  int nColumns = (int)XLENGTH(columns);
  norsvik::oneDouble(alpha, "alpha");
  if (TYPEOF(method) != INTSXP || XLENGTH(method) != 1 ||
      INTEGER(method)[0] < norsvik::kAnyLayout || INTEGER(method)[0] > norsvik::kSparseLayout)
    norsvik::fail(norsvik::ErrorKind::kArgument, "method must be 0 (choose), 1 (dense) or 2 (sparse)");
  TableLayout layout = (TableLayout)INTEGER(method)[0];
  if (TYPEOF(vars) == VECSXP)
    return scoreSets(columns, SetList{vars, 0}, REAL(alpha)[0], layout);
  if (TYPEOF(vars) == INTSXP && Rf_isMatrix(vars)) {
    if (Rf_nrows(vars) < 1)
      norsvik::fail(norsvik::ErrorKind::kArgument, "a matrix of sets needs at least one row");
    return scoreSets(columns, SetList{vars, Rf_nrows(vars)}, REAL(alpha)[0], layout);
  }
  bool all = Rf_isNull(vars);
  if (!all && TYPEOF(vars) != INTSXP)
    norsvik::fail(norsvik::ErrorKind::kArgument, "vars must be integer column numbers, a list of them, or NULL");
  int nVars = all ? nColumns : (int)XLENGTH(vars);
  if (nVars < 1) norsvik::fail(norsvik::ErrorKind::kArgument, "at least one column is needed");

  // A column that is not a factor is for R to encode first.
  for (int k = 0; k < nVars; ++k) {
    int j = all ? k : INTEGER(vars)[k] - 1;
    if (!all && (INTEGER(vars)[k] == NA_INTEGER || j < 0 || j >= nColumns))
      norsvik::fail(norsvik::ErrorKind::kArgument, "vars[%d] is not a column number from 1 to %d", k + 1,
               nColumns);
    if (!isFactor(VECTOR_ELT(columns, j))) return R_NilValue;
  }

  // One block for the column pointers, numbers and level counts.
  const int **cols =
      (const int **)R_alloc(nVars, sizeof(int *) + 2 * sizeof(int));
  int *var = (int *)(cols + nVars);
  int *lev = var + nVars;
  R_xlen_t nRows = 0;
  std::uint64_t nCells = 1;
  bool tooMany = false;
  for (int k = 0; k < nVars; ++k) {
    int j = all ? k : INTEGER(vars)[k] - 1;
    SEXP col = VECTOR_ELT(columns, j);
    var[k] = j;
    if (k == 0) nRows = XLENGTH(col);
    if (XLENGTH(col) != nRows)
      norsvik::fail(norsvik::ErrorKind::kData, "columns differ in length: %s has %lld, %s has %lld",
               labelOf(columns, var[0]).text, (long long)nRows,
               labelOf(columns, j).text, (long long)XLENGTH(col));
    int l = levelCount(columns, j);
    lev[k] = l;
    cols[k] = INTEGER(col);
    // nCells <= 2^62 and l < 2^31, so the product cannot wrap.
    if (!tooMany) {
      nCells *= (std::uint64_t)l;
      tooMany = nCells > norsvik::kMaxFamilyCells;
    }
  }
  if (tooMany) stopTooManyCells(columns, var, nVars);

  double score = scoreDirect(cols, lev, var, nVars, nRows, columns, nCells,
                             REAL(alpha)[0], layout);
  return Rf_ScalarReal(score);
}

extern "C" SEXP scoreTable(SEXP table, SEXP at, SEXP alpha, SEXP arg) {
  if (TYPEOF(table) != INTSXP && TYPEOF(table) != LGLSXP &&
      TYPEOF(table) != REALSXP)
    norsvik::fail(norsvik::ErrorKind::kArgument, "table must be an integer, logical or double array");
  SEXP dim = Rf_getAttrib(table, R_DimSymbol);
  int nDims = Rf_isNull(dim) ? 1 : (int)XLENGTH(dim);
  if (nDims > 64) norsvik::fail(norsvik::ErrorKind::kSize, "table has more than 64 dimensions");
  int dims1 = (int)XLENGTH(table);
  const int *dims = Rf_isNull(dim) ? &dims1 : INTEGER(dim);
  if (TYPEOF(at) != INTSXP || XLENGTH(at) < 1 || XLENGTH(at) > nDims)
    norsvik::fail(norsvik::ErrorKind::kArgument, "at must be dimension numbers of table");
  int nAt = (int)XLENGTH(at);
  int *atZero = (int *)R_alloc(nAt, sizeof(int));
  std::uint64_t nCells = 1;
  for (int j = 0; j < nAt; ++j) {
    int d = INTEGER(at)[j];
    if (d == NA_INTEGER || d < 1 || d > nDims)
      norsvik::fail(norsvik::ErrorKind::kArgument, "at must be dimension numbers of table");
    atZero[j] = d - 1;
    nCells *= (std::uint64_t)dims[d - 1];
  }
  norsvik::oneDouble(alpha, "alpha");
  const char *name = TYPEOF(arg) == STRSXP && XLENGTH(arg) == 1
                         ? CHAR(STRING_ELT(arg, 0)) : "x";

  std::int64_t n = XLENGTH(table), nonzero = 0;
  bool real = TYPEOF(table) == REALSXP;
  norsvik::TableProblem problem =
      real ? norsvik::checkTableCounts(REAL(table), n, &nonzero, checkInterrupt)
           : norsvik::checkTableCounts(INTEGER(table), n, &nonzero,
                                       checkInterrupt);
  const char *const what[] = {
      "", "a missing count", "a negative count", "a count that is not whole",
      "more than 2,147,483,647 observations in all"};
  if (problem != norsvik::kTableOk)
    norsvik::fail(norsvik::ErrorKind::kData,
                 "`%s` has %s; a table holds whole numbers of observations",
                 name, what[problem]);

  int groupSize = dims[atZero[nAt - 1]];
  std::uint64_t nParentCells = nCells / (std::uint64_t)groupSize;
  double a = REAL(alpha)[0];
  double aFull = norsvik::cellShare(a, nCells),
         aParents = norsvik::cellShare(a, nParentCells);
  if (nonzero == 0) return Rf_ScalarReal(0.0);
  norsvik::CellCount *cells =
      (norsvik::CellCount *)R_alloc(nonzero, sizeof(norsvik::CellCount));
  if (real)
    norsvik::tableFamilyCells(REAL(table), dims, nDims, atZero, nAt, cells,
                              checkInterrupt);
  else
    norsvik::tableFamilyCells(INTEGER(table), dims, nDims, atZero, nAt, cells,
                              checkInterrupt);
  double score;
  if (norsvik::chooseLayout(norsvik::kAnyLayout, nCells, (R_xlen_t)nonzero) ==
      norsvik::kDenseLayout) {
    int *counts = (int *)R_alloc(nCells, sizeof(int));
    std::memset(counts, 0, nCells * sizeof(int));
    for (std::int64_t i = 0; i < nonzero; ++i)
      counts[cells[i].cell] += (int)cells[i].count;
    score = norsvik::scoreDenseTable(counts, (std::int64_t)nParentCells,
                                     groupSize, aFull, aParents,
                                     checkInterrupt);
  } else {
    norsvik::sortCellCounts(cells, nonzero);
    score = norsvik::scoreSortedCounts(cells, nonzero,
                                       (std::uint64_t)groupSize, aFull,
                                       aParents, checkInterrupt);
  }
  return Rf_ScalarReal(score);
}

/*
 * Norsvik: log marginal likelihood of a categorical variable given others,
 * under a symmetric Dirichlet prior.
 *
 * Every integer is a 32-bit R integer and every real an R double. Tables
 * are dense and in cell order: mixed radix, last variable varying fastest.
 * The functions keep no state; scratch comes from R_alloc / S_alloc and a
 * refused allocation or an invalid argument raises an R error (Rf_error).
 *
 * Usable from C and C++. Another package declares `LinkingTo: Norsvik`,
 * includes this header and resolves the functions by name from the loaded
 * library, for example
 *   Norsvik_tabulate_fn *tab =
 *       (Norsvik_tabulate_fn *)R_FindSymbol("tabulate", "Norsvik", NULL);
 */
#ifndef NORSVIK_H
#define NORSVIK_H

#if defined(__GNUC__) || defined(__clang__)
#define NORSVIK_EXPORT __attribute__((visibility("default")))
#else
#define NORSVIK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Adds one to counts[cell] for every observation.
 *   data     nRows * nVars level codes, one observation after another;
 *            code k of an observation belongs to variable k.
 *   nRows    number of observations (<= 0: nothing is done).
 *   nVars    number of variables (<= 0: nothing is done).
 *   nLevels  level count of each variable; nLevels[0], when >= 1, bounds
 *            the first code (below 1 it is taken as a placeholder).
 *   counts   the table to add to (not cleared): room for
 *            nLevels[0] * ... * nLevels[nVars - 1] cells.
 * Cell of codes x_0..x_{nVars-1}: sum of x_k * (product of nLevels[j], j > k).
 * On an invalid level count or code it raises an R error and leaves
 * counts as it was.
 */
NORSVIK_EXPORT void tabulate(const int *data, int nRows, int nVars,
                             const int *nLevels, int *counts);

/*
 * Adds the sum of each run of groupSize consecutive cells of counts to one
 * cell of margCounts: margCounts[k] += counts[k*groupSize .. k*groupSize +
 * groupSize - 1]. Only whole runs are summed, so nCells / groupSize cells are
 * written; groupSize <= 0 does nothing.
 *   counts     the table to collapse, nCells cells.
 *   nCells     number of cells of counts.
 *   margCounts the collapsed table to add to (not cleared).
 *   groupSize  cells per run: the level count of the last variable.
 */
NORSVIK_EXPORT void collapse(const int *counts, int nCells, int *margCounts,
                             int groupSize);

/*
 * The .C entry point. Writes to logMargLik[0] the log marginal likelihood of
 * the last variable given the ones before it:
 *   sum_c [lgamma(n_c + alpha/N) - lgamma(alpha/N)]
 *     - sum_k [lgamma(m_k + alpha/M) - lgamma(alpha/M)]
 * with n the full table (N cells) and m the table summed over the last
 * variable (M cells).
 *   data       *nRows * *nVars level codes, as for tabulate().
 *   nRows      number of observations (<= 0: an empty sample).
 *   nVars      number of variables, >= 1; the last is the one explained.
 *   nLevels    level count of each variable, each >= 1, product <= 2^31 - 1.
 *   alpha      total prior weight.
 *   logMargLik receives the score; left unchanged when an error is raised.
 */
NORSVIK_EXPORT void findLogMargLik(const int *data, const int *nRows,
                                   const int *nVars, const int *nLevels,
                                   const double *alpha, double *logMargLik);

/* The types of the three functions, for pointers resolved at run time. */
typedef void Norsvik_tabulate_fn(const int *, int, int, const int *, int *);
typedef void Norsvik_collapse_fn(const int *, int, int *, int);
typedef void Norsvik_findLogMargLik_fn(const int *, const int *, const int *,
                                       const int *, const double *, double *);

#ifdef __cplusplus
}
#endif

#endif

/* The floor of the front end's counting: one streaming pass that sums the
 * codes of every column of a list, built with -O3 (see the Makefile). */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

SEXP floorSumColumns(SEXP columns) {
  unsigned sum = 0;
  for (R_xlen_t k = 0; k < XLENGTH(columns); ++k) {
    const int *codes = INTEGER(VECTOR_ELT(columns, k));
    R_xlen_t n = XLENGTH(VECTOR_ELT(columns, k));
    for (R_xlen_t i = 0; i < n; ++i) sum += (unsigned)codes[i];
  }
  return Rf_ScalarInteger((int)(sum >> 1));
}

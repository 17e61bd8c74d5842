// The fields of text lines, split at white space, laid end to end: what
// the R reader of solvers' files needs, without a list of one vector per
// line.
#include <cstring>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "frontend.h"

namespace {

inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

}  // namespace

extern "C" SEXP splitFields(SEXP lines) {
  if (TYPEOF(lines) != STRSXP)
    Rf_errorcall(R_NilValue, "lines must be a character vector");
  R_xlen_t n = XLENGTH(lines), total = 0;
  SEXP width = PROTECT(Rf_allocVector(INTSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP line = STRING_ELT(lines, i);
    int fields = 0;
    if (line != NA_STRING) {
      const char *s = CHAR(line);
      while (*s) {
        while (*s && isBlank(*s)) ++s;
        if (!*s) break;
        ++fields;
        while (*s && !isBlank(*s)) ++s;
      }
    }
    INTEGER(width)[i] = fields;
    total += fields;
    if ((i & 0xffff) == 0) R_CheckUserInterrupt();
  }
  SEXP tokens = PROTECT(Rf_allocVector(STRSXP, total));
  R_xlen_t at = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    if (INTEGER(width)[i] == 0) continue;
    SEXP line = STRING_ELT(lines, i);
    cetype_t enc = Rf_getCharCE(line);
    const char *s = CHAR(line);
    while (*s) {
      while (*s && isBlank(*s)) ++s;
      if (!*s) break;
      const char *from = s;
      while (*s && !isBlank(*s)) ++s;
      SET_STRING_ELT(tokens, at++, Rf_mkCharLenCE(from, (int)(s - from), enc));
    }
  }
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, width);
  SET_VECTOR_ELT(out, 1, tokens);
  UNPROTECT(3);
  return out;
}

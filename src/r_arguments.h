// Checks of the .Call entries' arguments. The R functions check what users
// pass and say what is wrong in their terms; these guard the entries
// themselves, so that a wrong call is an argument error, never a read out
// of bounds.
#ifndef NORSVIK_R_ARGUMENTS_H
#define NORSVIK_R_ARGUMENTS_H

#define R_NO_REMAP
#include <Rinternals.h>

#include "host.h"

namespace norsvik {

// Whether x is a vector of that type (and, unless -1, that length).
inline bool isVectorOf(SEXP x, SEXPTYPE type, R_xlen_t length = -1) {
  return TYPEOF(x) == type && (length < 0 || XLENGTH(x) == length);
}

// An argument error with that message unless ok.
inline void requireArgument(bool ok, const char *message) {
  if (!ok) fail(ErrorKind::kArgument, "%s", message);
}

inline double oneDouble(SEXP x, const char *name) {
  if (!isVectorOf(x, REALSXP, 1)) fail(ErrorKind::kArgument, "%s must be one double", name);
  return REAL(x)[0];
}

inline bool oneFlag(SEXP x, const char *name) {
  if (!isVectorOf(x, LGLSXP, 1)) fail(ErrorKind::kArgument, "%s must be TRUE or FALSE", name);
  return LOGICAL(x)[0] == TRUE;
}

}  // namespace norsvik

#endif

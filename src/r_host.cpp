// The kernels' host in R: interrupts taken by R_CheckUserInterrupt, and
// errors raised as classed conditions, norsvik_error_<kind> and
// norsvik_error, as the R functions raise theirs, with no call.
#include <cstdarg>
#include <cstdio>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "host.h"

namespace norsvik {

namespace {

const char *kindClass(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kData: return "norsvik_error_data";
    case ErrorKind::kSize: return "norsvik_error_size";
    case ErrorKind::kCache: return "norsvik_error_cache";
    case ErrorKind::kFile: return "norsvik_error_file";
    case ErrorKind::kArgument: break;
  }
  return "norsvik_error_argument";
}

}  // namespace

void fail(ErrorKind kind, const char *format, ...) {
  char message[1024];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  SEXP condition = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(condition, 0, Rf_mkString(message));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("message"));
  SET_STRING_ELT(names, 1, Rf_mkChar("call"));
  Rf_setAttrib(condition, R_NamesSymbol, names);
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, 4));
  SET_STRING_ELT(classes, 0, Rf_mkChar(kindClass(kind)));
  SET_STRING_ELT(classes, 1, Rf_mkChar("norsvik_error"));
  SET_STRING_ELT(classes, 2, Rf_mkChar("error"));
  SET_STRING_ELT(classes, 3, Rf_mkChar("condition"));
  Rf_classgets(condition, classes);
  SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), condition));
  Rf_eval(call, R_BaseEnv);
  Rf_error("%s", message);  // stop() does not return
}

void checkInterrupt() { R_CheckUserInterrupt(); }

}  // namespace norsvik

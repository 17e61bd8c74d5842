// The kernels' host in R: interrupts taken by R_CheckUserInterrupt, and
// errors raised by the R functions' own abort() (R/conditions.R), so that
// each class of condition is made in one place: norsvik_error_<kind> and
// norsvik_error, with no call.
#include <cstdarg>
#include <cstdio>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "host.h"

namespace norsvik {

namespace {

const char *kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kData: return "data";
    case ErrorKind::kSize: return "size";
    case ErrorKind::kCache: return "cache";
    case ErrorKind::kFile: return "file";
    case ErrorKind::kArgument: break;
  }
  return "argument";
}

}  // namespace

void fail(ErrorKind kind, const char *format, ...) {
  char message[1024];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  SEXP name = PROTECT(Rf_mkString("Norsvik"));
  SEXP ns = PROTECT(R_FindNamespace(name));
  SEXP kindArg = PROTECT(Rf_mkString(kindName(kind)));
  SEXP messageArg = PROTECT(Rf_mkString(message));
  SEXP call = PROTECT(Rf_lang3(Rf_install("abort"), kindArg, messageArg));
  Rf_eval(call, ns);
  Rf_error("%s", message);  // abort() does not return
}

void checkInterrupt() { R_CheckUserInterrupt(); }

}  // namespace norsvik

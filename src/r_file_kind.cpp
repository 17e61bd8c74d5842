// What a path names, for a writer that replaces a regular file by renaming
// a finished copy onto it: a device, a pipe or a socket must be written in
// place instead, since renaming onto one would replace it.
#include <sys/stat.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "r_entries.h"
#include "r_arguments.h"

extern "C" SEXP fileKind(SEXP path) {
  norsvik::requireArgument(norsvik::isVectorOf(path, STRSXP, 1) &&
                               STRING_ELT(path, 0) != NA_STRING,
                           "path must be one string");
  const char *name = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
  struct stat info;
  int kind = 0;
  if (stat(name, &info) == 0)
    kind = S_ISREG(info.st_mode) ? 1 : S_ISDIR(info.st_mode) ? 2 : 3;
  return Rf_ScalarInteger(kind);
}

// The cluster's entry: an interrupt that arrived while the main process
// waited for its workers, taken at once. R itself takes a pending
// interrupt only every so many evaluations, which a loop of waits may not
// reach for minutes.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "r_entries.h"

extern "C" SEXP takeInterrupt() {
  R_CheckUserInterrupt();
  return R_NilValue;
}

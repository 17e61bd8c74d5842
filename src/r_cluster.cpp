// The cluster's entries: an interrupt that arrived while the main process
// waited for its workers, taken at once (R itself takes a pending
// interrupt only every so many evaluations, which a loop of waits may not
// reach for minutes); and SIGINT held back while a whole message crosses
// a socket. R's socket reads and writes wait in a select() that takes an
// interrupt even where R's own interrupts are suspended, and one taken
// there leaves half a message on the socket; a blocked signal waits in
// the kernel and is delivered when unblocked.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include "r_entries.h"

extern "C" SEXP takeInterrupt() {
  R_CheckUserInterrupt();
  return R_NilValue;
}

extern "C" SEXP holdInterrupts(SEXP hold) {
  int wasHeld = 0;
#ifndef _WIN32
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigprocmask(Rf_asLogical(hold) == TRUE ? SIG_BLOCK : SIG_UNBLOCK, &set, &old);
  wasHeld = sigismember(&old, SIGINT) == 1;
#endif
  return Rf_ScalarLogical(wasHeld);
}

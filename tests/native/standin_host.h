// A stand-in for the R host: R_alloc / S_alloc blocks that live until the
// call returns (kept and reused by later calls, as R's are), allocations
// that can be refused on demand, and an Rf_error that leaves the call with
// longjmp and keeps the message.
#ifndef NORSVIK_STANDIN_HOST_H
#define NORSVIK_STANDIN_HOST_H

#include <csetjmp>
#include <cstddef>
#include <string>

namespace standin {

struct Outcome {
  bool stopped;         // the call ended in an error
  std::string message;  // its message
  int kind;             // its norsvik::ErrorKind, -1 for Rf_error
};

// The n-th allocation (1-based) of each later call returns a null pointer;
// 0 refuses none.
void refuseAllocation(int n);
// Allocations made by the last call.
int allocations();
// The most bytes that the last call held at once.
std::size_t peakBytes();

void beginCall(std::jmp_buf *env);
void endCall();
const char *lastMessage();
int lastKind();
// A hook that norsvik::checkInterrupt() calls (null: none).
void onInterruptPoll(void (*poll)());

// Runs f as one host call. f must own nothing with a destructor: an error
// jumps straight back here, as R's does.
template <class F>
Outcome call(F &&f) {
  std::jmp_buf env;
  Outcome out{false, std::string(), -1};
  beginCall(&env);
  if (setjmp(env) == 0) {
    f();
  } else {
    out.stopped = true;
    out.message = lastMessage();
    out.kind = lastKind();
  }
  endCall();
  return out;
}

}  // namespace standin

#endif

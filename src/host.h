// What the front end's kernels ask of their host beyond R_alloc: a poll
// for interrupts and an error of a kind. Both may leave by longjmp, so the
// code that calls them owns nothing with a destructor. R's own are in
// r_host.cpp; the native tests link a stand-in of their own.
#ifndef NORSVIK_HOST_H
#define NORSVIK_HOST_H

namespace norsvik {

// The kinds of error, as R's classes name them ("norsvik_error_<kind>").
enum class ErrorKind { kArgument, kData, kSize, kCache, kFile };

// Raises an error of that kind with a printf-style message; does not
// return.
[[noreturn]] void fail(ErrorKind kind, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Takes a pending interrupt (leaving the call), else returns.
void checkInterrupt();

}  // namespace norsvik

#endif

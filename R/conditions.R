# Every error the package raises from R, classed so that callers can catch
# a kind of error without matching its text: "norsvik_error" and one of
# "norsvik_error_argument" (an argument is wrong), "norsvik_error_data"
# (the data cannot be scored as they are), "norsvik_error_size" (the work
# or its memory would be too large), "norsvik_error_cache" (a cache of
# parent sets is malformed), "norsvik_error_file" (a solvers' file is
# malformed, cannot be read or cannot be written in full) and
# "norsvik_error_cluster" (a worker failed or cannot be reached). Like
# abort("argument", ...), it names no call.
abort <- function(kind, message)
  stop(structure(class = c(paste0("norsvik_error_", kind), "norsvik_error",
                           "error", "condition"),
                 list(message = message, call = NULL)))

# The warnings of a stop that still returns an answer, classed as the
# errors are: "norsvik_warning" and one of "norsvik_warning_interrupt",
# "norsvik_warning_time" (a time limit), "norsvik_warning_memory" (a memory
# limit, or memory the system refused), so that a caller can tell them
# apart without matching their text.
caution <- function(kind, message)
  warning(structure(class = c(paste0("norsvik_warning_", kind), "norsvik_warning",
                              "warning", "condition"),
                    list(message = message, call = NULL)))

# Notes on what a default chose ("norsvik_message_candidates": the cache's
# parents restricted to ranked candidates), classed the same way; they stay
# messages, since the call did what it was asked.
inform <- function(kind, message)
  message(structure(class = c(paste0("norsvik_message_", kind), "norsvik_message",
                              "message", "condition"),
                    list(message = paste0(message, "\n"), call = NULL)))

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

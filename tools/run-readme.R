# Runs every R chunk of a markdown file in order, in one session and a
# scratch folder, as a reader would paste them; an expression whose line
# ends in "# TRUE" must give TRUE. Fails on the first error.
args <- commandArgs(trailingOnly = TRUE)
lines <- readLines(args[[1L]])
fence <- grep("^```", lines)
starts <- fence[grepl("^```r\\s*$", lines[fence])]
chunks <- lapply(starts, function(s) {
  end <- fence[fence > s][1L]
  lines[(s + 1L):(end - 1L)]
})
scratch <- tempfile("readme")
dir.create(scratch)
setwd(scratch)
env <- new.env(parent = globalenv())
for (k in seq_along(chunks)) {
  chunk <- chunks[[k]]
  exprs <- parse(text = chunk, keep.source = TRUE)
  refs <- attr(exprs, "srcref")
  for (i in seq_along(exprs)) {
    value <- withVisible(eval(exprs[[i]], env))
    last <- chunk[refs[[i]][3L]]
    if (grepl("#\\s*TRUE\\s*$", last) && !isTRUE(value$value))
      stop(sprintf("README chunk %d: `%s` is not TRUE", k,
                   paste(as.character(refs[[i]]), collapse = " ")), call. = FALSE)
  }
  cat(sprintf("README chunk %d of %d: %d expressions ran\n", k, length(chunks),
              length(exprs)))
}
cat(sprintf("README: all %d R chunks ran\n", length(chunks)))

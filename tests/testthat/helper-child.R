# A child R process that loads this package from the same libraries and
# runs `lines` (scripts in a scratch folder, which tempdir() holds until
# the session ends), its output in the folder's "log". With wait = FALSE it
# runs in the background.
childFolder <- function() {
  dir <- tempfile("child")
  dir.create(dir)
  dir
}

runChild <- function(dir, lines, wait = TRUE) {
  script <- file.path(dir, "run.R")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "library(Norsvik)", lines), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          wait = wait, stdout = file.path(dir, "log"), stderr = file.path(dir, "log"))
}

# The lines a child wrote to `file`, or its log when it wrote none.
childResult <- function(dir, file) {
  path <- file.path(dir, file)
  if (file.exists(path)) readLines(path)
  else c("no result; the child's log:", readLines(file.path(dir, "log")))
}

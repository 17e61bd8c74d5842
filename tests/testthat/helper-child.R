# A child R process that loads this package from the same libraries and
# runs `lines` (scripts in a scratch folder, which tempdir() holds until
# the session ends). With wait = FALSE it runs in the background.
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
          wait = wait, stdout = FALSE, stderr = FALSE)
}

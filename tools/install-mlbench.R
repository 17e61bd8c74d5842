# Installs mlbench, whose Soybean data the benchmark learns from, when it
# is missing.
if (!requireNamespace("mlbench", quietly = TRUE)) {
  repo <- getOption("repos")[["CRAN"]]
  if (is.null(repo) || repo %in% c("", "@CRAN@"))
    stop("no package registry is configured: set options(repos = ...)",
         call. = FALSE)
  install.packages("mlbench")
  if (!requireNamespace("mlbench", quietly = TRUE))
    stop("mlbench could not be installed; install it by hand ",
         "(install.packages(\"mlbench\")) and run again", call. = FALSE)
}

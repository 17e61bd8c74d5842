# Installs bnlearn, the comparison peer of the tests and the benchmark, when
# it is missing. Its current release needs R >= 4.4; on older R version 4.9
# comes from the archive of the configured package registry.
if (!requireNamespace("bnlearn", quietly = TRUE)) {
  repo <- getOption("repos")[["CRAN"]]
  if (is.null(repo) || repo %in% c("", "@CRAN@"))
    stop("no package registry is configured: set options(repos = ...)",
         call. = FALSE)
  if (getRversion() >= "4.4.0") {
    install.packages("bnlearn")
  } else {
    url <- sprintf("%s/src/contrib/Archive/bnlearn/bnlearn_4.9.tar.gz",
                   sub("/+$", "", repo))
    install.packages(url, repos = NULL, type = "source")
  }
  if (!requireNamespace("bnlearn", quietly = TRUE))
    stop("bnlearn could not be installed; install it by hand ",
         "(install.packages(\"bnlearn\")) and run again", call. = FALSE)
}

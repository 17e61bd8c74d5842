# Installs the CRAN packages named on the command line that are missing:
# those the benchmark alone needs (mlbench's Soybean data, lpSolve for the
# check of the cluster relaxation).
wanted <- commandArgs(trailingOnly = TRUE)
missing <- wanted[!vapply(wanted, requireNamespace, NA, quietly = TRUE)]
if (length(missing)) {
  repo <- getOption("repos")[["CRAN"]]
  if (is.null(repo) || repo %in% c("", "@CRAN@"))
    stop("no package registry is configured: set options(repos = ...)",
         call. = FALSE)
  install.packages(missing)
  still <- missing[!vapply(missing, requireNamespace, NA, quietly = TRUE)]
  if (length(still))
    stop(paste(still, collapse = ", "), " could not be installed; install by hand ",
         "(install.packages()) and run again", call. = FALSE)
}

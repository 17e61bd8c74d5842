#!/usr/bin/env bash
# Installs the R packages that checking the package needs (testthat, and
# future for the tests of jobs under a future plan) from
# the configured package registry when they are missing, and fails loudly,
# naming what is missing, when that cannot be done.
set -euo pipefail
Rscript -e '
pkgs <- c("testthat", "future")
have <- function(p) requireNamespace(p, quietly = TRUE)
missing <- pkgs[!vapply(pkgs, have, logical(1))]
if (length(missing)) {
  install.packages(missing)
  still <- missing[!vapply(missing, have, logical(1))]
  if (length(still)) {
    message(sprintf(paste("missing R package%s: %s; install %s with",
                          "install.packages() from a reachable registry and",
                          "run again"),
                    if (length(still) > 1) "s" else "",
                    paste(still, collapse = ", "),
                    if (length(still) > 1) "them" else "it"))
    quit(status = 1)
  }
}
'

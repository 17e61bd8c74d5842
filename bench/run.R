# Runs every benchmark workload, each in a process of its own so that its
# peak memory is its own, and writes bench/results.csv and
# bench/scaling.png. Exits 1 if any score differs from the plain
# transcription's.
args <- commandArgs(trailingOnly = TRUE)
build <- args[1]
columns <- c("workload", "variant", "param", "seconds", "runs", "identical",
             "hostBytes", "peakRssKb")

run <- function(command, args) {
  out <- suppressWarnings(system2(command, args, stdout = TRUE))
  status <- attr(out, "status")
  rows <- read.csv(text = paste(out, collapse = "\n"), header = FALSE,
                   col.names = columns, colClasses = c(param = "character"))
  rows$exitStatus <- if (is.null(status)) 0L else status
  rows
}

kernels <- file.path(build, "kernels")
results <- rbind(
  run(kernels, c("tall", 21)),
  run(kernels, c("wide", 9)),
  run(kernels, c("cells", 5)),
  run(kernels, c("rows", 5)),
  run(kernels, c("shapes")),
  run("Rscript", c("bench/frontend.R", file.path(build, "literal.so"), 15)))
write.csv(results[columns], "bench/results.csv", row.names = FALSE)

time <- function(w, v, p = NULL) {
  r <- results[results$workload == w & results$variant == v, ]
  if (!is.null(p)) r <- r[r$param == p, ]
  r$seconds
}
fmt <- function(s) sprintf("%9.3f ms", 1000 * s)
mb <- function(kb) sprintf("%6.1f MB", kb / 1024)

cat("\nworkload     variant   median time   ratio                         identical  peak RSS  library blocks\n")
show <- function(w, v, ratio, label) {
  r <- results[results$workload == w & results$variant == v, ][1, ]
  cat(sprintf("%-12s %-9s %s   %-29s %-10s %s  %s\n", w, v, fmt(r$seconds),
              if (is.na(ratio)) "" else sprintf("%6.2fx %s", ratio, label),
              if (r$identical == 1) "yes" else "NO", mb(r$peakRssKb),
              if (r$hostBytes > 0) format(r$hostBytes, big.mark = ",") else ""))
}
show("tall", "literal", NA)
show("tall", "norsvik", time("tall", "norsvik") / time("tall", "floor"), "of floor (target <= 1.5)")
show("tall", "floor", NA)
show("wide", "literal", NA)
show("wide", "norsvik", time("wide", "literal") / time("wide", "norsvik"), "faster than literal (>= 7)")
for (w in c("families", "rankParents")) {
  show(w, "baseR", NA)
  show(w, "literal", NA)
  show(w, "norsvik", time(w, "baseR") / time(w, "norsvik"),
       if (w == "families") "faster than base R (>= 3)" else "faster than base R")
}
shapes <- results[results$workload == "shapes", ]
cat(sprintf("random shapes: %s of %s identical to literal\n",
            if (shapes$identical == 1) "all" else "NOT all", shapes$param))

# Scaling: time against the number of cells and of observations.
png("bench/scaling.png", width = 1000, height = 450, res = 100)
op <- par(mfrow = c(1, 2), mar = c(4.5, 4.5, 2.5, 1))
panel <- function(w, xlab, x, variants, main) {
  r <- results[results$workload == w, ]
  y <- sapply(variants, function(v) 1000 * r$seconds[r$variant == v],
              simplify = FALSE)
  plot(range(x), range(unlist(y)), log = "xy", type = "n", xlab = xlab,
       ylab = "median time per call (ms)", main = main, xaxt = "n")
  axis(1, at = x, labels = parse(text = paste0("10^", log10(x))))
  cols <- c(literal = "firebrick", norsvik = "navy", floor = "grey40")
  for (v in variants) lines(x, y[[v]], type = "b", pch = 19, col = cols[[v]])
  legend("topleft", variants, col = cols[variants], pch = 19, lty = 1, bty = "n")
}
panel("cells", "cells in the table (10,000 observations)", 10^(2:7),
      c("literal", "norsvik"), "Against table size")
panel("rows", "observations (81 cells)", 10^(3:7),
      c("literal", "norsvik", "floor"), "Against sample size")
par(op)
invisible(dev.off())
cat("wrote bench/results.csv and bench/scaling.png\n")

if (any(results$identical != 1) || any(results$exitStatus != 0)) {
  cat("some result differs from the plain transcription\n")
  quit(status = 1)
}

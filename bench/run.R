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
  do.call(rbind, lapply(c("families", "rankParents", "tall", "cells1e9",
                          "network", "localScores", "learn", "readJkl",
                          "countTable", "rankSmall", "progress",
                          "cache-hailfinder-3-0",
                          "cache-hailfinder-4-0", "cache-hailfinder-4-4",
                          "cache-hailfinder-4-8", "cache-insurance-4-0"),
                        function(w) run("Rscript", c("bench/frontend.R", w,
                                                     file.path(build, "floor.so"), 15)))),
  # The scores beside BDeu and the bootstrap, against bnlearn.
  do.call(rbind, lapply(c("families", "cache", "exact", "search", "boot"),
                        function(w) run("Rscript", c("bench/scores.R", w, 8)))))
write.csv(results[columns], "bench/results.csv", row.names = FALSE)

time <- function(w, v, p = NULL) {
  r <- results[results$workload == w & results$variant == v, ]
  if (w == "tall") r <- r[r$param == "2e6x4x3", ]
  if (!is.null(p)) r <- r[r$param == p, ]
  r$seconds
}
fmt <- function(s) sprintf("%9.3f ms", 1000 * s)
mb <- function(kb) sprintf("%6.1f MB", kb / 1024)

cat("\nworkload     variant   median time   ratio                         identical  peak RSS  bytes\n")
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
# The front end's workloads; "tall" there is the front end's own.
front <- results[results$workload %in% c("families", "rankParents", "cells1e9") |
                 (results$workload == "tall" & results$variant == "bnlearn"), ]
frontTime <- function(w, v) front$seconds[front$workload == w & front$variant == v]
cat("\nfront end\n")
for (v in c("norsvik", "bnlearn", "previous"))
  cat(sprintf("families     %-9s %s\n", v, fmt(frontTime("families", v))))
cat(sprintf("  37 alarm families: %.2fx faster than bnlearn (target >= 7)\n",
            frontTime("families", "bnlearn") / frontTime("families", "norsvik")))
cat(sprintf("rankParents: %s against %s before the door: %.2fx faster (target >= 4.5)\n",
            fmt(frontTime("rankParents", "norsvik")),
            fmt(frontTime("rankParents", "previous")),
            frontTime("rankParents", "previous") / frontTime("rankParents", "norsvik")))
tallFront <- results[results$workload == "tall" & results$variant %in% c("norsvik", "floor", "bnlearn") &
                     results$param == "2e6x4", ]
tf <- function(v) tallFront$seconds[tallFront$variant == v]
cat(sprintf("one family, 2e6 rows x 4: %.2f ns/row (target <= 2.5), floor %.2f ns/row, bnlearn %.2f ns/row\n",
            1e9 * tf("norsvik") / 2e6, 1e9 * tf("floor") / 2e6, 1e9 * tf("bnlearn") / 2e6))
c9 <- front[front$workload == "cells1e9", ]
cat(sprintf("100 rows x 10^9 cells: %s (target <= 10 ms), %.1f MB above R's own (target <= 50), reference within 1e-12: %s\n",
            fmt(c9$seconds), c9$hostBytes / 2^20, if (c9$identical == 1) "yes" else "NO"))

nw <- function(v) results$seconds[results$workload == "network" & results$variant == v]
cat(sprintf("familyScores, 37 alarm families: %s against bnlearn %s: %.2fx faster (target >= 11)\n",
            fmt(nw("norsvik")), fmt(nw("bnlearn")), nw("bnlearn") / nw("norsvik")))
ls <- results[results$workload == "localScores", ]
lt <- function(v) ls$seconds[ls$variant == v]
cat(sprintf(paste("localScores, alarm, 3 parents, 288,859 families: %.2f s serial (target <= 4),",
                  "%.2f s on 4 workers (%.2fx, target >= 3), %s sets kept;",
                  "bnlearn %.2f ms per family (%.0f s for all)\n"),
            lt("norsvik"), lt("cluster4"), lt("norsvik") / lt("cluster4"),
            format(ls$hostBytes[ls$variant == "norsvik"], big.mark = ","),
            1000 * lt("bnlearnPerFamily"), 288859 * lt("bnlearnPerFamily")))
cat("sets kept per target: bench/localScores-kept.csv\n")
ln <- results[results$workload == "learn", ]
for (i in seq_len(nrow(ln)))
  cat(sprintf("learnNetwork exact, %-13s %-9s %10.3f s  proved optimal: %s%s\n",
              ln$param[i], ln$variant[i], ln$seconds[i],
              if (ln$identical[i] == 1) "yes" else "NO",
              if (ln$variant[i] == "norsvik")
                sprintf(", %.1f above bnlearn's tabu; peak RSS %s", ln$hostBytes[i],
                        mb(ln$peakRssKb[i])) else ""))
for (w in grep("^cache-", unique(results$workload), value = TRUE)) {
  r <- results[results$workload == w, ]
  cat(sprintf("localScores, %-14s %-9s %8.2f s  main process peak RSS %s, %s sets kept\n",
              r$param, r$variant, r$seconds, mb(r$peakRssKb),
              format(r$hostBytes, big.mark = ",")))
}
rs <- results[results$workload == "rankSmall", ]
cat(sprintf("rankParents, 200 rows, 20 candidates, up to 6 parents (60,460 subsets): %.3f s (target <= 0.2)\n",
            rs$seconds))
pg <- results[results$workload == "progress", ]
pt <- function(v) pg$seconds[pg$variant == v]
cat(sprintf("progress bar: localScores(alarm, 3) %.2f s with it, %.2f s without: %.3fx (target <= 1.02)\n",
            pt("bar"), pt("quiet"), pt("bar") / pt("quiet")))
rj <- results[results$workload == "readJkl", ]
cat(sprintf("readJkl, %s sets read strictly: %.2f s\n",
            format(as.numeric(rj$param), big.mark = ","), rj$seconds))
ct <- results[results$workload == "countTable", ]
cat(sprintf("logMargLik of a table of 10^8 cells holding 100 counts: %s, %.1f MB above the table (the table is 763 MB); same double as its rows: %s\n",
            fmt(ct$seconds), ct$hostBytes / 2^20, if (ct$identical == 1) "yes" else "NO"))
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

# Learning at scale: simulated networks past 64 nodes and candidate parents.
scale <- do.call(rbind, lapply(c("sim100", "sim1000", "sim5000", "candidates", "uniform1000",
                                  "default", "hailfinder4", "sim10000"), function(w) {
  out <- suppressWarnings(system2("Rscript", c("bench/scale.R", w), stdout = TRUE))
  read.csv(text = paste(out, collapse = "\n"), header = FALSE,
           col.names = c("workload", "learner", "seconds", "score", "note"))
}))
write.csv(scale, "bench/scale.csv", row.names = FALSE)
cat("\nlearning at scale (5,000 rows, 3 parents, alpha = 1)\n")
for (i in seq_len(nrow(scale)))
  cat(sprintf("%-10s %-34s %8.2f s  %16s  %s\n", scale$workload[i], scale$learner[i],
              scale$seconds[i], if (is.na(scale$score[i])) "" else
                format(scale$score[i], nsmall = 2), scale$note[i]))
cat("wrote bench/scale.csv\n")

if (any(results$identical != 1) || any(results$exitStatus != 0)) {
  cat("some result differs from the plain transcription\n")
  quit(status = 1)
}

# The scores beside BDeu and the bootstrap, against bnlearn: one workload
# a process, printed as bench/results.csv rows (workload, variant, param,
# seconds, runs, identical, hostBytes, peakRssKb). "identical" is 1 when
# the workload meets its check: equal scores to 1e-10, a proved network, a
# score at least the baseline's.
#   Rscript bench/scores.R families|cache|exact|search|search1000|boot [workers]
suppressPackageStartupMessages({
  library(Norsvik)
  library(bnlearn)
})
args <- commandArgs(trailingOnly = TRUE)
workload <- args[1]
workers <- if (length(args) >= 2) as.integer(args[2]) else 8L

peakKb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE)))
}
row <- function(variant, param, seconds, runs, ok)
  cat(sprintf("\"scores-%s\",\"%s\",\"%s\",%.6g,%d,%d,0,%.0f\n", workload, variant, param,
              seconds, runs, as.integer(ok), peakKb()))
# The median of `runs` timings of expr, each over `reps` calls (the clock
# counts milliseconds).
timed <- function(expr, runs, reps = 1L) {
  e <- substitute(expr)
  env <- parent.frame()
  times <- vapply(seq_len(runs), function(i)
    system.time(for (r in seq_len(reps)) eval(e, env))[["elapsed"]] / reps, 0)
  stats::median(times)
}

data("alarm", package = "bnlearn", envir = environment())
data("insurance", package = "bnlearn", envir = environment())
data("hailfinder", package = "bnlearn", envir = environment())

if (workload == "families") {
  # familyScores() against bnlearn's score() on alarm's network at 3
  # parents: the same values to 1e-10 relative, 10x as fast.
  net <- hc(alarm, maxp = 3)
  for (s in c("bdeu", "bds", "k2", "bic", "aic")) {
    type <- if (s == "bdeu") "bde" else s
    ours <- familyScores(alarm, net, score = s)
    theirs <- score(net, alarm, type = type, by.node = TRUE)[names(ours)]
    ok <- max(abs(ours - theirs) / abs(theirs)) <= 1e-10
    runs <- 15L
    mine <- timed(familyScores(alarm, net, score = s), runs, 20L)
    base <- timed(score(net, alarm, type = type, by.node = TRUE), runs, 2L)
    row(paste0("norsvik-", s), "alarm", mine, runs, ok)
    row(paste0("bnlearn-", s), "alarm", base, runs, TRUE)
  }
} else if (workload == "cache") {
  # The BIC cache against BDeu's, 4 parents: time and sets kept.
  for (name in c("alarm", "hailfinder")) {
    d <- get(name)
    for (s in c("bdeu", "bic")) {
      seconds <- system.time(cache <- localScores(d, maxParents = 4, score = s))[["elapsed"]]
      row(s, sprintf("%s-4 kept %d scored %.0f", name, nrow(cache),
                     sum(attr(cache, "counts")$scored)), seconds, 1L, TRUE)
    }
  }
} else if (workload == "exact") {
  # BIC, exact, 3 parents: the cache and the proof, within 10 minutes.
  for (name in c("insurance", "alarm")) {
    seconds <- system.time(net <- learnNetwork(get(name), score = "bic",
                                               timeLimit = 600))[["elapsed"]]
    row("bic", sprintf("%s score %.6f", name, net$score), seconds, 1L, net$optimal)
  }
} else if (workload == "search") {
  # BIC, search over orders against tabu(score = "bic"), 3 parents: the
  # higher score (1,000 simulated variables: workload search1000).
  for (name in c("alarm", "hailfinder")) {
    d <- get(name)
    mine <- system.time(net <- learnNetwork(d, method = "search", score = "bic"))[["elapsed"]]
    base <- system.time(theirs <- tabu(d, score = "bic", maxp = 3))[["elapsed"]]
    other <- sum(familyScores(d, theirs, score = "bic"))
    row("norsvik", sprintf("%s score %.3f", name, net$score), mine, 1L, net$score >= other)
    row("bnlearn", sprintf("%s score %.3f", name, other), base, 1L, TRUE)
  }
} else if (workload == "search1000") {
  # BIC on 1,000 simulated variables (bench/uniform.R's networks, up to 3
  # parents), 5,000 rows: the search over orders at 60 s against
  # tabu(score = "bic", maxp = 3), by the score each reaches under BIC.
  source(file.path("bench", "uniform.R"))
  sim <- simulateUniform(1000L, 5000L, seed = 1000L)
  d <- sim$data
  mine <- system.time(net <- learnNetwork(d, method = "search", score = "bic",
                                          timeLimit = 60))[["elapsed"]]
  base <- system.time(theirs <- tabu(d, score = "bic", maxp = 3))[["elapsed"]]
  other <- sum(familyScores(d, theirs, score = "bic"))
  truth <- sum(familyScores(d, sim$parents, score = "bic"))
  row("norsvik", sprintf("uniform-1000 score %.3f", net$score), mine, 1L, net$score >= other)
  row("bnlearn", sprintf("uniform-1000 score %.3f", other), base, 1L, TRUE)
  row("generating", sprintf("uniform-1000 score %.3f", truth), 0, 1L, TRUE)
} else if (workload == "boot") {
  # 200 bootstrap samples of alarm on `workers` workers: the search over
  # orders (BDeu, 3 parents) against boot.strength() with tabu().
  cl <- parallel::makeCluster(workers)
  on.exit(parallel::stopCluster(cl))
  invisible(parallel::clusterEvalQ(cl, suppressPackageStartupMessages(library(bnlearn))))
  set.seed(1)
  mine <- system.time(s1 <- bootStrength(alarm, R = 200, method = "search",
                                         cluster = cl))[["elapsed"]]
  set.seed(1)
  base <- system.time(s2 <- boot.strength(alarm, R = 200, algorithm = "tabu",
                                          cluster = cl))[["elapsed"]]
  row("norsvik", sprintf("alarm R=200 workers=%d", workers), mine, 1L, mine <= base / 2)
  row("bnlearn", sprintf("alarm R=200 workers=%d", workers), base, 1L, TRUE)
} else {
  stop("unknown workload: ", workload)
}

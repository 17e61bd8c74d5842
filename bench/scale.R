# Learning at scale, side by side in one run: Rscript bench/scale.R
# WORKLOAD. Prints CSV rows: workload, learner, seconds, score, note.
# Workloads: "sim100" (100 columns: the full cache, then the search for
# 10 s, against tabu()), "sim1000" (1,000 columns: the default candidates,
# the search for 60 s, against tabu()), "sim5000" (5,000 columns, the
# search for 300 s), "candidates" (alarm and hailfinder: K candidates
# against the full cache). 5,000 rows, 3 parents, alpha = 1.
args <- commandArgs(trailingOnly = TRUE)
workload <- args[1]
suppressPackageStartupMessages({
  library(Norsvik)
  library(bnlearn)
})
source("bench/simulate.R")

# Labels and notes are quoted: they hold commas.
emit <- function(learner, seconds, score, note = "")
  cat(sprintf("%s,\"%s\",%.2f,%.4f,\"%s\"\n", workload, learner, seconds, score, note))
timed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - t0)
}
tabuScore <- function(data) {
  got <- timed(suppressWarnings(tabu(data, score = "bde", iss = 1, maxp = 3)))
  emit("bnlearn tabu()", got$seconds,
       score(got$value, data, type = "bde", iss = 1))
}
searchAt <- function(p, seconds) {
  sim <- simulateNetwork(p, 5000, 1)
  cache <- timed(suppressMessages(localScores(sim$data, 3)))
  k <- attr(cache$value, "candidates")
  emit("localScores()", cache$seconds, NA,
       sprintf("%d sets%s; peak R heap %.0f MB", nrow(cache$value),
               if (is.null(k)) "" else sprintf(" within K = %d", length(k[[1]])),
               sum(gc()[, 6])))
  net <- timed(learnNetwork(cache$value, method = "search", timeLimit = seconds))
  emit(sprintf("learnNetwork() search, %g s", seconds), net$seconds,
       net$value$score, sprintf("%d restarts", net$value$restarts))
  if (p <= 1000) tabuScore(sim$data)
}

if (workload == "sim100") searchAt(100, 10)
if (workload == "sim1000") searchAt(1000, 60)
if (workload == "sim5000") searchAt(5000, 300)
if (workload == "candidates") {
  for (name in c("alarm", "hailfinder")) {
    data(list = name, package = "bnlearn")
    d <- get(name)
    for (k in list(Inf, 20, 10)) {
      cache <- timed(localScores(d, 3, candidates = k))
      net <- timed(learnNetwork(cache$value, method = "search"))
      emit(sprintf("%s, K = %s", name, format(k)), cache$seconds + net$seconds,
           net$value$score, sprintf("cache %.2f s", cache$seconds))
    }
  }
}

# Learning at scale, side by side in one run: Rscript bench/scale.R
# WORKLOAD. Prints CSV rows: workload, learner, seconds, score, note.
# Workloads: "sim100" (100 columns: the full cache, then the search for
# 10 s, against tabu()), "sim1000" (1,000 columns: the default candidates,
# the search for 60 s, against tabu()), "sim5000" (5,000 columns, the
# search for 300 s), "candidates" (alarm and hailfinder: K candidates
# against the full cache), "uniform1000" (1,000 columns whose parents are
# drawn from all earlier ones: learned from the data, the candidates grown,
# the search for 60 s after the cache, against hc() and tabu()), "default"
# (learnNetwork() with every argument left as it is, on alarm and on 200
# simulated columns: it must return within about 60 s after the cache),
# "hailfinder4" (hailfinder at 4 parents: the default cache against the
# full one), "sim10000" (10,000 columns: the cache on 8 workers, the
# search for 600 s). 5,000 rows, 3 parents, alpha = 1.
args <- commandArgs(trailingOnly = TRUE)
workload <- args[1]
suppressPackageStartupMessages({
  library(Norsvik)
  library(bnlearn)
})
source("bench/simulate.R")
source("bench/uniform.R")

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
  if (p == 1000) {
    # From the data, so that the candidates grow around the network.
    grown <- timed(suppressMessages(learnNetwork(sim$data, method = "search",
                                                 timeLimit = seconds)))
    emit(sprintf("learnNetwork(data) search, %g s after the cache", seconds),
         grown$seconds, grown$value$score, "candidates grown")
  }
  if (p <= 1000) tabuScore(sim$data)
}
hcScore <- function(data) {
  got <- timed(suppressWarnings(hc(data, score = "bde", iss = 1, maxp = 3)))
  emit("bnlearn hc()", got$seconds, score(got$value, data, type = "bde", iss = 1))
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
if (workload == "uniform1000") {
  sim <- simulateUniform(1000, 5000, 1000)
  emit("true network", NA, sum(familyScores(sim$data, sim$parents)))
  cache <- timed(suppressMessages(localScores(sim$data, 3)))
  emit("localScores()", cache$seconds, NA, sprintf("%d sets", nrow(cache$value)))
  net <- timed(learnNetwork(cache$value, method = "search", timeLimit = 60))
  emit("learnNetwork(cache) search, 60 s", net$seconds, net$value$score, "candidates as ranked")
  grown <- timed(suppressMessages(learnNetwork(sim$data, method = "search", timeLimit = 60)))
  emit("learnNetwork(data) search, 60 s after the cache", grown$seconds,
       grown$value$score, "candidates grown")
  hcScore(sim$data)
  tabuScore(sim$data)
}
if (workload == "default") {
  data(alarm, package = "bnlearn")
  for (case in list(list("alarm", alarm), list("sim200", simulateNetwork(200, 5000, 2)$data))) {
    net <- timed(suppressWarnings(suppressMessages(learnNetwork(case[[2]]))))
    emit(sprintf("learnNetwork(%s), defaults", case[[1]]), net$seconds, net$value$score,
         sprintf("%s; gap %s", if (net$value$optimal) "proved" else "stopped",
                 format(100 * (net$value$bound - net$value$score) / abs(net$value$score),
                        digits = 3)))
    tabuScore(case[[2]])
  }
}
if (workload == "hailfinder4") {
  data(hailfinder, package = "bnlearn")
  default <- timed(suppressMessages(localScores(hailfinder, 4)))
  full <- timed(localScores(hailfinder, 4, candidates = Inf))
  emit("localScores(hailfinder, 4)", default$seconds, NA,
       sprintf("%d sets%s", nrow(default$value),
               if (is.null(attr(default$value, "candidates"))) ", full" else ", within candidates"))
  emit("localScores(hailfinder, 4, candidates = Inf)", full$seconds, NA,
       sprintf("%d sets; default / full %.3f", nrow(full$value), default$seconds / full$seconds))
}
if (workload == "sim10000") {
  sim <- simulateNetwork(10000, 5000, 1)
  cl <- parallel::makeCluster(8)
  cache <- timed(suppressMessages(localScores(sim$data, 3, cluster = cl)))
  parallel::stopCluster(cl)
  emit("localScores(), 8 workers", cache$seconds, NA,
       sprintf("%d sets within K = %d; main process peak R heap %.0f MB", nrow(cache$value),
               length(attr(cache$value, "candidates")[[1]]), sum(gc()[, 6])))
  net <- timed(learnNetwork(cache$value, method = "search", timeLimit = 600))
  emit("learnNetwork() search, 600 s", net$seconds, net$value$score,
       sprintf("%d restarts", net$value$restarts))
}

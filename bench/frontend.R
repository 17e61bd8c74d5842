# Front-end benchmark, one workload per process (so that its peak memory is
# its own), run by bench/run.R: Rscript bench/frontend.R WORKLOAD FLOOR.so
# RUNS. Prints CSV rows like the kernel benchmark's; `identical` says the
# scores agree with the baseline (bnlearn within 1e-10 relative, the
# reference within 1e-12).
args <- commandArgs(trailingOnly = TRUE)
workload <- args[1]
dyn.load(args[2])
runs <- as.integer(args[3])
suppressPackageStartupMessages({
  library(Norsvik)
  library(bnlearn)
})
source("tests/testthat/helper-reference.R")
source("bench/previous.R")

vmKb <- function(field) {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep(paste0("^", field), status, value = TRUE)))
}
# A call of a few milliseconds is timed over `repeats` calls in a row.
timeIt <- function(f, repeats = 1L) {
  t0 <- Sys.time()
  for (i in seq_len(repeats)) value <- f()
  list(seconds = as.numeric(Sys.time() - t0, units = "secs") / repeats,
       value = value)
}
# Median time of each variant over interleaved runs, and its last value.
# Each run starts from a collected heap, so that no variant pays for the
# garbage another left.
shifted <- function(x, k) x[(seq_along(x) + k - 1L) %% length(x) + 1L]
interleaved <- function(variants, repeats = 1L) {
  times <- lapply(variants, function(v) numeric(0))
  values <- list()
  # Each round starts with the next variant, so that no variant always
  # follows the same one (the one after a large call pays for its heap).
  for (r in seq_len(runs)) for (name in shifted(names(variants), r - 1L)) {
    invisible(gc(verbose = FALSE))
    res <- timeIt(variants[[name]], repeats)
    times[[name]] <- c(times[[name]], res$seconds)
    values[[name]] <- res$value
  }
  list(seconds = vapply(times, median, 0), values = values)
}
emit <- function(variant, param, seconds, ok, bytes = 0)
  cat(sprintf("%s,%s,%s,%.6g,%d,%d,%.0f,%.0f\n", workload, variant, param,
              seconds, runs, as.integer(ok), bytes, vmKb("VmHWM")))
close <- function(a, b, tol) isTRUE(all.equal(unname(a), unname(b), tolerance = tol))

data(alarm, package = "bnlearn")
families <- modelFamilies(alarmModel)
net <- model2network(alarmModel)

if (workload == "families") {
  r <- interleaved(list(
    norsvik = function() vapply(families, function(f) logMargLik(alarm[f]), 0),
    bnlearn = function() score(net, alarm, type = "bde", iss = 1, by.node = TRUE),
    previous = function() vapply(families, function(f) previousScore(alarm, f), 0)))
  ok <- close(r$values$norsvik, r$values$bnlearn[names(families)], 1e-10)
  for (v in names(r$seconds)) emit(v, "37", r$seconds[[v]], ok)
} else if (workload == "rankParents") {
  target <- "BP"
  candidates <- c("CO", "TPR", "HR", "STKV", "CCHL", "SAO2", "ACO2", "ANES",
                  "PVS", "VALV")
  r <- interleaved(list(
    norsvik = function() rankParents(alarm, target, candidates, maxParents = 3),
    previous = function() previousRankParents(alarm, target, candidates, 3)))
  ok <- identical(r$values$norsvik$parents, r$values$previous$parents) &&
    close(r$values$norsvik$logMargLik, r$values$previous$logMargLik, 1e-10)
  for (v in names(r$seconds)) emit(v, "176", r$seconds[[v]], ok)
} else if (workload == "tall") {
  set.seed(5)
  big <- randomFactors(2e6, c(3, 4, 3, 2))
  names(big) <- c("A", "B", "C", "D")
  one <- model2network("[A][B][C][D|A:B:C]")
  r <- interleaved(list(
    norsvik = function() logMargLik(big),
    floor = function() .Call("floorSumColumns", big),
    bnlearn = function() score(one, big, type = "bde", iss = 1, by.node = TRUE)[["D"]]))
  ok <- close(r$values$norsvik, r$values$bnlearn, 1e-10)
  for (v in names(r$seconds)) emit(v, "2e6x4", r$seconds[[v]], ok)
} else if (workload == "network") {
  r <- interleaved(list(
    norsvik = function() familyScores(alarm, alarmModel),
    bnlearn = function() score(net, alarm, type = "bde", iss = 1, by.node = TRUE)),
    repeats = 20L)
  ok <- close(r$values$norsvik, r$values$bnlearn[names(families)], 1e-10)
  for (v in names(r$seconds)) emit(v, "37", r$seconds[[v]], ok)
} else if (workload == "localScores") {
  # Serial against a warm 4-worker cluster, and bnlearn's score() on a
  # one-family network for a sample of the same families.
  cl <- parallel::makeCluster(4)
  invisible(localScores(alarm[1:6], 1, cluster = cl))
  r <- interleaved(list(
    norsvik = function() localScores(alarm, maxParents = 3),
    cluster4 = function() localScores(alarm, maxParents = 3, cluster = cl)))
  parallel::stopCluster(cl)
  ok <- identical(r$values$norsvik, r$values$cluster4)
  kept <- r$values$norsvik
  # Kept sets match logMargLik() on a sample of them, bit for bit.
  set.seed(12)
  for (i in sample(nrow(kept), 50))
    ok <- ok && identical(kept$logMargLik[i],
                          logMargLik(alarm[c(kept$parents[[i]], kept$target[i])]))
  nodes <- names(alarm)
  sampleFamilies <- replicate(20, {
    t <- sample(nodes, 1)
    c(sample(setdiff(nodes, t), 3), t)
  }, simplify = FALSE)
  perFamily <- median(vapply(sampleFamilies, function(f) {
    one <- model2network(sprintf("[%s]%s[%s|%s]",
                                 paste(f[1:3], collapse = "]["), "", f[4],
                                 paste(f[1:3], collapse = ":")))
    timeIt(function() score(one, alarm[f], type = "bde", iss = 1,
                            by.node = TRUE))$seconds
  }, 0))
  counts <- attr(kept, "counts")
  emit("norsvik", "288859", r$seconds[["norsvik"]], ok, sum(counts$kept))
  emit("cluster4", "288859", r$seconds[["cluster4"]], ok, sum(counts$kept))
  emit("bnlearnPerFamily", "20", perFamily, TRUE)
  write.csv(counts, "bench/localScores-kept.csv", row.names = FALSE)
} else if (workload == "learn") {
  # Exact networks from caches built beforehand (3 parents, alpha = 1):
  # proved optimal, scored as familyScores() scores them; alarm's first 24
  # columns also by plain dynamic programming over subsets, the anchor, and
  # bnlearn's tabu search for how far it ends from the optimum.
  data(asia, learning.test, insurance, package = "bnlearn")
  sets <- list(asia = asia, learning.test = learning.test,
               alarm24 = alarm[1:24], insurance = insurance)
  for (name in names(sets)) {
    d <- sets[[name]]
    cache <- localScores(d, 3)
    variants <- list(norsvik = function() learnNetwork(cache))
    if (name == "alarm24") {
      cs <- Norsvik:::cacheSets(cache, names(d))
      variants$subsetDP <- function()
        Norsvik:::exactSearch(cs, "subsets", seq_along(d) - 1L, Inf, FALSE)
    }
    runsHere <- if (name %in% c("alarm24", "insurance")) 3L else runs
    keep <- runs
    runs <- runsHere
    r <- interleaved(variants)
    runs <- keep
    net <- r$values$norsvik
    ok <- net$optimal && identical(net$score, sum(familyScores(d, net)))
    if (name == "alarm24")
      ok <- ok && isTRUE(all.equal(net$score,
                                   sum(cs$score[r$values$subsetDP$choice]),
                                   tolerance = 1e-12))
    tabu <- score(tabu(d, maxp = 3), d, type = "bde", iss = 1)
    emit("norsvik", name, r$seconds[["norsvik"]], ok, net$score - tabu)
    if (name == "alarm24") emit("subsetDP", name, r$seconds[["subsetDP"]], ok)
  }
} else if (grepl("^cache-", workload)) {
  # One cache build per process, so that its peak memory is its own:
  # cache-DATA-PARENTS-WORKERS (0 workers: serial), one run.
  part <- strsplit(workload, "-", fixed = TRUE)[[1]]
  data(list = part[2], package = "bnlearn")
  d <- get(part[2])
  maxParents <- as.integer(part[3])
  workers <- as.integer(part[4])
  cl <- if (workers > 0) parallel::makeCluster(workers)
  if (!is.null(cl)) invisible(localScores(d[1:4], 1, cluster = cl))
  invisible(gc())
  runs <- 1L
  r <- interleaved(list(norsvik = function()
    localScores(d, maxParents = maxParents, cluster = cl)))
  if (!is.null(cl)) parallel::stopCluster(cl)
  counts <- attr(r$values$norsvik, "counts")
  emit(if (workers > 0) sprintf("cluster%d", workers) else "serial",
       sprintf("%s-%d", part[2], maxParents), r$seconds[["norsvik"]], TRUE,
       sum(counts$kept))
} else if (workload == "rankSmall") {
  # 200 rows of 21 three-level columns: 20 candidates, up to 6 parents
  # (60,460 subsets), against the previous front end.
  set.seed(15)
  d <- as.data.frame(lapply(setNames(1:21, paste0("v", 1:21)), function(i)
    factor(sample(3, 200, TRUE))))
  r <- interleaved(list(norsvik = function() rankParents(d, "v21", maxParents = 6)))
  emit("norsvik", "60460", r$seconds[["norsvik"]],
       nrow(r$values$norsvik) == 60460L)
} else if (workload == "progress") {
  # localScores(alarm, 3) with the progress bar drawn (as in an
  # interactive session) and without, from the same compiled call.
  codes <- Norsvik:::encodeColumns(alarm)$codes
  run <- function(progress)
    Norsvik:::buildCache(codes, seq_along(codes), 3L, 1, progress = progress)
  # A ratio of two 0.2 s calls: enough rounds that the medians hold to 1%.
  runs <- 21L
  drawn <- file(tempfile(), open = "wt")
  sink(drawn, type = "message")
  r <- interleaved(list(quiet = function() run(FALSE), bar = function() run(TRUE)))
  sink(type = "message")
  base::close(drawn)
  ok <- identical(r$values$quiet, r$values$bar)
  for (v in names(r$seconds)) emit(v, "alarm-3", r$seconds[[v]], ok)
} else if (workload == "readJkl") {
  # A solvers' file of 10^6 sets over 1,000 variables, read strictly.
  set.seed(13)
  nv <- 1000L
  lines <- c(as.character(nv), unlist(lapply(seq_len(nv) - 1L, function(v) {
    others <- setdiff(seq_len(nv) - 1L, v)
    parents <- lapply(1:1500, function(i) sort(sample(others, i %% 4L)))
    parents <- parents[!duplicated(vapply(parents, paste, "", collapse = " "))]
    parents <- parents[seq_len(min(1000L, length(parents)))]
    c(paste(v, length(parents)),
      paste(sprintf("%.17g", -sort(runif(length(parents)) * 1000)),
            lengths(parents), vapply(parents, paste, "", collapse = " ")))
  })))
  file <- tempfile(fileext = ".jkl")
  writeLines(sub(" +$", "", lines), file)
  r <- interleaved(list(norsvik = function() readJkl(file, paste0("v", seq_len(nv)))))
  emit("norsvik", as.character(nrow(r$values$norsvik)), r$seconds[["norsvik"]],
       nrow(r$values$norsvik) == length(lines) - nv - 1L)
} else if (workload == "countTable") {
  # 10^8 cells holding 100 counts: scored from the non-zero cells, against
  # the same rows as a data frame.
  set.seed(14)
  dims <- c(100, 100, 100, 100)
  tab <- array(0, dims, lapply(setNames(dims, c("a", "b", "c", "y")),
                               function(n) as.character(seq_len(n))))
  tab[sample(length(tab), 100)] <- 1
  at <- which(tab > 0, arr.ind = TRUE)
  rows <- as.data.frame(lapply(seq_along(dims), function(k)
    factor(at[, k], levels = seq_len(dims[k]))))
  names(rows) <- names(dimnames(tab))
  rm(at)
  gc()
  # The peak from here on: Linux resets the high-water mark on request.
  writeLines("5", "/proc/self/clear_refs")
  before <- vmKb("VmRSS")
  r <- interleaved(list(norsvik = function() logMargLik(tab)))
  extra <- 1024 * (vmKb("VmHWM") - before)
  emit("norsvik", "1e8", r$seconds[["norsvik"]],
       identical(r$values$norsvik, logMargLik(rows)), max(extra, 0))
} else if (workload == "cells1e9") {
  set.seed(9)
  sparse <- randomFactors(100, rep(10, 9))
  want <- referenceScore(sparse, 1)
  gc()
  before <- vmKb("VmRSS")
  r <- interleaved(list(norsvik = function() logMargLik(sparse)))
  extra <- 1024 * (vmKb("VmHWM") - before)
  ok <- abs(r$values$norsvik - want) <= 1e-12 * abs(want)
  emit("norsvik", "100x10^9", r$seconds[["norsvik"]], ok, max(extra, 0))
}

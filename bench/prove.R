# Proving networks of 27 to 56 nodes, and the bound's gap where they are
# not proved: bnlearn's data, 20,000 rows (their first rows), alpha = 1 and
# 3 parents unless named otherwise, each cache built before the clock
# starts, one core. The first argument is the plain dynamic programming
# (bench/plain_dp.c, built by make bench), the anchor of the 27-column
# caches. Writes bench/prove.csv; with workload names after it, runs only
# those (insurance, alarm, hailfinder, alarm1000, hailfinder1000,
# alarm10000, hailfinder10000, gap10, cut27, alarm4, alarm10, soybean,
# simulated, dense, published).
suppressMessages({
  library(Norsvik)
  library(bnlearn)
})
data(alarm, insurance, hailfinder, package = "bnlearn")
args <- commandArgs(trailingOnly = TRUE)
dyn.load(args[1])
wanted <- args[-1]
want <- function(w) length(wanted) == 0L || w %in% wanted

rows <- list()
report <- function(workload, param, net, seconds, anchor = NA_real_) {
  gap <- 100 * (net$bound - net$score) / abs(net$score)
  rows[[length(rows) + 1L]] <<- data.frame(
    workload = workload, param = param, seconds = seconds, score = net$score,
    bound = net$bound, gapPercent = gap, optimal = net$optimal,
    anchorSeconds = anchor)
  cat(sprintf("%-10s %-28s %8.2f s  score %.2f  bound %.2f  gap %.3f %%  proved %s%s\n",
              workload, param, seconds, net$score, net$bound, gap, net$optimal,
              if (is.na(anchor)) "" else sprintf("  (plain subset DP %.2f s)", anchor)))
}
timed <- function(expr) {
  t <- proc.time()[["elapsed"]]
  value <- suppressWarnings(expr)
  list(value = value, seconds = proc.time()[["elapsed"]] - t)
}
cacheOf <- function(d, maxParents = 3, alpha = 1)
  localScores(d[seq_len(min(20000L, nrow(d))), ], maxParents = maxParents,
              alpha = alpha)
exact <- function(workload, param, cache, timeLimit = Inf, anchor = NA_real_) {
  force(cache)  # built before the clock starts
  set.seed(1)
  r <- timed(learnNetwork(cache, timeLimit = timeLimit))
  report(workload, param, r$value, r$seconds, anchor)
}

if (want("insurance")) exact("insurance", "exact", cacheOf(insurance))
# Their first 20,000 rows (cacheOf): the targets are proofs within 300 s
# for alarm and 600 s for hailfinder.
if (want("alarm")) exact("alarm", "exact, timeLimit 60", cacheOf(alarm), 60)
if (want("hailfinder"))
  exact("hailfinder", "exact, timeLimit 600", cacheOf(hailfinder), 600)
if (want("gap10"))
  for (name in c("alarm", "hailfinder")) {
    cache <- cacheOf(get(name))
    set.seed(1)
    r <- timed(learnNetwork(cache, method = "search", timeLimit = 10))
    report(name, "search, timeLimit 10", r$value, r$seconds)
  }
# Their first 1,000 rows, proved without a time limit; their first 10,000
# within 120 s (the target is a proof within 60 s).
for (size in c(1000L, 10000L))
  for (name in c("alarm", "hailfinder"))
    if (want(paste0(name, size))) {
      limit <- if (size > 1000L) 120 else Inf
      exact(name, sprintf("first %d rows, timeLimit %g", size, limit),
            localScores(get(name)[seq_len(size), ], maxParents = 3), limit)
    }
if (want("alarm4")) exact("alarm", "4 parents, timeLimit 120", cacheOf(alarm, 4), 120)
if (want("alarm10")) exact("alarm", "alpha 10, timeLimit 120", cacheOf(alarm, 3, 10), 120)
# Soybean (mlbench), each NA a level of its own.
soybean <- if (requireNamespace("mlbench", quietly = TRUE)) {
  data(Soybean, package = "mlbench")
  as.data.frame(lapply(Soybean, function(x)
    factor(ifelse(is.na(x), "NA", as.character(x)))))
}
if (want("cut27"))
  for (name in c("alarm", "hailfinder", if (!is.null(soybean)) "soybean"))
    for (maxParents in 2:4)
      for (alpha in c(1, 10)) {
        d <- get(name)[, 1:27]
        cache <- cacheOf(d, maxParents, alpha)
        sets <- Norsvik:::cacheSets(cache, names(d))
        at <- c(0L, cumsum(sets$size))
        masks <- vapply(seq_along(sets$size), function(k)
          sum(2^sets$parents[at[k] + seq_len(sets$size[k])]), 0)
        dp <- timed(.C("plainSubsetDP", 27L, c(0L, cumsum(tabulate(sets$node + 1L, 27))),
                       as.integer(masks), sets$score, result = 0)$result)
        exact(name, sprintf("first 27, %d parents, alpha %g", maxParents, alpha),
              cache, Inf, dp$seconds)
        stopifnot(isTRUE(all.equal(rows[[length(rows)]]$score, dp$value,
                                   tolerance = 1e-12)))
      }
if (want("soybean") && !is.null(soybean))
  for (maxParents in 3:4)
    exact("soybean", sprintf("%d parents", maxParents),
          localScores(soybean, maxParents = maxParents))

# Simulated networks of 20 to 64 nodes (bench/simulate.R), two of each
# size, and bnlearn's published networks of 20 to 64 nodes (insurance,
# alarm, hailfinder), all at 5,000 rows and 30 s each: how many are proved.
if (want("simulated")) {
  source("bench/simulate.R")
  for (p in c(20, 24, 28, 32, 36, 40, 44, 48, 56, 64))
    for (seed in c(p, 1000 + p)) {
      d <- simulateNetwork(p, 5000, seed = seed)$data
      exact("simulated", sprintf("%d nodes, seed %d, timeLimit 30", p, seed),
            localScores(d, 3), 30)
    }
}
# Denser networks (half as many arcs again), whose relaxations leave wider
# gaps and take more of the tree.
if (want("dense")) {
  source("bench/simulate.R")
  for (p in c(40, 48, 56, 64))
    for (seed in c(p, 1000 + p, 2000 + p)) {
      d <- simulateNetwork(p, 5000, seed = seed, arcs = 3)$data
      exact("dense", sprintf("%d nodes, seed %d, timeLimit 30", p, seed),
            localScores(d, 3), 30)
    }
}
if (want("published"))
  for (name in c("insurance", "alarm", "hailfinder"))
    exact(name, "5,000 rows, timeLimit 30",
          localScores(get(name)[1:5000, ], maxParents = 3), 30)

if (length(wanted) == 0L)
  write.csv(do.call(rbind, rows), "bench/prove.csv", row.names = FALSE)

# The compiled learners through their R wrappers: the exact methods, their
# stops, and the cluster bound.

test_that("dynamic programming and A* agree on 12 to 20 nodes", {
  # At 30 sets a node, most nodes' sets hold more than 18 nodes: the
  # dynamic programming gives them wider tables where its memory allows,
  # and looks them up without one where it does not; at 12, few do.
  # The last, richCache(): larger sets score higher, so that A*'s pattern
  # databases keep more than 64 sets of a node.
  for (case in list(c(12L, 12L), c(16L, 12L), c(20L, 12L), c(20L, 30L), c(12L, 0L))) {
    n <- case[1L]
    cache <- if (case[2L] > 0L) randomCache(n, case[2L], 100 + n) else richCache(n, 100L, 7)
    vars <- attr(cache, "variables")
    sets <- Norsvik:::cacheSets(cache, vars)
    start <- sample.int(n) - 1L
    dp <- Norsvik:::exactSearch(sets, "subsets", start, Inf, FALSE)
    bare <- Norsvik:::exactSearch(sets, "subsets", start, Inf, FALSE, maxBytes = 9 * 2^n)
    expect_equal(sum(sets$score[bare$choice]), sum(sets$score[dp$choice]),
                 tolerance = 1e-13, label = sprintf("%d nodes, no room for wide tables", n))
    for (group in c(4L, ceiling(n / 2), 24L)) {
      astar <- Norsvik:::exactSearch(sets, "astar", start, Inf, FALSE, group = group)
      expect_true(astar$proved)
      expect_equal(sum(sets$score[astar$choice]), sum(sets$score[dp$choice]),
                   tolerance = 1e-13, label = sprintf("%d nodes, groups of %d", n, group))
    }
    expect_equal(learnNetwork(cache)$score, sum(sets$score[dp$choice]),
                 tolerance = 1e-13)
  }
})

test_that("A* places a node whose best set is already placed before any other", {
  # Two chains, each node's best set its predecessor in its chain: every
  # order that takes each chain in turn is best, and all their prefixes
  # tie. A* goes down one of them, a state a node, whatever its ties.
  vars <- sprintf("v%02d", 1:12)
  heads <- c(1, 7)
  sets <- lapply(1:12, function(j)
    if (j %in% heads) list(character(0)) else list(character(0), vars[j - 1]))
  scores <- lapply(1:12, function(j) if (j %in% heads) 0 else c(-1, 0))
  cache <- makeCache(vars, sets, scores)
  sets <- Norsvik:::cacheSets(cache, vars)
  got <- Norsvik:::exactSearch(sets, "astar", rev(seq_len(12) - 1L), Inf, FALSE, group = 4L)
  expect_true(got$proved)
  expect_equal(sum(sets$score[got$choice]), 0)
  expect_equal(got$expanded, 12)
})

test_that("A* stopped by its memory at any point leaves a network and a bound that hold", {
  # From the order 1..22, far below the best, A* with groups of 8 would
  # expand 400,000 states: each budget stops it at another point (growing
  # its table, its heap or a band's chunks), and whatever it returns
  # scores at most the best network and bounds it from above.
  skip_if_not_installed("bnlearn")
  insurance <- get(utils::data("insurance", package = "bnlearn", envir = environment()))
  cache <- localScores(insurance[1:2000, 1:22], maxParents = 3)
  sets <- Norsvik:::cacheSets(cache, names(insurance)[1:22])
  start <- seq_len(22) - 1L
  best <- sum(sets$score[Norsvik:::exactSearch(sets, "subsets", start, Inf, FALSE)$choice])
  for (megabytes in c(3.2, 3.5, 4, 6, 9, 14, 25)) {
    got <- Norsvik:::exactSearch(sets, "astar", start, Inf, FALSE,
                                 maxBytes = megabytes * 1e6, group = 8L)
    label <- sprintf("%g MB", megabytes)
    expect_false(got$proved, label = label)
    expect_identical(sort(got$order), start, label = label)
    expect_lte(sum(sets$score[got$choice]), best + 1e-9 * abs(best), label = label)
    expect_gte(got$bound, best - 1e-9 * abs(best), label = label)
  }
})

test_that("an interrupt returns the network in hand with its bound", {
  # A child process runs dynamic programming over 2^26 subsets (600 MB,
  # written as it goes) and is interrupted once it has written 300 MB,
  # halfway, whatever the machine's speed: the run ends by the interrupt
  # and returns its incumbent, not proved.
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not(file.exists("/proc/self/status"))
  dir <- childFolder()
  ended <- file.path(dir, "ended")
  watch <- file.path(dir, "watch.sh")
  writeLines(c("while [ \"$(awk '/^VmRSS/ {print $2}' /proc/$1/status)\" -lt \"$2\" ]; do",
               "  sleep 0.01", "done", "kill -INT $1"), watch)
  runChild(dir, c(
    sprintf("makeCache <- %s", paste(deparse(makeCache), collapse = "\n")),
    sprintf("cache <- (%s)(26, 4, 2)", paste(deparse(randomCache), collapse = "\n")),
    "sets <- Norsvik:::cacheSets(cache, attr(cache, 'variables'))",
    "start <- seq_len(26) - 1L",
    "kB <- as.numeric(gsub('[^0-9]', '', grep('^VmRSS', readLines('/proc/self/status'), value = TRUE)))",
    sprintf("system(sprintf('sh %%s %%d %%d &', %s, Sys.getpid(), kB + 300000))", deparse(watch)),
    "out <- tryCatch(Norsvik:::exactSearch(sets, 'subsets', start, Inf, FALSE),",
    "                interrupt = function(e) NULL)",
    "incumbent <- Norsvik:::searchPart(sets, matrix(start), 1, 0L, Inf)$score",
    sprintf("writeLines(as.character(c(!is.null(out), out$interrupted, out$proved,
             identical(out$order, start), out$bound >= incumbent)), %s)",
            deparse(ended))))
  expect_identical(childResult(dir, "ended"), c("TRUE", "TRUE", "FALSE", "TRUE", "TRUE"))
})

test_that("memory that the system refuses stops the exact method with the network in hand", {
  # A child process whose address space (900 MB) cannot hold the 1.2 GB of
  # dynamic programming over 2^27 subsets, which the 2 GB memoryLimit
  # allows: the method stops as at its limit, with its incumbent, and says
  # what was refused.
  skip_on_cran()
  skip_on_os("windows")
  dir <- childFolder()
  script <- file.path(dir, "run.R")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "library(Norsvik)",
    sprintf("makeCache <- %s", paste(deparse(makeCache), collapse = "\n")),
    sprintf("cache <- (%s)(27, 4, 2)", paste(deparse(randomCache), collapse = "\n")),
    "sets <- Norsvik:::cacheSets(cache, attr(cache, 'variables'))",
    "start <- rev(seq_len(27) - 1L)",
    "out <- Norsvik:::exactSearch(sets, 'subsets', start, Inf, FALSE)",
    sprintf("saveRDS(list(out = out, sets = sets), %s)",
            deparse(file.path(dir, "ended.rds")))), script)
  system2("sh", c("-c", shQuote(sprintf("ulimit -v 900000 && exec %s --vanilla %s",
                                       shQuote(file.path(R.home("bin"), "Rscript")),
                                       shQuote(script)))),
          stdout = file.path(dir, "log"), stderr = file.path(dir, "log"))
  ended <- file.path(dir, "ended.rds")
  if (!file.exists(ended)) fail(paste(readLines(file.path(dir, "log")), collapse = "\n"))
  out <- readRDS(ended)$out
  sets <- readRDS(ended)$sets
  expect_match(out$refused, "cannot allocate")
  expect_false(out$proved || out$timedOut || out$interrupted)
  # The incumbent: the network of the order given, each node's best set
  # (the first of its rows) among those whose parents come before it.
  start <- rev(seq_len(27) - 1L)
  expect_identical(out$order, start)
  parents <- Norsvik:::parentLists(sets)
  expected <- vapply(seq_len(27) - 1L, function(v) {
    rows <- which(sets$node == v)
    before <- start[seq_len(match(v, start) - 1L)]
    rows[vapply(parents[rows], function(p) all(p %in% before), NA)][1L]
  }, 0L)
  expect_identical(out$choice, expected)
  expect_gte(out$bound, sum(sets$score[expected]))
})

test_that("the cluster bound is proved: never below the best network, never above each node's best", {
  for (seed in 1:30) {
    n <- 2L + seed %% 6L
    cache <- randomCache(n, 5, seed)
    sets <- Norsvik:::cacheSets(cache, attr(cache, "variables"))
    cut <- Norsvik:::clusterBoundOf(sets, Inf)
    best <- exhaustiveBest(cache)
    expect_gte(cut$bound, best)
    expect_lte(cut$bound, sum(sets$best) + 1e-9)
    # The relaxation rounds, with or without an incumbent, only lower it.
    for (incumbent in c(-Inf, best - 5)) {
      lowered <- Norsvik:::clusterBoundOf(sets, Inf, incumbent, 500L)$bound
      expect_gte(lowered, best)
      expect_lte(lowered, cut$bound + 1e-9)
    }
    found <- learnNetwork(cache, method = "search")
    expect_gte(found$bound, best)
    expect_lte(found$bound, max(cut$bound, found$score))
  }
  # The relaxation is the linear programme over the cluster cuts: on 4
  # nodes, where every cluster can be listed, no multipliers that a subgradient
  # method finds for the same dual do better than its bound. These
  # caches are ones where the greedy ascent stops above that programme's
  # optimum (and one, 151, where the optimum is fractional).
  # The dual at multipliers lambda, and the subgradient of its best choice.
  dual <- function(sets, clusters, lambda) {
    at <- cumsum(c(0L, sets$size))
    leaves <- vapply(seq_along(sets$node), function(k) {
      parents <- sets$parents[seq_len(sets$size[k]) + at[k]] + 1L
      vapply(clusters, function(cl) (sets$node[k] + 1L) %in% cl && !any(parents %in% cl), NA)
    }, logical(length(clusters)))
    function(lambda) {
      value <- sets$score + colSums(leaves * lambda)
      best <- vapply(split(seq_along(value), sets$node), function(k) k[which.max(value[k])], 0L)
      list(value = sum(value[best]) - sum(lambda),
           slope = rowSums(leaves[, best, drop = FALSE]) - 1)
    }
  }
  # Projected subgradient steps from zero, with steps 1 / sqrt(t).
  minimise <- function(f, k) {
    lambda <- numeric(k)
    best <- Inf
    for (t in 1:3000) {
      got <- f(lambda)
      best <- min(best, got$value)
      lambda <- pmax(0, lambda - got$slope / sqrt(t))
    }
    best
  }
  for (seed in c(6, 112, 145, 151, 175)) {
    n <- 4L
    cache <- randomCache(n, 9, seed)
    sets <- Norsvik:::cacheSets(cache, attr(cache, "variables"))
    clusters <- unlist(lapply(2:n, function(k) combn(n, k, simplify = FALSE)),
                       recursive = FALSE)
    relaxed <- Norsvik:::clusterBoundOf(sets, Inf, -Inf, 200L)$bound
    ascent <- Norsvik:::clusterBoundOf(sets, Inf)$bound
    generic <- minimise(dual(sets, clusters), length(clusters))
    expect_lt(generic, ascent - 0.25)
    expect_lte(relaxed, generic + 1e-6)
    expect_gte(relaxed, exhaustiveBest(cache))
  }
  # Two nodes that each want the other: the one cluster's cut closes the
  # gap, so the search's network is proved.
  pair <- makeCache(c("a", "b"), list(list(character(0), "b"), list(character(0), "a")),
                    list(c(-10, -2), c(-10, -3)))
  net <- learnNetwork(pair, method = "search")
  expect_true(net$optimal)
  expect_identical(net$score, -12)
  # Three nodes that each gain 1 from the other two as parents: only one
  # of them can have both, so the best network scores 1. Half of each pair
  # meets every cluster cut and scores 1.5; the k = 2 cut on all three
  # (two of them have at most one parent among them) takes that away.
  triangle <- makeCache(c("a", "b", "c"),
                        list(list(character(0), c("b", "c")),
                             list(character(0), c("a", "c")),
                             list(character(0), c("a", "b"))),
                        list(c(0, 1), c(0, 1), c(0, 1)))
  sets <- Norsvik:::cacheSets(triangle, c("a", "b", "c"))
  expect_equal(Norsvik:::clusterBoundOf(sets, Inf, -Inf, 200L)$bound, 1, tolerance = 1e-9)
  expect_equal(exhaustiveBest(triangle), 1)
})

test_that("the relaxation with k-cluster cuts never bounds below the best network", {
  # Against the exact method, which is checked against exhaustive search
  # elsewhere, on caches large enough for cuts of k = 2 and more: rounds
  # that take the least k with cuts or every k, and the root of the branch
  # and bound, which takes the lower.
  for (case in list(list(n = 8, per = 8), list(n = 10, per = 12), list(n = 12, per = 8)))
    for (seed in 1:12) {
      cache <- randomCache(case$n, case$per, seed)
      sets <- Norsvik:::cacheSets(cache, attr(cache, "variables"))
      best <- learnNetwork(cache)
      expect_true(best$optimal)
      for (every in c(FALSE, TRUE))
        expect_gte(Norsvik:::clusterBoundOf(sets, Inf, -Inf, 200L, everyNeed = every)$bound,
                   best$score)
      expect_gte(Norsvik:::rootRelaxation(sets, function() Inf, best$score - 1)$bound, best$score)
      # A clock that reads as out of time just after the first way: the
      # relaxation goes on from that way's cuts and basis, every k a round.
      reads <- 0
      clock <- function() {
        reads <<- reads + 1
        if (reads == 2) -1 else Inf
      }
      low <- best$score - 1e6  # an incumbent that nothing proves
      first <- Norsvik:::clusterBoundOf(sets, Inf, low, Norsvik:::relaxationRounds,
                                        everyNeed = TRUE)$bound
      onward <- Norsvik:::rootRelaxation(sets, clock, low)$bound
      expect_gte(onward, best$score)
      expect_lte(onward, first)
    }
})

test_that("sets held as parent lists search exactly as masks do", {
  for (seed in 1:4) {
    cache <- randomCache(24, 6, seed)
    vars <- attr(cache, "variables")
    sets <- Norsvik:::cacheSets(cache, vars)
    set.seed(seed)
    orders <- vapply(1:3, function(i) sample.int(24) - 1L, integer(24))
    masks <- Norsvik:::searchPart(sets, orders, c(1, 2, 3), 20L, Inf)
    lists <- Norsvik:::searchPart(sets, orders, c(1, 2, 3), 20L, Inf, wide = TRUE)
    expect_identical(lists, masks)
  }
})

test_that("zero-half cuts close gaps that cluster cuts leave, and never bound below a network", {
  # Caches where the cluster and k-cluster cuts stop above the best
  # network (at -82, -107, -109 and -97): halves of their tight rows,
  # rounded, take the relaxation down to it.
  for (case in list(c(5, 95, -84), c(6, 29, -111), c(6, 54, -113), c(7, 100, -102))) {
    cache <- randomCache(case[1], 6, case[2])
    sets <- Norsvik:::cacheSets(cache, attr(cache, "variables"))
    expect_identical(exhaustiveBest(cache), case[3])
    expect_equal(Norsvik:::clusterBoundOf(sets, Inf, -Inf, 200L)$bound, case[3], tolerance = 1e-9)
  }
  # Any problem of the branch and bound (some sets left out) is bounded
  # above its best network, found by listing them all.
  set.seed(3)
  for (seed in 1:40) {
    n <- 5L + seed %% 3L
    cache <- randomCache(n, 7, seed)
    vars <- attr(cache, "variables")
    sets <- Norsvik:::cacheSets(cache, vars)
    keep <- runif(length(sets$node)) < 0.6 | sets$size == 0L
    rows <- order(match(cache$target, vars), -cache$logMargLik)[keep]
    left <- cache[rows, ]
    attr(left, "variables") <- vars
    cut <- Norsvik:::clusterBoundOf(sets, Inf, -Inf, 200L, dead = !keep,
                                    everyNeed = seed %% 2L == 0L)
    expect_gte(cut$bound, exhaustiveBest(left) - 1e-9)
  }
})

# Learning the network from a cache of parent sets.

test_that("the exact network is the exhaustive best on small caches with ties", {
  for (seed in 1:12) {
    n <- 2L + seed %% 5L
    cache <- randomCache(n, 4L, seed)
    best <- exhaustiveBest(cache)
    net <- learnNetwork(cache)
    expect_true(net$optimal)
    expect_identical(net$score, best, label = sprintf("seed %d", seed))
    expectValidNetwork(net, cache)
    found <- learnNetwork(cache, method = "search")
    expectValidNetwork(found, cache)
    # The search proves its network only by a bound that is right.
    if (found$optimal) expect_identical(found$score, best)
    expect_lte(found$score, best)
  }
})

test_that("a network learned from data scores as familyScores and bnlearn score it", {
  data <- networkData(300, 21)
  net <- learnNetwork(data, maxParents = 2)
  cache <- localScores(data, 2)
  expect_identical(learnNetwork(cache)$score, net$score)
  expect_true(net$optimal)
  expect_identical(net$score, sum(familyScores(data, net)))
  expect_identical(familyScores(data, net$modelString), familyScores(data, net))
  expect_identical(net$score, exhaustiveBest(cache))
  shown <- capture.output(print(net))
  expect_match(shown[1], "Bayesian network of 6 nodes and [0-9]+ arcs")
  expect_match(shown[2], "proved optimal", fixed = TRUE)
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  expect_s3_class(plot(net)$nodes, "data.frame")
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
  skip_if_not_installed("bnlearn")
  bn <- bnlearn::as.bn(net)
  expect_s3_class(bn, "bn")
  arcs <- bnlearn::arcs(bn)
  expect_setequal(paste(arcs[, "from"], arcs[, "to"]),
                  paste(unlist(net$parents), rep(names(net$parents),
                                                 lengths(net$parents))))
  expect_equal(bnlearn::score(bn, data, type = "bde", iss = 1), net$score,
               tolerance = 1e-10)
  expect_s3_class(bnlearn::cpdag(bn), "bn")
})

test_that("forbidden arcs never appear and required ones always do", {
  data <- networkData(300, 22)
  black <- data.frame(from = c("a", "copy"), to = c("c", "c"))
  white <- matrix(c("n1", "y", "b", "a"), ncol = 2, byrow = TRUE)
  cache <- localScores(data, 2, blacklist = black, whitelist = white)
  # The rule alone, with the arcs removed or forced.
  vars <- names(data)
  for (t in vars) {
    others <- setdiff(vars, t)
    subsets <- unlist(lapply(0:2, function(k) combn(others, k, simplify = FALSE)),
                      recursive = FALSE)
    forbidden <- black$from[black$to == t]
    required <- white[white[, 2] == t, 1]
    ok <- vapply(subsets, function(s) !any(s %in% forbidden) && all(required %in% s), NA)
    subsets <- subsets[ok]
    score <- vapply(subsets, function(s) logMargLik(data[c(s, t)]), 0)
    kept <- vapply(seq_along(subsets), function(i) {
      below <- vapply(subsets, function(s) length(s) < length(subsets[[i]]) &&
                        all(s %in% subsets[[i]]), NA)
      all(score[i] > score[below])
    }, NA)
    got <- cache[cache$target == t, ]
    expect_setequal(vapply(got$parents, paste, "", collapse = ","),
                    vapply(subsets[kept], paste, "", collapse = ","))
  }
  net <- learnNetwork(cache)
  expect_true(net$optimal)
  expect_false("a" %in% net$parents$c || "copy" %in% net$parents$c)
  expect_true("n1" %in% net$parents$y && "b" %in% net$parents$a)
  expect_identical(net$score, exhaustiveBest(cache))
  expect_identical(learnNetwork(data, 2, blacklist = black, whitelist = white)$score,
                   net$score)
})

test_that("bad arguments and impossible constraints are clear errors", {
  data <- networkData(50, 23)
  cache <- localScores(data, 2)
  cases <- list(
    list(call = quote(learnNetwork(data, timeLimit = 0)), message = "`timeLimit` must be one positive number"),
    list(call = quote(learnNetwork(data, timeLimit = "1")), message = "`timeLimit` must be one positive number"),
    list(call = quote(learnNetwork(cache, maxParents = 2)), message = "its `maxParents`, `alpha` and `candidates` are used"),
    list(call = quote(learnNetwork(cache, blacklist = cbind("a", "b"))),
         message = "the cache was not built with these `blacklist` and `whitelist`"),
    list(call = quote(learnNetwork(localScores(data, 1, targets = "a"))),
         message = "the cache has no parent sets for 'b'")
  )
  for (case in cases)
    expect_error(eval(case$call), case$message, fixed = TRUE, label = deparse(case$call), class = "norsvik_error")
  sets <- Norsvik:::cacheSets(randomCache(31, 3, 1), paste0("v", 1:31))
  expect_error(Norsvik:::exactSearch(sets, "subsets", 0:30, Inf, FALSE),
               "dynamic programming over the 2^31 subsets of 31 nodes would need 18.0 GB, more than the 2.0 GB",
               fixed = TRUE, class = "norsvik_error")
})

test_that("a time limit returns the best network found with a proved bound", {
  # A limit shorter than any run: the first poll stops the search.
  cache <- randomCache(20, 30, 5)
  expect_warning(learnNetwork(cache, timeLimit = 1e-9),
                 "the time limit of 1e-09 s was reached before the network was proved",
                 fixed = TRUE)
  for (method in c("exact", "search")) {
    net <- suppressWarnings(learnNetwork(cache, method = method, timeLimit = 1e-9))
    expect_false(net$optimal)
    expect_true(net$timedOut)
    expectValidNetwork(net, cache)
  }
  full <- learnNetwork(cache)
  expect_gte(suppressWarnings(learnNetwork(cache, timeLimit = 1e-9))$bound, full$score)
  # The gap reads in percent of the score, in the warning and the print,
  # with the distance in log marginal likelihood beside it in the print.
  stopped <- withCallingHandlers(learnNetwork(cache, method = "search", timeLimit = 1e-9),
                                 warning = function(w) invokeRestart("muffleWarning"))
  percent <- 100 * (stopped$bound - stopped$score) / abs(stopped$score)
  expect_gt(percent, 0)
  expect_match(paste(capture.output(print(stopped)), collapse = "\n"),
               sprintf("gap %s %% (", formatC(percent, digits = 3, format = "fg", flag = "#")),
               fixed = TRUE)
  expect_warning(learnNetwork(cache, timeLimit = 1e-9), "(gap [0-9.]+ %)")
  # The exact methods stopped on their own: by time at their first poll
  # (the subsets poll every 65,536), by memory at their first table.
  sets <- Norsvik:::cacheSets(cache, attr(cache, "variables"))
  start <- seq_len(20) - 1L
  for (stopped in list(Norsvik:::exactSearch(sets, "subsets", start, 1e-9, FALSE),
                       Norsvik:::exactSearch(sets, "astar", start, Inf, FALSE, 1, group = 4L))) {
    expect_false(stopped$proved)
    expect_true(is.finite(stopped$bound))
    expect_gte(stopped$bound, full$score)
    expect_identical(stopped$order, start)
  }
})

test_that("the default time limit stops the exact method, and Inf waits for its proof", {
  # The default limit is read where the call starts and polled by the same
  # clock as a given one: set below any run's first poll, it stops the
  # exact method there, with a network, its bound and how to get a proof.
  cache <- randomCache(20, 30, 5)
  proved <- learnNetwork(cache, timeLimit = Inf)
  expect_true(proved$optimal)
  expect_identical(learnNetwork(cache)$timeLimit, 60)
  old <- options(Norsvik.timeLimit = 1e-9)
  on.exit(options(old))
  expect_warning(stopped <- learnNetwork(cache),
                 paste("the default time limit of 1e-09 s was reached before the network",
                       "was proved optimal; the bound is proved (gap"), fixed = TRUE)
  expect_identical(stopped$timeLimit, 1e-9)
  expect_true(stopped$timedOut)
  expect_false(stopped$optimal)
  expectValidNetwork(stopped, cache)
  expect_gte(stopped$bound, proved$score)
  expect_warning(learnNetwork(cache), "Give `timeLimit = Inf` to wait for a proof", fixed = TRUE)
  # A limit given, even the same seconds, is the user's; Inf is never cut.
  expect_warning(learnNetwork(cache, timeLimit = 1e-9), "^the time limit of 1e-09 s")
  expect_identical(learnNetwork(cache, timeLimit = Inf)$score, proved$score)
  # The search given no limit stops when no move helps, as it did, and
  # within the default's seconds when they are up first.
  set.seed(5)
  once <- learnNetwork(cache, method = "search")
  expect_true(once$timedOut)
  options(Norsvik.timeLimit = NULL)
  set.seed(5)
  byDefault <- learnNetwork(cache, method = "search")
  set.seed(5)
  unlimited <- learnNetwork(cache, method = "search", timeLimit = Inf)
  expect_identical(byDefault[c("score", "restarts")], unlimited[c("score", "restarts")])
})

test_that("progress shows the whole network's score, bound and gap", {
  # A run is told what the rest of the network adds and the bound known
  # before it: its first poll prints at once, with those added.
  cache <- randomCache(12, 8, 22)
  sets <- Norsvik:::cacheSets(cache, attr(cache, "variables"))
  known <- sum(sets$best)
  line <- capture.output(got <- Norsvik:::searchPart(
    sets, matrix(0:11), 1, 0L, 1e-9, c(12.5, -1000, -500, known, -Inf)), type = "message")
  best <- got$score - 1000
  bound <- known - 500
  expect_identical(trimws(sub("\r", "", line)),
                   sprintf("12.5 s  best %.2f  bound %.2f  gap %.3f %%", best, bound,
                           100 * (bound - best) / abs(best)))
  # Past 64 nodes, learned part by part: two parts of 10 and 8 nodes and
  # 50 nodes alone (each of whose sets scores -90 or -100). Every line is
  # a whole network's: its best is never above the bound returned, its
  # bound never below the network returned; one part's alone would be.
  a <- randomCache(10, 6, 1)
  b <- randomCache(8, 6, 2)
  rename <- function(x) sub("^v", "w", x)
  vars <- c(paste0("v", 1:10), paste0("w", 1:8), paste0("s", 1:50))
  wide <- makeCache(vars,
    c(lapply(paste0("v", 1:10), function(v) a$parents[a$target == v]),
      lapply(1:8, function(i) lapply(b$parents[b$target == paste0("v", i)], rename)),
      rep(list(list(character(0), "v1")), 50)),
    c(lapply(paste0("v", 1:10), function(v) a$logMargLik[a$target == v]),
      lapply(paste0("v", 1:8), function(v) b$logMargLik[b$target == v]),
      rep(list(c(-100, -90)), 50)))
  sets <- Norsvik:::cacheSets(wide, vars)
  expect_identical(max(Norsvik:::cacheComponents(sets)), 52L)
  set.seed(1)
  lines <- capture.output(got <- Norsvik:::learnSets(
    sets, "search", function() Inf, function() c(0, 0, 0, NaN, -Inf), NULL, 2^31,
    FALSE), type = "message")
  score <- sum(sets$score[got$choice])
  shown <- regmatches(lines, regexec("best (-?[0-9.]+)  bound (-?[0-9.]+)", lines))
  shown <- matrix(as.numeric(sapply(shown, `[`, 2:3)), 2L)
  expect_gte(ncol(shown), 2L)  # a line for each part
  expect_true(all(shown[1L, ] <= got$bound + 0.005))
  expect_true(all(shown[2L, ] >= score - 0.005))
  expect_true(all(shown[1L, ] <= shown[2L, ]))
})

test_that("the search's network is never above the exact method's, and equal on most", {
  # Caches of 10 to 14 nodes, from data and made up; the exact method
  # proves its network, so the search can only tie it or fall short.
  cases <- c(lapply(1:8, function(i) randomCache(10 + i %% 5, 8, 100 + i)),
             lapply(1:4, function(i) localScores(networkData(300, i), 3)))
  ties <- 0
  for (cache in cases) {
    exact <- learnNetwork(cache, timeLimit = Inf)
    expect_true(exact$optimal)
    set.seed(1)
    found <- learnNetwork(cache, method = "search")
    expectValidNetwork(found, cache)
    # Within the one tolerance: a proof is up to scores that round apart.
    expect_lte(found$score, Norsvik:::tieAbove(exact$score))
    ties <- ties + (abs(found$score - exact$score) <= 1e-9 * abs(exact$score))
  }
  expect_gte(ties, 10)
})

test_that("the search is reproducible and the same on a cluster", {
  cache <- randomCache(14, 10, 8)
  set.seed(3)
  one <- learnNetwork(cache, method = "search")
  set.seed(3)
  again <- learnNetwork(cache, method = "search")
  expect_identical(again$parents, one$parents)
  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl))
  set.seed(3)
  onCluster <- learnNetwork(cache, method = "search", cluster = cl)
  expect_identical(onCluster$parents, one$parents)
  expect_identical(onCluster$score, one$score)
})

test_that("count tables are learned from their counts; no observations are refused", {
  net <- learnNetwork(Titanic)
  expect_true(net$optimal)
  expect_equal(net$score, sum(familyScores(Titanic, net)), tolerance = 1e-12)
  rows <- as.data.frame(Titanic)
  rows <- rows[rep(seq_len(nrow(rows)), rows$Freq), names(dimnames(Titanic))]
  expect_identical(learnNetwork(rows)$parents, net$parents)
  expect_identical(localScores(Titanic, 2)$logMargLik, localScores(rows, 2)$logMargLik)
  data <- networkData(30, 3)
  none <- list(quote(learnNetwork(data[0, ])), quote(localScores(data[0, ])),
               quote(familyScores(data[0, ], "[a][b|a]")),
               quote(familyScores(Titanic * 0, "[Age][Sex|Age]")),
               quote(learnNetwork(Titanic * 0)),
               quote(rankParents(data[0, ], "a")))
  for (call in none)
    expect_error(eval(call), "`data` holds no observations", fixed = TRUE,
                 label = deparse(call), class = "norsvik_error")
  unnamed <- data
  names(unnamed)[2] <- ""
  expect_error(learnNetwork(unnamed), "`data` has a column without a name (column 2)",
               fixed = TRUE, class = "norsvik_error")
  expect_error(localScores(Titanic / 2), "whole counts", fixed = TRUE, class = "norsvik_error")
  # Too many observations to lay out as rows, refused before any is made.
  huge <- array(c(2^31, 1), 2L, list(a = c("x", "y")))
  expect_error(localScores(huge), "which would take 8.0 GB as rows of codes",
               fixed = TRUE, class = "norsvik_error")
})

test_that("the search keeps every required arc and only the cache's sets", {
  set.seed(41)
  for (run in 1:15) {
    n <- 7L
    data <- as.data.frame(lapply(seq_len(n), function(i) factor(sample(3, 150, TRUE))))
    names(data) <- paste0("v", seq_len(n))
    # A random acyclic whitelist: arcs from earlier to later in a random order.
    rank <- sample(n)
    arcs <- unique(t(replicate(4L, names(data)[rank[sort(sample(n, 2L))]])))
    if (max(table(arcs[, 2])) > 2L) next
    cache <- localScores(data, 2, whitelist = arcs)
    found <- learnNetwork(cache, method = "search")
    expectValidNetwork(found, cache)
    for (i in seq_len(nrow(arcs)))
      expect_true(arcs[i, 1] %in% found$parents[[arcs[i, 2]]])
    expect_lte(found$score, learnNetwork(cache)$score)
  }
  # Each node's only set is the node before it: one network in all, which
  # most orders cannot give.
  vars <- paste0("v", 1:8)
  chain <- makeCache(vars, c(list(list(character(0))), lapply(vars[-8], list)),
                     as.list(-as.double(1:8)))
  net <- learnNetwork(chain, method = "search")
  expectValidNetwork(net, chain)
  expect_identical(net$score, -36)
})

test_that("given a time limit, the search goes on in rounds until its bound proves it", {
  # A cache whose first round of restarts ends at -86 under a bound of -80:
  # given the time, rounds go on until one finds the best network (-83),
  # which the relaxation proves, well within the limit on any machine.
  cache <- randomCache(30, 30, 5)
  set.seed(5)
  once <- learnNetwork(cache, method = "search")
  set.seed(5)
  filled <- learnNetwork(cache, method = "search", timeLimit = 60)
  expect_gt(once$restarts, 0L)
  expect_false(once$optimal)
  expect_gt(filled$restarts, once$restarts)
  expect_gt(filled$score, once$score)
  expect_true(filled$optimal)
  expect_identical(filled$score, learnNetwork(cache)$score)
  expectValidNetwork(filled, cache)
})

test_that("an exact method stopped by the time goes on with the search's rounds", {
  # The exact methods stand in for a run that the time stops at the
  # search's first network (-86), with the bound a proof would reach (the
  # best network, -83): the search's rounds in the time kept for them find
  # that network, which the bound then proves.
  cache <- randomCache(30, 30, 5)
  best <- learnNetwork(cache)$score
  set.seed(5)
  once <- learnNetwork(cache, method = "search")
  prove <- Norsvik:::proveExactly
  on.exit(assignInNamespace("proveExactly", prove, "Norsvik"))
  assignInNamespace("proveExactly", function(sets, incumbent, ...)
    list(order = incumbent, choice = Norsvik:::choiceOfOrder(sets, incumbent),
         bound = best, proved = FALSE, expanded = NA_real_, timedOut = TRUE,
         interrupted = FALSE, refused = NULL), "Norsvik")
  set.seed(5)
  kept <- suppressWarnings(learnNetwork(cache, timeLimit = 60))
  expect_identical(kept$score, best)
  expect_true(kept$optimal)
  expect_gt(kept$score, once$score)
  expect_gt(kept$restarts, once$restarts)
})

test_that("the exact method keeps within memoryLimit", {
  cache <- randomCache(17, 10, 2)
  full <- learnNetwork(cache)
  expect_true(full$optimal)
  small <- learnNetwork(cache, memoryLimit = 1.2e6)
  expect_true(small$optimal)
  expect_identical(small$score, full$score)
  expect_error(learnNetwork(cache, memoryLimit = 10), "`memoryLimit` must be one number",
               fixed = TRUE, class = "norsvik_error")
  # A* given one byte runs out of memory: the subsets, which fit, prove the
  # network; when they do not fit either, the bound stands, or the first
  # problems of the branch and bound prove it, in an order that gives the
  # network.
  sets <- Norsvik:::cacheSets(cache, attr(cache, "variables"))
  start <- seq_len(17) - 1L
  oneByte <- list(list(group = 4L, bytes = 1))
  clock <- function() Inf
  quiet <- function() FALSE
  proved <- Norsvik:::proveExactly(sets, start, clock, quiet, 2^31, oneByte)
  expect_true(proved$proved)
  expect_identical(sum(sets$score[proved$choice]), full$score)
  # The problems tried before the subsets get a share of the time they are
  # expected to take: given none, the try stops at once, which is not the
  # method's time running out, and the subsets prove the network.
  shares <- Norsvik:::subsetSeconds
  on.exit(assignInNamespace("subsetSeconds", shares, "Norsvik"), add = TRUE)
  assignInNamespace("subsetSeconds", 0, "Norsvik")
  untried <- Norsvik:::proveExactly(sets, start, clock, quiet, 2^31, oneByte)
  expect_true(untried$proved)
  expect_false(untried$timedOut)
  expect_identical(sum(sets$score[untried$choice]), full$score)
  assignInNamespace("subsetSeconds", shares, "Norsvik")
  branched <- Norsvik:::proveExactly(sets, start, clock, quiet, 2^20, oneByte)
  expect_gte(branched$bound, full$score)
  expect_identical(sort(branched$order), start)
  expect_gte(Norsvik:::searchPart(sets, matrix(branched$order), 1, 0L, Inf)$score,
             sum(sets$score[branched$choice]))
  if (branched$proved) expect_identical(sum(sets$score[branched$choice]), full$score)
  # An incumbent that is not an order of the nodes is refused before it is
  # scored (it would index past the sets).
  for (bad in list(c(start[-17], 0L), c(start[-17], 17L), c(start[-17], -1L)))
    expect_error(Norsvik:::exactSearch(sets, "subsets", bad, Inf, FALSE),
                 "incumbent must be an order of the nodes", fixed = TRUE, class = "norsvik_error")
})

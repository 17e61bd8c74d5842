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
    list(call = quote(learnNetwork(data, blacklist = cbind("a", "zz"))),
         message = "`blacklist` names column 'zz' that the data do not have"),
    list(call = quote(learnNetwork(data, blacklist = cbind("a", "b"), whitelist = cbind("a", "b"))),
         message = "the arc 'a' -> 'b' is on both `blacklist` and `whitelist`"),
    list(call = quote(learnNetwork(data, whitelist = rbind(c("a", "b"), c("b", "c"), c("c", "a")))),
         message = "`whitelist` makes a cycle: "),
    list(call = quote(learnNetwork(data, maxParents = 1, whitelist = rbind(c("a", "y"), c("b", "y")))),
         message = "`whitelist` gives 'y' 2 required parents, more than `maxParents` (1) allows"),
    list(call = quote(learnNetwork(data, whitelist = cbind("a", "a"))), message = "from a node to itself"),
    list(call = quote(learnNetwork(data, blacklist = 1:3)), message = "`blacklist` must be a two-column"),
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
    expect_lte(found$score, exact$score)
    ties <- ties + identical(found$score, exact$score)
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

test_that("a cache that is not a cache of parent sets is refused where it enters", {
  good <- makeCache(c("a", "b", "c"),
                    list(list(character(0), "b"), list(character(0), "c"),
                         list(character(0))),
                    list(c(-5, -3), c(-6, -4), -7))
  expect_identical(learnNetwork(good)$score, -14)
  edit <- function(row, parents = NULL, score = NULL, vars = NULL) {
    x <- good
    if (!is.null(parents)) x$parents[row] <- list(parents)
    if (!is.null(score)) x$logMargLik[row] <- score
    if (!is.null(vars)) attr(x, "variables") <- vars
    x
  }
  cycle <- makeCache(c("a", "b", "c"), list(list("b"), list("c"), list("a")),
                     list(-1, -1, -1))
  cases <- list(
    list(cache = edit(2, c("b", "b")), message = "the set {b, b} of 'a' (row 2 of the cache) names parent 'b' twice"),
    list(cache = edit(2, "zz"), message = "the set {zz} of 'a' (row 2 of the cache) names 'zz', which is not a variable"),
    list(cache = edit(2, "a"), message = "the set {a} of 'a' (row 2 of the cache) holds its own target"),
    list(cache = edit(1, character(0)), message = "the set {} of 'a' (row 2 of the cache) is listed twice (also row 1)"),
    list(cache = edit(1, score = NA), message = "row 1 of the cache) has the score NA"),
    list(cache = edit(1, score = -Inf), message = "has the score -Inf; every score must be a finite number"),
    list(cache = edit(1, vars = c("a", "b", "")), message = "the cache's variables must not be empty"),
    list(cache = edit(1, vars = c("a", "b", "b")), message = "the cache's variables must differ: 'b'"),
    list(cache = cycle, message = "the cache admits no acyclic network: every set of 'a', 'b', 'c' holds a parent")
  )
  for (case in cases)
    expect_error(learnNetwork(case$cache), case$message, fixed = TRUE, label = case$message, class = "norsvik_error")
  # A cycle among some nodes only: the others are placed, the cycle named.
  partial <- makeCache(c("a", "b", "c", "d"),
                       list(list(character(0)), list("c"), list(c("b", "a")),
                            list("a")), list(-1, -1, -1, -1))
  expect_error(learnNetwork(partial), "every set of 'b', 'c' holds a parent",
               fixed = TRUE, class = "norsvik_error")
})

test_that("a cache whose scores could sum past the doubles is refused; one within them is learned", {
  vars <- c("a", "b", "c")
  sets <- list(list(character(0), "b"), list(character(0), "c"), list(character(0)))
  withScores <- function(x) makeCache(vars, sets, list(x[1:2], x[3:4], x[5]))
  # Each score finite; three of them sum to -Inf, +Inf, or past 1e300.
  past <- list(rep(-1.7e308, 5), rep(1e308, 5), c(-1, -1, -4e299, -1, -1))
  for (x in past)
    expect_error(learnNetwork(withScores(x)),
                 "the cache's scores are too large to add up: a network of its 3 variables",
                 fixed = TRUE, class = "norsvik_error_cache", label = format(x[3]))
  expect_error(learnNetwork(withScores(past[[3]])),
               "(3 times the score -4e+299 of the set {} of 'b' (row 4 of the cache))",
               fixed = TRUE, class = "norsvik_error_cache")
  # Just within: the network and its bound are the exhaustive best.
  near <- withScores(c(-3e299, -1e299, -2e299, -3e299, -3.3e299))
  net <- learnNetwork(near)
  expect_true(net$optimal)
  expect_identical(net$score, exhaustiveBest(near))
  expect_identical(net$score, -1e299 - 2e299 - 3.3e299)
  expect_true(is.finite(net$bound))
  # Scaled up to the limit, a cache's best network on 14 or 30 nodes (the
  # subsets' and the larger methods) scores as it did, and the search's
  # network and bound enclose it.
  for (n in c(14L, 30L)) {
    small <- randomCache(n, 6L, n)
    scale <- 0.999e300 / (n * max(abs(small$logMargLik)))
    large <- small
    large$logMargLik <- small$logMargLik * scale
    best <- learnNetwork(small)$score
    got <- learnNetwork(large)
    expect_true(got$optimal)
    expect_equal(c(got$score, got$bound) / scale, c(best, best), tolerance = 1e-12,
                 label = n)
    found <- learnNetwork(large, method = "search")
    expect_true(is.finite(found$score) && is.finite(found$bound), label = n)
    expect_lte(found$score / scale, best * (1 - 1e-12))
    expect_gte(found$bound / scale, best * (1 + 1e-12))
  }
  # A file's scores read as written, and refused where they are learned.
  file <- tempfile(fileext = ".jkl")
  on.exit(unlink(file))
  writeLines(c("2", "0 1", "-1.7e308 0", "1 1", "-1.7e308 0"), file)
  read <- readJkl(file, c("x", "y"))
  expect_identical(read$logMargLik, c(-1.7e308, -1.7e308))
  expect_error(learnNetwork(read), "could score Inf in size", fixed = TRUE,
               class = "norsvik_error_cache")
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

test_that("networks print in one or few lines, cut with a pointer to the whole", {
  one <- learnNetwork(data.frame(a = factor(c("x", "y", "x"))))
  expect_match(capture.output(print(one))[1], "of 1 node and 0 arcs", fixed = TRUE)
  vars <- sprintf("node_with_a_long_name_%02d", 1:40)
  parents <- structure(c(list(character(0)), lapply(vars[-40], identity)), names = vars)
  long <- structure(list(parents = parents, score = -1, bound = -1, optimal = TRUE,
                         modelString = Norsvik:::modelString(parents),
                         method = "exact", seconds = 0),
                    class = "learnedNetwork")
  shown <- capture.output(print(long))
  expect_lte(length(shown), 6L)
  expect_lte(max(nchar(shown)), getOption("width"))
  expect_match(paste(shown, collapse = ""), "of 40 nodes shown; all in $modelString",
               fixed = TRUE)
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

test_that("given a time limit, the search goes on in rounds until it", {
  # A cache whose relaxation stays above its best network, so no bound
  # ends the rounds.
  cache <- randomCache(12, 8, 22)
  set.seed(5)
  once <- learnNetwork(cache, method = "search")
  set.seed(5)
  filled <- learnNetwork(cache, method = "search", timeLimit = 0.5)
  expect_gt(once$restarts, 0L)
  expect_gt(filled$restarts, once$restarts)
  expect_gte(filled$score, once$score)
  expectValidNetwork(filled, cache)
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
  # elsewhere, on caches large enough for cuts of k = 2 and more.
  for (case in list(list(n = 8, per = 8), list(n = 10, per = 12), list(n = 12, per = 8)))
    for (seed in 1:12) {
      cache <- randomCache(case$n, case$per, seed)
      sets <- Norsvik:::cacheSets(cache, attr(cache, "variables"))
      best <- learnNetwork(cache)
      expect_true(best$optimal)
      expect_gte(Norsvik:::clusterBoundOf(sets, Inf, -Inf, 200L)$bound, best$score)
    }
})

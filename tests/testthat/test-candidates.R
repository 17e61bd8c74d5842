# Candidate parents: ranked, given, grown, and the default that chooses them.

test_that("candidates given as a list give the cache that forbids every other arc", {
  d <- blockData(2, 400, 1)
  vars <- names(d)
  set.seed(2)
  candidates <- setNames(lapply(vars, function(v) sample(setdiff(vars, v), 4)), vars)
  forbidden <- do.call(rbind, lapply(vars, function(v)
    cbind(setdiff(vars, c(v, candidates[[v]])), v)))
  for (whitelist in list(NULL, cbind("b2_5", "b1_1"))) {
    got <- localScores(d, 3, candidates = candidates, whitelist = whitelist)
    if (!is.null(whitelist))
      forbidden <- forbidden[!(forbidden[, 1] == whitelist[1] &
                                 forbidden[, 2] == whitelist[2]), ]
    want <- localScores(d, 3, blacklist = forbidden, whitelist = whitelist)
    key <- function(x) paste(x$target, vapply(x$parents, paste, "", collapse = ","))
    expect_setequal(key(got), key(want))
    expect_equal(got$logMargLik, want$logMargLik[match(key(got), key(want))],
                 tolerance = 1e-12)
    expect_identical(attr(got, "counts")$kept, attr(want, "counts")$kept)
    # Required parents are candidates, in every set of their target.
    if (!is.null(whitelist)) {
      expect_true(all(vapply(got$parents[got$target == "b1_1"],
                             function(p) "b2_5" %in% p, NA)))
      expect_true("b2_5" %in% attr(got, "candidates")$b1_1)
    }
  }
})

test_that("K candidates come from the gains alone and beside the best; K of p - 1 is the full cache", {
  d <- blockData(2, 300, 3)
  vars <- names(d)
  cache <- localScores(d, 2, candidates = 4)
  for (y in vars[c(1, 4, 8)]) {
    others <- setdiff(vars, y)
    alone <- vapply(others, function(x) logMargLik(d[c(x, y)]), 0)
    byAlone <- others[order(-alone)]
    x1 <- byAlone[1]
    rest <- byAlone[-1]
    beside <- vapply(rest, function(x) logMargLik(d[c(x1, x, y)]), 0)
    want <- unique(c(x1, rbind(rest, rest[order(-beside)])))[1:4]
    expect_setequal(attr(cache, "candidates")[[y]], want)
    expect_true(all(unlist(cache$parents[cache$target == y]) %in%
                      attr(cache, "candidates")[[y]]))
  }
  expect_identical(localScores(d, 2, candidates = length(vars) - 1), localScores(d, 2))
  expect_identical(localScores(d, 2, candidates = Inf), localScores(d, 2))
  expect_output(print(cache), "candidates \\(4 a node\\)")
  expect_output(print(learnNetwork(cache)), "within each node's candidate parents")
})

test_that("a cache too large in full is restricted by default, with a message naming K", {
  # The rule of the help page: the full cache up to 2e7 families, beyond
  # the largest K whose cache scores at most 5e6.
  vars <- paste0("v", 1:40)
  expect_null(Norsvik:::checkCandidates(NULL, vars, vars, 3))
  expect_message(got <- Norsvik:::checkCandidates(NULL, vars, vars, 10),
                 "K = 17 best candidates")
  k <- attr(got, "K")
  expect_identical(k, 17L)
  expect_lte(40 * sum(choose(17, 0:10)), 5e6)
  expect_gt(40 * sum(choose(18, 0:10)), 5e6)
  # Built, such a cache records K candidates for every target.
  d <- blockData(3, 200, 7)
  cache <- localScores(d, 2, candidates = 5)
  expect_true(all(lengths(attr(cache, "candidates")) == 5))
})

test_that("the default keeps the full cache where it costs about what the candidates would", {
  # By the builders' costs, not a count of families: hailfinder's shape
  # (56 columns, 4 parents, 20,000 rows: 20.7 million families, measured
  # 40 s in full against 119 s within K = 38) is built in full; 1,000
  # columns at 3 parents are not (their joint sets alone are 4e10).
  cases <- list(list(n = 56, p = 4, rows = 20000, k = NULL),
                list(n = 1000, p = 3, rows = 5000, k = 31L),
                list(n = 40, p = 10, rows = 0, k = 17L))
  for (case in cases) {
    vars <- paste0("v", seq_len(case$n))
    got <- suppressMessages(Norsvik:::checkCandidates(NULL, vars, vars, case$p, case$rows))
    expect_identical(attr(got, "K"), case$k, label = paste(case$n, "columns"))
  }
  expect_gt(56 * sum(choose(55, 0:4)), Norsvik:::fullFamilies)
})

test_that("candidates that the full builder scores sooner come from it, the same cache", {
  # Small data: scoring every family in the compiled builder, the others
  # forbidden, costs less than counting each candidate family apart; the
  # result is the one that counting them apart gives.
  d <- blockData(3, 300, 8)
  vars <- names(d)
  expect_lt(Norsvik:::fullCacheSeconds(15, 15, 3, 300),
            Norsvik:::restrictedSeconds(15 * sum(choose(4, 0:3)), 0, 300))
  own <- setNames(lapply(vars, function(v) setdiff(vars[c(1, 4, 7, 9, 12, 15)], v)), vars)
  for (candidates in list(4, own)) {
    for (whitelist in list(NULL, cbind("b3_5", "b1_2"))) {
      built <- localScores(d, 3, candidates = candidates, whitelist = whitelist)
      old <- Norsvik:::maxCandidateSets
      assignInNamespace("maxCandidateSets", 0, "Norsvik")
      apart <- try(localScores(d, 3, candidates = candidates, whitelist = whitelist))
      assignInNamespace("maxCandidateSets", old, "Norsvik")
      expect_identical(built[c("target", "parents", "size")], apart[c("target", "parents", "size")])
      expect_equal(built$logMargLik, apart$logMargLik, tolerance = 1e-12)
      expect_identical(attr(built, "candidates"), attr(apart, "candidates"))
      expect_identical(attr(built, "counts"), attr(apart, "counts"))
    }
  }
})

test_that("candidates grow around the network found and keep every set it uses", {
  # y is the AND of a and b, and four noisy copies of y outrank both as its
  # candidates (K = 2): the cache within them misses the best network,
  # which takes a and b as y's parents. Grown beside the network's
  # parents, the candidates reach them.
  set.seed(11)
  rows <- 1500
  a <- sample(2, rows, TRUE)
  b <- sample(2, rows, TRUE)
  y <- ifelse(runif(rows) < 0.9, 1 + (a == 2 & b == 2), sample(2, rows, TRUE))
  kid <- function() ifelse(runif(rows) < 0.9, y, sample(2, rows, TRUE))
  d <- data.frame(a = a, b = b, y = y, c1 = kid(), c2 = kid(), c3 = kid(), c4 = kid(),
                  n1 = sample(2, rows, TRUE), n2 = sample(3, rows, TRUE))
  d[] <- lapply(d, factor)
  few <- localScores(d, 3, candidates = 2)
  expect_false(any(c("a", "b") %in% attr(few, "candidates")$y))
  best <- learnNetwork(d, 3, candidates = Inf)
  expect_true(best$optimal)
  expect_setequal(best$parents$y, c("a", "b"))
  set.seed(1)
  within <- learnNetwork(few, method = "search")
  expect_lt(within$score, best$score)
  set.seed(1)
  grown <- learnNetwork(d, 3, candidates = 2, method = "search")
  expect_identical(grown$score, best$score)
  expect_true(all(c("a", "b") %in% grown$learning$candidates$y))
  # The grown cache: every set it keeps is the full cache's, with its
  # score, and it keeps every set of the cache it grew from.
  vars <- names(d)
  sets <- Norsvik:::cacheSets(few, vars)
  set.seed(1)
  out <- Norsvik:::growAround(d, few, sets, function() Inf, function() FALSE)
  full <- localScores(d, 3)
  key <- function(x) paste(x$target, vapply(x$parents, paste, "", collapse = ","))
  expect_true(all(key(out$cache) %in% key(full)))
  expect_equal(out$cache$logMargLik, full$logMargLik[match(key(out$cache), key(full))],
               tolerance = 1e-12)
  expect_true(all(key(few) %in% key(out$cache)))
  expect_true(all(mapply(function(old, new) all(old %in% new), attr(few, "candidates"),
                         attr(out$cache, "candidates")[names(attr(few, "candidates"))])))
  expect_identical(nrow(attr(out$cache, "counts")), length(vars))
  expect_identical(attr(out$cache, "counts")$kept,
                   as.numeric(tabulate(match(out$cache$target, vars), length(vars))))
})

test_that("bad candidates are clear errors", {
  d <- blockData(1, 50, 4)
  cases <- list(
    list(candidates = 0, message = "`candidates` must be a whole number"),
    list(candidates = 2.5, message = "`candidates` must be a whole number"),
    list(candidates = "b1_2", message = "`candidates` must be a whole number"),
    list(candidates = list(c("b1_2")), message = "`candidates` must be a whole number"),
    list(candidates = list(b1_1 = "b1_2"), message = "gives no candidates for the targets"),
    list(candidates = list(b1_1 = "b1_2", zz = "b1_1"), message = "`candidates` names column 'zz'"),
    list(candidates = setNames(as.list(names(d)), names(d)), message = "`candidates$b1_1` includes the target itself"),
    list(candidates = setNames(rep(list("nope"), 5), names(d)), message = "`candidates$b1_1` names column 'nope'"))
  for (case in cases)
    expect_error(localScores(d, 2, candidates = case$candidates), case$message, fixed = TRUE, class = "norsvik_error")
  expect_error(learnNetwork(localScores(d, 2), candidates = 2),
               "`candidates` are used", fixed = TRUE, class = "norsvik_error")
})

test_that("a cluster, or a session without room for every pair's gain, ranks as one session does", {
  d <- blockData(3, 300, 6)
  serial <- localScores(d, 2, candidates = 4)
  old <- Norsvik:::maxGainBytes
  assignInNamespace("maxGainBytes", 0, "Norsvik")
  perTarget <- try(localScores(d, 2, candidates = 4))
  assignInNamespace("maxGainBytes", old, "Norsvik")
  expect_identical(perTarget, serial)
  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl))
  own <- setNames(lapply(names(d), function(v) setdiff(names(d)[1:8], v)), names(d))
  for (candidates in list(4, own)) {
    for (whitelist in list(NULL, cbind("b3_5", "b1_2"))) {
      serial <- localScores(d, 2, candidates = candidates, whitelist = whitelist)
      expect_identical(localScores(d, 2, candidates = candidates,
                                   whitelist = whitelist, cluster = cl), serial)
    }
  }
})

test_that("the candidates' sets are kept by the builder's rule: strictly above every subset's best", {
  keep <- function(score, drops, lowerBest)
    .Call(Norsvik:::.keptOverSubsets, score, drops, lowerBest)
  # Three sets of size 2 over the subsets {1}, {2}, {3}, whose bests are
  # -10, -12 and -11: a set is kept only above the higher of its two.
  lowerBest <- c(-10, -12, -11)
  drops <- rbind(c(0, 0, 1), c(1, 2, 2))  # {1,2}, {1,3}, {2,3}
  cases <- list(
    list(score = c(-9, -10, -10.5), kept = c(TRUE, FALSE, TRUE), best = c(-9, -10, -10.5)),
    list(score = c(-11, -10 - 1e-12, -11), kept = c(FALSE, FALSE, FALSE), best = c(-10, -10, -11)),
    list(score = c(-Inf, -Inf, -Inf), kept = c(FALSE, FALSE, FALSE), best = c(-10, -10, -11)))
  for (case in cases) {
    got <- keep(case$score, drops, lowerBest)
    expect_identical(got$kept, case$kept)
    expect_identical(got$best, case$best)
  }
  expect_error(keep(c(-1, -1, -1), drops, lowerBest[1:2]), "positions in lowerBest")
  expect_error(keep(c(-1, -1), drops, lowerBest), "a column per set")
})

# A cache checked where it enters the learner.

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

test_that("columns packed for a cluster's workers come back unchanged", {
  cases <- list(
    factors = list(a = factor(c("x", "y", "x")), b = factor(c(2, 1, 2), levels = 1:3)),
    missing = list(a = factor(c(1, NA, 2)), b = factor(c("u", "v", "u"))),
    manyLevels = list(a = factor(1:300), b = factor(rep(1:2, 150))),
    plain = list(3:1, c(-1L, 0L, 1L)),
    empty = list(a = factor(character(0)))
  )
  for (name in names(cases)) {
    packed <- Norsvik:::packColumns(cases[[name]])
    expect_true(is.raw(packed))
    expect_identical(Norsvik:::unpackColumns(packed), cases[[name]], info = name)
  }
  # Codes of at most 255 levels travel as a byte each.
  wide <- list(a = factor(sample(1:4, 1e5, TRUE)))
  expect_lt(length(Norsvik:::packColumns(wide)), 2e5)
})

test_that("the builder's three runs name their results, and a part's merge is the whole run", {
  codes <- Norsvik:::encodeColumns(networkData(120, 5))$codes
  whole <- Norsvik:::buildCache(codes, seq_along(codes), 2L, 1)
  expect_named(whole, c("target", "parents", "score", "stats"))
  expect_identical(dim(whole$stats), c(length(codes), 3L))
  part <- Norsvik:::buildCache(codes, seq_along(codes), 2L, 1, run = "part", part = c(0L, 1L))
  expect_named(part, c("index", "scores", "flags", "cells"))
  # One part holds every set: merged by position, it prunes into the
  # serial run's cache.
  n <- length(codes) * sum(choose(length(codes) - 1, 0:2))
  scores <- numeric(n)
  flags <- raw(n)
  cells <- integer(n)
  nSmall <- length(part$flags)
  scores[part$index] <- part$scores
  flags[part$index[seq_len(nSmall)]] <- part$flags
  cells[part$index[seq_len(nSmall)]] <- part$cells
  flags[part$index[-seq_len(nSmall)]] <- as.raw(1L)
  merged <- Norsvik:::buildCache(codes, seq_along(codes), 2L, 1, run = "merge",
                                 merged = list(scores = scores, flags = flags, cells = cells))
  expect_identical(merged, whole)
})

# rankParents(): every subset of the candidates scored, best first, against
# scores found apart from it.

test_that("rankParents scores every subset as logMargLik does, best first", {
  ranked <- rankParents(sample5, "y", maxParents = 2, alpha = 2)
  expect_named(ranked, c("parents", "size", "logMargLik", "logBayesFactor"))
  expect_equal(nrow(ranked), 1 + 3 + 3)
  expect_setequal(ranked$parents, c("", "f", "l", "s", "f + l", "f + s",
                                    "l + s"))
  for (i in seq_len(nrow(ranked))) {
    parents <- strsplit(ranked$parents[i], " + ", fixed = TRUE)[[1]]
    expect_identical(ranked$logMargLik[i],
                     logMargLik(sample5[c(parents, "y")], alpha = 2))
    expect_equal(ranked$size[i], length(parents))
  }
  expect_false(is.unsorted(rev(ranked$logMargLik)))
  empty <- ranked$logMargLik[ranked$parents == ""]
  expect_identical(ranked$logBayesFactor, ranked$logMargLik - empty)
  expect_equal(nrow(rankParents(sample5, "y", c("s", "f"), maxParents = 0)), 1)
  alone <- rankParents(sample5["y"], "y")
  expect_identical(alone$logMargLik, logMargLik(sample5["y"]))
  expect_identical(alone$parents, "")
  expect_equal(nrow(rankParents(sample5, "y", c("s", "f"), maxParents = 5)), 4)
})

test_that("every subset up to maxParents is ranked once, in blocks past the first", {
  # 32 candidates at 3 parents: 5,489 subsets, the largest size in two
  # blocks of the compiled calls.
  set.seed(7)
  d <- as.data.frame(lapply(setNames(1:33, sprintf("c%02d", 1:33)), function(i)
    factor(sample(2 + i %% 3, 60, TRUE))))
  candidates <- rev(names(d)[-33])
  ranked <- rankParents(d, "c33", candidates, maxParents = 3)
  want <- unlist(lapply(0:3, function(k)
    combn(candidates, k, function(s) paste(s, collapse = " + "))), use.names = FALSE)
  expect_identical(nrow(ranked), length(want))
  expect_setequal(ranked$parents, want)
  expect_identical(tabulate(ranked$size + 1L), as.integer(choose(32, 0:3)))
  expect_false(is.unsorted(rev(ranked$logMargLik)))
  # Each label names its parents in the order the candidates were given,
  # and its score is that family's, scored apart.
  for (i in sample(nrow(ranked), 40)) {
    parents <- strsplit(ranked$parents[i], " + ", fixed = TRUE)[[1]]
    if (length(parents)) expect_false(is.unsorted(match(parents, candidates)))
    expect_identical(ranked$logMargLik[i], logMargLik(d[c(parents, "c33")]))
  }
})

test_that("BIC and AIC rank by log-likelihood less a penalty counted by hand", {
  set.seed(3)
  d <- data.frame(a = factor(sample(3, 80, TRUE)), b = factor(sample(2, 80, TRUE), levels = 1:3))
  d$y <- factor(ifelse(runif(80) < 0.7, as.integer(d$a) %% 2, sample(0:1, 80, TRUE)))
  # Log-likelihood from the counts, and (r - 1) q parameters over every
  # level, used or not.
  byHand <- function(parents, weight) {
    counts <- if (length(parents)) table(interaction(d[parents], drop = FALSE), d$y)
              else t(table(d$y))
    n <- rowSums(counts)
    loglik <- sum(ifelse(counts > 0, counts * log(counts / n), 0))
    q <- prod(vapply(d[parents], nlevels, 0L))
    loglik - weight * (nlevels(d$y) - 1) * q
  }
  for (case in list(list(score = "bic", weight = log(80) / 2), list(score = "aic", weight = 1))) {
    ranked <- rankParents(d, "y", maxParents = 2, score = case$score)
    for (i in seq_len(nrow(ranked))) {
      parents <- strsplit(ranked$parents[i], " + ", fixed = TRUE)[[1]]
      expect_equal(ranked$score[i], byHand(parents, case$weight), tolerance = 1e-12)
    }
    expect_identical(ranked$gain, ranked$score - ranked$score[ranked$parents == ""])
  }
})

test_that("subsets extended by one come in combn()'s order, and the size limit is the largest that fits", {
  for (n in 1:6) {
    subsets <- matrix(integer(0), 0L, 1L)
    for (k in 1:n) {
      subsets <- Norsvik:::extendSubsets(subsets, n)
      expect_identical(unname(subsets[, , drop = FALSE] + 0L), unname(combn(n, k)) + 0L,
                       label = sprintf("subsets of size %d of %d", k, n))
    }
  }
  # Levels 1000, 1000, 10 and a target of 2: 2e7 cells at 3 parents.
  cases <- list(list(levels = c(1000, 1000, 10), target = 2, want = 3),
                list(levels = c(2^31, 2^31, 4), target = 2, want = 1),
                list(levels = c(2^40, 2^30), target = 4, want = 1),
                list(levels = c(2^61, 4), target = 2, want = 1),
                list(levels = c(2^62, 4), target = 2, want = 0))
  for (case in cases)
    expect_identical(as.numeric(Norsvik:::maxSizeWithin(case$levels, case$target)),
                     case$want, label = paste(case$levels, collapse = ", "))
})

test_that("bad arguments of rankParents() are clear errors", {
  huge <- as.data.frame(lapply(setNames(1:5, letters[1:5]),
                               function(i) factor(1, levels = 1:10000)))
  wide <- as.data.frame(setNames(rep(list(sample5$f), 1100),
                                 sprintf("v%04d", 1:1100)))
  cases <- list(
    list(call = quote(rankParents(huge, "e", maxParents = 4)),
         message = "the largest parent sets of 'e' would need 1e+20 cells, more than 2^62; lower `maxParents` to at most 3"),
    list(call = quote(rankParents(wide, "v0001", maxParents = 5)),
         message = "1099 candidates with up to 5 parents make 13,299,5"),
    list(call = quote(rankParents(sample5, c("y", "f"))),
         message = "`target` must be exactly one column name"),
    list(call = quote(rankParents(sample5, "w")),
         message = "`target` must be exactly one column name"),
    list(call = quote(rankParents(sample5, "y", c("f", "w"))),
         message = "`candidates` names column 'w' that `data` does not have"),
    list(call = quote(rankParents(sample5, "y", setdiff(names(wide), "v0001"))),
         message = "`candidates` names columns 'v0002', 'v0003', 'v0004', 'v0005', 'v0006', 'v0007', 'v0008', 'v0009' and 1091 more that"),
    list(call = quote(rankParents(sample5, "y", c("f", "y"))),
         message = "`candidates` includes the target 'y'"),
    list(call = quote(rankParents(sample5, "y", maxParents = 1.5)),
         message = "`maxParents` must be one whole number >= 0"),
    list(call = quote(rankParents(sample5, "y", maxParents = -1)),
         message = "`maxParents` must be one whole number >= 0"),
    list(call = quote(rankParents(sample5, "y", maxParents = NA)),
         message = "`maxParents` must be one whole number >= 0"),
    list(call = quote(rankParents(1:3, "y")), message = "`data` must be a data frame")
  )
  for (case in cases) {
    expect_error(eval(case$call), case$message, fixed = TRUE,
                 label = deparse(case$call), class = "norsvik_error")
    error <- tryCatch(eval(case$call), error = identity)
    # The user's call or none, never the package's inner ones.
    expect_false(any(grepl("\\.Call|flush|structure|vapply",
                           deparse(conditionCall(error)))),
                 label = deparse(case$call))
  }
})

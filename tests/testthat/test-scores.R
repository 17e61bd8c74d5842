# The scores beside BDeu: bnlearn's score() as the reference for their
# definitions, and independent sums in R for their accuracy.

otherScores <- c("bds", "k2", "bic", "aic")

# Random frames whose factors keep levels that are never drawn: the
# penalties count every level, as bnlearn's do.
scoreFrames <- function() {
  set.seed(34)
  list(small = randomFactors(40, c(2, 3, 4, 2)),
       unused = randomFactors(200, c(3, 4, 2, 5), used = c(2, 4, 2, 3)),
       wide = randomFactors(2000, c(6, 7, 5, 8)))
}

test_that("each score equals bnlearn's score() node by node, on its data and on random frames", {
  skip_if_not_installed("bnlearn")
  data("learning.test", package = "bnlearn", envir = environment())
  data("insurance", package = "bnlearn", envir = environment())
  cases <- c(list(learning = list(learning.test, "[A][C][F][B|A][D|A:C][E|B:F]"),
                  insurance = list(insurance, bnlearn::modelstring(
                    bnlearn::hc(insurance, maxp = 3)))),
             lapply(scoreFrames(), function(d) list(d, "[v1][v2|v1][v3|v1:v2][v4|v1:v2:v3]")))
  for (name in names(cases)) {
    data <- cases[[name]][[1]]
    model <- cases[[name]][[2]]
    bn <- bnlearn::model2network(model)
    for (s in otherScores) for (iss in if (s == "bds") c(1, 7.5) else 1) {
      args <- list(bn, data, type = s, by.node = TRUE)
      if (s == "bds") args$iss <- iss
      # bnlearn warns of levels never drawn; its scores count them.
      theirs <- suppressWarnings(do.call(bnlearn::score, args))
      ours <- familyScores(data, model, alpha = iss, score = s)
      expect_equal(ours[names(theirs)], theirs, tolerance = 1e-10,
                   label = sprintf("%s on %s (iss %g)", s, name, iss))
    }
    # bnlearn's "bde" with iss is BDeu with alpha.
    expect_equal(familyScores(data, model, alpha = 3)[bnlearn::nodes(bn)],
                 bnlearn::score(bn, data, type = "bde", iss = 3, by.node = TRUE),
                 tolerance = 1e-10)
  }
})

# Independent references: R's own table() and sums, which R adds in long
# double, from the definitions.
referenceOther <- function(data, score, alpha = 1) {
  y <- length(data)
  r <- nlevels(data[[y]])
  q <- prod(vapply(data[-y], nlevels, 1L))
  key <- if (y == 1L) rep(1L, nrow(data)) else interaction(data[-y], drop = TRUE)
  cells <- table(key, data[[y]])
  n <- as.vector(cells)
  m <- rep(rowSums(cells), r)
  used <- n > 0
  n <- n[used]
  m <- m[used]
  configs <- rowSums(cells)
  switch(score,
         bic = sum(n * log(n / m)) - log(nrow(data)) / 2 * (r - 1) * q,
         aic = sum(n * log(n / m)) - (r - 1) * q,
         k2 = sum(lgamma(n + 1)) - sum(lgamma(configs + r) - lgamma(r)),
         bds = {
           a <- alpha / length(configs)
           sum(lgamma(n + a / r) - lgamma(a / r)) - sum(lgamma(configs + a) - lgamma(a))
         })
}

test_that("the scores are accurate on large and sparse tables, dense or not", {
  set.seed(7)
  big <- randomFactors(300000, c(3, 4, 2))
  # One configuration holds nearly every row: the terms whose ratio is
  # near 1, where a plain log of the ratio would lose its digits.
  big$v3[big$v1 != "1"] <- "1"
  sparse <- randomFactors(5000, c(40, 50, 30, 3))
  for (s in otherScores) {
    for (d in list(big, sparse)) {
      net <- structure(c(lapply(names(d)[-length(d)], function(v) character(0)),
                         list(names(d)[-length(d)])), names = names(d))
      ours <- familyScores(d, net, score = s)[[length(d)]]
      expect_equal(ours, referenceOther(d, s), tolerance = 1e-12, label = s)
    }
  }
})

test_that("BIC and AIC differ by their penalties alone, which count every level", {
  d <- scoreFrames()$unused
  net <- "[v1][v2|v1][v3|v1:v2][v4|v1:v2:v3]"
  bic <- familyScores(d, net, score = "bic")
  aic <- familyScores(d, net, score = "aic")
  params <- c(v1 = 2, v2 = 3 * 3, v3 = 1 * 12, v4 = 4 * 24)
  expect_equal(aic - bic, (log(nrow(d)) / 2 - 1) * params[names(bic)], tolerance = 1e-12)
})

test_that("a count table scores as the rows it counts", {
  d <- scoreFrames()$unused
  tab <- table(d)
  net <- "[v1][v2|v1][v3|v2][v4|v1:v3]"
  for (s in otherScores)
    expect_equal(familyScores(tab, net, score = s), familyScores(d, net, score = s),
                 tolerance = 1e-13)
})

test_that("rankParents() ranks by the score, and keeps BDeu's columns", {
  d <- scoreFrames()$small
  bdeu <- rankParents(d, "v4", maxParents = 2)
  expect_named(bdeu, c("parents", "size", "logMargLik", "logBayesFactor"))
  for (s in otherScores) {
    ranked <- rankParents(d, "v4", maxParents = 2, score = s)
    expect_named(ranked, c("parents", "size", "score", "gain"))
    expect_false(is.unsorted(rev(ranked$score)))
    one <- ranked[ranked$parents == "v1 + v3", ]
    expect_equal(one$score, familyScores(d, list(v1 = character(0), v3 = character(0),
                                                 v4 = c("v1", "v3")), score = s)[["v4"]])
    expect_equal(ranked$gain, ranked$score - ranked$score[ranked$size == 0])
  }
  expect_error(rankParents(d, "v4", score = "bge"), "should be one of")
})

test_that("BIC's and AIC's caches share each joint table and stay as accurate as one family's sums", {
  # Large counts make the shared terms n log n large beside a family's
  # log-likelihood: near-deterministic columns (v2 of v1, v4 of v1 and v3)
  # cancel most, independent ones (v3) least. Every kept set is checked
  # against the long double sums of its own table.
  set.seed(21)
  n <- 20000
  v1 <- sample(3, n, TRUE)
  v3 <- sample(2, n, TRUE)
  noisy <- function(x, p, k) ifelse(runif(n) < p, sample(k, n, TRUE), x)
  d <- data.frame(v1 = factor(v1), v2 = factor(noisy(v1, 0.002, 3)), v3 = factor(v3),
                  v4 = factor(noisy((v1 + v3) %% 4 + 1, 0.01, 4)))
  for (s in c("bic", "aic")) {
    cache <- localScores(d, maxParents = 3, score = s)
    want <- vapply(seq_len(nrow(cache)), function(i)
      referenceOther(d[c(cache$parents[[i]], cache$target[i])], s), 0)
    expect_lte(max(abs(cache$logMargLik - want) / abs(want)), 1e-12, label = s)
    # The kept sets are those that beat all their subsets under the same
    # reference (the cache scores every set of these 4 columns).
    for (i in seq_len(nrow(cache))) {
      p <- cache$parents[[i]]
      if (length(p) == 0L) next
      subsets <- unlist(lapply(seq_along(p) - 1L, function(k) combn(p, k, simplify = FALSE)),
                        recursive = FALSE)
      below <- vapply(subsets, function(q) referenceOther(d[c(q, cache$target[i])], s), 0)
      expect_true(all(want[i] > below), label = paste(s, cache$target[i], toString(p)))
    }
  }
})

# localScores(): the cache of candidate parent sets, its pruning, its print.

test_that("localScores keeps exactly the sets better than all their subsets", {
  cases <- list(list(rows = 300, seed = 1, maxParents = 2),
                list(rows = 40, seed = 2, maxParents = 3),
                list(rows = 12, seed = 3, maxParents = 3),
                list(rows = 5, seed = 4, maxParents = 4))
  for (case in cases) {
    data <- networkData(case$rows, case$seed)
    got <- localScores(data, maxParents = case$maxParents)
    expect_s3_class(got, "localScores")
    expect_identical(sortRows(asRows(got)), sortRows(bruteForce(data, case$maxParents)),
                     label = paste(case$rows, "rows"))
    # Best first within each target, targets in data order.
    expect_identical(unique(got$target), names(data))
    for (t in names(data))
      expect_false(is.unsorted(rev(got$logMargLik[got$target == t])))
    counts <- attr(got, "counts")
    expect_identical(counts$candidates,
                     rep(sum(choose(ncol(data) - 1, 0:case$maxParents)), ncol(data)))
    expect_identical(counts$kept, as.numeric(table(factor(got$target, names(data)))))
    expect_true(all(counts$scored <= counts$candidates))
  }
  # Columns of many level counts: tables of many sizes take turns in the
  # shared caches of terms.
  set.seed(31)
  varied <- as.data.frame(lapply(setNames(2:8, letters[1:7]), function(l)
    factor(sample(l, 600, TRUE))))
  expect_identical(sortRows(asRows(localScores(varied, 3))),
                   sortRows(bruteForce(varied, 3)))
  skewed <- skewedData(900, 32)
  expect_identical(sortRows(asRows(localScores(skewed, 3))),
                   sortRows(bruteForce(skewed, 3)))
  # A chain of columns, each mostly at one code: few rows are off the
  # first columns' common codes, so tables are counted from those rows,
  # two consecutive sets at a time, and completed from smaller ones.
  set.seed(33)
  n <- 2000
  chain <- list(ifelse(runif(n) < 0.7, 1L, sample(3, n, TRUE)))
  for (j in 2:8)
    chain[[j]] <- ifelse(runif(n) < 0.5, chain[[j - 1]],
                         ifelse(runif(n) < 0.7, 1L, sample(3, n, TRUE)))
  chain <- as.data.frame(lapply(setNames(chain, paste0("c", 1:8)), factor, levels = 1:3))
  expect_identical(sortRows(asRows(localScores(chain, 3))),
                   sortRows(bruteForce(chain, 3)))
})

test_that("skipping supersets of one-row configurations changes nothing", {
  set.seed(6)
  for (i in 1:20) {
    n <- sample(c(4, 8, 15), 1)
    data <- as.data.frame(lapply(setNames(1:6, letters[1:6]), function(j)
      factor(sample(sample(2:5, 1), n, TRUE))))
    codes <- Norsvik:::encodeColumns(data)$codes
    fast <- Norsvik:::buildCache(codes, 1:6, 3L, 1, skipUnkept = TRUE)
    rule <- Norsvik:::buildCache(codes, 1:6, 3L, 1, skipUnkept = FALSE)
    expect_identical(fast[1:3], rule[1:3])
    expect_true(all(fast[[4]][, 2] <= rule[[4]][, 2]))
  }
  # One row: every set has one-row configurations; only the empty set stays.
  one <- localScores(networkData(1, 1), maxParents = 2)
  expect_identical(one$size, rep(0L, 6))
  expect_identical(attr(one, "counts")$scored, rep(1, 6))
})

test_that("the bound on supersets skips only sets that cannot be kept", {
  run <- function(data, shortcut)
    Norsvik:::buildCache(Norsvik:::encodeColumns(data)$codes, seq_along(data),
                         3L, 1, skipUnkept = shortcut)
  # Where it bites: a target nearly a copy of a column, so its best score
  # is high next to the bound of tables with many cells, and few rows.
  set.seed(41)
  n <- 60
  a <- sample(4, n, TRUE)
  bites <- data.frame(a = factor(a),
                      y = factor(ifelse(runif(n) < 0.9, a, sample(4, n, TRUE))),
                      b = factor(sample(6, n, TRUE)), c = factor(sample(6, n, TRUE)),
                      d = factor(sample(5, n, TRUE)))
  # Where it does not: many rows of independent columns of few levels.
  flat <- as.data.frame(lapply(setNames(1:5, letters[1:5]), function(i)
    factor(sample(3, 5000, TRUE))))
  for (case in list(list(data = bites, bites = TRUE), list(data = flat, bites = FALSE))) {
    fast <- run(case$data, TRUE)
    rule <- run(case$data, FALSE)
    expect_identical(fast[1:3], rule[1:3])
    if (case$bites) expect_lt(sum(fast[[4]][, 2]), sum(rule[[4]][, 2]))
    else expect_identical(fast[[4]], rule[[4]])
  }
})

test_that("the progress bar is drawn from the one compiled call and changes nothing", {
  data <- networkData(300, 7)
  codes <- Norsvik:::encodeColumns(data)$codes
  run <- function(progress)
    Norsvik:::buildCache(codes, seq_along(codes), 3L, 1, progress = progress)
  quiet <- run(FALSE)
  shown <- capture.output(withBar <- run(TRUE), type = "message")
  expect_identical(withBar, quiet)
  expect_match(shown[length(shown)], "| 100%  [0-9]+ s elapsed, 0 s left")
})

test_that("rows taken from a cache are a plain data frame; print shows the sets", {
  scores <- localScores(networkData(100, 6), 2)
  some <- scores[scores$target == "y", ]
  expect_identical(class(some), "data.frame")
  expect_null(attr(some, "counts"))
  expect_identical(some$logMargLik, scores$logMargLik[scores$target == "y"])
  shown <- capture.output(print(scores))
  expect_match(shown[1], "Local scores of 6 targets", fixed = TRUE)
  first <- scores$parents[[1]]
  expect_true(any(grepl(paste(first, collapse = " + "), shown, fixed = TRUE)))
  expect_match(shown[length(shown)], sprintf("and %d more sets", nrow(scores) - 10))
})

test_that("the cache prints within the console's width, leaving out unknown counts", {
  skip_if_not_installed("bnlearn")
  scores <- localScores(get(utils::data("insurance", package = "bnlearn")), 2)
  for (width in c(70L, 80L)) {
    old <- options(width = width)
    shown <- capture.output(print(scores))
    options(old)
    expect_lte(max(nchar(shown)), width)
  }
  expect_match(paste(shown[1:2], collapse = " "), "sets kept of [0-9,]+ scored")
  file <- tempfile(fileext = ".jkl")
  on.exit(unlink(file))
  writeJkl(scores, file)
  shown <- capture.output(print(readJkl(file, attr(scores, "variables")), n = 1))
  expect_false(any(grepl("NA", shown)))
  expect_match(shown[1], sprintf("up to 2 parents: %s sets kept$",
                                 format(nrow(scores), big.mark = ",")))
  expect_match(shown[length(shown)], "more sets$")
})

# The best network over every assignment of parent sets (of at most
# maxParents) to the nodes, acyclic, scored by familyScores().
bestOverAllNetworks <- function(data, maxParents, score) {
  vars <- names(data)
  options <- lapply(vars, function(t) {
    others <- setdiff(vars, t)
    unlist(lapply(0:min(maxParents, length(others)), function(k)
      combn(others, k, simplify = FALSE)), recursive = FALSE)
  })
  familyValue <- lapply(seq_along(vars), function(i) vapply(options[[i]], function(s) {
    net <- c(structure(rep(list(character(0)), length(s)), names = s),
             structure(list(s), names = vars[i]))
    familyScores(data[c(s, vars[i])], net, score = score)[[vars[i]]]
  }, 0))
  grid <- as.matrix(expand.grid(lapply(options, seq_along)))
  best <- -Inf
  for (g in seq_len(nrow(grid))) {
    pick <- grid[g, ]
    total <- sum(vapply(seq_along(vars), function(i) familyValue[[i]][pick[i]], 0))
    if (total <= best) next
    parents <- structure(lapply(seq_along(vars), function(i) options[[i]][[pick[i]]]),
                         names = vars)
    if (isAcyclic(parents)) best <- total
  }
  best
}

test_that("each score's cache holds exactly the sets that beat all their subsets", {
  set.seed(11)
  frames <- list(randomFactors(25, c(2, 3, 2, 4, 3)), networkData(300, 5),
                 skewedData(200, 3))
  for (score in c("bds", "k2", "bic", "aic")) {
    for (i in seq_along(frames)) {
      d <- frames[[i]]
      cache <- localScores(d, maxParents = 4, score = score)
      expect_identical(attr(cache, "score"), score)
      got <- sortRows(asRows(cache))
      want <- sortRows(bruteForce(d, 4, score = score))
      expect_identical(lapply(got, `[`, 1:2), lapply(want, `[`, 1:2),
                       label = sprintf("%s on frame %d", score, i))
      expect_equal(vapply(got, `[[`, 0, 3), vapply(want, `[[`, 0, 3), tolerance = 1e-12)
    }
  }
})

test_that("the best network under each score's cache is the best of all networks", {
  set.seed(12)
  d <- networkData(400, 9)[c("a", "b", "c", "y")]
  for (score in c("bdeu", "bds", "k2", "bic", "aic")) {
    cache <- localScores(d, maxParents = 3, score = score)
    net <- learnNetwork(cache)
    expect_true(net$optimal)
    expect_equal(net$score, bestOverAllNetworks(d, 3, score), tolerance = 1e-12,
                 label = score)
    expect_equal(net$score, sum(familyScores(d, net, score = score)), tolerance = 1e-12)
  }
})

test_that("BIC's pruning keeps fewer sets than BDeu's", {
  # On data of networks as they are learned: its penalty grows with the
  # parents' configurations, where BDeu's prior spreads thinner.
  skip_if_not_installed("bnlearn")
  data("insurance", package = "bnlearn", envir = environment())
  data("alarm", package = "bnlearn", envir = environment())
  for (d in list(insurance, alarm)) {
    bdeu <- localScores(d, maxParents = 2)
    bic <- localScores(d, maxParents = 2, score = "bic")
    expect_lt(nrow(bic), nrow(bdeu))
    expect_lte(sum(attr(bic, "counts")$scored), sum(attr(bdeu, "counts")$scored))
  }
})

test_that("the cache says its score: print(), jkl files and learning", {
  d <- networkData(300, 2)
  cache <- localScores(d, maxParents = 2, score = "bic")
  shown <- capture.output(print(cache))
  expect_match(shown[1], "Local BIC scores of", fixed = TRUE)
  expect_true(any(grepl("bestScore", shown, fixed = TRUE)))
  expect_match(capture.output(print(localScores(d, maxParents = 2)))[1],
               "Local scores of", fixed = TRUE)
  file <- tempfile(fileext = ".jkl")
  on.exit(unlink(file))
  writeJkl(cache, file)
  back <- readJkl(file, names(d), score = "bic")
  expect_identical(attr(back, "score"), "bic")
  expectReadBack(back$logMargLik, cache$logMargLik)
  expect_identical(attr(readJkl(file, names(d)), "score"), "bdeu")
  net <- learnNetwork(back)
  expect_identical(net$learning$score, "bic")
  expect_match(paste(capture.output(print(net)), collapse = "\n"), "BIC score;")
  expect_equal(learnNetwork(d, maxParents = 2, score = "bic")$score, net$score)
  expect_error(learnNetwork(cache, score = "bic"), class = "norsvik_error_argument")
})

test_that("a cluster builds each score's cache as one process does", {
  skip_on_cran()
  d <- networkData(500, 4)
  cl <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cl))
  for (score in c("bic", "k2")) {
    serial <- localScores(d, maxParents = 3, score = score)
    onCluster <- localScores(d, maxParents = 3, score = score, cluster = cl)
    expect_identical(asRows(onCluster), asRows(serial))
    within <- localScores(d, maxParents = 3, score = score, candidates = 3)
    expect_identical(attr(within, "score"), score)
  }
})

test_that("within candidates that are every other column, each score's cache is the full one", {
  d <- networkData(300, 6)
  all <- lapply(names(d), function(v) setdiff(names(d), v))
  names(all) <- names(d)
  for (score in c("bds", "k2", "bic", "aic")) {
    full <- localScores(d, maxParents = 4, score = score)
    within <- localScores(d, maxParents = 4, score = score, candidates = all)
    expect_identical(sortRows(lapply(asRows(within), `[`, 1:2)),
                     sortRows(lapply(asRows(full), `[`, 1:2)), label = score)
    expect_equal(sort(within$logMargLik), sort(full$logMargLik), tolerance = 1e-12)
    # The penalty's rule leaves sets unscored under BIC and AIC; under the
    # others only the builder's own bound may (when the compiled builder
    # takes the candidates), never more than there are.
    counts <- attr(within, "counts")
    if (score %in% c("bic", "aic")) expect_lt(sum(counts$scored), sum(counts$candidates))
    else expect_true(all(counts$scored <= counts$candidates), label = score)
  }
})

test_that("learning under another score keeps the arc lists and candidates", {
  d <- networkData(400, 8)
  bl <- data.frame(from = "a", to = "c")
  wl <- data.frame(from = "n1", to = "y")
  net <- learnNetwork(d, maxParents = 2, score = "aic", blacklist = bl, whitelist = wl)
  expect_false("a" %in% net$parents$c)
  expect_true("n1" %in% net$parents$y)
  expect_identical(net$learning$score, "aic")
  expect_equal(net$score, sum(familyScores(d, net, score = "aic")), tolerance = 1e-12)
  within <- learnNetwork(d, maxParents = 2, score = "k2", candidates = 2)
  expect_identical(names(within$learning$candidates), names(d))
  expect_equal(within$score, sum(familyScores(d, within, score = "k2")), tolerance = 1e-12)
})

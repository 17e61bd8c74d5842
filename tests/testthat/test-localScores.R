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

# The front end's door: accurate at any table size, the same double from
# the dense and the sparse table.
forced <- function(data, alpha, method)
  Norsvik:::scoreColumns(data, NULL, alpha, method)

test_that("scores match the high-precision reference on every shape", {
  # The reference adds in long double, which valgrind emulates in double:
  # there the bound is looser and the million-row sums, whose reference
  # cancels, are left out.
  valgrind <- nzchar(Sys.getenv("NORSVIK_UNDER_VALGRIND"))
  tolerance <- if (valgrind) 1e-9 else 1e-12
  set.seed(7)
  # rows, level counts, levels drawn, alpha
  shapes <- list(
    list(1, c(1000, 1000), c(1000, 1000), 1),
    list(1, 1, 1, 1e-6),
    list(5, 1, 1, 1e8),
    list(40, c(2, 3), c(2, 3), 1e-6),
    list(300, c(3, 4, 5), c(3, 4, 5), 1),
    list(300, c(3, 4, 5), c(3, 4, 5), 1e8),
    list(2000, c(7, 5), c(1, 5), 3),           # a parent that never varies
    list(100, rep(10, 9), rep(10, 9), 1),      # 10^9 cells
    list(100, rep(10, 9), rep(10, 9), 1e8),
    list(1000, rep(1024, 4), c(2, 1024, 3, 1024), 1e-6),  # 2^40 cells
    list(1000, rep(1024, 4), rep(1024, 4), 1e8),
    list(2, c(46340, 46340), c(46340, 46340), 1),
    list(20000, c(4, 4, 4, 4, 4, 4, 4, 4), rep(4, 8), 1),
    list(1e6, c(3, 2, 4), c(3, 2, 4), 1),
    list(1e6, c(3, 2, 4), c(3, 2, 4), 1e-6),
    list(1e6, c(50, 60, 3), c(50, 60, 3), 1e8),
    list(1e6, 2, 1, 1)                         # one cell holds every row
  )
  for (s in shapes) {
    if (valgrind && s[[1]] >= 1e6) next
    data <- randomFactors(s[[1]], s[[2]], s[[3]])
    got <- logMargLik(data, alpha = s[[4]])
    want <- referenceScore(data, s[[4]])
    label <- sprintf("%g rows, levels %s, alpha %g", s[[1]],
                     paste(s[[2]], collapse = "x"), s[[4]])
    expect_lte(abs(got - want), tolerance * max(1, abs(want)), label = label)
    expect_lte(got, 0, label = label)
  }
  # One observation of two 1000-level factors: log(1/1000) exactly.
  expect_equal(logMargLik(randomFactors(1, c(1000, 1000))), -log(1000),
               tolerance = 1e-15)
})

test_that("the dense and the sparse table give the same double", {
  set.seed(11)
  shapes <- list(list(1, 3), list(50, c(2, 2)), list(500, c(5, 3, 4)),
                 list(3000, c(30, 40, 20)), list(10, c(1, 1, 1)),
                 list(20000, c(4, 3, 4, 2)), list(100, 1e6))
  for (s in shapes) {
    data <- randomFactors(s[[1]], s[[2]])
    for (alpha in c(1e-6, 1, 1e8))
      expect_identical(forced(data, alpha, 1L), forced(data, alpha, 2L),
                       label = paste(s[[1]], "rows", paste(s[[2]], collapse = "x")))
  }
  data <- randomFactors(0, c(3, 4))
  for (method in 0:2) expect_identical(forced(data, 1, method), 0)
  # Most rows in one cell, which a dense table counts apart, over several
  # chunks of rows; alone and in a batch that reads shared parents once.
  data <- randomFactors(30000, c(3, 4, 2, 3))
  common <- runif(30000) < 0.85
  for (j in seq_along(data)) data[[j]][common] <- levels(data[[j]])[2]
  sets <- list(c(1L, 2L, 4L), c(1L, 2L, 3L), c(3L, 4L), 1L)
  sparse <- vapply(sets, function(s) Norsvik:::scoreColumns(data, s, 1, 2L), 0)
  dense <- vapply(sets, function(s) Norsvik:::scoreColumns(data, s, 1, 1L), 0)
  expect_identical(dense, sparse)
  expect_identical(Norsvik:::scoreColumns(data, sets, 1, 1L), sparse)
})

test_that("scores agree with the .C entry point where its order is accurate", {
  set.seed(3)
  for (i in 1:100) {
    nLevels <- sample(1:10, sample(1:3, 1), replace = TRUE)
    if (prod(nLevels) > 1000) next
    data <- randomFactors(sample(c(1, 10, 200), 1), nLevels)
    alpha <- exp(runif(1, log(0.01), log(100)))
    codes <- vapply(data, function(x) as.integer(x) - 1L, integer(nrow(data)))
    expect_equal(logMargLik(data, alpha = alpha),
                 cScore(matrix(codes, nrow(data)), nLevels, alpha),
                 tolerance = 1e-10)
  }
})

test_that("alarm's families score as bnlearn scores them", {
  skip_if_not_installed("bnlearn")
  alarm <- get(utils::data("alarm", package = "bnlearn", envir = environment()))
  net <- bnlearn::model2network(alarmModel)
  families <- modelFamilies(alarmModel)
  for (iss in c(1, 10)) {
    theirs <- bnlearn::score(net, alarm, type = "bde", iss = iss,
                             by.node = TRUE)
    ours <- vapply(families, function(f) logMargLik(alarm[f], alpha = iss), 0)
    expect_equal(ours, theirs[names(families)], tolerance = 1e-10)
  }
})

test_that("an interrupt stops a long call in its compiled loop", {
  # A child process runs a cache that takes minutes and is sent SIGINT
  # once it has started: it must end by the interrupt, not by finishing.
  # (How often each loop polls is tested natively.)
  skip_on_os("windows")
  skip_on_cran()
  dir <- childFolder()
  started <- file.path(dir, "started")
  ended <- file.path(dir, "ended")
  runChild(dir, c(
    "set.seed(1)",
    "data <- as.data.frame(lapply(1:30, function(i) factor(sample(3, 5e5, TRUE))))",
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(started)),
    "outcome <- tryCatch({ localScores(data, 3); 'finished' },",
    "                    interrupt = function(e) 'interrupted')",
    sprintf("writeLines(outcome, %s)", deparse(ended))), wait = FALSE)
  waitFor <- function(file) {
    for (i in 1:1200) {
      if (file.exists(file) && length(readLines(file)) == 1L) return(TRUE)
      Sys.sleep(0.1)
    }
    FALSE
  }
  expect_true(waitFor(started))
  pid <- as.integer(readLines(started))
  on.exit(tools::pskill(pid), add = TRUE)
  Sys.sleep(2)
  tools::pskill(pid, tools::SIGINT)
  expect_true(waitFor(ended))
  expect_identical(readLines(ended), "interrupted")
})

test_that("a batch of sets gives each set the score it has alone", {
  set.seed(4)
  # Prefixes of 32 and 64 bits, dense and sparse tables, shared and new
  # first columns, and a set without parents.
  data <- randomFactors(3000, c(70000, 3, 70000, 5, 2))
  sets <- list(5L, c(2L, 5L), c(2L, 4L, 5L), c(2L, 4L, 1L, 5L), c(1L, 3L, 5L),
               c(1L, 3L, 2L, 5L), c(1L, 5L), c(3L, 2L), c(4L, 2L, 5L),
               c(1L, 3L, 4L, 2L, 5L))
  for (method in 0:2) {
    alone <- vapply(sets, function(s) {
      if (method == 1L && prod(as.double(vapply(data[s], nlevels, 1L))) > 2^31)
        return(NA_real_)
      Norsvik:::scoreColumns(data, s, 1, method)
    }, 0)
    if (method == 1L) {
      small <- !is.na(alone)
      got <- Norsvik:::scoreColumns(data, sets[small], 1, method)
      expect_identical(got, alone[small])
    } else {
      expect_identical(Norsvik:::scoreColumns(data, sets, 1, method), alone)
    }
  }
  expect_identical(Norsvik:::scoreColumns(data, list(), 1), numeric(0))
  # Sets of one size as the columns of a matrix, as rankParents() passes
  # them.
  three <- sets[lengths(sets) == 3L]
  expect_identical(Norsvik:::scoreColumns(data, do.call(cbind, three), 1),
                   Norsvik:::scoreColumns(data, three, 1))
  bad <- data
  bad$v2[7] <- NA
  expect_error(Norsvik:::scoreColumns(bad, list(c(1L, 2L)), 1),
               "column 'v2' has 1 missing value (the first in row 7)",
               fixed = TRUE, class = "norsvik_error")
})

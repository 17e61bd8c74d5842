test_that("worked examples give their scores", {
  cases <- list(
    list(codes = rows(0, 0, 0, 1, 1, 1), nLevels = c(2, 2), alpha = 4, score = -log(12)),
    list(codes = rows(1, 2, 0, 0, 1, 0), nLevels = c(2, 3), alpha = 6, score = -log(36)),
    list(codes = matrix(c(0, 1, 1, 2, 0)), nLevels = 3, alpha = 3,
         score = lgamma(3) - lgamma(8) + 2 * lgamma(3) + lgamma(2) - 3 * lgamma(1)),
    list(codes = matrix(integer(0), ncol = 2), nLevels = c(3, 4), alpha = 2, score = 0)
  )
  for (case in cases) {
    expect_equal(cScore(case$codes, case$nLevels, case$alpha), case$score,
                 tolerance = 1e-13)
  }
  expect_equal(cScore(matrix(c(0, 1, 1, 2, 0)), 3, 3), -6.4457198193856,
               tolerance = 1e-12)
  expect_true(is.nan(cScore(rows(0, 0, 1, 1), c(2, 2), 0)))
})

test_that("the score matches its formula on random samples", {
  set.seed(42)
  for (i in 1:200) {
    nVars <- sample(6, 1)
    nLevels <- sample(5, nVars, replace = TRUE)
    n <- sample(c(0, 1, 5, 40), 1)
    codes <- matrix(unlist(lapply(nLevels, function(l) sample(l, n, TRUE) - 1L)),
                    nrow = n, ncol = nVars)
    alpha <- runif(1, 0.1, 10)
    expect_equal(cScore(codes, nLevels, alpha),
                 formulaScore(codes, nLevels, alpha), tolerance = 1e-8)
  }
})

test_that("the order of the observations does not matter", {
  set.seed(1)
  codes <- cbind(sample(0:2, 50, TRUE), sample(0:3, 50, TRUE))
  expect_identical(cScore(codes[sample(50), ], c(3, 4), 2.5),
                   cScore(codes, c(3, 4), 2.5))
})

test_that("arguments outside the limits give an error and R goes on", {
  ok <- rows(0, 1, 2, 3)
  cases <- list(
    list(run = function() .C("findLogMargLik", 0L, 1L, 0L, 2L, 1, double(1),
                       PACKAGE = "Norsvik"),
         message = "nVars is 0; at least 1 variable is needed"),
    list(run = function() cScore(ok, c(3, 0), 1),
         message = "level count of variable 2 is 0; every variable needs at least 1 level"),
    list(run = function() cScore(ok, c(-1, 4), 1),
         message = "level count of variable 1 is -1; every variable needs at least 1 level"),
    list(run = function() cScore(ok, c(65536, 32768), 1),
         message = "the level counts multiply to more than 2147483647 cells"),
    list(run = function() cScore(rows(0, 1, 2, 7), c(3, 4), 1),
         message = "observation 2, variable 2: code 7 is outside 0..3"),
    list(run = function() cScore(rows(0, 1, 3, 0), c(3, 4), 1),
         message = "observation 2, variable 1: code 3 is outside 0..2"),
    list(run = function() cScore(rows(0, -1), c(3, 4), 1),
         message = "observation 1, variable 2: code -1 is outside 0..3"),
    list(run = function() cScore(rows(0, 1, NA, 0), c(3, 4), 1, NAOK = TRUE),
         message = "observation 2, variable 1: code NA is outside 0..2")
  )
  for (case in cases) expect_error(case$run(), case$message, fixed = TRUE)
  expect_equal(cScore(ok, c(3, 4), 12), formulaScore(ok, c(3, 4), 12))
})

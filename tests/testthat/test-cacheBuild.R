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

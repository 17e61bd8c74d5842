# A small sample with every accepted column type and an unused level, and
# its codes written out by hand.
sample5 <- data.frame(
  f = factor(c("a", "b", "a", "b", "a"), levels = c("a", "b", "c")),
  l = c(TRUE, FALSE, TRUE, TRUE, FALSE),
  s = c("x", "z", "y", "x", "z"),
  y = factor(c("u", "v", "v", "u", "u")),
  stringsAsFactors = FALSE
)
codes5 <- list(f = c(0, 1, 0, 1, 0), l = c(1, 0, 1, 1, 0),
               s = c(0, 2, 1, 0, 2), y = c(0, 1, 1, 0, 0))
levels5 <- c(f = 3, l = 2, s = 3, y = 2)

test_that("front-end calls give what the entry point gives on the same codes", {
  byHand <- function(vars, alpha = 1)
    cScore(do.call(cbind, codes5[vars]), levels5[vars], alpha)
  cases <- list(
    list(logMargLik(sample5), byHand(c("f", "l", "s", "y"))),
    list(logMargLik(sample5, alpha = 2.5), byHand(c("f", "l", "s", "y"), 2.5)),
    list(logMargLik(y ~ s + f, data = sample5), byHand(c("s", "f", "y"))),
    list(logMargLik(l ~ 1, data = sample5), byHand("l")),
    list(logMargLik(sample5["f"]), byHand("f")),
    list(logMargLik(as.list(sample5[c("s", "y")])), byHand(c("s", "y"))),
    list(logMargLik(list(sample5$f, sample5$y)), byHand(c("f", "y"))),
    list(logMargLik(sample5[0, c("f", "y")]),
         cScore(matrix(integer(0), ncol = 2), c(3, 2), 1))
  )
  for (case in cases) expect_identical(case[[1]], case[[2]])
  expect_identical(logMargLik(y ~ f + l, data = sample5),
                   logMargLik(sample5[c("f", "l", "y")]))
})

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

test_that("bad input is a clear error before any compiled code runs", {
  huge <- as.data.frame(lapply(setNames(1:3, c("a", "b", "c")),
                               function(i) factor(1, levels = 1:2000)))
  cases <- list(
    list(quote(logMargLik(1:3)), "`x` must be a data frame, a list"),
    list(quote(logMargLik(sample5[0])), "`x` has no columns"),
    list(quote(logMargLik(list(a = sample5$f, b = sample5$y[1:3]))),
         "columns of `x` differ in length: 'a' has 5, 'b' has 3"),
    list(quote(logMargLik(y ~ f + w, data = sample5)),
         "the formula names column 'w' that `data` does not have"),
    list(quote(logMargLik(y ~ ., data = sample5)), "may not use '.'"),
    list(quote(logMargLik(y ~ log(f), data = sample5)),
         "the formula term 'log(f)' is not a column name"),
    list(quote(logMargLik(y ~ f:l, data = sample5)),
         "the formula term 'f:l' is not a column name"),
    list(quote(logMargLik(~ f, data = sample5)), "needs a left side"),
    list(quote(logMargLik(y ~ f)), "`data` is needed with a formula"),
    list(quote(logMargLik(data.frame(n = c(1.5, 2)))),
         "column 'n' is a numeric column; convert it with factor()"),
    list(quote(logMargLik(data.frame(i = 1:2))), "column 'i' is an integer"),
    list(quote(logMargLik(data.frame(d = Sys.Date()))), "column 'd' is a Date"),
    list(quote(logMargLik(list(z = list(1, 2)))), "column 'z' is a list"),
    list(quote(logMargLik(data.frame(f = factor(c("a", NA, NA))))),
         "column 'f' has 2 missing values"),
    list(quote(logMargLik(data.frame(l = c(TRUE, NA)))),
         "column 'l' has 1 missing value"),
    list(quote(logMargLik(data.frame(f = factor(character(0))))),
         "column 'f' is a factor with no levels"),
    list(quote(logMargLik(huge)),
         "the variables a + b + c would need 8,000,000,000 cells"),
    list(quote(rankParents(huge, "c", maxParents = 2)),
         "the variables a + b + c would need 8,000,000,000 cells"),
    list(quote(rankParents(sample5, c("y", "f"))),
         "`target` must be exactly one column name"),
    list(quote(rankParents(sample5, "w")),
         "`target` must be exactly one column name"),
    list(quote(rankParents(sample5, "y", c("f", "w"))),
         "`candidates` names column 'w' that `data` does not have"),
    list(quote(rankParents(sample5, "y", c("f", "y"))),
         "`candidates` includes the target 'y'"),
    list(quote(rankParents(sample5, "y", maxParents = 1.5)),
         "`maxParents` must be one whole number >= 0"),
    list(quote(rankParents(sample5, "y", maxParents = -1)),
         "`maxParents` must be one whole number >= 0"),
    list(quote(rankParents(sample5, "y", maxParents = NA)),
         "`maxParents` must be one whole number >= 0"),
    list(quote(rankParents(1:3, "y")), "`data` must be a data frame")
  )
  badAlpha <- list(NA, c(1, 2), "1", 0, -1, Inf, NULL)
  for (a in badAlpha) {
    cases[[length(cases) + 1]] <-
      list(bquote(logMargLik(sample5, alpha = .(a))), "`alpha` must be one finite number > 0")
    cases[[length(cases) + 1]] <-
      list(bquote(rankParents(sample5, "y", alpha = .(a))), "`alpha` must be one finite number > 0")
  }
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  expect_identical(logMargLik(sample5["y"]), cScore(matrix(codes5$y), 2, 1))
})

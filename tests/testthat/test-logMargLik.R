# The codes of sample5 (helper-score.R), written out by hand.
codes5 <- list(f = c(0, 1, 0, 1, 0), l = c(1, 0, 1, 1, 0),
               s = c(0, 2, 1, 0, 2), y = c(0, 1, 1, 0, 0))
levels5 <- c(f = 3, l = 2, s = 3, y = 2)

test_that("front-end calls agree with the entry point on the same codes", {
  byHand <- function(vars, alpha = 1)
    cScore(do.call(cbind, codes5[vars]), levels5[vars], alpha)
  cases <- list(
    list(got = logMargLik(sample5), want = byHand(c("f", "l", "s", "y"))),
    list(got = logMargLik(sample5, alpha = 2.5), want = byHand(c("f", "l", "s", "y"), 2.5)),
    list(got = logMargLik(y ~ s + f, data = sample5), want = byHand(c("s", "f", "y"))),
    list(got = logMargLik(l ~ 1, data = sample5), want = byHand("l")),
    list(got = logMargLik(sample5["f"]), want = byHand("f")),
    list(got = logMargLik(as.list(sample5[c("s", "y")])), want = byHand(c("s", "y"))),
    list(got = logMargLik(list(sample5$f, sample5$y)), want = byHand(c("f", "y"))),
    list(got = logMargLik(sample5[0, c("f", "y")]),
         want = cScore(matrix(integer(0), ncol = 2), c(3, 2), 1))
  )
  # Tables this small are where the entry point's fixed order is itself
  # accurate to about 1e-11.
  for (case in cases) expect_equal(case$got, case$want, tolerance = 1e-10)
  expect_identical(logMargLik(sample5[0, c("f", "y")]), 0)
  expect_identical(logMargLik(y ~ f + l, data = sample5),
                   logMargLik(sample5[c("f", "l", "y")]))
})

test_that("bad input is a clear error and R goes on", {
  # 10^20 cells, past the 2^62 a table may have.
  huge <- as.data.frame(lapply(setNames(1:5, letters[1:5]),
                               function(i) factor(1, levels = 1:10000)))
  twice <- data.frame(a = sample5$f, a = sample5$s, y = sample5$y,
                      check.names = FALSE)
  unnamed <- structure(list(sample5$f, 1:5), names = c("", ""))
  corrupt <- structure(c(1L, 5L, 2L), levels = c("a", "b"), class = "factor")
  wide <- as.data.frame(setNames(rep(list(sample5$f), 1100),
                                 sprintf("v%04d", 1:1100)))
  cases <- list(
    list(call = quote(logMargLik(1:3)), message = "`x` must be a data frame, a list"),
    list(call = quote(logMargLik(sample5[0])), message = "`x` has no columns"),
    list(call = quote(logMargLik(list(a = sample5$f, b = sample5$y[1:3]))),
         message = "columns differ in length: column 'a' has 5, column 'b' has 3"),
    list(call = quote(logMargLik(list(a = sample5$f, b = sample5$l[1:3]))),
         message = "columns differ in length: column 'a' has 5, column 'b' has 3"),
    list(call = quote(logMargLik(y ~ f + w, data = sample5)),
         message = "the formula names column 'w' that `data` does not have"),
    list(call = quote(logMargLik(y ~ ., data = sample5)), message = "may not use '.'"),
    list(call = quote(logMargLik(y ~ log(f), data = sample5)),
         message = "the formula term 'log(f)' is not a column name"),
    list(call = quote(logMargLik(y ~ f:l, data = sample5)),
         message = "the formula term 'f:l' is not a column name"),
    list(call = quote(logMargLik(~ f, data = sample5)), message = "needs a left side"),
    list(call = quote(logMargLik(y ~ f)), message = "`data` is needed with a formula"),
    list(call = quote(logMargLik(y ~ f + y, data = sample5)),
         message = "the formula has 'y' on both sides"),
    list(call = quote(logMargLik(y ~ y, data = sample5)),
         message = "the formula has 'y' on both sides"),
    list(call = quote(logMargLik(y ~ f + f, data = sample5)),
         message = "the formula names 'f' more than once"),
    list(call = quote(logMargLik(y ~ a, data = twice)),
         message = "`data` has more than one column named 'a'"),
    list(call = quote(rankParents(twice, "y")),
         message = "`data` has more than one column named 'a'"),
    list(call = quote(logMargLik(sample5, alhpa = 10)),
         message = "logMargLik() does not take `alhpa`"),
    list(call = quote(logMargLik(y ~ f, data = sample5, subset = f == "a")),
         message = "logMargLik() does not take `subset`"),
    list(call = quote(logMargLik(sample5, 2, 3)),
         message = "logMargLik() does not take an unnamed argument"),
    list(call = quote(logMargLik(data.frame(n = c(1.5, 2)))),
         message = "column 'n' is a numeric column; convert it with factor()"),
    list(call = quote(logMargLik(data.frame(i = 1:2))), message = "column 'i' is an integer"),
    list(call = quote(logMargLik(as.data.frame(Titanic))),
         message = "column 'Freq' counts the rows of each combination of the other columns"),
    list(call = quote(rankParents(as.data.frame(Titanic), "Survived")),
         message = "xtabs(Freq ~ ., data = data)"),
    list(call = quote(logMargLik(data.frame(a = c("x", "y"), Freq = c(0.5, 2)))),
         message = "column 'Freq' is a numeric column; convert it with factor()"),
    list(call = quote(logMargLik(data.frame(d = Sys.Date()))), message = "column 'd' is a Date"),
    list(call = quote(logMargLik(list(z = list(1, 2)))), message = "column 'z' is a list"),
    list(call = quote(logMargLik(unnamed)), message = "column 2 is an integer column"),
    list(call = quote(logMargLik(list(sample5$f, 1:5))), message = "column 2 is an integer column"),
    list(call = quote(logMargLik(data.frame(f = factor(c("a", NA, NA))))),
         message = "column 'f' has 2 missing values (the first in row 2)"),
    list(call = quote(logMargLik(data.frame(l = c(TRUE, NA)))),
         message = "column 'l' has 1 missing value (the first in row 2)"),
    list(call = quote(logMargLik(data.frame(s = c("a", NA), y = c(TRUE, FALSE)))),
         message = "column 's' has 1 missing value"),
    list(call = quote(logMargLik(list(g = corrupt))),
         message = "column 'g', row 2: code 5 is outside its levels 1..2"),
    list(call = quote(logMargLik(data.frame(f = factor(character(0))))),
         message = "column 'f' is a factor with no levels"),
    list(call = quote(logMargLik(huge)),
         message = "the table of column 'a', column 'b', column 'c', column 'd', column 'e' would have more than 2^62 cells"),
    list(call = quote(logMargLik(cbind(wide, huge))),
         message = "column 'v0008' and 1097 more would have more than 2^62 cells"),
    list(call = quote(logMargLik(list(a = c("x", "y", "x"), b = rep(NA_character_, 3)))),
         message = "column 'b' has 3 missing values (the first in row 1)"),
    list(call = quote(logMargLik(sample5[c("f", "y")], alpha = 5e-324)),
         message = "`alpha` = 4.94066e-324 spread over a table of"),
    list(call = quote(rankParents(sample5, "y", alpha = 5e-324)),
         message = "leaves each cell 0; use a larger `alpha`")
  )
  badAlpha <- list(NA, c(1, 2), "1", 0, -1, Inf, NULL)
  for (a in badAlpha) {
    cases[[length(cases) + 1]] <-
      list(call = bquote(logMargLik(sample5, alpha = .(a))), message = "`alpha` must be one finite number > 0")
    cases[[length(cases) + 1]] <-
      list(call = bquote(rankParents(sample5, "y", alpha = .(a))), message = "`alpha` must be one finite number > 0")
  }
  for (case in cases) {
    expect_error(eval(case$call), case$message, fixed = TRUE,
                 label = deparse(case$call), class = "norsvik_error")
    error <- tryCatch(eval(case$call), error = identity)
    expect_lt(nchar(conditionMessage(error)), 400, label = deparse(case$call))
    # The user's call or none, never the package's inner ones.
    expect_false(any(grepl("\\.Call|flush|structure|vapply",
                           deparse(conditionCall(error)))),
                 label = deparse(case$call))
  }
  expect_equal(logMargLik(sample5["y"]), cScore(matrix(codes5$y), 2, 1),
               tolerance = 1e-12)
})

# Count tables score as the rows they count, without being expanded.
expandRows <- function(tab) {
  frame <- as.data.frame(tab, stringsAsFactors = TRUE)
  frame <- frame[rep(seq_len(nrow(frame)), frame$Freq), names(dimnames(tab)),
                 drop = FALSE]
  rownames(frame) <- NULL
  frame
}

test_that("tables score as their observations, one row each", {
  titanic <- expandRows(Titanic)
  hair <- expandRows(HairEyeColor)
  set.seed(8)
  made <- xtabs(~ a + b, data.frame(a = factor(sample(3, 50, TRUE), levels = 1:4),
                                    b = factor(sample(2, 50, TRUE))))
  cases <- list(
    list(got = logMargLik(Titanic), want = logMargLik(titanic)),
    list(got = logMargLik(Titanic, alpha = 10), want = logMargLik(titanic, alpha = 10)),
    list(got = logMargLik(Survived ~ Class + Sex, data = Titanic),
         want = logMargLik(Survived ~ Class + Sex, data = titanic)),
    list(got = logMargLik(Class ~ Survived + Age, data = Titanic),
         want = logMargLik(Class ~ Survived + Age, data = titanic)),
    list(got = logMargLik(Sex ~ 1, data = HairEyeColor),
         want = logMargLik(Sex ~ 1, data = hair)),
    list(got = logMargLik(made), want = logMargLik(expandRows(made))),
    list(got = logMargLik(unclass(made)), want = logMargLik(expandRows(made))),
    list(got = rankParents(Titanic, "Survived", maxParents = 3)$logMargLik,
         want = rankParents(titanic, "Survived", maxParents = 3)$logMargLik),
    list(got = rankParents(HairEyeColor, "Eye", c("Sex", "Hair"))$parents,
         want = rankParents(hair, "Eye", c("Sex", "Hair"))$parents),
    list(got = familyScores(Titanic, "[Class][Sex|Class][Age][Survived|Class:Sex:Age]"),
         want = familyScores(titanic, "[Class][Sex|Class][Age][Survived|Class:Sex:Age]"))
  )
  for (case in cases) expect_equal(case$got, case$want, tolerance = 1e-12)
})

test_that("bad count tables are clear errors", {
  bad <- function(values) array(values, c(2, 2),
                                list(a = c("x", "y"), b = c("u", "v")))
  cases <- list(
    list(table = bad(c(1, -1, 2, 3)), message = "`x` has a negative count"),
    list(table = bad(c(1, 0.5, 2, 3)), message = "`x` has a count that is not whole"),
    list(table = bad(c(1, NA, 2, 3)), message = "`x` has a missing count"),
    list(table = array(1:4, c(2, 2)), message = "`x` needs named dimnames"),
    list(table = array(1:4, c(2, 2), list(c("x", "y"), c("u", "v"))),
         message = "`x` needs named dimnames"),
    list(table = array(1:4, c(2, 2), list(a = c("x", "y"), a = c("u", "v"))),
         message = "`x` names the variable 'a' more than once"),
    list(table = array(letters[1:4], c(2, 2), list(a = 1:2, b = 1:2)),
         message = "`x` must hold counts, not character values")
  )
  for (case in cases)
    expect_error(logMargLik(case$table), case$message, fixed = TRUE, class = "norsvik_error")
  expect_error(logMargLik(a ~ b, data = bad(c(1, -1, 2, 3))),
               "`data` has a negative count", fixed = TRUE, class = "norsvik_error")
  expect_error(rankParents(bad(c(1, 0.5, 2, 3)), "a"),
               "`data` has a count that is not whole", fixed = TRUE, class = "norsvik_error")
  expect_error(logMargLik(a ~ w, data = bad(1:4)),
               "the formula names column 'w' that `data` does not have",
               fixed = TRUE, class = "norsvik_error")
})

test_that("a large table with few counts is scored from its counts alone", {
  # 8 million cells, 50 of them observed: the score is that of the 50
  # rows, and the call needs little next to the table (R's heap measured,
  # where the door's scratch lives too).
  dims <- c(20, 20, 20, 10, 100)
  tab <- array(0, dims, lapply(setNames(dims, c("a", "b", "c", "d", "y")),
                               function(n) as.character(seq_len(n))))
  set.seed(12)
  tab[sample(length(tab), 50)] <- sample(3, 50, TRUE)
  rows <- expandRows(as.table(tab))
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, "max used"] * c(56, 8)) / 2^20
  score <- logMargLik(tab)
  formula <- logMargLik(y ~ b + d, data = tab)
  used <- sum(gc()[, "max used"] * c(56, 8)) / 2^20 - before
  expect_lt(used, 8)  # the table itself is 61 MB
  expect_identical(score, logMargLik(rows))
  expect_identical(formula, logMargLik(rows[c("b", "d", "y")]))
})

# Errors raised from R carry a class of their kind, so that callers catch
# them without matching text.

test_that("errors are classed by kind", {
  d <- data.frame(a = factor(c("x", "y")), b = factor(c("u", "v")))
  file <- tempfile(fileext = ".jkl")
  on.exit(unlink(file))
  writeLines(c("2", "0 1", "-1 0", "1 x"), file)
  cases <- list(
    list(quote(localScores(d, alpha = -1)), "argument"),
    list(quote(learnNetwork(d, timeLimit = 0)), "argument"),
    list(quote(localScores(d, candidates = 0)), "argument"),
    list(quote(localScores(Titanic * 0)), "data"),
    list(quote(logMargLik(data.frame(a = factor(1:2), n = 1:2))), "data"),
    list(quote(localScores(as.data.frame(lapply(setNames(1:40, paste0("v", 1:40)),
                                                function(i) factor(1:2))), 10,
                           candidates = Inf)), "size"),
    list(quote(learnNetwork(structure(data.frame(target = "a", size = 0L, logMargLik = NA),
                                      class = c("localScores", "data.frame")))), "cache"),
    list(quote(readJkl(file, c("a", "b"))), "file"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "norsvik_error")
    expect_s3_class(err, paste0("norsvik_error_", case[[2]]))
    expect_null(conditionCall(err))
  }
})

# Errors raised from R carry a class of their kind, so that callers catch
# them without matching text.

test_that("errors are classed by kind", {
  d <- data.frame(a = factor(c("x", "y")), b = factor(c("u", "v")))
  file <- tempfile(fileext = ".jkl")
  on.exit(unlink(file))
  writeLines(c("2", "0 1", "-1 0", "1 x"), file)
  cases <- list(
    list(call = quote(localScores(d, alpha = -1)), kind = "argument"),
    list(call = quote(learnNetwork(d, timeLimit = 0)), kind = "argument"),
    list(call = quote(localScores(d, candidates = 0)), kind = "argument"),
    list(call = quote(localScores(Titanic * 0)), kind = "data"),
    list(call = quote(logMargLik(data.frame(a = factor(1:2), n = 1:2))), kind = "data"),
    list(call = quote(localScores(as.data.frame(lapply(setNames(1:40, paste0("v", 1:40)),
                                                function(i) factor(1:2))), 10,
                           candidates = Inf)), kind = "size"),
    list(call = quote(learnNetwork(structure(data.frame(target = "a", size = 0L, logMargLik = NA),
                                      class = c("localScores", "data.frame")))), kind = "cache"),
    list(call = quote(readJkl(file, c("a", "b"))), kind = "file"))
  for (case in cases) {
    err <- tryCatch(eval(case$call), error = identity)
    expect_s3_class(err, "norsvik_error")
    expect_s3_class(err, paste0("norsvik_error_", case$kind))
    expect_null(conditionCall(err))
  }
})

test_that("errors that only compiled code can see carry the same classes", {
  bad <- data.frame(a = structure(c(1L, 3L), levels = c("x", "y"), class = "factor"),
                    b = factor(c("u", "v")))
  wide <- lapply(1:4, function(i) factor(rep(1L, 10), levels = seq_len(2^16)))
  codes <- Norsvik:::encodeColumns(data.frame(a = factor(1:2), b = factor(1:2)))$codes
  noSetForNode2 <- list(n = 2L, node = 0L, size = 0L, parents = integer(), score = 0,
                        best = c(0, 0))
  cases <- list(
    list(what = "a code outside its levels", kind = "data",
         run = function() logMargLik(bad)),
    list(what = "a joint table past 2^62 cells", kind = "size",
         run = function() Norsvik:::buildCache(wide, 1L, 3L, 1)),
    list(what = "a target given twice", kind = "argument",
         run = function() Norsvik:::buildCache(codes, c(1L, 1L), 1L, 1)),
    list(what = "a node without a set", kind = "cache",
         run = function() Norsvik:::exactSearch(noSetForNode2, "subsets", 0:1, Inf, FALSE)))
  for (case in cases) {
    err <- tryCatch(case$run(), error = identity)
    expect_true(inherits(err, "norsvik_error"), info = case$what)
    expect_true(inherits(err, paste0("norsvik_error_", case$kind)), info = case$what)
    expect_null(conditionCall(err), info = case$what)
  }
})

test_that("stops that return an answer warn by kind, and a restricted default cache says so by its class", {
  cache <- randomCache(20, 30, 5)
  catch <- function(expr) tryCatch(expr, warning = identity)
  # (The interrupt's and the memory's warnings come from the same
  # constructor; their stops are made in child processes elsewhere.)
  stopped <- catch(learnNetwork(cache, timeLimit = 1e-9))
  expect_s3_class(stopped, "norsvik_warning")
  expect_s3_class(stopped, "norsvik_warning_time")
  expect_null(conditionCall(stopped))
  vars <- paste0("v", 1:40)
  note <- tryCatch(Norsvik:::checkCandidates(NULL, vars, vars, 10), message = identity)
  expect_s3_class(note, "norsvik_message_candidates")
  expect_match(conditionMessage(note), "K = 17 best candidates", fixed = TRUE)
})

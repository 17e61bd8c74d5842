test_that("the library exports the three functions and registers none", {
  dll <- getLoadedDLLs()[["Norsvik"]]
  expect_false(is.null(dll))
  for (name in c("findLogMargLik", "tabulate", "collapse"))
    expect_true(is.loaded(name, PACKAGE = "Norsvik"), label = name)
  expect_length(unlist(getDLLRegisteredRoutines(dll)), 0)

  nm <- Sys.which("nm")
  skip_if(nm == "", "nm is not installed")
  out <- system2(nm, c("-D", "--defined-only", shQuote(dll[["path"]])),
                 stdout = TRUE)
  text <- grep(" T ", out, value = TRUE)
  expect_setequal(sub(".* T ", "", text),
                  c("findLogMargLik", "tabulate", "collapse"))
})

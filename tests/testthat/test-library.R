test_that("the library exports its three functions and the entries, registering the entries R calls", {
  dll <- getLoadedDLLs()[["Norsvik"]]
  expect_false(is.null(dll))
  exported <- c("findLogMargLik", "tabulate", "collapse", "scoreColumns", "scoreColumnsAs",
                "scoreTable", "cacheBuild", "cachePart", "cacheMerge",
                "splitFields", "fieldText",
                "fieldNumbers", "fieldMatch", "fileKind",
                "parseModel", "networkCycle", "graphComponents",
                "searchNetworkOrders", "exactNetwork", "clusterBound", "takeInterrupt",
                "holdInterrupts", "learnConstants", "keptOverSubsets")
  for (name in exported)
    expect_true(is.loaded(name, PACKAGE = "Norsvik"), label = name)
  # R calls the .C entry and the .Call entries through the registration
  # table; tabulate and collapse take arguments by value, so they are found
  # by name only.
  registered <- getDLLRegisteredRoutines(dll)
  expect_setequal(names(registered$.C), "findLogMargLik")
  expect_setequal(names(registered$.Call), setdiff(exported, c("findLogMargLik", "tabulate", "collapse")))
  expect_identical(registered$.C$findLogMargLik$numParameters, 6L)
  # Each entry's argument count is checked at the call: a call with one
  # argument too many is refused before it runs.
  expect_error(.Call(Norsvik:::.parseModel, "[a]", NULL), "Incorrect number of arguments (2), expecting 1", fixed = TRUE)

  nm <- Sys.which("nm")
  skip_if(nm == "", "nm is not installed")
  out <- system2(nm, c("-D", "--defined-only", shQuote(dll[["path"]])),
                 stdout = TRUE)
  text <- grep(" T ", out, value = TRUE)
  expect_setequal(sub(".* T ", "", text), c(exported, "R_init_Norsvik"))
})

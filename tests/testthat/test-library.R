test_that("the library exports its three functions and the door's entries, registering none", {
  dll <- getLoadedDLLs()[["Norsvik"]]
  expect_false(is.null(dll))
  exported <- c("findLogMargLik", "tabulate", "collapse", "scoreColumns", "scoreColumnsAs",
                "scoreTable", "cacheBuild", "cachePart", "cacheMerge",
                "splitFields", "fieldText",
                "fieldNumbers", "fieldMatch",
                "parseModel", "networkCycle", "graphComponents",
                "searchNetworkOrders", "exactNetwork", "clusterBound", "takeInterrupt")
  for (name in exported)
    expect_true(is.loaded(name, PACKAGE = "Norsvik"), label = name)
  expect_length(unlist(getDLLRegisteredRoutines(dll)), 0)

  nm <- Sys.which("nm")
  skip_if(nm == "", "nm is not installed")
  out <- system2(nm, c("-D", "--defined-only", shQuote(dll[["path"]])),
                 stdout = TRUE)
  text <- grep(" T ", out, value = TRUE)
  expect_setequal(sub(".* T ", "", text), exported)
})

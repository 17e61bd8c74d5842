# The sources' own rules, read from the package's folders: they are there
# in a clone (test_dir from tests/testthat), not in an installed copy, so
# each test skips without them.

sourceDir <- function(...) test_path("..", "..", ...)

circleChecker <- function() {
  script <- sourceDir("tools", "check-circles.R")
  skip_if_not(file.exists(script), "the package's tools/ is not here")
  env <- new.env()
  env$checkCirclesMain <- FALSE
  sys.source(script, envir = env)
  env
}

test_that("no two R files use each other's definitions", {
  skip_if_not(dir.exists(sourceDir("R")), "the package's R sources are not here")
  circles <- circleChecker()$findCircles(sourceDir("R"))
  expect_identical(nrow(circles), 0L,
                   info = paste(circles$a, "and", circles$b, collapse = "; "))
})

test_that("the circle check finds a pair that uses each other, and only that pair", {
  checker <- circleChecker()
  folder <- tempfile("circles")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE))
  writeLines(c("first <- function(x) second(x) + 1",
               "# a local of the same name as a definition elsewhere is no use of it",
               "shadow <- function(third) third + 1"), file.path(folder, "a.R"))
  writeLines(c("second <- function(x) if (x > 0) first(x - 1) else 0",
               "alone <- function(y) y$first"), file.path(folder, "b.R"))
  writeLines(c("third <- function() second(2)"), file.path(folder, "c.R"))
  circles <- checker$findCircles(folder)
  expect_identical(circles$a, "a.R")
  expect_identical(circles$b, "b.R")
  expect_identical(circles$aUses, "second")
  expect_identical(circles$bUses, "first")
  # Cut the circle: none is left, though c.R still uses b.R.
  writeLines("second <- function(x) x", file.path(folder, "b.R"))
  expect_identical(nrow(checker$findCircles(folder)), 0L)
})

test_that("no source file is over 500 lines", {
  skip_if_not(dir.exists(sourceDir("R")) && dir.exists(sourceDir("src")),
              "the package's sources are not here")
  files <- c(list.files(sourceDir("R"), pattern = "[.]R$", full.names = TRUE),
             list.files(sourceDir("src"), pattern = "[.](cpp|h)$", full.names = TRUE))
  lines <- vapply(files, function(f) length(readLines(f, warn = FALSE)), 0L)
  expect_gt(length(files), 20L)
  expect_identical(basename(files[lines > 500L]), character(0))
})

# A learned network: how it prints.

test_that("networks print in one or few lines, cut with a pointer to the whole", {
  one <- learnNetwork(data.frame(a = factor(c("x", "y", "x"))))
  expect_match(capture.output(print(one))[1], "of 1 node and 0 arcs", fixed = TRUE)
  vars <- sprintf("node_with_a_long_name_%02d", 1:40)
  parents <- structure(c(list(character(0)), lapply(vars[-40], identity)), names = vars)
  long <- structure(list(parents = parents, score = -1, bound = -1, optimal = TRUE,
                         modelString = Norsvik:::modelString(parents),
                         method = "exact", seconds = 0),
                    class = "learnedNetwork")
  shown <- capture.output(print(long))
  expect_lte(length(shown), 6L)
  expect_lte(max(nchar(shown)), getOption("width"))
  expect_match(paste(shown, collapse = ""), "of 40 nodes shown; all in $modelString",
               fixed = TRUE)
})

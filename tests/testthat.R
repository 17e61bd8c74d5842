library(testthat)
library(Norsvik)

test_check("Norsvik")

# Small data with noise columns, a column that depends on another and a
# deterministic copy.
networkData <- function(n, seed) {
  set.seed(seed)
  d <- data.frame(a = factor(sample(3, n, TRUE)), b = factor(sample(2, n, TRUE)),
                  n1 = factor(sample(4, n, TRUE)))
  d$c <- factor(ifelse(runif(n) < 0.8, as.integer(d$a), sample(3, n, TRUE)))
  d$copy <- d$c
  d$y <- factor((as.integer(d$b) + as.integer(d$c) + (runif(n) < 0.2)) %% 2)
  d
}

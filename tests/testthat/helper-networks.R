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

# Columns dominated by one code (not always the first level; one column
# constant), whose joint tables are counted from their other rows, after
# a column read in full that extends the same first columns.
skewedData <- function(n, seed) {
  set.seed(seed)
  a <- sample(3, n, TRUE)
  data.frame(
    a = factor(a),
    b = factor(ifelse(runif(n) < 0.8, 2, sample(3, n, TRUE)), levels = 1:3),
    u = factor(sample(8, n, TRUE)),
    k = factor(rep("k", n)),
    d = factor(ifelse(runif(n) < 0.7, 5, a), levels = 1:5),
    y = factor(ifelse(runif(n) < 0.85, "no", ifelse(a == 1, "yes", "maybe"))))
}

# Front-end benchmark, run by bench/run.R in a process of its own:
# logMargLik() and rankParents() against base R's table() and lgamma(), on
# a sample drawn from a random network. Prints CSV rows like the kernel
# benchmark's.
args <- commandArgs(trailingOnly = TRUE)
literalLib <- args[1]
runs <- if (length(args) > 1) as.integer(args[2]) else 7L
suppressPackageStartupMessages(library(Norsvik))
dyn.load(literalLib)

# A random network of 37 variables with 2 to 4 levels, each with 0 to 4
# parents among the earlier ones and random conditional probabilities.
set.seed(20261221)
nVars <- 37
nObs <- 20000
nLevels <- sample(2:4, nVars, replace = TRUE)
parents <- lapply(seq_len(nVars), function(j)
  sort(sample(seq_len(j - 1), sample(0:min(4, j - 1), 1))))
codes <- matrix(0L, nObs, nVars)
for (j in seq_len(nVars)) {
  pa <- parents[[j]]
  config <- rep(0L, nObs)
  for (p in pa) config <- config * nLevels[p] + codes[, p]
  nConfig <- prod(nLevels[pa])
  probs <- matrix(rgamma(nConfig * nLevels[j], 1), nConfig)
  cum <- t(apply(probs / rowSums(probs), 1, cumsum))
  u <- runif(nObs)
  codes[, j] <- as.integer(rowSums(u > cum[config + 1L, , drop = FALSE]))
}
codes <- pmin(codes, matrix(nLevels - 1L, nObs, nVars, byrow = TRUE))
names <- sprintf("X%02d", seq_len(nVars))
sample <- as.data.frame(lapply(seq_len(nVars), function(j)
  factor(codes[, j], levels = seq_len(nLevels[j]) - 1L)))
names(sample) <- names
families <- lapply(seq_len(nVars), function(j) names[c(parents[[j]], j)])

# As an R user would write the score: table() over the factors with all
# their levels, then the lgamma sums.
baseScore <- function(data, vars, alpha = 1) {
  full <- table(data[vars])
  y <- length(vars)
  marg <- if (y > 1) margin.table(full, seq_len(y - 1)) else sum(full)
  n <- length(full)
  m <- length(marg)
  (sum(lgamma(full + alpha / n)) - n * lgamma(alpha / n)) -
    (sum(lgamma(marg + alpha / m)) - m * lgamma(alpha / m))
}

# The plain transcription on the same codes.
literalScore <- function(data, vars, alpha = 1) {
  block <- do.call(rbind, lapply(data[vars], function(f) as.integer(f) - 1L))
  .C("literalFindLogMargLik", block, nrow(data), length(vars),
     vapply(data[vars], nlevels, integer(1)), as.double(alpha),
     out = double(1), PACKAGE = "literal")$out
}

timeIt <- function(f) {
  t0 <- Sys.time()
  value <- f()
  list(seconds = as.numeric(Sys.time() - t0, units = "secs"), value = value)
}

# One variable with ten candidates: its parents and other earlier variables.
target <- names[nVars]
others <- setdiff(names[seq_len(nVars - 1)], families[[nVars]])
candidates <- c(setdiff(families[[nVars]], target),
                sample(others, 10 - (length(families[[nVars]]) - 1)))
subsets <- unlist(lapply(0:3, function(k) combn(candidates, k, simplify = FALSE)),
                  recursive = FALSE)

variants <- list(
  families = list(
    norsvik = function() vapply(families, function(v)
      logMargLik(sample[v]), numeric(1)),
    baseR = function() vapply(families, function(v)
      baseScore(sample, v), numeric(1)),
    literal = function() vapply(families, function(v)
      literalScore(sample, v), numeric(1))),
  rankParents = list(
    norsvik = function() {
      r <- rankParents(sample, target, candidates, maxParents = 3)
      r$logMargLik[match(vapply(subsets, paste, "", collapse = " + "),
                         r$parents)]
    },
    baseR = function() vapply(subsets, function(s)
      baseScore(sample, c(s, target)), numeric(1)),
    literal = function() vapply(subsets, function(s)
      literalScore(sample, c(s, target)), numeric(1))))

rss <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE)))
}

for (workload in names(variants)) {
  v <- variants[[workload]]
  times <- list(norsvik = numeric(0), baseR = numeric(0), literal = numeric(0))
  values <- list()
  for (r in seq_len(runs)) {
    for (name in names(v)) {
      res <- timeIt(v[[name]])
      times[[name]] <- c(times[[name]], res$seconds)
      values[[name]] <- res$value
    }
  }
  same <- identical(values$norsvik, values$literal)
  close <- isTRUE(all.equal(values$norsvik, values$baseR, tolerance = 1e-8))
  for (name in names(v)) {
    ok <- switch(name, norsvik = same, literal = same, baseR = close)
    cat(sprintf("%s,%s,%d,%.6g,%d,%d,0,%.0f\n", workload, name,
                length(values[[name]]), median(times[[name]]), runs, ok, rss()))
  }
}

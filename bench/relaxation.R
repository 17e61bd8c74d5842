# Whether the cluster relaxation that learnNetwork() bounds by is solved:
# its solution on alarm and hailfinder (20,000 rows, 3 parents, alpha = 1)
# is checked for a violated cluster cut by an exact separation, an integer
# program solved by lpSolve. Binary y marks the cluster's nodes; z, one per
# set the solution takes in part, may be 1 only where the set's node and
# one of its parents are in the cluster. The cut of cluster C holds when
# the shares inside it, sum x z, are at most |C| - 1, so the most violated
# cut is max sum x z - sum y, violated above -1. Fails when one is.
suppressMessages({
  library(Norsvik)
  library(bnlearn)
  library(lpSolve)
})
data(alarm, hailfinder, package = "bnlearn")
worstCut <- function(sets, share) {
  n <- sets$n
  at <- c(0L, cumsum(sets$size))
  q <- which(share > 1e-9)
  nz <- length(q)
  rows <- matrix(0, 2L * nz + 1L, n + nz)
  for (j in seq_len(nz)) {
    rows[2L * j - 1L, c(n + j, sets$node[q[j]] + 1L)] <- c(1, -1)
    rows[2L * j, n + j] <- 1
    rows[2L * j, sets$parents[at[q[j]] + seq_len(sets$size[q[j]])] + 1L] <- -1
  }
  rows[2L * nz + 1L, seq_len(n)] <- 1  # at least two nodes
  sol <- lp("max", c(rep(-1, n), share[q]), rows, c(rep("<=", 2L * nz), ">="),
            c(rep(0, 2L * nz), 2), binary.vec = seq_len(n))
  list(violation = sol$objval + 1, size = sum(sol$solution[seq_len(n)] > 0.5))
}
ok <- TRUE
for (name in c("alarm", "hailfinder")) {
  d <- get(name)
  cache <- localScores(d, maxParents = 3)
  sets <- Norsvik:::cacheSets(cache, names(d))
  t <- proc.time()[["elapsed"]]
  cut <- Norsvik:::clusterBoundOf(sets, Inf, -Inf, Norsvik:::relaxationRounds)
  seconds <- proc.time()[["elapsed"]] - t
  net <- learnNetwork(cache, method = "search", timeLimit = 5)
  worst <- worstCut(sets, cut$share)
  cat(sprintf("%-10s relaxation %.2f (%.3f %% over the network) in %.2f s, %d cuts; most violated cluster cut: %.4f (%d nodes)\n",
              name, cut$bound, 100 * (cut$bound - net$score) / abs(net$score), seconds,
              length(cut$needs), worst$violation, worst$size))
  ok <- ok && worst$violation <= 1e-6
}
if (!ok) stop("the relaxation's solution violates a cluster cut")

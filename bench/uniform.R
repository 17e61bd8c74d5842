# Data from networks whose nodes take up to 3 parents drawn uniformly from
# all earlier nodes (the number of parents uniform on 0 to 3), Dirichlet(1/2)
# tables over 2 to 4 levels, forward sampling: wide families that parents
# far apart in the order make, where random.graph()'s are local.
simulateUniform <- function(p, rows, seed, maxParents = 3) {
  set.seed(seed)
  nodes <- sprintf("V%04d", seq_len(p))
  parents <- lapply(seq_len(p), function(i) {
    k <- min(i - 1L, sample(0:maxParents, 1L))
    nodes[sort(sample.int(i - 1L, k))]
  })
  nLevels <- sample(2:4, p, replace = TRUE)
  codes <- vector("list", p)
  for (i in seq_len(p)) {
    config <- rep(0L, rows)
    stride <- 1L
    for (j in match(parents[[i]], nodes)) {
      config <- config + (codes[[j]] - 1L) * stride
      stride <- stride * nLevels[j]
    }
    probs <- matrix(stats::rgamma(nLevels[i] * stride, 0.5), nLevels[i])
    cumulative <- apply(probs, 2L, function(x) cumsum(x / sum(x)))
    u <- stats::runif(rows)
    drawn <- 1L + colSums(sweep(cumulative[, config + 1L, drop = FALSE], 2L, u, "<"))
    codes[[i]] <- pmin(drawn, nLevels[i])
  }
  data <- as.data.frame(structure(lapply(seq_len(p), function(i)
    factor(codes[[i]], levels = seq_len(nLevels[i]))), names = nodes))
  list(data = data, parents = structure(parents, names = nodes))
}

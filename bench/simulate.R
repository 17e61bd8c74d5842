# Data from random networks for the scale workloads: bnlearn's
# random.graph() over nodes in a fixed order (at most maxParents parents a
# node, the first ones kept), Dirichlet(1/2) tables over 2 to 4 levels, and
# forward sampling. Each pair of nodes is an arc with probability
# arcs / p: about arcs / 2 parents a node before the cap.
simulateNetwork <- function(p, rows, seed, maxParents = 3, arcs = 2) {
  set.seed(seed)
  nodes <- sprintf("V%04d", seq_len(p))
  g <- bnlearn::random.graph(nodes, method = "ordered", prob = min(1, arcs / p))
  parents <- lapply(nodes, function(v)
    utils::head(g$nodes[[v]]$parents, maxParents))
  data <- forwardSample(nodes, parents, sample(2:4, p, replace = TRUE), rows,
                        match(bnlearn::node.ordering(g), nodes))
  list(data = data, parents = structure(parents, names = nodes))
}

# Forward sampling: each node in `order` (indices, parents first) drawn
# from a Dirichlet(1/2) table over its nLevels, given its parents' codes.
forwardSample <- function(nodes, parents, nLevels, rows, order = seq_along(nodes)) {
  force(nLevels)
  codes <- vector("list", length(nodes))
  for (i in order) {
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
  as.data.frame(structure(lapply(seq_along(nodes), function(i)
    factor(codes[[i]], levels = seq_len(nLevels[i]))), names = nodes))
}

# Data from networks whose nodes take up to 3 parents drawn uniformly from
# all earlier nodes (the number of parents uniform on 0 to 3), Dirichlet(1/2)
# tables over 2 to 4 levels, forward sampling: wide families that parents
# far apart in the order make, where random.graph()'s are local. Sampled
# by bench/simulate.R's forwardSample().
if (!exists("forwardSample")) source(file.path("bench", "simulate.R"))
simulateUniform <- function(p, rows, seed, maxParents = 3) {
  set.seed(seed)
  nodes <- sprintf("V%04d", seq_len(p))
  parents <- lapply(seq_len(p), function(i) {
    k <- min(i - 1L, sample(0:maxParents, 1L))
    nodes[sort(sample.int(i - 1L, k))]
  })
  data <- forwardSample(nodes, parents, sample(2:4, p, replace = TRUE), rows)
  list(data = data, parents = structure(parents, names = nodes))
}

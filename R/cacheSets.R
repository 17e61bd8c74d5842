# The sets of a cache as the compiled learners take them (per set its
# node, size, parents and score, grouped by node, best first), and what
# the learners ask of them in R: a subset of the rows or of the nodes, the
# sets' parent lists, the order a choice of sets gives, and the network an
# order gives.

# The cache as the compiled entries take it: per set its node, size, parents (all
# 0-based) and score, grouped by node in data order and best first.
cacheSets <- function(cache, vars) {
  node <- match(cache$target, vars)
  order <- order(node, -cache$logMargLik)
  parents <- cache$parents[order]
  ids <- match(unlist(parents, use.names = FALSE), vars)
  list(n = length(vars), node = node[order] - 1L,
       size = as.integer(lengths(parents)), parents = ids - 1L,
       score = as.double(cache$logMargLik[order]), parentNames = parents,
       best = vapply(split(cache$logMargLik, factor(node, seq_along(vars))),
                     max, 0))
}

# The sets of the nodes `members` (0-based, in data order) as sets of
# their own, numbered among them; parents outside them, which come from
# earlier parts, are left out. rows: each set's row in the sets given.
subSets <- function(sets, members) {
  local <- rep(NA_integer_, sets$n)
  local[members + 1L] <- seq_along(members) - 1L
  rows <- which(!is.na(local[sets$node + 1L]))
  owner <- rep.int(seq_along(sets$node), sets$size)
  parentLocal <- local[sets$parents + 1L]
  kept <- !is.na(parentLocal) & owner %in% rows
  list(n = length(members), node = local[sets$node[rows] + 1L],
       size = tabulate(owner[kept], length(sets$node))[rows],
       parents = parentLocal[kept], score = sets$score[rows],
       parentNames = sets$parentNames[rows], best = sets$best[members + 1L],
       rows = rows)
}

# The sets of the rows kept, renumbered; rows: their rows in `sets`.
keepSets <- function(sets, keep) {
  n <- sets$n
  list(n = n, node = sets$node[keep], size = sets$size[keep],
       parents = sets$parents[rep(keep, sets$size)], score = sets$score[keep],
       parentNames = sets$parentNames[keep],
       best = vapply(split(sets$score[keep], factor(sets$node[keep], seq_len(n) - 1L)),
                     max, 0),
       rows = which(keep))
}

# Each set's parents, as a list over the rows.
parentLists <- function(sets)
  split(sets$parents, factor(rep(seq_along(sets$size), sets$size), seq_along(sets$size)))

# The nodes of a choice of rows (one per node), each after its parents:
# shorter than the nodes when the choice closes a cycle.
choiceOrder <- function(sets, parentsOf, chosen) {
  parents <- parentsOf[chosen]
  left <- sets$node[chosen]
  order <- integer(0)
  while (length(left)) {
    free <- vapply(parents, function(p) !any(p %in% left), NA)
    if (!any(free)) break
    order <- c(order, left[free])
    left <- left[!free]
    parents <- parents[!free]
  }
  order
}

# Each node's best set whose parents all come before it in `order` (nodes,
# 0-based): the network that an order gives, as rows of the sets.
choiceOfOrder <- function(sets, order) {
  position <- integer(sets$n)
  position[order + 1L] <- seq_along(order)
  rowOfParent <- rep(seq_along(sets$size), sets$size)
  late <- position[sets$parents + 1L] > position[sets$node[rowOfParent] + 1L]
  fits <- setdiff(seq_along(sets$node), rowOfParent[late])
  fits[!duplicated(sets$node[fits])]
}

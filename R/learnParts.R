# Past the 64 nodes of a mask: the strongly connected parts of a cache's
# graph, each learned on its own, and the groups of at most 64 nodes whose
# relaxations bound a part too large for one.

# The strongly connected parts of the cache's graph (an arc from each node
# that some set of a node holds to that node), numbered in topological
# order. Every choice of sets is acyclic when it is within each part, so
# the best network is each part's best, and a bound the sum of theirs.
cacheComponents <- function(sets) {
  n <- sets$n
  arc <- unique(rep(sets$node, sets$size) * as.double(n) + sets$parents)
  arc <- sort(arc)
  node <- as.integer(arc %/% n)
  .Call(.graphComponents, tabulate(node + 1L, n), as.integer(arc %% n) + 1L)
}

# A bound past the masks' reach: the nodes cut into groups of at most 64,
# and each group's cluster bound with its parents outside the group left
# free. Any acyclic network is acyclic within each group, so the sum bounds
# it.
groupBound <- function(sets, remaining)
  groupRelaxation(sets, groupsOf(sets), remaining, 0L)

# Groups of at most 64 nodes that keep together the nodes that lose most
# without each other (as A*'s pattern groups do): what i's best score
# drops when j may not be its parent, plus the same for j. 0-based.
groupsOf <- function(sets) {
  n <- sets$n
  node <- rep(sets$node, sets$size) + 1L
  parent <- sets$parents + 1L
  row <- rep.int(seq_along(sets$size), sets$size)
  firstRow <- match(seq_len(n) - 1L, sets$node)
  lastRow <- c(firstRow[-1L] - 1L, length(sets$node))
  # Node i's best set without parent j: the first of its sets (best
  # first) past the run of sets that all hold j.
  pair <- split(row, node * (n + 1) + parent)
  key <- as.numeric(names(pair))
  i <- as.integer(key %/% (n + 1))
  j <- as.integer(key %% (n + 1))
  without <- vapply(seq_along(pair), function(q) {
    held <- pair[[q]]
    run <- sum(held == firstRow[i[q]] + seq_along(held) - 1L)
    first <- firstRow[i[q]] + run
    if (first > lastRow[i[q]]) -Inf else sets$score[first]
  }, 0)
  loss <- pmin(sets$best[i] - without, 1e300)
  # Each node's neighbours and weights, both directions summed.
  summed <- rowsum(c(loss, loss), c(i, j) * (n + 1) + c(j, i))
  key <- as.numeric(rownames(summed))
  ends <- factor(as.integer(key %/% (n + 1)), seq_len(n))
  nb <- split(as.integer(key %% (n + 1)), ends)
  w <- split(summed[, 1L], ends)
  total <- vapply(w, sum, 0)
  groups <- list()
  left <- rep(TRUE, n)
  attach <- numeric(n)
  while (any(left)) {
    start <- which(left)[which.max(total[left])]
    group <- start
    left[start] <- FALSE
    attach[] <- 0
    attach[nb[[start]]] <- attach[nb[[start]]] + w[[start]]
    while (length(group) < compiled$maxMaskNodes && any(left)) {
      pick <- which(left)[which.max(attach[left])]
      group <- c(group, pick)
      left[pick] <- FALSE
      attach[nb[[pick]]] <- attach[nb[[pick]]] + w[[pick]]
    }
    groups[[length(groups) + 1L]] <- group - 1L
  }
  groups
}

# The sum of the groups' cluster bounds (each within the time left, with
# `rounds` of its relaxation) over the sets kept (all when NULL), in the
# form of clusterBoundOf(): each set's share in its group's solution, and
# a bound on the networks that take it (its group's bound for it plus the
# other groups' bounds). A group not reached in time adds its nodes' best
# sets.
groupRelaxation <- function(sets, groups, remaining, rounds, keep = NULL) {
  kept <- if (is.null(keep)) sets else keepSets(sets, keep)
  rows <- if (is.null(keep)) seq_along(sets$node) else kept$rows
  out <- list(bound = 0, timedOut = FALSE, interrupted = FALSE,
              share = numeric(length(sets$node)), pool = emptyPool)
  # Sets of groups not reached are bounded by nothing but the whole.
  with <- rep(-Inf, length(sets$node))
  with[rows] <- Inf
  own <- numeric(length(sets$node))  # each set's group's bound
  for (g in groups) {
    if (out$timedOut || out$interrupted) {
      out$bound <- out$bound + sum(kept$best[g + 1L])
      next
    }
    part <- subSets(kept, sort(g))
    cut <- clusterBoundOf(part, remaining(), rounds = rounds)
    at <- rows[part$rows]
    out$bound <- out$bound + cut$bound
    out$share[at] <- cut$share
    with[at] <- cut$with
    own[at] <- cut$bound
    out[c("timedOut", "interrupted")] <- cut[c("timedOut", "interrupted")]
  }
  out$with <- ifelse(with == -Inf, -Inf, with + out$bound - own)
  out
}

# Each node's score in a network that every part of the cache's graph
# (component, numbered in topological order) can take: its best set whose
# parents lie in earlier parts or before it in data order; NaN where a
# node has none (required arcs may point backwards), since then this
# network is not one.
startingScores <- function(sets, component) {
  owner <- rep(sets$node, sets$size) + 1L
  parent <- sets$parents + 1L
  early <- component[parent] < component[owner] |
    (component[parent] == component[owner] & parent < owner)
  row <- rep.int(seq_along(sets$size), sets$size)
  late <- tabulate(row[!early], length(sets$size))
  ok <- which(late == 0L)
  pick <- ok[match(seq_len(sets$n) - 1L, sets$node[ok])]
  ifelse(is.na(pick), NaN, sets$score[pick])
}

# Candidates grown around the network found: a cache built within ranked
# candidates gains, for each node, the columns that most improve its
# family in the network the search found, and the search goes on from it.

# The search over orders on a cache within ranked candidates, in rounds
# that add to each target's candidates the columns that gain beside its
# parents in the network found (besideNetwork()), rescore those targets'
# sets and search again from that network's order, until a round adds
# none, growRounds are done or the time runs out. Every set of the cache
# stays (each is still kept within more candidates), so each round's
# network is at least the last's. Returns the cache, its sets, the best
# order and the restarts.
growAround <- function(data, cache, sets, remaining, progress) {
  vars <- attr(cache, "variables")
  maxSize <- attr(cache, "maxParents")
  score <- attr(cache, "score") %||% "bdeu"
  alpha <- withScore(attr(cache, "alpha"), score)
  arcs <- attr(cache, "arcs") %||% noArcs()
  if (isCountTable(data)) data <- tableColumns(data)
  codes <- encodeColumns(data, "data")$codes
  rules <- arcRules(arcs, vars, vars)
  n <- sets$n
  shown <- function() {
    p <- progress()
    if (!isFALSE(p)) p[4L] <- sum(sets$best)
    p
  }
  # One start to grow from: the restarts come once the candidates have
  # grown (learnSets(), from the order found here).
  found <- searchPart(sets, matrix(sample.int(n) - 1L),
                      as.double(sample.int(.Machine$integer.max, 1L)), searchPatience,
                      remaining(), shown())
  restarts <- found$restarts
  # Rounds while they leave half the time to the restarts and the bound;
  # after the first, only the targets whose parents moved, or that took
  # all the columns a round adds, are scored again.
  budget <- remaining()
  again <- rep(TRUE, n)
  last <- rep("", n)
  for (round in seq_len(growRounds)) {
    if (found$timedOut || found$interrupted || remaining() < budget / 2) break
    base <- baseRows(cache, vars, sets, found$choice, maxSize)
    key <- ifelse(is.na(base), "", vapply(cache$parents[base], paste, "", collapse = " "))
    again <- again | key != last
    last <- key
    targets <- which(!is.na(base) & again)
    # A round that would take more than half the time left is not begun
    # (each target scores every other column).
    if (restrictedSeconds(length(targets) * n, 0, length(data[[1L]])) > remaining() / 2)
      break
    added <- besideNetwork(codes, cache, base[targets], vars,
                           attr(cache, "candidates"), rules, alpha)
    again <- rep(FALSE, n)
    again[targets] <- lengths(added) >= grownCandidates
    targets <- targets[lengths(added) > 0L]
    if (!length(targets) || remaining() <= 0) break
    added <- added[lengths(added) > 0L]
    more <- structure(lapply(seq_along(targets), function(j)
      c(attr(cache, "candidates")[[vars[targets[j]]]], vars[added[[j]]])),
      names = vars[targets])
    part <- localScores(data, maxSize, attr(cache, "alpha"), score = score,
                        targets = vars[targets],
                        blacklist = if (nrow(arcs$blacklist)) arcs$blacklist,
                        whitelist = if (nrow(arcs$whitelist)) arcs$whitelist,
                        candidates = more)
    order <- choiceOrder(sets, parentLists(sets), found$choice)
    cache <- withTargets(cache, part, vars)
    sets <- cacheSets(cache, vars)
    more <- searchPart(sets, matrix(order), as.double(sample.int(.Machine$integer.max, 1L)),
                       searchPatience, remaining(), shown())
    restarts <- restarts + more$restarts
    # The cache holds the last network's sets, so the climb from its order
    # is never below it.
    found[c("order", "score", "choice", "timedOut", "interrupted")] <-
      more[c("order", "score", "choice", "timedOut", "interrupted")]
  }
  list(cache = cache, sets = sets, order = found$order, restarts = restarts)
}
growRounds <- 4L

# The cache with the sets, counts and candidates of part's targets in
# place of its own, in the order the builder gives (by target, best
# first).
withTargets <- function(cache, part, vars) {
  keep <- !(cache$target %in% part$target)
  out <- rbind(cache[keep, , drop = FALSE], part[seq_len(nrow(part)), , drop = FALSE])
  out <- out[order(match(out$target, vars), -out$logMargLik), , drop = FALSE]
  counts <- attr(cache, "counts")
  partCounts <- attr(part, "counts")
  at <- match(partCounts$target, counts$target)
  counts[at, c("candidates", "scored", "kept")] <- partCounts[c("candidates", "scored", "kept")]
  candidates <- attr(cache, "candidates")
  candidates[names(attr(part, "candidates"))] <- attr(part, "candidates")
  kept <- attributes(cache)
  kept$row.names <- seq_len(nrow(out))
  kept$counts <- counts
  kept$candidates <- candidates
  attributes(out) <- kept
  out
}

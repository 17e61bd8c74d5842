# A cache checked where it enters the learner: a cache read from a file or
# edited by hand may name a parent twice, an unknown parent or the target
# itself, hold a set twice, or admit no acyclic network at all. Each fault
# names the target and the set.

checkCache <- function(cache) {
  need <- c("target", "parents", "logMargLik")
  if (!is.data.frame(cache) || !all(need %in% names(cache)) ||
      !is.list(cache$parents))
    abort("cache", paste("`x` must be a cache from localScores() or readJkl(): a data",
                         "frame of target, parents (a list) and logMargLik"))
  vars <- attr(cache, "variables")
  if (!is.character(vars) || length(vars) == 0L)
    abort("cache", "the cache does not record its variables (attribute \"variables\")")
  stopOnBadNames(vars, "the cache's variables")
  target <- cache$target
  if (!is.character(target) || anyNA(target) || !all(target %in% vars)) {
    bad <- if (is.character(target)) unique(target[!(target %in% vars)])
    abort("cache", sprintf("the cache's targets must be its variables%s",
                           if (length(bad)) paste(":", nameList(bad), "is not one") else ""))
  }
  parents <- cache$parents
  if (!all(vapply(parents, function(p) is.character(p) || length(p) == 0L, NA)))
    abort("cache", "each of the cache's parent sets must be a character vector of names")
  setLabel <- function(i)
    sprintf("the set {%s} of '%s' (row %d of the cache)",
            paste(parents[[i]], collapse = ", "), target[i], i)
  score <- cache$logMargLik
  if (!is.numeric(score)) abort("cache", "the cache's logMargLik must be numbers")
  wrong <- which(!is.finite(score))
  if (length(wrong))
    abort("cache", sprintf("%s has the score %s; every score must be a finite number",
                           setLabel(wrong[1L]), format(score[wrong[1L]])))
  stopOnScoresPastSums(score, length(vars), setLabel)

  # Every parent at once, with the set that holds it.
  size <- lengths(parents)
  ofSet <- rep.int(seq_along(parents), size)
  parent <- match(unlist(parents, use.names = FALSE), vars)
  node <- match(target, vars)
  wrong <- which(is.na(parent))
  if (length(wrong))
    abort("cache", sprintf("%s names '%s', which is not a variable of the cache",
                           setLabel(ofSet[wrong[1L]]),
                           unlist(parents, use.names = FALSE)[wrong[1L]]))
  wrong <- which(parent == node[ofSet])
  if (length(wrong))
    abort("cache", sprintf("%s holds its own target", setLabel(ofSet[wrong[1L]])))
  wrong <- which(duplicated(ofSet * (length(vars) + 1) + parent))
  if (length(wrong))
    abort("cache", sprintf("%s names parent '%s' twice", setLabel(ofSet[wrong[1L]]),
                           vars[parent[wrong[1L]]]))
  # The same set twice for a target, whatever its scores.
  key <- setKeys(node, ofSet, parent, size, length(vars))
  wrong <- which(duplicated(key))
  if (length(wrong))
    abort("cache", sprintf("%s is listed twice (also row %d)", setLabel(wrong[1L]),
                           match(key[wrong[1L]], key)))
  stopOnNoAcyclicChoice(vars, node, ofSet, parent, length(parents))
  invisible(cache)
}

# A network's score and its bound are sums of one score a node, which the
# learners compare and subtract: scores that a sum could take past the
# doubles would end in an infinite score or NaN. Sums up to 1e300 in size
# leave room for the differences and bounds made of them (the exact
# methods prove the same best score on caches scaled up to it), far from the
# doubles' end (1.8e308) and far past any score from data, the log of a
# probability of the data.
maxScoreSum <- 1e300

stopOnScoresPastSums <- function(score, nVars, setLabel) {
  if (length(score) == 0L) return(invisible())
  largest <- which.max(abs(score))
  if (nVars * abs(score[largest]) <= maxScoreSum) return(invisible())
  abort("cache", sprintf(paste("the cache's scores are too large to add up: a network of",
                               "its %d variables could score %s in size (%d times the score",
                               "%s of %s), and a network's score must stay within %s",
                               "in size; scale the scores down"),
                         nVars, format(nVars * abs(score[largest])), nVars,
                         format(score[largest]), setLabel(largest), format(maxScoreSum)))
}

# Some acyclic network exists when the nodes can be placed one by one, each
# with a set whose parents are all placed: placing a node never takes a
# choice away from another, so placing greedily decides it.
stopOnNoAcyclicChoice <- function(vars, node, ofSet, parent, nSets) {
  n <- length(vars)
  placed <- logical(n)
  missingParents <- tabulate(ofSet, nSets)  # parents not yet placed, per set
  ready <- which(missingParents == 0L)
  setsOf <- split(ofSet, factor(parent, seq_len(n)))  # sets holding each node
  queue <- unique(node[ready])
  while (length(queue)) {
    v <- queue[1L]
    queue <- queue[-1L]
    if (placed[v]) next
    placed[v] <- TRUE
    holding <- setsOf[[v]]
    missingParents[holding] <- missingParents[holding] - 1L
    now <- holding[missingParents[holding] == 0L]
    queue <- c(queue, setdiff(unique(node[now]), which(placed)))
  }
  if (all(placed)) return(invisible())
  stuck <- vars[!placed]
  noSets <- setdiff(stuck, vars[node])
  if (length(noSets))
    abort("cache", sprintf(paste("the cache has no parent sets for %s; build it with",
                                 "every column as a target"), nameList(noSets)))
  abort("cache", sprintf(paste("the cache admits no acyclic network: every set of %s",
                               "holds a parent among them, so they would form a cycle"),
                         nameList(stuck)))
}

# One key per set that is the same for the same target and parents in any
# order: parents sorted, one column per position, as an exact number when
# it fits in a double and as text otherwise.
setKeys <- function(target, ofSet, parent, size, nVars) {
  nSets <- length(size)
  within <- seq_along(ofSet) - rep.int(cumsum(size) - size, size)
  sorted <- order(ofSet, parent)
  slots <- matrix(0L, nSets, max(c(1L, size)))
  slots[cbind(ofSet[sorted], within)] <- parent[sorted]
  base <- nVars + 1
  if (base^(ncol(slots) + 1) < 2^53)
    drop(cbind(target, slots) %*% base^(0:ncol(slots)))
  else do.call(paste, c(list(target), as.data.frame(slots)))
}

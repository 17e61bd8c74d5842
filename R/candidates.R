# Candidate parents: each target's parent sets drawn from a few columns
# instead of all the others, so that caches of hundreds to thousands of
# columns stay small. Within the candidates the cache is exact: every set
# of at most maxParents of them is scored, and one is kept when it beats
# all its subsets.

# The default restricts the candidates when the full cache would score
# more than this many families, choosing K so that the restricted one
# scores at most restrictedFamilies, unless the full cache is built in
# about the same time (fullCacheSeconds() at most fullCacheRatio times
# restrictedSeconds()).
fullFamilies <- 2e7
restrictedFamilies <- 5e6
fullCacheRatio <- 1.25
# The most candidate families a cache may have: beyond, the full cache is
# refused and the default takes ranked candidates.
maxCandidateSets <- 1e8

# The seconds of the compiled builder, which counts each joint set of
# maxSize + 1 columns once (with a target among them) and scores its
# families from that table: about 5.5e-10 s a row and a joint set
# (hailfinder at 4 parents and 20,000 rows, 3.8 million joint sets: 40 s;
# 100 simulated columns at 3 parents and 5,000 rows: 3.9 million, 7 s).
fullCacheSeconds <- function(n, nTargets, maxSize, nRows) {
  joints <- choose(n, maxSize + 1) - choose(n - nTargets, maxSize + 1)
  joints * (2e-7 + 5.5e-10 * nRows)
}

# The seconds of the restricted cache, each family counted on its own
# (hailfinder at 4 parents within K = 38 candidates, 4.65 million
# families: 119 s), and its ranking's pairs.
restrictedSeconds <- function(families, pairs, nRows)
  (families + pairs) * (5e-6 + 1e-9 * nRows)

# The most memory for the table of every pair's gain (beyond, each
# target's gains are scored on their own).
maxGainBytes <- 2^30

# Pairs of columns scored in one call while ranking candidates.
pairsPerCall <- 2^20

# `candidates` checked: NULL (the default's choice), Inf (every column), a
# number K, or a named list of column names per target. Returns NULL for
# the full cache, or a list per target (in targets' order) of candidate
# column numbers still to rank (K) or given (list), with attribute K.
checkCandidates <- function(candidates, vars, targets, maxSize, nRows = 0) {
  n <- length(vars)
  if (is.null(candidates)) {
    full <- length(targets) * sum(choose(n - 1, 0:maxSize))
    if (full <= fullFamilies) return(NULL)
    k <- defaultCandidates(length(targets), maxSize, n)
    # The full cache, exact, where it costs about what K candidates would.
    restricted <- length(targets) * sum(choose(k, 0:maxSize))
    if (full <= maxCandidateSets &&
        fullCacheSeconds(n, length(targets), maxSize, nRows) <=
          fullCacheRatio * restrictedSeconds(restricted, n * length(targets), nRows))
      return(NULL)
    inform("candidates",
           sprintf(paste("localScores(): %s columns at up to %d parents would",
                         "make %s candidate sets; each target's parents are",
                         "restricted to its K = %d best candidates (by the",
                         "score gain of one parent, alone and beside the",
                         "best one). Pass `candidates = Inf` for the full cache."),
                   format(n, big.mark = ","), maxSize,
                   format(full, big.mark = ",", scientific = FALSE), k))
    candidates <- k
  }
  if (is.numeric(candidates) && length(candidates) == 1L && !is.na(candidates)) {
    if (candidates < 1 || (is.finite(candidates) && candidates != round(candidates)))
      abort("argument", paste("`candidates` must be a whole number of candidate parents",
                              "per target, at least 1 (Inf for every column), or a named",
                              "list of column names per target"))
    if (candidates >= n - 1) return(NULL)
    return(structure(list(), K = as.integer(candidates)))
  }
  if (!is.list(candidates) || is.null(names(candidates)) ||
      anyNA(names(candidates)) || any(names(candidates) == ""))
    abort("argument", paste("`candidates` must be a whole number of candidate parents per",
                            "target, at least 1 (Inf for every column), or a named list of",
                            "column names per target"))
  stopOnAbsent(names(candidates), vars, "`candidates` names")
  if (anyDuplicated(names(candidates)))
    abort("argument", sprintf("`candidates` names the target %s more than once",
                              nameList(unique(names(candidates)[duplicated(names(candidates))]))))
  missingTargets <- setdiff(targets, names(candidates))
  if (length(missingTargets))
    abort("argument", sprintf("`candidates` gives no candidates for the target%s %s",
                              if (length(missingTargets) > 1L) "s" else "",
                              nameList(missingTargets)))
  lapply(targets, function(y) {
    given <- candidates[[y]]
    if (!is.null(given) && !is.character(given))
      abort("argument", sprintf("`candidates$%s` must be column names", y))
    stopOnAbsent(given, vars, sprintf("`candidates$%s` names", y))
    if (y %in% given)
      abort("argument", sprintf("`candidates$%s` includes the target itself", y))
    sort(unique(match(given, vars)))
  })
}

# The largest K whose restricted cache scores at most restrictedFamilies
# (at least maxSize, so that sets of every size are there).
defaultCandidates <- function(nTargets, maxSize, n) {
  k <- maxSize
  while (k + 1 < n - 1 &&
         nTargets * sum(choose(k + 1, 0:maxSize)) <= restrictedFamilies)
    k <- k + 1
  as.integer(k)
}

# Each target's K candidate parents among the columns it may take (not
# forbidden). Two rankings, merged in turn (ties by rank): the score gain
# of the one-parent family, score(y | x) - score(y), and the gain of each
# column added to the best one-parent set x1, score(y | x1, x) -
# score(y | x1), which finds parents that matter only beside another. The
# score is equivalent (a pair's two directions gain the same), so each
# pair is scored once, as the family of its later column given the
# earlier.
rankCandidates <- function(codes, targetIds, k, alpha, empty, rules) {
  n <- length(codes)
  isTarget <- logical(n)
  isTarget[targetIds] <- TRUE
  gain <- matrix(-Inf, n, n)
  # Pairs x < y where either is a target, a run of first columns a call.
  x <- 1L
  while (x < n) {
    first <- x
    count <- 0
    while (x < n && count < pairsPerCall) {
      count <- count + (n - x)
      x <- x + 1L
    }
    from <- rep.int(first:(x - 1L), n - first:(x - 1L))
    to <- sequence(n - first:(x - 1L), first:(x - 1L) + 1L)
    use <- isTarget[from] | isTarget[to]
    from <- from[use]
    to <- to[use]
    if (!length(from)) next
    s <- scoreSetsAs(codes, rbind(from, to, deparse.level = 0L), alpha) - empty[to]
    gain[cbind(from, to)] <- s
    gain[cbind(to, from)] <- s
  }
  lapply(seq_along(targetIds), function(j)
    candidatesOf(codes, targetIds[j], gain[, targetIds[j]], k, alpha,
                 if (is.null(rules)) NULL else rules[, j]))
}

# The pairs x < y whose gains rankCandidates() scores (either column a
# target) with first columns first..last.
pairRun <- function(first, last, isTarget) {
  n <- length(isTarget)
  from <- rep.int(first:last, n - first:last)
  to <- sequence(n - first:last, first:last + 1L)
  use <- isTarget[from] | isTarget[to]
  list(from = from[use], to = to[use])
}

# Their gains, on a worker.
pairGains <- function(codes, first, last, isTarget, alpha, empty) {
  codes <- unpackColumns(codes)
  pairs <- pairRun(first, last, isTarget)
  if (!length(pairs$from)) return(numeric(0))
  scoreSetsAs(codes, rbind(pairs$from, pairs$to, deparse.level = 0L), alpha) -
    empty[pairs$to]
}

# The table of every pair's gain that rankCandidates() makes, the same
# doubles, scored on a cluster's workers (packed: packColumns()) in runs
# of first columns of about as many pairs, one run a worker: the columns
# go to each worker once, as a message to a worker whose peers are busy
# moves slowly (1,000 columns, 32 runs on 8 workers: 17 s of the master's
# writes for 0.6 s of scoring).
clusterGains <- function(cluster, packed, n, targetIds, alpha, empty) {
  isTarget <- logical(n)
  isTarget[targetIds] <- TRUE
  later <- rev(cumsum(rev(isTarget)))[-1L]  # targets after each first column
  x <- seq_len(n - 1L)
  pairs <- cumsum(ifelse(isTarget[x], n - x, later))
  nRuns <- min(n - 1L, length(cluster))
  run <- pmin(nRuns, 1L + floor(nRuns * (pairs - 1) / max(pairs[n - 1L], 1)))
  runs <- unname(split(x, run))
  gain <- matrix(-Inf, n, n)
  job <- workerJob("pairGains")
  args <- lapply(runs, function(r)
    list(workerPaths(), packed, r[1L], r[length(r)], isTarget, alpha, empty))
  clusterJobs(cluster, job, args, function(j, s) {
    at <- pairRun(runs[[j]][1L], runs[[j]][length(runs[[j]])], isTarget)
    gain[cbind(at$from, at$to)] <<- s
    gain[cbind(at$to, at$from)] <<- s
  })
  gain
}

# One target's pair gains as rankCandidates() finds them, the same
# doubles, for a worker that ranks only its own targets.
targetGains <- function(codes, y, alpha, empty) {
  x <- seq_along(codes)[-y]
  low <- pmin(x, y)
  high <- pmax(x, y)
  gain <- rep(-Inf, length(codes))
  gain[x] <- scoreSetsAs(codes, rbind(low, high, deparse.level = 0L), alpha) - empty[high]
  gain
}

# Target y's K candidates from its pair gains (and rule: its column of the
# arc rules, or NULL).
candidatesOf <- function(codes, y, gain, k, alpha, rule) {
  gain[y] <- NA
  if (!is.null(rule)) gain[rule != 0L] <- NA  # forbidden, or required
  byPair <- order(-gain, na.last = NA)
  if (k < 2L || length(byPair) <= k) return(sort(utils::head(byPair, k)))
  x1 <- byPair[1L]
  others <- byPair[-1L]
  beside <- scoreSetsAs(codes,
                  rbind(pmin(x1, others), pmax(x1, others), y, deparse.level = 0L), alpha)
  merged <- c(x1, rbind(others, others[order(-beside)]))
  sort(utils::head(unique(merged), k))
}

# With required parents (rules), each target's candidates as the cache
# takes them: those not forbidden, and every required one.
withRequired <- function(candidates, rules) {
  if (is.null(rules)) return(candidates)
  lapply(seq_along(candidates), function(j)
    sort(union(candidates[[j]][rules[candidates[[j]], j] == 0L],
               which(rules[, j] == 2L))))
}

# The sets of the targets `ids` within their candidates (a list, or NULL
# to rank K of them here: run on a worker, for its share of the targets,
# from their columns of clusterGains() when given).
candidatePart <- function(codes, ids, candidates, k, maxSize, alpha, empty,
                          rules, gains = NULL) {
  codes <- unpackColumns(codes)
  if (is.null(candidates))
    candidates <- lapply(seq_along(ids), function(j)
      candidatesOf(codes, ids[j],
                   if (is.null(gains)) targetGains(codes, ids[j], alpha, empty)
                   else gains[, j], k,
                   alpha, if (is.null(rules)) NULL else rules[, j]))
  candidates <- withRequired(candidates, rules)
  list(part = candidateScoreSets(codes, ids, candidates, maxSize, alpha, rules,
                                 empty, FALSE),
       candidates = candidates)
}

# The cache's pieces for targets whose parents come from their candidates
# (column numbers per target, as withRequired() gives them: no forbidden
# parent, every required one), as the compiled builder returns them: per
# set its target, parents and score, and per target its candidate, scored
# and kept sets. Required parents are in every set.
candidateScoreSets <- function(codes, targetIds, candidates, maxSize, alpha,
                               rules, empty, progress) {
  if (progress) {
    bar <- utils::txtProgressBar(max = length(targetIds), style = 3)
    on.exit(close(bar))
  }
  lists <- vector("list", length(targetIds))
  stats <- matrix(0, length(targetIds), 3L)
  for (j in seq_along(targetIds)) {
    y <- targetIds[j]
    required <- if (is.null(rules)) integer(0) else which(rules[, j] == 2L)
    free <- setdiff(candidates[[j]], required)
    one <- keptFamilies(codes, y, required, free, maxSize - length(required),
                        alpha, empty[y])
    lists[[j]] <- one
    stats[j, ] <- c(one$candidates, one$scored, length(one$score))
    if (progress) utils::setTxtProgressBar(bar, j)
  }
  list(target = rep(targetIds, vapply(lists, function(l) length(l$score), 0L)),
       parents = unlist(lapply(lists, `[[`, "parents"), recursive = FALSE),
       score = unlist(lapply(lists, `[[`, "score")), stats = stats)
}

# Target y's sets `required` plus up to `top` of `free`, scored, and those
# that beat every subset among them kept, by the compiled builder's own
# rule (keptOverSubsets). A set's best subset score comes from its subsets
# one smaller, found by their colexicographic ranks.
keptFamilies <- function(codes, y, required, free, top, alpha, emptyScore) {
  top <- min(top, length(free))
  m <- length(free)
  score <- function(sets) {
    parents <- matrix(free[sets], nrow(sets), ncol(sets))
    if (length(required)) {
      parents <- rbind(matrix(required, length(required), ncol(sets)), parents)
      parents <- matrix(apply(parents, 2L, sort), nrow = nrow(parents))
    }
    scoreSetsAs(codes, rbind(parents, y, deparse.level = 0L), alpha)
  }
  base <- if (length(required))
    score(matrix(integer(0), 0L, 1L)) else emptyScore
  kept <- list(list(required))
  keptScores <- base
  # Per size, each set's best score among itself and its subsets, by rank.
  bestUpTo <- base
  penalty <- penaltyOf(codes, y, alpha, required, free)
  scored <- 1
  for (k in seq_len(top)) {
    sets <- utils::combn(m, k)
    if (!is.matrix(sets)) sets <- matrix(sets, nrow = k)
    # Each set's subsets one smaller, a row per element left out.
    drops <- matrix(0, k, ncol(sets))
    for (drop in seq_len(k)) drops[drop, ] <- colexRank(sets[-drop, , drop = FALSE])
    # Under BIC and AIC a set scores at most minus its penalty: one that a
    # subset's best already reaches is not scored (nor kept), and neither
    # is any superset, whose penalty is larger and whose subsets' best is
    # no lower (de Campos and Ji 2011). A set not scored keeps nothing of
    # its own, so its best is its subsets'.
    s <- rep(-Inf, ncol(sets))
    open <- if (is.null(penalty)) rep(TRUE, ncol(sets)) else
      -penalty(sets) > .Call(.keptOverSubsets, s, drops, bestUpTo)$best
    if (any(open)) s[open] <- score(sets[, open, drop = FALSE])
    scored <- scored + sum(open)
    rule <- .Call(.keptOverSubsets, s, drops, bestUpTo)
    keep <- rule$kept
    if (any(keep)) {
      kept[[k + 1L]] <- lapply(which(keep), function(c) sort(c(required, free[sets[, c]])))
      keptScores <- c(keptScores, s[keep])
    }
    best <- numeric(ncol(sets))
    best[colexRank(sets) + 1] <- rule$best
    bestUpTo <- best
  }
  list(parents = unlist(kept, recursive = FALSE), score = keptScores,
       candidates = sum(choose(m, 0:top)), scored = scored)
}

# Under BIC and AIC, the penalties of target y's families (NULL for the
# other scores): a function of sets (columns of indices into `free`), each
# with every required parent. Held a few units low, so that a family the
# compiled kernel scores never lies above minus this penalty.
penaltyOf <- function(codes, y, alpha, required, free) {
  score <- scoreOf(alpha)
  if (!score %in% c("bic", "aic")) return(NULL)
  levels <- vapply(codes, function(col) length(levels(col)), 0)
  weight <- if (score == "bic") 0.5 * log(length(codes[[y]])) else 1
  base <- prod(levels[required])
  function(sets) {
    q <- rep(base, ncol(sets))
    for (i in seq_len(nrow(sets))) q <- q * levels[free][sets[i, ]]
    weight * ((levels[y] - 1) * q) * (1 - 4 * .Machine$double.eps)
  }
}

# Ranks (from 0) of the columns of sets (increasing elements 1..m by row)
# among the sets of their size in colexicographic order.
colexRank <- function(sets) {
  if (nrow(sets) == 0L) return(rep(0, ncol(sets)))
  colSums(matrix(choose(sets - 1, seq_len(nrow(sets))), nrow = nrow(sets)))
}

# "3 to 10 a node", or "5 a node".
candidateSummary <- function(candidates) {
  k <- range(lengths(candidates))
  sprintf("%s a node", if (k[1L] == k[2L]) k[1L] else paste(k[1L], "to", k[2L]))
}

# Columns added to each target's candidates around a network: a target's
# parents that matter only beside others can rank below dozens of its
# descendants by the gains alone, and a cache without them misses the
# network (1,000 simulated columns at 3 parents: 26 true parents outside
# K = 31 candidates cost 10,400 in log marginal likelihood). Each column
# is scored beside the network's parents (their best kept set with room
# for one more, `base`: rows of the cache, one a target), and the `most`
# of largest gain that gain and are not candidates are added. Returns the
# columns added per target (numbers), in targets' order.
besideNetwork <- function(codes, cache, base, vars, candidates, rules, alpha,
                          most = grownCandidates) {
  n <- length(vars)
  targets <- match(cache$target[base], vars)
  added <- vector("list", length(targets))
  held <- lapply(cache$parents[base], match, vars)
  for (size in sort(unique(lengths(held)))) {
    those <- which(lengths(held) == size)
    others <- lapply(those, function(j) {
      y <- targets[j]
      out <- c(y, held[[j]], match(candidates[[vars[y]]], vars))
      if (!is.null(rules)) out <- c(out, which(rules[, y] != 0L))
      setdiff(seq_len(n), out)
    })
    count <- lengths(others)
    x <- unlist(others)
    if (!length(x)) next
    # Each family's parents in increasing order, as the cache scores them.
    parents <- matrix(x, 1L)
    if (size > 0L) {
      parents <- rbind(matrix(unlist(held[those]), size)[, rep(seq_along(those), count),
                                                          drop = FALSE], x)
      parents <- matrix(parents[order(col(parents), parents)], size + 1L)
    }
    y <- rep(targets[those], count)
    s <- scoreSetsAs(codes, rbind(parents, y, deparse.level = 0L), alpha)
    gain <- s - rep(cache$logMargLik[base[those]], count)
    byTarget <- split(seq_along(x), factor(rep(seq_along(those), count), seq_along(those)))
    for (q in seq_along(those)) {
      at <- byTarget[[q]]
      top <- at[order(-gain[at])][seq_len(min(most, length(at)))]
      added[[those[q]]] <- x[top[gain[top] > 0]]
    }
  }
  added
}

# Columns added a target and round by besideNetwork().
grownCandidates <- 3L

# Each target's row in the cache for besideNetwork(): the best kept set
# within the network's parents (choice: each node's set, as cacheSets()
# orders them) that has room for one more parent.
baseRows <- function(cache, vars, sets, choice, maxSize) {
  chosen <- lapply(sets$parentNames[choice], as.character)
  byTarget <- split(seq_len(nrow(cache)), factor(cache$target, vars))
  vapply(seq_along(vars), function(i) {
    rows <- byTarget[[i]]
    within <- vapply(cache$parents[rows], function(p)
      length(p) < maxSize && all(p %in% chosen[[i]]), NA)
    rows <- rows[within]
    if (!length(rows)) NA_integer_ else rows[which.max(cache$logMargLik[rows])]
  }, 0L)
}

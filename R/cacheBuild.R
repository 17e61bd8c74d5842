# The compiled cache builder's entries, and the cache built in parts on a
# cluster's workers and merged.

# The joint sets cut into runs, as many per worker; each worker
# scores its runs' families for every target, and the merged scores are
# pruned here, as one serial call would have, so the result is the serial
# one.
onCluster <- function(cluster, codes, targetIds, maxSize, alpha, rules,
                      progress) {
  # Each part sends back the sets below the largest size that it scored,
  # and the few largest sets that none of their subsets it knows of beats,
  # merged here in place. A part counts again the smaller sets its own sets
  # reach, so there are as few parts as keep the smaller sets of a reply
  # within 2^22 (about 50 MB), the same number for every worker.
  n <- length(codes)
  sizes <- choose(n - 1, 0:min(maxSize, n - 1))
  nAll <- length(targetIds) * sum(sizes)
  nSmaller <- length(targetIds) * sum(sizes[-length(sizes)])
  workers <- length(cluster)
  nParts <- as.integer(workers * max(1, ceiling(nSmaller / (workers * 2^22))))
  # The merged vectors are made once the parts run: zeroing them takes a
  # while.
  scores <- flags <- cells <- NULL
  allocate <- function() {
    scores <<- numeric(nAll)
    flags <<- raw(nAll)
    cells <<- integer(nAll)
  }
  job <- workerJob("localScorePart")
  packed <- packColumns(codes)
  args <- lapply(seq_len(nParts) - 1L, function(i)
    list(workerPaths(), i, nParts, packed, targetIds, maxSize, alpha, rules))
  # Progress as the parts come back.
  if (progress) {
    bar <- utils::txtProgressBar(max = nParts, style = 3)
    on.exit(close(bar))
  }
  back <- 0L
  unCollected <- 0
  clusterJobs(cluster, job, args, started = allocate, done = function(j, part) {
    # The sets below the largest size come first, with their flags and
    # cells; the largest sent back are only scored (flag 1), and those left
    # out (flag 0) were beaten in their part.
    at <- part$index
    nSmall <- length(part$flags)
    scores[at] <<- part$scores
    if (nSmall > 0L) {
      small <- at[seq_len(nSmall)]
      flags[small] <<- part$flags
      cells[small] <<- part$cells
    }
    if (length(at) > nSmall) flags[at[(nSmall + 1L):length(at)]] <<- as.raw(1L)
    # The parts merged before this one are garbage by now: collected once
    # they add up to 32 MB, so that the main process holds little more
    # than a serial run would. A full collection, since a reply that lived
    # through one is old; not after every small reply, as each costs a
    # pass over the whole heap.
    unCollected <<- unCollected + 12 * length(at) + 5 * nSmall
    if (unCollected > 32 * 2^20) {
      invisible(gc(verbose = FALSE, full = TRUE))
      unCollected <<- 0
    }
    back <<- back + 1L
    if (progress) utils::setTxtProgressBar(bar, back)
  })
  list(buildCache(codes, targetIds, maxSize, alpha, rules, run = "merge",
                  merged = list(scores = scores, flags = flags, cells = cells)))
}

# The encoded columns as one job's argument, serialized here once: codes
# of columns with at most 255 levels as one byte each (a quarter of the
# bytes every job carries: 5,000 columns at 5,000 rows are 25 MB instead
# of 100 MB, written one job after another by this process while workers
# wait), each column's attributes kept to rebuild it unchanged.
packColumns <- function(codes) {
  small <- vapply(codes, function(col)
    typeof(col) == "integer" && length(levels(col)) <= 255L && !anyNA(col) &&
      all(unclass(col) >= 0L), NA)
  bytes <- codes
  bytes[small] <- lapply(codes[small], function(col) as.raw(unclass(col)))
  serialize(list(bytes = bytes, attributes = lapply(codes, attributes),
                 outer = attributes(codes)), NULL, xdr = FALSE)
}

# The columns on a worker, from packColumns() (or as they are).
unpackColumns <- function(codes) {
  if (!is.raw(codes)) return(codes)
  packed <- unserialize(codes)
  codes <- mapply(function(col, a) {
    if (is.raw(col)) {
      col <- as.integer(col)
      attributes(col) <- a
    }
    col
  }, packed$bytes, packed$attributes, SIMPLIFY = FALSE, USE.NAMES = FALSE)
  attributes(codes) <- packed$outer
  codes
}

# Part i (from 0) of nParts of the joint sets' families (run on a worker).
# Every target's empty set, and from 3 parents on its one-parent families
# (n^2 of them, few beside the part's own), are scored first: they let the
# part leave out most of its largest sets, those that one of their subsets
# beats, which cannot be kept.
localScorePart <- function(i, nParts, codes, ids, maxSize, alpha, rules) {
  codes <- unpackColumns(codes)
  smallScores <- NULL
  if (maxSize >= 1L && length(ids)) {
    n <- length(codes)
    smallScores <- matrix(-Inf, n, length(ids))
    smallScores[cbind(ids, seq_along(ids))] <- scoreSetsAs(codes, as.list(ids), alpha)
    if (maxSize >= 3L) {
      pairs <- rbind(rep.int(seq_len(n), length(ids)), rep(ids, each = n),
                     rep(seq_along(ids), each = n))
      pairs <- pairs[, pairs[1L, ] != pairs[2L, ], drop = FALSE]
      smallScores[cbind(pairs[1L, ], pairs[3L, ])] <-
        scoreSetsAs(codes, pairs[1:2, , drop = FALSE], alpha)
    }
  }
  buildCache(codes, ids, maxSize, alpha, rules, run = "part",
             part = c(as.integer(i), as.integer(nParts)), smallScores = smallScores)
}

# The cache builder's three entries behind one call, by name: "sets" for
# one call's whole cache (skipUnkept skips the supersets that cannot be
# kept; progress draws a bar), "part" for part = c(i, n) of a cluster's
# (smallScores: the
# empty and one-parent families' scores it knows), "merge" for the parts'
# scores merged, merged = list(scores, flags, cells). targets are column
# numbers; rules as arcRules() gives them (NULL: none). "sets" and "merge"
# return list(target, parents, score, stats) by name, "part"
# list(index, scores, flags, cells).
buildCache <- function(codes, targets, maxParents, alpha, rules = NULL,
                       run = c("sets", "part", "merge"), skipUnkept = TRUE,
                       progress = FALSE, part = NULL, smallScores = NULL,
                       merged = NULL) {
  maxParents <- as.integer(maxParents)
  switch(match.arg(run),
         sets = .Call(.cacheBuild, codes, targets, maxParents, alpha, rules,
                      skipUnkept, progress),
         part = .Call(.cachePart, codes, targets, maxParents, alpha, rules,
                      part, smallScores),
         merge = .Call(.cacheMerge, codes, targets, maxParents, alpha, rules,
                       skipUnkept, merged))
}

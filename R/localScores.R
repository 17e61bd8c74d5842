# The cache of candidate parent sets that exact structure learners start
# from, and its plain-text form.

localScores <- function(data, maxParents = 3, alpha = 1,
                        targets = names(data), cluster = NULL,
                        blacklist = NULL, whitelist = NULL, candidates = NULL,
                        score = c("bdeu", "bds", "k2", "bic", "aic")) {
  score <- match.arg(score)
  if (isCountTable(data)) data <- tableColumns(data)
  if (!is.list(data) || is.null(names(data)))
    abort("argument", paste("`data` must be a data frame (or a named list of columns)",
                            "or a table of counts"))
  stopOnEmptyColumnNames(names(data))
  checkMaxParents(maxParents)
  # The score travels with alpha to the builder, the candidates' ranking
  # and a cluster's workers (see withScore()).
  alpha <- withScore(checkAlpha(alpha), score)
  vars <- names(data)
  stopOnDuplicateNames(vars, vars)
  if (!is.character(targets) || anyNA(targets))
    abort("argument", "`targets` must be column names of `data`")
  stopOnAbsent(targets, vars, "`targets` names")
  if (anyDuplicated(targets))
    abort("argument", sprintf("`targets` names %s more than once",
                              nameList(unique(targets[duplicated(targets)]))))
  if (!is.null(cluster) && !inherits(cluster, "cluster"))
    abort("argument", "`cluster` must be NULL or a cluster from parallel::makeCluster()")
  # Without a cluster, the user's future plan where there is one.
  cluster <- jobWorkers(cluster)

  n <- length(vars)
  maxSize <- min(maxParents, n - 1L)
  arcs <- checkArcLists(blacklist, whitelist, vars, maxSize)
  rules <- arcRules(arcs, vars, targets)
  candidates <- checkCandidates(candidates, vars, targets, maxSize,
                                if (length(data)) length(data[[1L]]) else 0)
  perTarget <- sum(choose(n - 1, 0:maxSize))
  total <- length(targets) * perTarget
  if (is.null(candidates) && total > maxCandidateSets)
    abort("size", sprintf(paste("%d targets with up to %d parents among %d columns make",
                                "%s candidate sets, more than %s (their scores alone",
                                "would take %s); lower `maxParents`, pass fewer",
                                "`targets` or restrict the `candidates`"),
                          length(targets), maxSize, n,
                          format(total, big.mark = ",", scientific = FALSE),
                          format(maxCandidateSets, big.mark = ",", scientific = FALSE),
                          formatBytes(13 * total)))

  # The data checked and encoded once; empty-set scores of every column
  # (the solvers' files give every column a block).
  cols <- encodeColumns(data, "data")
  stopOnNoRows(cols$nRows)
  largest <- prod(sort(as.double(cols$nLevels), decreasing = TRUE)
                  [seq_len(maxSize + 1L)])
  if (largest > 2^62)
    abort("size", sprintf(paste("the largest families would need %s cells, more than",
                                "2^62; lower `maxParents`"), format(largest, digits = 3)))
  empty <- structure(scoreSetsAs(cols$codes, as.list(seq_len(n)), alpha), names = vars)

  targetIds <- match(targets, vars)
  if (!is.null(candidates)) {
    out <- restrictedScores(cols, targetIds, candidates, vars, empty, maxSize,
                            alpha, rules, cluster)
    if (!is.null(rules)) attr(out, "arcs") <- arcs
    return(out)
  }
  # A progress bar, drawn from the compiled loop, when the run looks long.
  seconds <- total * (2e-7 + 2e-9 * cols$nRows) / (maxSize + 1)
  progress <- interactive() && seconds > 2
  if (length(targetIds) == 0L || is.null(cluster)) {
    parts <- list(buildCache(cols$codes, targetIds, maxSize, alpha, rules,
                             progress = progress))
  } else {
    parts <- onCluster(cluster, cols$codes, targetIds, maxSize, alpha, rules,
                       progress)
  }
  out <- assembleLocalScores(parts, targetIds, vars, empty, maxSize, alpha)
  if (!is.null(rules)) attr(out, "arcs") <- arcs
  out
}

# The cache within each target's candidates (ranked here when only their
# number K is given), which it records. Required parents are candidates.
# On a cluster, the workers score every pair's gain once (clusterGains()),
# then each ranks and scores a share of the targets, with the serial
# result.
restrictedScores <- function(cols, targetIds, candidates, vars, empty,
                             maxSize, alpha, rules, cluster) {
  k <- attr(candidates, "K")
  if (!is.null(k) && length(candidates) == 0L) candidates <- NULL
  if (!is.null(cluster) && length(targetIds) > 1L) {
    # A share of the targets a worker, the columns sent once to each (see
    # clusterGains()).
    nJobs <- min(length(targetIds), length(cluster))
    share <- split(seq_along(targetIds), cut(seq_along(targetIds), nJobs, labels = FALSE))
    job <- workerJob("candidatePart")
    packed <- packColumns(cols$codes)
    # Every pair's gain scored once, on the workers, where the table of
    # them fits (as one session ranks): each target's own gains would
    # score every pair twice.
    gains <- if (is.null(candidates) && 8 * length(vars)^2 <= maxGainBytes)
      clusterGains(cluster, packed, length(vars), targetIds, alpha, empty)
    args <- lapply(share, function(j)
      list(workerPaths(), packed, targetIds[j], candidates[j], k, maxSize,
           alpha, empty, if (is.null(rules)) NULL else rules[, j, drop = FALSE],
           if (is.null(gains)) NULL else gains[, targetIds[j], drop = FALSE]))
    gains <- NULL
    pieces <- vector("list", length(share))
    clusterJobs(cluster, job, args, function(i, value) pieces[[i]] <<- value)
    parts <- lapply(pieces, `[[`, "part")
    candidates <- unlist(lapply(pieces, `[[`, "candidates"), recursive = FALSE)
  } else if (is.null(candidates) && 8 * length(vars)^2 > maxGainBytes) {
    # Too many columns for the table of every pair's gain: each target's
    # gains are scored on their own (each pair twice).
    piece <- candidatePart(cols$codes, targetIds, NULL, k, maxSize, alpha, empty, rules)
    parts <- list(piece$part)
    candidates <- piece$candidates
  } else {
    if (is.null(candidates)) {
      if (interactive() && length(vars) > 500L)
        message(sprintf("ranking the candidates: %s pairs of columns",
                        format(length(vars) * (length(vars) - 1) / 2, big.mark = ",")))
      candidates <- rankCandidates(cols$codes, targetIds, k, alpha, empty, rules)
    }
    candidates <- withRequired(candidates, rules)
    families <- sum(vapply(candidates, function(c)
      sum(choose(length(c), 0:min(maxSize, length(c)))), 0))
    n <- length(vars)
    # Never slower than the full cache: where the compiled builder would
    # score every family sooner, it builds this one, every column but the
    # candidates forbidden (the same sets, kept by the same rule).
    if (length(targetIds) * sum(choose(n - 1, 0:maxSize)) <= maxCandidateSets &&
        fullCacheSeconds(n, length(targetIds), maxSize, cols$nRows) <
          restrictedSeconds(families, 0, cols$nRows)) {
      within <- matrix(1L, n, length(targetIds))
      for (j in seq_along(targetIds)) within[candidates[[j]], j] <- 0L
      if (!is.null(rules)) within[rules == 2L] <- 2L
      seconds <- fullCacheSeconds(n, length(targetIds), maxSize, cols$nRows)
      parts <- list(buildCache(cols$codes, targetIds, maxSize, alpha, within,
                               progress = interactive() && seconds > 2))
    } else {
      progress <- interactive() && families * (5e-6 + 1e-9 * cols$nRows) > 2
      parts <- list(candidateScoreSets(cols$codes, targetIds, candidates, maxSize,
                                       alpha, rules, empty, progress))
    }
  }
  out <- assembleLocalScores(parts, targetIds, vars, empty, maxSize, alpha)
  attr(out, "candidates") <- structure(lapply(candidates, function(ids) vars[ids]),
                                       names = vars[targetIds])[order(targetIds)]
  out
}

# One data frame from the compiled routine's pieces: rows grouped by target
# in data order, best first.
assembleLocalScores <- function(parts, targetIds, vars, empty, maxSize, alpha) {
  target <- unlist(lapply(parts, `[[`, "target"))
  parents <- unlist(lapply(parts, `[[`, "parents"), recursive = FALSE)
  score <- unlist(lapply(parts, `[[`, "score"))
  stats <- do.call(rbind, lapply(parts, `[[`, "stats"))
  statTargets <- unlist(lapply(parts, function(p) unique(p$target)))
  order <- order(target, -score)
  out <- data.frame(target = vars[target[order]], size = lengths(parents)[order],
                    logMargLik = score[order], stringsAsFactors = FALSE)
  out$parents <- lapply(parents[order], function(p) vars[p])
  out <- out[c("target", "parents", "size", "logMargLik")]
  # Per target, in data order: candidates, scored and kept sets.
  ids <- sort(targetIds)
  counts <- data.frame(target = vars[ids], candidates = numeric(length(ids)),
                       scored = numeric(length(ids)), kept = numeric(length(ids)),
                       stringsAsFactors = FALSE)
  if (length(ids)) {
    rowOf <- match(ids, statTargets)
    counts[c("candidates", "scored", "kept")] <- as.data.frame(stats[rowOf, , drop = FALSE])
  }
  structure(out, class = c("localScores", "data.frame"), counts = counts,
            variables = vars, emptyScores = empty, maxParents = maxSize,
            alpha = as.double(alpha), score = scoreOf(alpha))
}

# Rows taken out of the cache are a plain data frame: its per-target counts
# would no longer describe them.
`[.localScores` <- function(x, ...) {
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  attributes(out)[c("counts", "variables", "emptyScores", "maxParents",
                    "alpha", "score", "candidates")] <- NULL
  class(out) <- "data.frame"
  out
}

print.localScores <- function(x, ..., n = 10L) {
  counts <- attr(x, "counts")
  width <- getOption("width", 80L)
  maxParents <- attr(x, "maxParents")
  # Counts a cache read from a file does not know are left out.
  known <- function(v) !anyNA(v)
  counted <- function(v, what) sprintf("%s %s", format(sum(v), big.mark = ","), what)
  # Every score but the default BDeu is named (BDeu's header is as it
  # was); a cache read from a file
  # that did not say its score is taken as BDeu.
  score <- attr(x, "score", exact = TRUE) %||% "bdeu"
  header <- sprintf("Local %sscores of %d %s, up to %d %s: %s",
                    if (identical(score, "bdeu")) "" else paste0(scoreLabel(score), " "),
                    nrow(counts),
                    plural(nrow(counts), "target", "targets"), maxParents,
                    plural(maxParents, "parent", "parents"),
                    counted(counts$kept, paste(plural(sum(counts$kept), "set", "sets"),
                                               "kept")))
  if (known(counts$scored))
    header <- paste(header, "of", counted(counts$scored, "scored"))
  if (known(counts$candidates))
    header <- sprintf("%s (%s)", header,
                      counted(counts$candidates,
                              plural(sum(counts$candidates), "candidate", "candidates")))
  if (!is.null(attr(x, "candidates")))
    header <- sprintf("%s, parents among each target's candidates (%s)", header,
                      candidateSummary(attr(x, "candidates")))
  cat(strwrap(header, width = width, exdent = 2L), sep = "\n")
  shown <- summary(x)
  # Candidates are shown where some were not scored.
  shown <- shown[c("target",
                   if (known(counts$candidates) &&
                       !identical(counts$candidates, counts$scored)) "candidates",
                   if (known(counts$scored)) "scored", "kept", "bestLogMargLik",
                   "best")]
  shown$bestLogMargLik <- sprintf("%.2f", shown$bestLogMargLik)
  shown$best <- vapply(shown$best, function(p)
    if (length(p)) paste(p, collapse = " + ") else "(none)", "")
  # Under BIC and AIC the scores are no log marginal likelihoods.
  if (score %in% c("bic", "aic"))
    names(shown)[names(shown) == "bestLogMargLik"] <- "bestScore"
  printFitted(shown, "best", width, row.names = FALSE, right = FALSE)
  # The first sets, as a data frame prints.
  rows <- as.data.frame(unclass(x)[c("target", "size", "logMargLik")],
                        stringsAsFactors = FALSE)
  rows$parents <- vapply(x$parents, paste, "", collapse = " + ")
  cat("\n")
  printFitted(utils::head(rows, n), "parents", width)
  if (nrow(rows) > n)
    cat(sprintf("... and %s more %s\n", format(nrow(rows) - n, big.mark = ","),
                plural(nrow(rows) - n, "set", "sets")))
  invisible(x)
}

# Prints a data frame within `width` columns by cutting the text of its
# column `cut` (the last), marked with "...".
printFitted <- function(frame, cut, width, ...) {
  text <- frame[[cut]]
  old <- options(width = 10000L)
  on.exit(options(old))
  for (room in c(Inf, seq(max(nchar(text), 6L), 6L, by = -2L))) {
    long <- nchar(text) > room
    frame[[cut]] <- ifelse(long, paste0(substr(text, 1L, room - 3L), "..."), text)
    out <- utils::capture.output(print(frame, ...))
    if (max(nchar(out, type = "width"), 0L) <= width) break
  }
  cat(out, sep = "\n")
}

summary.localScores <- function(object, ...) {
  counts <- attr(object, "counts")
  first <- match(counts$target, object$target)
  counts$best <- object$parents[first]
  counts$bestLogMargLik <- object$logMargLik[first]
  counts
}

# The cache of candidate parent sets that exact structure learners start
# from, and its plain-text form.

maxCandidateSets <- 1e8

localScores <- function(data, maxParents = 3, alpha = 1,
                        targets = names(data), cluster = NULL) {
  if (!is.list(data) || is.null(names(data)))
    stop("`data` must be a data frame (or a named list of columns)",
         call. = FALSE)
  checkMaxParents(maxParents)
  alpha <- checkAlpha(alpha)
  vars <- names(data)
  if (!is.character(targets) || anyNA(targets))
    stop("`targets` must be column names of `data`", call. = FALSE)
  stopOnAbsent(targets, vars, "`targets` names")
  if (anyDuplicated(targets))
    stop(sprintf("`targets` names %s more than once",
                 nameList(unique(targets[duplicated(targets)]))), call. = FALSE)
  if (!is.null(cluster) && !inherits(cluster, "cluster"))
    stop("`cluster` must be NULL or a cluster from parallel::makeCluster()",
         call. = FALSE)
  stopOnDuplicateNames(vars, vars)

  n <- length(vars)
  maxSize <- min(maxParents, n - 1L)
  perTarget <- sum(choose(n - 1, 0:maxSize))
  total <- length(targets) * perTarget
  if (total > maxCandidateSets)
    stop(sprintf(paste("%d targets with up to %d parents among %d columns make",
                       "%s candidate sets, more than %s; lower `maxParents` or",
                       "pass fewer `targets`"),
                 length(targets), maxSize, n,
                 format(total, big.mark = ",", scientific = FALSE),
                 format(maxCandidateSets, big.mark = ",", scientific = FALSE)),
         call. = FALSE)

  # The data checked and encoded once; empty-set scores of every column
  # (the solvers' files give every column a block).
  cols <- encodeColumns(data, "data")
  largest <- prod(sort(as.double(cols$nLevels), decreasing = TRUE)
                  [seq_len(maxSize + 1L)])
  if (largest > 2^62)
    stop(sprintf(paste("the largest families would need %s cells, more than",
                       "2^62; lower `maxParents`"), format(largest, digits = 3)),
         call. = FALSE)
  empty <- structure(.Call(.scoreColumns, cols$codes, as.list(seq_len(n)),
                           alpha, 0L), names = vars)

  targetIds <- match(targets, vars)
  score <- function(ids) .Call(.localScoreSets, cols$codes, ids,
                               as.integer(maxSize), alpha, TRUE, NULL, NULL)
  if (length(targetIds) == 0L) {
    parts <- list(score(integer(0)))
  } else if (!is.null(cluster)) {
    parts <- onCluster(cluster, cols$codes, targetIds, maxSize, alpha)
  } else {
    # A progress bar when the run looks long; targets are scored in groups
    # so that a group shares its joint tables.
    seconds <- total * (2e-7 + 2e-9 * cols$nRows) / (maxSize + 1)
    groups <- if (interactive() && seconds > 2 && length(targetIds) > 1L)
      split(targetIds, cut(seq_along(targetIds), min(20L, length(targetIds))))
    else list(targetIds)
    if (length(groups) > 1L) {
      bar <- utils::txtProgressBar(max = length(groups), style = 3)
      on.exit(close(bar))
    }
    parts <- vector("list", length(groups))
    for (g in seq_along(groups)) {
      parts[[g]] <- score(groups[[g]])
      if (length(groups) > 1L) utils::setTxtProgressBar(bar, g)
    }
  }
  assembleLocalScores(parts, targetIds, vars, empty, maxSize, alpha)
}

# The joint sets cut into runs, a few per worker for balance; each worker
# scores its runs' families for every target, and the merged scores are
# pruned here, as one serial call would have, so the result is the serial
# one.
onCluster <- function(cluster, codes, targetIds, maxSize, alpha) {
  nParts <- 2L * length(cluster)
  parallel::clusterCall(cluster, function(paths) {
    .libPaths(c(paths, .libPaths()))
    loadNamespace("Norsvik")
    NULL
  }, .libPaths())
  # The function travels with a reference to this package's namespace,
  # which each worker loads.
  parts <- parallel::clusterApplyLB(cluster, seq_len(nParts) - 1L,
                                    localScorePart, nParts, codes, targetIds,
                                    maxSize, alpha)
  scores <- Reduce(`+`, lapply(parts, `[[`, 1L))
  flags <- Reduce(`|`, lapply(parts, `[[`, 2L))
  list(.Call(.localScoreSets, codes, targetIds, as.integer(maxSize), alpha,
             TRUE, NULL, list(scores, flags)))
}

# Part i (from 0) of nParts of the joint sets' families (run on a worker).
localScorePart <- function(i, nParts, codes, ids, maxSize, alpha)
  .Call(.localScoreSets, codes, ids, as.integer(maxSize), alpha, FALSE,
        c(as.integer(i), as.integer(nParts)), NULL)

# One data frame from the compiled routine's pieces: rows grouped by target
# in data order, best first.
assembleLocalScores <- function(parts, targetIds, vars, empty, maxSize, alpha) {
  target <- unlist(lapply(parts, `[[`, 1L))
  parents <- unlist(lapply(parts, `[[`, 2L), recursive = FALSE)
  score <- unlist(lapply(parts, `[[`, 3L))
  stats <- do.call(rbind, lapply(parts, `[[`, 4L))
  statTargets <- unlist(lapply(parts, function(p) unique(p[[1L]])))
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
            alpha = alpha)
}

print.localScores <- function(x, ...) {
  counts <- attr(x, "counts")
  cat(sprintf("Local scores of %d target%s, up to %d parent%s: %s sets kept of %s scored (%s candidates)\n",
              nrow(counts), if (nrow(counts) == 1L) "" else "s",
              attr(x, "maxParents"), if (attr(x, "maxParents") == 1L) "" else "s",
              format(sum(counts$kept), big.mark = ","),
              format(sum(counts$scored), big.mark = ","),
              format(sum(counts$candidates), big.mark = ",")))
  shown <- summary(x)
  shown$best <- vapply(shown$best, function(p)
    if (length(p)) paste(p, collapse = " + ") else "(none)", "")
  print(shown, row.names = FALSE, right = FALSE)
  invisible(x)
}

summary.localScores <- function(object, ...) {
  counts <- attr(object, "counts")
  first <- match(counts$target, object$target)
  counts$best <- object$parents[first]
  counts$bestLogMargLik <- object$logMargLik[first]
  counts
}

# The cache in the plain-text format exact solvers read: the number of
# variables, then for each variable "id count" and one "score size parents"
# line per kept set, best first.
writeJkl <- function(scores, file, names = FALSE) {
  if (!inherits(scores, "localScores"))
    stop("`scores` must be the result of localScores()", call. = FALSE)
  if (!isTRUE(names) && !isFALSE(names))
    stop("`names` must be TRUE or FALSE", call. = FALSE)
  vars <- attr(scores, "variables")
  if (names) {
    bad <- vars[grepl("[[:space:]]", vars) | vars == ""]
    if (length(bad))
      stop(sprintf(paste("column name%s %s cannot be written with names = TRUE",
                         "(names may not be empty or hold spaces); write ids"),
                   if (length(bad) > 1L) "s" else "", nameList(bad)),
           call. = FALSE)
  }
  id <- function(v) if (names) v else as.character(match(v, vars) - 1L)
  num <- function(x) sprintf("%.17g", x)
  empty <- attr(scores, "emptyScores")
  lines <- list(as.character(length(vars)))
  for (v in vars) {
    rows <- which(scores$target == v)
    if (length(rows) == 0L) {
      lines[[length(lines) + 1L]] <- c(paste(id(v), 1L), paste(num(empty[[v]]), 0L))
      next
    }
    sets <- vapply(rows, function(i) {
      p <- scores$parents[[i]]
      paste(c(num(scores$logMargLik[i]), length(p), if (length(p)) id(p)),
            collapse = " ")
    }, "")
    lines[[length(lines) + 1L]] <- c(paste(id(v), length(rows)), sets)
  }
  writeLines(unlist(lines), file)
  invisible(scores)
}

readJkl <- function(file, names) {
  text <- readLines(file, warn = FALSE)
  text <- text[nzchar(trimws(text))]
  fields <- strsplit(trimws(text), "[[:space:]]+")
  bad <- function(line, what)
    stop(sprintf("line %d of the file: %s", line, what), call. = FALSE)
  nVars <- suppressWarnings(as.integer(fields[[1L]][1L]))
  if (length(fields[[1L]]) != 1L || is.na(nVars) || nVars < 0L)
    bad(1L, "the first line must be the number of variables")
  if (missing(names) || !is.character(names) || length(names) != nVars)
    stop(sprintf("`names` must give the %d column names the file's variables stand for",
                 nVars), call. = FALSE)
  name <- function(token, line) {
    if (token %in% names) return(token)
    i <- suppressWarnings(as.integer(token))
    if (is.na(i) || i < 0L || i >= nVars || as.character(i) != token)
      bad(line, sprintf("'%s' is neither a variable id nor a name", token))
    names[i + 1L]
  }
  target <- character(0)
  parents <- list()
  score <- numeric(0)
  empty <- structure(rep(NA_real_, nVars), names = names)
  line <- 2L
  for (b in seq_len(nVars)) {
    if (line > length(fields)) bad(line, "the file ends before every variable's block")
    head <- fields[[line]]
    count <- suppressWarnings(as.integer(head[2L]))
    if (length(head) != 2L || is.na(count) || count < 0L)
      bad(line, "a block must start with 'id count'")
    v <- name(head[1L], line)
    for (k in seq_len(count)) {
      f <- fields[[line + k]]
      size <- suppressWarnings(as.integer(f[2L]))
      if (is.null(f) || is.na(size) || length(f) != 2L + size)
        bad(line + k, "a set must be 'score size parent...'")
      target <- c(target, v)
      parents[[length(parents) + 1L]] <- vapply(f[-(1:2)], name, "", line + k,
                                               USE.NAMES = FALSE)
      score <- c(score, as.numeric(f[1L]))
      if (size == 0L) empty[[v]] <- as.numeric(f[1L])
    }
    line <- line + count + 1L
  }
  keep <- target %in% names
  out <- data.frame(target = target, size = lengths(parents), logMargLik = score,
                    stringsAsFactors = FALSE)
  out$parents <- parents
  out <- out[order(match(out$target, names), -out$logMargLik),
             c("target", "parents", "size", "logMargLik")]
  rownames(out) <- NULL
  targets <- names[names %in% out$target]
  kept <- as.vector(table(factor(out$target, levels = targets)))
  counts <- data.frame(target = targets, candidates = NA_real_, scored = NA_real_,
                       kept = as.numeric(kept), stringsAsFactors = FALSE)
  structure(out, class = c("localScores", "data.frame"), counts = counts,
            variables = names, emptyScores = empty,
            maxParents = max(c(0L, out$size)), alpha = NA_real_)
}

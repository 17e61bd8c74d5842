# The cache of candidate parent sets that exact structure learners start
# from, and its plain-text form.

maxCandidateSets <- 1e8

localScores <- function(data, maxParents = 3, alpha = 1,
                        targets = names(data), cluster = NULL,
                        blacklist = NULL, whitelist = NULL) {
  if (!is.list(data) || is.null(names(data)))
    stop("`data` must be a data frame (or a named list of columns)",
         call. = FALSE)
  checkMaxParents(maxParents)
  alpha <- checkAlpha(alpha)
  vars <- names(data)
  stopOnDuplicateNames(vars, vars)
  if (!is.character(targets) || anyNA(targets))
    stop("`targets` must be column names of `data`", call. = FALSE)
  stopOnAbsent(targets, vars, "`targets` names")
  if (anyDuplicated(targets))
    stop(sprintf("`targets` names %s more than once",
                 nameList(unique(targets[duplicated(targets)]))), call. = FALSE)
  if (!is.null(cluster) && !inherits(cluster, "cluster"))
    stop("`cluster` must be NULL or a cluster from parallel::makeCluster()",
         call. = FALSE)

  n <- length(vars)
  maxSize <- min(maxParents, n - 1L)
  arcs <- checkArcLists(blacklist, whitelist, vars, maxSize)
  rules <- arcRules(arcs, vars, targets)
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
  # A progress bar, drawn from the compiled loop, when the run looks long.
  seconds <- total * (2e-7 + 2e-9 * cols$nRows) / (maxSize + 1)
  progress <- interactive() && seconds > 2
  if (length(targetIds) == 0L || is.null(cluster)) {
    parts <- list(.Call(.localScoreSets, cols$codes, targetIds,
                        as.integer(maxSize), alpha, TRUE, NULL, NULL, rules,
                        progress, NULL))
  } else {
    parts <- onCluster(cluster, cols$codes, targetIds, maxSize, alpha, rules,
                       progress)
  }
  out <- assembleLocalScores(parts, targetIds, vars, empty, maxSize, alpha)
  if (!is.null(rules)) attr(out, "arcs") <- arcs
  out
}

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
  # The worker finds this package on the library paths given, and calls
  # its part function from the namespace it loads.
  job <- function(paths, ...) {
    .libPaths(c(paths, .libPaths()))
    asNamespace("Norsvik")$localScorePart(...)
  }
  environment(job) <- globalenv()
  args <- lapply(seq_len(nParts) - 1L, function(i)
    list(.libPaths(), i, nParts, codes, targetIds, maxSize, alpha, rules))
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
    at <- part[[1L]]
    nSmall <- length(part[[3L]])
    scores[at] <<- part[[2L]]
    if (nSmall > 0L) {
      small <- at[seq_len(nSmall)]
      flags[small] <<- part[[3L]]
      cells[small] <<- part[[4L]]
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
  list(.Call(.localScoreSets, codes, targetIds, as.integer(maxSize), alpha,
             TRUE, NULL, list(scores, flags, cells), rules, FALSE, NULL))
}

# Part i (from 0) of nParts of the joint sets' families (run on a worker).
# Every target's empty set, and from 3 parents on its one-parent families
# (n^2 of them, few beside the part's own), are scored first: they let the
# part leave out most of its largest sets, those that one of their subsets
# beats, which cannot be kept.
localScorePart <- function(i, nParts, codes, ids, maxSize, alpha, rules) {
  single <- NULL
  if (maxSize >= 1L && length(ids)) {
    n <- length(codes)
    single <- matrix(-Inf, n, length(ids))
    single[cbind(ids, seq_along(ids))] <- .Call(.scoreColumns, codes, as.list(ids),
                                                alpha, 0L)
    if (maxSize >= 3L) {
      pairs <- rbind(rep.int(seq_len(n), length(ids)), rep(ids, each = n),
                     rep(seq_along(ids), each = n))
      pairs <- pairs[, pairs[1L, ] != pairs[2L, ], drop = FALSE]
      single[cbind(pairs[1L, ], pairs[3L, ])] <-
        .Call(.scoreColumns, codes, pairs[1:2, , drop = FALSE], alpha, 0L)
    }
  }
  .Call(.localScoreSets, codes, ids, as.integer(maxSize), alpha, FALSE,
        c(as.integer(i), as.integer(nParts)), NULL, rules, FALSE, single)
}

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

# Rows taken out of the cache are a plain data frame: its per-target counts
# would no longer describe them.
`[.localScores` <- function(x, ...) {
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  attributes(out)[c("counts", "variables", "emptyScores", "maxParents",
                    "alpha")] <- NULL
  class(out) <- "data.frame"
  out
}

print.localScores <- function(x, ..., n = 10L) {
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
  # The first sets, as a data frame prints.
  rows <- as.data.frame(unclass(x)[c("target", "size", "logMargLik")],
                        stringsAsFactors = FALSE)
  rows$parents <- vapply(x$parents, paste, "", collapse = " + ")
  rows <- rows[c("target", "parents", "size", "logMargLik")]
  cat("\n")
  print(utils::head(rows, n))
  if (nrow(rows) > n)
    cat(sprintf("... and %s more sets\n", format(nrow(rows) - n, big.mark = ",")))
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

# The file read strictly: every count, id, parent and score is checked and
# a fault is named by its line. A file whose block ids are 0..n-1 is the
# 0-based form and needs `names`; any other is the named form.
readJkl <- function(file, names) {
  text <- tryCatch(readLines(file, warn = FALSE), error = function(e)
    stop(sprintf("`file` could not be read: %s", conditionMessage(e)),
         call. = FALSE))
  split <- .Call(.splitFields, text)
  lineNo <- which(split[[1L]] > 0L)
  if (length(lineNo) == 0L)
    stop("the file is empty; it must start with the number of variables",
         call. = FALSE)
  width <- split[[1L]][lineNo]
  flat <- split[[2L]]
  first <- cumsum(width) - width + 1L  # each line's first field in flat
  n <- length(lineNo)
  bad <- function(i, what)
    stop(sprintf("line %d of the file: %s", lineNo[i], what), call. = FALSE)
  whole <- function(token) {
    i <- suppressWarnings(as.integer(token))
    i[is.na(token) | !grepl("^[0-9]+$", token)] <- NA_integer_
    i
  }
  nVars <- whole(flat[1L])
  if (width[1L] != 1L || is.na(nVars) || nVars < 1L)
    bad(1L, "the first line must be the number of variables, at least 1")

  # The blocks, one after another: 'id count', then count sets.
  heads <- integer(nVars)
  counts <- integer(nVars)
  at <- 2L
  for (b in seq_len(nVars)) {
    if (at > n)
      stop(sprintf(paste("the file ends after %d of its %d variables' blocks;",
                         "it is truncated or its first line is wrong"),
                   b - 1L, nVars), call. = FALSE)
    count <- if (width[at] == 2L) whole(flat[first[at] + 1L]) else NA_integer_
    if (is.na(count) || count < 1L)
      bad(at, paste0("a block must start with 'id count', the count of its sets",
                     " (at least 1)", if (b > 1L) paste(
                       "; or the block before it holds fewer sets than its",
                       "count says")))
    if (at + count > n)
      bad(at, sprintf("the block announces %d sets but the file ends after %d",
                      count, n - at))
    heads[b] <- at
    counts[b] <- count
    at <- at + count + 1L
  }
  if (at <= n)
    bad(at, sprintf("the file goes on after its %d variables' blocks", nVars))

  ids <- flat[first[heads]]
  twice <- anyDuplicated(ids)
  if (twice)
    bad(heads[twice], sprintf("variable '%s' has a second block (the first is at line %d)",
                              ids[twice], lineNo[heads[match(ids[twice], ids)]]))
  zeroBased <- setequal(ids, as.character(seq_len(nVars) - 1L))
  if (zeroBased) {
    if (missing(names) || !is.character(names) || length(names) != nVars ||
        anyNA(names) || anyDuplicated(names))
      stop(sprintf(paste("the file names its variables by ids 0 to %d: `names`",
                         "must give the %d distinct column names they stand for"),
                   nVars - 1L, nVars), call. = FALSE)
    vars <- names
    blockVar <- as.integer(ids) + 1L
    varOf <- function(tokens) match(tokens, ids[order(blockVar)])
  } else {
    if (missing(names)) {
      vars <- ids
    } else {
      if (!is.character(names) || anyNA(names) || anyDuplicated(names) ||
          !setequal(names, ids))
        stop(sprintf(paste("the file names its variables (%s): `names`, when",
                           "given, must be those names, in the order wanted"),
                     nameList(ids)), call. = FALSE)
      vars <- names
    }
    blockVar <- match(ids, vars)
    varOf <- function(tokens) match(tokens, vars)
  }

  # Every set line at once, from the fields laid end to end.
  nSets <- sum(counts)
  setLine <- seq_len(n)[-c(1L, heads)]
  target <- rep.int(blockVar, counts)
  start <- first[setLine]
  scoreText <- flat[start]
  score <- suppressWarnings(as.numeric(scoreText))
  wrong <- which(!is.finite(score))
  if (length(wrong))
    bad(setLine[wrong[1L]], sprintf("the score '%s' is not a finite number",
                                    scoreText[wrong[1L]]))
  size <- whole(flat[start + 1L])
  size[width[setLine] < 2L] <- NA_integer_
  wrong <- which(is.na(size) | width[setLine] != 2L + size)
  if (length(wrong))
    bad(setLine[wrong[1L]], "a set must be 'score size parent...', with size parents")
  # A set's parents follow its score and size.
  ofSet <- rep.int(seq_len(nSets), size)
  within <- seq_along(ofSet) - rep.int(cumsum(size) - size, size)
  tokens <- flat[start[ofSet] + 1L + within]
  parent <- varOf(tokens)
  wrong <- which(is.na(parent))
  if (length(wrong))
    bad(setLine[ofSet[wrong[1L]]], sprintf("parent '%s' is not a variable of the file",
                                           tokens[wrong[1L]]))
  wrong <- which(parent == target[ofSet])
  if (length(wrong))
    bad(setLine[ofSet[wrong[1L]]], sprintf("variable '%s' is among its own parents",
                                           vars[parent[wrong[1L]]]))
  wrong <- which(duplicated(ofSet * (nVars + 1) + parent))
  if (length(wrong))
    bad(setLine[ofSet[wrong[1L]]], sprintf("parent '%s' is listed twice",
                                           vars[parent[wrong[1L]]]))
  # The same set twice for a variable: sets compared with parents sorted,
  # one column per position.
  sorted <- order(ofSet, parent)
  slots <- matrix(0L, nSets, max(c(1L, size)))
  slots[cbind(ofSet[sorted], within)] <- parent[sorted]
  base <- nVars + 1
  key <- if (base^(ncol(slots) + 1) < 2^53)
    drop(cbind(target, slots) %*% base^(0:ncol(slots)))  # exact
  else do.call(paste, c(list(target), as.data.frame(slots)))
  wrong <- which(duplicated(key))
  if (length(wrong))
    bad(setLine[wrong[1L]], sprintf("variable '%s' has this parent set twice",
                                    vars[target[wrong[1L]]]))

  empty <- structure(rep(NA_real_, nVars), names = vars)
  empty[target[size == 0L]] <- score[size == 0L]
  order <- order(target, -score)
  out <- data.frame(target = vars[target[order]], size = size[order],
                    logMargLik = score[order], stringsAsFactors = FALSE)
  # Parents as in the file, named by column.
  ofSetFactor <- structure(ofSet, levels = as.character(seq_len(nSets)),
                           class = "factor")
  out$parents <- unname(split(vars[parent], ofSetFactor)[order])
  out <- out[c("target", "parents", "size", "logMargLik")]
  rownames(out) <- NULL
  kept <- tabulate(target, nVars)
  counts <- data.frame(target = vars, candidates = NA_real_, scored = NA_real_,
                       kept = as.numeric(kept), stringsAsFactors = FALSE)
  structure(out, class = c("localScores", "data.frame"), counts = counts,
            variables = vars, emptyScores = empty,
            maxParents = max(c(0L, size)), alpha = NA_real_)
}

# Most subsets rankParents() scores in one call.
maxSubsets <- 1e6

rankParents <- function(data, target,
                        candidates = setdiff(variableNames(data), target),
                        maxParents = 2, alpha = 1,
                        score = c("bdeu", "bds", "k2", "bic", "aic")) {
  score <- match.arg(score)
  isTable <- isCountTable(data)
  if (!isTable && (!is.list(data) || is.null(names(data))))
    abort("argument", paste("`data` must be a data frame (or a named list of columns)",
                            "or a table of counts"))
  vars <- if (isTable) checkCountTable(data, "data") else names(data)
  stopOnEmptyColumnNames(vars)
  if (!is.character(target) || length(target) != 1L || !(target %in% vars))
    abort("argument", "`target` must be exactly one column name of `data`")
  if (!is.character(candidates))
    abort("argument", "`candidates` must be a character vector of column names")
  stopOnAbsent(candidates, vars, "`candidates` names")
  if (target %in% candidates)
    abort("argument", sprintf("`candidates` includes the target '%s'", target))
  if (anyDuplicated(candidates))
    abort("argument", sprintf("`candidates` names '%s' more than once",
                              candidates[anyDuplicated(candidates)]))
  checkMaxParents(maxParents)
  alpha <- checkAlpha(alpha)
  if (!isTable) stopOnDuplicateNames(vars, c(candidates, target))
  # Only BDeu reads a count table's cells in place; the other scores count
  # its observations as rows.
  if (isTable && score != "bdeu") {
    stopOnNoRows(sum(data))
    data <- tableColumns(data)
    isTable <- FALSE
  }

  nc <- length(candidates)
  maxSize <- min(maxParents, nc)
  nSubsets <- sum(choose(nc, 0:maxSize))
  if (nSubsets > maxSubsets)
    abort("size", sprintf(paste("%s candidates with up to %d parents make %s parent",
                                "sets, more than %s; lower `maxParents` or pass fewer",
                                "`candidates`"),
                          nc, maxSize,
                          format(nSubsets, big.mark = ",", scientific = FALSE),
                          format(maxSubsets, big.mark = ",", scientific = FALSE)))

  # Convert each column once; every subset passes column numbers.
  used <- c(candidates, target)
  if (isTable) {
    nLevels <- dim(data)[match(used, vars)]
    nRows <- sum(data)
  } else {
    cols <- encodeColumns(unclass(data)[used], "data")
    nLevels <- cols$nLevels
    nRows <- cols$nRows
  }
  stopOnNoRows(nRows)
  y <- nc + 1L
  largest <- prod(c(sort(as.double(nLevels[-y]), decreasing = TRUE)
                    [seq_len(maxSize)], nLevels[y]))
  if (largest > 2^62)
    abort("size", sprintf(paste("the largest parent sets of '%s' would need %s cells,",
                                "more than 2^62; lower `maxParents` to at most %d"),
                          target, format(largest, digits = 3),
                          maxSizeWithin(nLevels[-y], nLevels[y])))

  # A progress bar when the work looks longer than about two seconds: a
  # few microseconds a call, about a nanosecond a code.
  meanSize <- sum(choose(nc, 0:maxSize) * (0:maxSize)) / nSubsets
  seconds <- nSubsets * (5e-6 + 1e-9 * (if (isTable) length(data) else nRows) *
                           (meanSize + 1))
  progress <- interactive() && seconds > 2
  if (progress) {
    bar <- utils::txtProgressBar(max = nSubsets, style = 3)
    on.exit(close(bar))
  }

  # Subsets of each size in lexicographic order, a block at a time; within
  # a block the compiled entry reuses the cells of the columns that sets start with.
  # Each subset's label extends the label of the subset it extends.
  scores <- numeric(nSubsets)
  sizes <- integer(nSubsets)
  parents <- character(nSubsets)
  done <- 0L
  subsets <- matrix(integer(0), 0L, 1L)
  labels <- ""
  for (k in 0:maxSize) {
    if (k > 0L) {
      subsets <- extendSubsets(subsets, nc)
      labels <- if (k == 1L) candidates[subsets[1L, ]]
                else paste(labels[attr(subsets, "from")], candidates[subsets[k, ]],
                           sep = " + ")
    }
    for (from in seq(1L, ncol(subsets), by = 4096L)) {
      range <- from:min(ncol(subsets), from + 4095L)
      block <- rbind(subsets[, range, drop = FALSE], y)
      at <- done + seq_along(range)
      scores[at] <- if (isTable)
        vapply(range - from + 1L, function(s)
          scoreTable(data, used[block[, s]], alpha, "data"), 0)
      else scoreSetsAs(cols$codes, block, alpha, score)
      sizes[at] <- k
      parents[at] <- labels[range]
      done <- done + length(range)
      if (progress) utils::setTxtProgressBar(bar, done)
    }
  }

  # BDeu's columns keep their names; under another score the gain over the
  # empty set is no Bayes factor.
  out <- data.frame(parents = parents, size = sizes, logMargLik = scores,
                    logBayesFactor = scores - scores[1L],
                    stringsAsFactors = FALSE)
  if (score != "bdeu") names(out)[3:4] <- c("score", "gain")
  out <- out[order(-scores), ]
  rownames(out) <- NULL
  out
}

# The subsets of 1..n one larger than the columns of `subsets` (each
# sorted, in lexicographic order), each extended by every larger element:
# in lexicographic order too, as utils::combn gives them. Attribute "from"
# gives the column of `subsets` that each one extends.
extendSubsets <- function(subsets, n) {
  last <- if (nrow(subsets)) subsets[nrow(subsets), ] else 0L
  more <- n - last
  from <- rep.int(seq_along(last), more)
  structure(rbind(subsets[, from, drop = FALSE], sequence(more, from = last + 1L)),
            from = from)
}

# The most parents every set of which stays within 2^62 cells.
maxSizeWithin <- function(nLevels, targetLevels) {
  sorted <- sort(as.double(nLevels), decreasing = TRUE)
  sum(cumprod(sorted) * targetLevels <= 2^62)
}

# The variables of a data frame, list or count table.
variableNames <- function(data)
  if (isCountTable(data)) names(dimnames(data)) else names(data)

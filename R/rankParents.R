rankParents <- function(data, target,
                        candidates = setdiff(names(data), target),
                        maxParents = 2, alpha = 1) {
  if (!is.list(data) || is.null(names(data)))
    stop("`data` must be a data frame (or a named list of columns)",
         call. = FALSE)
  if (!is.character(target) || length(target) != 1L ||
      !(target %in% names(data)))
    stop("`target` must be exactly one column name of `data`", call. = FALSE)
  if (!is.character(candidates))
    stop("`candidates` must be a character vector of column names",
         call. = FALSE)
  absent <- setdiff(candidates, names(data))
  if (length(absent) > 0L)
    stop(sprintf("`candidates` names column%s %s that `data` does not have",
                 if (length(absent) > 1L) "s" else "",
                 paste0("'", absent, "'", collapse = ", ")), call. = FALSE)
  if (target %in% candidates)
    stop(sprintf("`candidates` includes the target '%s'", target),
         call. = FALSE)
  if (anyDuplicated(candidates))
    stop(sprintf("`candidates` names '%s' more than once",
                 candidates[anyDuplicated(candidates)]), call. = FALSE)
  if (!is.numeric(maxParents) || length(maxParents) != 1L ||
      is.na(maxParents) || maxParents < 0 || maxParents != round(maxParents))
    stop("`maxParents` must be one whole number >= 0", call. = FALSE)
  alpha <- checkAlpha(alpha)

  # Convert each column once; every subset reuses the codes.
  cols <- encodeColumns(unclass(data)[c(candidates, target)], "data")
  codes <- lapply(cols$codes, function(x) as.integer(x) - 1L)
  y <- length(cols$codes)
  subsets <- unlist(lapply(0:min(maxParents, length(candidates)), function(k)
    utils::combn(length(candidates), k, simplify = FALSE)), recursive = FALSE)
  for (s in subsets) checkCells(cols$nLevels[c(s, y)], cols$names[c(s, y)])

  progress <- interactive() && length(subsets) > 5000L
  if (progress) {
    bar <- utils::txtProgressBar(max = length(subsets), style = 3)
    on.exit(close(bar))
  }
  scores <- numeric(length(subsets))
  for (i in seq_along(subsets)) {
    v <- c(subsets[[i]], y)
    scores[i] <- scoreCodes(codes[v], cols$nLevels[v], cols$nRows, alpha,
                            base = 0L)
    if (progress && i %% 100L == 0L) utils::setTxtProgressBar(bar, i)
  }

  sizes <- lengths(subsets)
  out <- data.frame(
    parents = vapply(subsets, function(s)
      paste(candidates[s], collapse = " + "), character(1)),
    size = sizes,
    logMargLik = scores,
    logBayesFactor = scores - scores[sizes == 0L],
    stringsAsFactors = FALSE)
  out <- out[order(-out$logMargLik), ]
  rownames(out) <- NULL
  out
}

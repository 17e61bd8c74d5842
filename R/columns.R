# Turning the columns R users hold into level codes for the compiled entry.

# One column as 1-based integer codes (a factor serves as it is: its codes
# are its integer storage) and its level count. Only columns whose levels
# are known are taken: a number column's level count would be a guess.
encodeColumn <- function(x, name) {
  if (is.factor(x)) {
    if (nlevels(x) == 0L)
      stop(sprintf("column '%s' is a factor with no levels", name),
           call. = FALSE)
    codes <- x
    nLevels <- nlevels(x)
  } else if (is.logical(x) && is.null(attributes(x))) {
    codes <- as.integer(x) + 1L
    nLevels <- 2L
  } else if (is.character(x) && is.null(attributes(x))) {
    levels <- sort(unique(x[!is.na(x)]))
    if (length(levels) == 0L && length(x) == 0L)
      stop(sprintf(paste("column '%s' is an empty character vector, which",
                         "has no levels; make it a factor with its levels"),
                   name), call. = FALSE)
    codes <- match(x, levels)
    nLevels <- length(levels)
  } else {
    stop(sprintf(paste("column '%s' is %s; convert it with factor() (the",
                       "number of levels of such a column is not guessed)"),
                 name, describeType(x)), call. = FALSE)
  }
  if (anyNA(codes)) {
    nMissing <- sum(is.na(codes))
    stop(sprintf("column '%s' has %d missing value%s", name, nMissing,
                 if (nMissing == 1L) "" else "s"), call. = FALSE)
  }
  list(codes = codes, nLevels = nLevels)
}

describeType <- function(x) {
  cls <- class(x)
  if (is.list(x) && !is.data.frame(x)) return("a list")
  article <- if (grepl("^[aeiouAEIOU]", cls[1L])) "an" else "a"
  sprintf("%s %s column", article, cls[1L])
}

# All columns of a data frame or list, checked and encoded: a list with the
# 1-based codes of each column (unnamed), their level counts and their
# names. Factors, the common case, take a short path: this runs once per
# score.
encodeColumns <- function(x, arg = "x") {
  x <- unclass(x)
  nVars <- length(x)
  if (nVars == 0L)
    stop(sprintf("`%s` has no columns", arg), call. = FALSE)
  names <- names(x)
  if (is.null(names)) names <- character(nVars)
  blank <- is.na(names) | names == ""
  if (any(blank)) names[blank] <- paste("column", which(blank))
  names(x) <- NULL
  nLevels <- integer(nVars)
  nRows <- NROW(x[[1L]])
  for (k in seq_len(nVars)) {
    col <- x[[k]]
    nl <- length(attr(col, "levels"))
    if (nl > 0L && is.factor(col) && length(col) == nRows &&
        !anyNA(unclass(col))) {
      nLevels[k] <- nl
      next
    }
    if (NROW(col) != nRows)
      stop(sprintf("columns of `%s` differ in length: '%s' has %d, '%s' has %d",
                   arg, names[1L], nRows, names[k], NROW(col)), call. = FALSE)
    encoded <- encodeColumn(col, names[k])
    x[[k]] <- encoded$codes
    nLevels[k] <- encoded$nLevels
  }
  list(codes = x, nLevels = nLevels, names = names, nRows = nRows)
}

checkAlpha <- function(alpha) {
  if (!is.numeric(alpha) || length(alpha) != 1L || !is.finite(alpha) ||
      alpha <= 0) {
    shown <- if (is.atomic(alpha) && length(alpha) == 1L) deparse(alpha)
             else if (length(alpha) != 1L) sprintf("%d values", length(alpha))
             else sub(" column$", "", describeType(alpha))
    stop(sprintf("`alpha` must be one finite number > 0, not %s", shown),
         call. = FALSE)
  }
  as.double(alpha)
}

# Stops when the full table of these variables would be too large; names
# are only used in the message.
checkCells <- function(nLevels, names) {
  cells <- prod(as.double(nLevels))
  if (cells > .Machine$integer.max)
    stop(sprintf(paste("the variables %s would need %s cells; a table can",
                       "have at most 2,147,483,647"),
                 paste(names, collapse = " + "),
                 if (cells < 1e15) format(cells, big.mark = ",", scientific = FALSE)
                 else format(cells, digits = 3)),
         call. = FALSE)
  invisible(cells)
}

# The codes one observation after another: a block with one observation
# per column (a single column is in that order already).
interleave <- function(codes) {
  if (length(codes) == 1L) unclass(codes[[1L]]) else do.call(rbind, codes)
}

# The score of the last of the coded columns given the others. `base` is
# the code of each column's first level (1 as encodeColumns gives them).
# The codes are checked already, so .C need not look for NA.
scoreCodes <- function(codes, nLevels, nRows, alpha, base = 1L) {
  # Shifting the unnamed temporary lets R reuse its memory for the result.
  block <- if (base == 0L) interleave(codes) else interleave(codes) - base
  .C("findLogMargLik", block, as.integer(nRows), length(codes),
     as.integer(nLevels), alpha, logMargLik = double(1),
     NAOK = TRUE, PACKAGE = "Norsvik")$logMargLik
}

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
# 1-based codes of each column, their level counts and their names. Factors,
# the common case, take a short path: this runs once per score.
encodeColumns <- function(x, arg = "x") {
  x <- unclass(x)
  nVars <- length(x)
  if (nVars == 0L)
    stop(sprintf("`%s` has no columns", arg), call. = FALSE)
  columnName <- function(k) {
    name <- names(x)[k]
    if (is.null(name) || is.na(name) || name == "") paste("column", k) else name
  }
  codes <- vector("list", nVars)
  nLevels <- integer(nVars)
  nRows <- NROW(x[[1L]])
  for (k in seq_len(nVars)) {
    col <- x[[k]]
    if (NROW(col) != nRows)
      stop(sprintf("columns of `%s` differ in length: '%s' has %d, '%s' has %d",
                   arg, columnName(1L), nRows, columnName(k), NROW(col)),
           call. = FALSE)
    nl <- length(attr(col, "levels"))
    if (is.factor(col) && nl > 0L && !anyNA(unclass(col))) {
      codes[[k]] <- col
      nLevels[k] <- nl
    } else {
      encoded <- encodeColumn(col, columnName(k))
      codes[[k]] <- encoded$codes
      nLevels[k] <- encoded$nLevels
    }
  }
  names <- names(x)
  if (is.null(names)) names <- character(nVars)
  blank <- is.na(names) | names == ""
  names[blank] <- paste("column", which(blank))
  list(codes = codes, nLevels = nLevels, names = names, nRows = nRows)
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

# Stops when the full table of the variables `which` would be too large.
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

# The score of the last of the coded columns given the others. `base` is
# the code of each column's first level (1 as encodeColumns gives them).
# The codes are checked already, so .C need not look for NA.
scoreCodes <- function(codes, nLevels, nRows, alpha, base = 1L) {
  block <- do.call(rbind, unname(codes))  # one observation per column
  if (base != 0L) block <- block - base
  .C("findLogMargLik", block, as.integer(nRows), length(codes),
     as.integer(nLevels), alpha, logMargLik = double(1),
     NAOK = TRUE, PACKAGE = "Norsvik")$logMargLik
}

# Turning the columns R users hold into level codes for the compiled entry.

# One column as 0-based integer codes and its level count. Only columns
# whose levels are known are taken: a number column's level count would be
# a guess.
encodeColumn <- function(x, name) {
  if (is.factor(x)) {
    if (nlevels(x) == 0L)
      stop(sprintf("column '%s' is a factor with no levels", name),
           call. = FALSE)
    codes <- as.integer(x) - 1L
    nLevels <- nlevels(x)
  } else if (is.logical(x) && is.null(attributes(x))) {
    codes <- as.integer(x)
    nLevels <- 2L
  } else if (is.character(x) && is.null(attributes(x))) {
    levels <- sort(unique(x[!is.na(x)]))
    if (length(levels) == 0L && length(x) == 0L)
      stop(sprintf(paste("column '%s' is an empty character vector, which",
                         "has no levels; make it a factor with its levels"),
                   name), call. = FALSE)
    codes <- match(x, levels) - 1L
    nLevels <- length(levels)
  } else {
    stop(sprintf(paste("column '%s' is %s; convert it with factor() (the",
                       "number of levels of such a column is not guessed)"),
                 name, describeType(x)), call. = FALSE)
  }
  nMissing <- sum(is.na(codes))
  if (nMissing > 0L)
    stop(sprintf("column '%s' has %d missing value%s", name, nMissing,
                 if (nMissing == 1L) "" else "s"), call. = FALSE)
  list(codes = codes, nLevels = nLevels)
}

describeType <- function(x) {
  cls <- class(x)
  if (is.list(x) && !is.data.frame(x)) return("a list")
  article <- if (grepl("^[aeiouAEIOU]", cls[1L])) "an" else "a"
  sprintf("%s %s column", article, cls[1L])
}

# All columns of a data frame or list, checked and encoded: a list with the
# codes of each column, their level counts and their names.
encodeColumns <- function(x, arg = "x") {
  if (length(x) == 0L)
    stop(sprintf("`%s` has no columns", arg), call. = FALSE)
  names <- names(x)
  if (is.null(names)) names <- rep("", length(x))
  names[names == ""] <- paste0("column ", seq_along(x))[names == ""]
  lengths <- vapply(x, NROW, integer(1))
  if (any(lengths != lengths[1L])) {
    odd <- which(lengths != lengths[1L])[1L]
    stop(sprintf("columns of `%s` differ in length: '%s' has %d, '%s' has %d",
                 arg, names[1L], lengths[1L], names[odd], lengths[odd]),
         call. = FALSE)
  }
  encoded <- Map(encodeColumn, x, names)
  list(codes = lapply(encoded, `[[`, "codes"),
       nLevels = vapply(encoded, `[[`, integer(1), "nLevels"),
       names = names, nRows = lengths[1L])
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

# The score of the last of the coded columns given the others. The codes
# are checked already, so .C need not look for NA.
scoreCodes <- function(codes, nLevels, nRows, alpha) {
  block <- do.call(rbind, codes)  # one observation per column: row-major data
  .C("findLogMargLik", block, as.integer(nRows), length(codes),
     as.integer(nLevels), alpha, logMargLik = double(1),
     NAOK = TRUE, PACKAGE = "Norsvik")$logMargLik
}

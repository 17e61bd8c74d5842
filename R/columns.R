# Turning the columns R users hold into level codes for the compiled entries.

# One column as a factor, which the compiled code reads in place: a factor
# as it is, a logical column with the levels FALSE and TRUE, a character
# column with its sorted distinct values. Only columns whose levels are known are
# taken: a number column's level count would be a guess. Missing values
# stay NA: the compiled code finds them while it counts.
encodeColumn <- function(x, label) {
  if (is.factor(x)) {
    if (nlevels(x) == 0L)
      abort("data", sprintf("%s is a factor with no levels", label))
    return(x)
  }
  if (is.logical(x) && is.null(attributes(x)))
    return(structure(as.integer(x) + 1L, levels = c("FALSE", "TRUE"),
                     class = "factor"))
  if (is.character(x) && is.null(attributes(x))) {
    levels <- sort(unique(x[!is.na(x)]))
    if (length(levels) == 0L) {
      if (length(x) == 0L)
        abort("data", sprintf(paste("%s is an empty character vector, which has no",
                                    "levels; make it a factor with its levels"),
                              label))
      # All missing: every code NA, and the compiled code says so.
      return(structure(rep(NA_integer_, length(x)), levels = "",
                       class = "factor"))
    }
    return(structure(match(x, levels), levels = levels, class = "factor"))
  }
  abort("data", sprintf(paste("%s is %s; convert it with factor() (the number of",
                              "levels of such a column is not guessed)"),
                        label, describeType(x)))
}

# The count column that as.data.frame() of a table adds ("Freq", whole
# numbers beside categorical columns): such a frame holds one row per cell,
# not one per observation, so it is named for what it is.
isCountColumn <- function(col, name, columns)
  identical(name, "Freq") && is.numeric(col) && is.null(dim(col)) &&
    length(columns) > 1L &&
    all(vapply(columns, function(c) is.factor(c) || is.logical(c) || is.character(c),
               NA)[names(columns) != "Freq"]) &&
    all(col >= 0 & col == round(col), na.rm = TRUE)

describeType <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.list(x) && !is.data.frame(x)) return("a list")
  cls <- class(x)[1L]
  article <- if (grepl("^[aeiouAEIOU]", cls)) "an" else "a"
  sprintf("%s %s column", article, cls)
}

# All columns of a data frame or list as factors (a named list) with their
# level counts, for the compiled code to read.
encodeColumns <- function(x, arg = "x") {
  x <- unclass(x)
  attr(x, "row.names") <- NULL
  nVars <- length(x)
  if (nVars == 0L)
    abort("argument", sprintf("`%s` has no columns", arg))
  labels <- columnLabels(names(x), nVars)
  nRows <- NROW(x[[1L]])
  for (k in seq_len(nVars)) {
    col <- x[[k]]
    if (NROW(col) != nRows)
      abort("data", sprintf("columns differ in length: %s has %d, %s has %d",
                            labels[1L], nRows, labels[k], NROW(col)))
    if (isCountColumn(col, names(x)[k], x))
      abort("data", sprintf(paste("%s counts the rows of each combination of the",
                                  "other columns, as as.data.frame() of a table gives;",
                                  "turn it into a table of counts with",
                                  "xtabs(Freq ~ ., data = %s), which is taken",
                                  "wherever a data frame is"), labels[k], arg))
    if (!is.factor(col) || nlevels(col) == 0L)
      x[k] <- list(encodeColumn(col, labels[k]))
  }
  if (nRows > .Machine$integer.max)
    abort("size", sprintf("`%s` has %.0f rows; at most 2,147,483,647 rows can be counted",
                          arg, nRows))
  nLevels <- vapply(x, function(col) as.double(length(levels(col))), 0,
                    USE.NAMES = FALSE)
  huge <- which(nLevels > .Machine$integer.max)
  if (length(huge))
    abort("data", sprintf("%s has %.0f levels, more than 2,147,483,647", labels[huge[1L]],
                          nLevels[huge[1L]]))
  list(codes = x, nLevels = as.integer(nLevels), nRows = nRows)
}

# The score of the columns `vars` of x (numbers; NULL for all), the last
# given the others, from the compiled entries (.scoreColumns, resolved by name
# when the package loads). It reads factors in place and hands any other
# column back, as NULL, to be encoded first. method: 0 lets it choose the
# table, 1 forces it dense, 2 sparse.
scoreColumns <- function(x, vars, alpha, method = 0L) {
  score <- .Call(.scoreColumns, x, vars, alpha, method)
  if (is.null(score))
    score <- .Call(.scoreColumns, encodeColumns(x)$codes, vars, alpha, method)
  score
}

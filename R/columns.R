# Turning the columns R users hold into level codes for the compiled entries.

# How messages name columns: "column 'a'", or "column 3" when unnamed.
columnLabels <- function(names, n) {
  if (is.null(names)) names <- character(n)
  labels <- sprintf("column '%s'", names)
  blank <- is.na(names) | names == ""
  labels[blank] <- sprintf("column %d", which(blank))
  labels
}

# Names in a message, quoted, at most `max` of them.
nameList <- function(x, max = 8L) {
  shown <- paste0("'", utils::head(x, max), "'", collapse = ", ")
  if (length(x) > max)
    shown <- sprintf("%s and %d more", shown, length(x) - max)
  shown
}

# One column as a factor, which the compiled code reads in place: a factor as it is,
# a logical column with the levels FALSE and TRUE, a character column with
# its sorted distinct values. Only columns whose levels are known are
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

checkAlpha <- function(alpha) {
  if (is.double(alpha) && length(alpha) == 1L && is.finite(alpha) &&
      alpha > 0) return(alpha)
  if (!is.numeric(alpha) || length(alpha) != 1L || !is.finite(alpha) ||
      alpha <= 0) {
    shown <- if (is.atomic(alpha) && length(alpha) == 1L) deparse(alpha)
             else if (length(alpha) != 1L) sprintf("%d values", length(alpha))
             else sub(" column$", "", describeType(alpha))
    abort("argument", sprintf("`alpha` must be one finite number > 0, not %s", shown))
  }
  as.double(alpha)
}

# Names in `wanted` that `data` lacks are an error; `who` opens the
# message ("`targets` names").
stopOnAbsent <- function(wanted, have, who) {
  absent <- setdiff(wanted, have)
  if (length(absent) > 0L)
    abort("argument", sprintf("%s column%s %s that `data` does not have", who,
                              if (length(absent) > 1L) "s" else "", nameList(absent)))
}

checkMaxParents <- function(maxParents) {
  if (!is.numeric(maxParents) || length(maxParents) != 1L ||
      is.na(maxParents) || maxParents < 0 || maxParents != round(maxParents))
    abort("argument", "`maxParents` must be one whole number >= 0")
}

# Arguments a method does not take are an error, not silently dropped.
stopOnDots <- function(fun, ...) {
  n <- ...length()
  if (n == 0L) return(invisible())
  given <- names(substitute(list(...)))[-1L]
  if (is.null(given)) given <- character(n)
  shown <- ifelse(given == "", "an unnamed argument", paste0("`", given, "`"))
  abort("argument", sprintf("%s() does not take %s", fun, paste(shown, collapse = ", ")))
}

# Names that `data` holds more than once, among `used`.
stopOnDuplicateNames <- function(names, used, arg = "data") {
  if (!anyDuplicated(names)) return(invisible())
  twice <- intersect(used, names[duplicated(names)])
  if (length(twice) > 0L)
    abort("data", sprintf(paste("`%s` has more than one column named %s; rename",
                                "them so that each name is one column"),
                          arg, nameList(twice)))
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

# Names that label variables in results (model strings, caches, files):
# none may be missing, empty or repeated. `what` opens the message.
stopOnBadNames <- function(names, what) {
  blank <- which(is.na(names) | names == "")
  if (length(blank))
    abort("argument", sprintf("%s must not be empty: %s %d %s", what,
                              if (length(blank) > 1L) "numbers" else "number",
                              blank[1L], if (is.na(names[blank[1L]])) "is NA" else "is \"\""))
  if (anyDuplicated(names))
    abort("argument", sprintf("%s must differ: %s appears more than once", what,
                              nameList(unique(names[duplicated(names)]))))
}

# Empty column names are refused wherever columns become variables.
stopOnEmptyColumnNames <- function(names, arg = "data") {
  blank <- which(is.na(names) | names == "")
  if (length(blank))
    abort("data", sprintf(paste("`%s` has %s without a name (column %d%s); give every",
                                "column a name"), arg,
                          if (length(blank) > 1L) sprintf("%d columns", length(blank))
                          else "a column", blank[1L],
                          if (length(blank) > 1L) " and others" else ""))
}

plural <- function(n, one, many) if (n == 1) one else many

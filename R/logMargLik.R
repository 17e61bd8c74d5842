logMargLik <- function(x, ...) UseMethod("logMargLik")

logMargLik.data.frame <- function(x, alpha = 1, ...) {
  if (...length()) stopOnDots("logMargLik", ...)
  # The common case, a data frame of factors, goes straight to the compiled entry.
  if (!(is.double(alpha) && length(alpha) == 1L && is.finite(alpha) &&
        alpha > 0)) alpha <- checkAlpha(alpha)
  if (length(x) == 0L) abort("argument", "`x` has no columns")
  score <- .Call(.scoreColumns, x, NULL, alpha, 0L)
  if (is.null(score)) scoreColumns(encodeColumns(x)$codes, NULL, alpha)
  else score
}

logMargLik.list <- logMargLik.data.frame

logMargLik.formula <- function(x, data, alpha = 1, ...) {
  if (...length()) stopOnDots("logMargLik", ...)
  if (missing(data))
    abort("argument", "`data` is needed with a formula: the data frame to take its columns from")
  isTable <- isCountTable(data)
  if (!is.list(data) && !isTable)
    abort("argument", "`data` must be a data frame, a list of columns or a table of counts")
  vars <- formulaVariables(x)
  names <- if (isTable) checkCountTable(data, "data") else names(data)
  stopOnAbsent(vars, names, "the formula names")
  if (isTable) return(scoreTable(data, vars, checkAlpha(alpha), "data"))
  stopOnDuplicateNames(names, vars)
  logMargLik.data.frame(unclass(data)[vars], alpha = alpha)
}

logMargLik.default <- function(x, ...) {
  abort("argument", sprintf(paste("`x` must be a data frame, a list of equal-length",
                                  "columns, a table of counts or a formula, not %s"),
                            sub(" column$", "", describeType(x))))
}

# Column names of `y ~ a + b`, the explained one last: c("a", "b", "y").
formulaVariables <- function(f) {
  if (length(f) != 3L)
    abort("argument", "the formula needs a left side: the variable explained, as in y ~ a + b")
  plainName <- function(term) {
    if (identical(term, quote(.)))
      abort("argument", "the formula may not use '.'; name the columns")
    if (!is.name(term))
      abort("argument", sprintf(paste("the formula term '%s' is not a column name;",
                                      "transform the column in `data` instead"),
                                paste(deparse(term), collapse = " ")))
    as.character(term)
  }
  rhsNames <- function(term) {
    if (is.call(term) && identical(term[[1L]], quote(`+`)) &&
        length(term) == 3L)
      c(rhsNames(term[[2L]]), rhsNames(term[[3L]]))
    else plainName(term)
  }
  rhs <- f[[3L]]
  parents <- if (identical(rhs, 1) || identical(rhs, 1L)) character(0)
             else rhsNames(rhs)
  target <- plainName(f[[2L]])
  if (target %in% parents)
    abort("argument", sprintf(paste("the formula has '%s' on both sides; a variable",
                                    "cannot explain itself"), target))
  if (anyDuplicated(parents))
    abort("argument", sprintf("the formula names %s more than once",
                              nameList(unique(parents[duplicated(parents)]))))
  c(parents, target)
}

logMargLik <- function(x, ...) UseMethod("logMargLik")

logMargLik.data.frame <- function(x, alpha = 1, ...) {
  if (...length()) stopOnDots("logMargLik", ...)
  # The common case, a data frame of factors, goes straight to the door.
  if (!(is.double(alpha) && length(alpha) == 1L && is.finite(alpha) &&
        alpha > 0)) alpha <- checkAlpha(alpha)
  if (length(x) == 0L) stop("`x` has no columns", call. = FALSE)
  score <- .Call(.scoreColumns, x, NULL, alpha, 0L)
  if (is.null(score)) scoreColumns(encodeColumns(x)$codes, NULL, alpha)
  else score
}

logMargLik.list <- logMargLik.data.frame

logMargLik.formula <- function(x, data, alpha = 1, ...) {
  if (...length()) stopOnDots("logMargLik", ...)
  if (missing(data))
    stop("`data` is needed with a formula: the data frame to take its columns from",
         call. = FALSE)
  isTable <- isCountTable(data)
  if (!is.list(data) && !isTable)
    stop("`data` must be a data frame, a list of columns or a table of counts",
         call. = FALSE)
  vars <- formulaVariables(x)
  names <- if (isTable) checkCountTable(data, "data") else names(data)
  stopOnAbsent(vars, names, "the formula names")
  if (isTable) return(scoreTable(data, vars, checkAlpha(alpha), "data"))
  stopOnDuplicateNames(names, vars)
  logMargLik.data.frame(unclass(data)[vars], alpha = alpha)
}

logMargLik.default <- function(x, ...) {
  stop(sprintf(paste("`x` must be a data frame, a list of equal-length",
                     "columns, a table of counts or a formula, not %s"),
               sub(" column$", "", describeType(x))), call. = FALSE)
}

# Column names of `y ~ a + b`, the explained one last: c("a", "b", "y").
formulaVariables <- function(f) {
  if (length(f) != 3L)
    stop("the formula needs a left side: the variable explained, as in y ~ a + b",
         call. = FALSE)
  plainName <- function(term) {
    if (identical(term, quote(.)))
      stop("the formula may not use '.'; name the columns", call. = FALSE)
    if (!is.name(term))
      stop(sprintf(paste("the formula term '%s' is not a column name;",
                         "transform the column in `data` instead"),
                   paste(deparse(term), collapse = " ")), call. = FALSE)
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
    stop(sprintf(paste("the formula has '%s' on both sides; a variable",
                       "cannot explain itself"), target), call. = FALSE)
  if (anyDuplicated(parents))
    stop(sprintf("the formula names %s more than once",
                 nameList(unique(parents[duplicated(parents)]))),
         call. = FALSE)
  c(parents, target)
}

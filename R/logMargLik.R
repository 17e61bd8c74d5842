logMargLik <- function(x, ...) UseMethod("logMargLik")

logMargLik.data.frame <- function(x, alpha = 1, ...) {
  alpha <- checkAlpha(alpha)
  cols <- encodeColumns(x)
  checkCells(cols$nLevels, cols$names)
  scoreCodes(cols$codes, cols$nLevels, cols$nRows, alpha)
}

logMargLik.list <- logMargLik.data.frame

logMargLik.formula <- function(x, data, alpha = 1, ...) {
  if (missing(data))
    stop("`data` is needed with a formula: the data frame to take its columns from",
         call. = FALSE)
  if (!is.list(data))
    stop("`data` must be a data frame or a list of columns", call. = FALSE)
  vars <- formulaVariables(x)
  absent <- setdiff(vars, names(data))
  if (length(absent) > 0L)
    stop(sprintf("the formula names column%s %s that `data` does not have",
                 if (length(absent) > 1L) "s" else "",
                 paste0("'", absent, "'", collapse = ", ")), call. = FALSE)
  logMargLik.data.frame(unclass(data)[vars], alpha = alpha)
}

logMargLik.default <- function(x, ...) {
  stop(sprintf(paste("`x` must be a data frame, a list of equal-length",
                     "columns or a formula, not %s"),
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
  c(parents, plainName(f[[2L]]))
}

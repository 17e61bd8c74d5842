# Count tables as data: a table, xtabs or array of whole counts >= 0 whose
# dimnames name the variables. Scores are counted from the table itself,
# never from rows expanded out of it.

isCountTable <- function(x) is.array(x) && !is.data.frame(x)

# Checks a count table; returns its variable names.
checkCountTable <- function(x, arg = "x") {
  vars <- names(dimnames(x))
  if (is.null(vars) || anyNA(vars) || any(vars == ""))
    stop(sprintf(paste("`%s` needs named dimnames, one name per variable,",
                       "as table() and xtabs() give"), arg), call. = FALSE)
  if (anyDuplicated(vars))
    stop(sprintf("`%s` names the variable %s more than once", arg,
                 nameList(unique(vars[duplicated(vars)]))), call. = FALSE)
  if (!is.numeric(x) && !is.logical(x))
    stop(sprintf("`%s` must hold counts, not %s values", arg, typeof(x)),
         call. = FALSE)
  counts <- as.vector(x)
  problem <- if (anyNA(counts)) "a missing count"
             else if (any(counts < 0)) "a negative count"
             else if (any(counts != round(counts))) "a count that is not whole"
             else if (sum(counts) > .Machine$integer.max)
               "more than 2,147,483,647 observations in all"
  if (!is.null(problem))
    stop(sprintf("`%s` has %s; a table holds whole numbers of observations",
                 arg, problem), call. = FALSE)
  empty <- which(dim(x) == 0L)
  if (length(empty) > 0L)
    stop(sprintf("variable '%s' of `%s` has no levels", vars[empty[1L]], arg),
         call. = FALSE)
  vars
}

# The score of `vars` (names, the target last) from a checked count table:
# the other variables are summed out, and the table is laid out with the
# target varying fastest, as the door counts cells.
scoreTable <- function(x, vars, alpha) {
  all <- names(dimnames(x))
  at <- match(vars, all)
  counts <- if (identical(at, seq_along(all))) unclass(x)
            else marginSums(x, at)
  counts <- if (length(vars) > 1L)
    aperm(array(counts, dim(x)[at]), rev(seq_along(vars)))
  else as.vector(counts)
  .Call(.scoreCounts, as.integer(counts), dim(x)[at[length(at)]], alpha)
}

logMargLik.table <- function(x, alpha = 1, ...) {
  if (...length()) stopOnDots("logMargLik", ...)
  alpha <- checkAlpha(alpha)
  scoreTable(x, checkCountTable(x), alpha)
}

logMargLik.array <- logMargLik.table

# Count tables as data: a table, xtabs or array of whole counts >= 0 whose
# dimnames name the variables. Scores are counted from the table itself,
# never from rows expanded out of it.

isCountTable <- function(x) is.array(x) && !is.data.frame(x)

# Checks a count table; returns its variable names.
checkCountTable <- function(x, arg = "x") {
  vars <- names(dimnames(x))
  if (is.null(vars) || anyNA(vars) || any(vars == ""))
    abort("argument", sprintf(paste("`%s` needs named dimnames, one name per variable,",
                                    "as table() and xtabs() give"), arg))
  if (anyDuplicated(vars))
    abort("argument", sprintf("`%s` names the variable %s more than once", arg,
                              nameList(unique(vars[duplicated(vars)]))))
  if (!is.numeric(x) && !is.logical(x))
    abort("argument", sprintf("`%s` must hold counts, not %s values", arg, typeof(x)))
  # The counts themselves are checked in the compiled entry as it reads them.
  empty <- which(dim(x) == 0L)
  if (length(empty) > 0L)
    abort("data", sprintf("variable '%s' of `%s` has no levels", vars[empty[1L]], arg))
  vars
}

# The score of `vars` (names, the target last) from a count table whose
# dimnames are checked: the compiled entry checks the counts and reads only the
# non-zero cells, summing the other variables out.
scoreTable <- function(x, vars, alpha, arg = "x")
  .Call(.scoreTable, x, match(vars, names(dimnames(x))), alpha, arg)

logMargLik.table <- function(x, alpha = 1, ...) {
  if (...length()) stopOnDots("logMargLik", ...)
  alpha <- checkAlpha(alpha)
  scoreTable(x, checkCountTable(x), alpha)
}

logMargLik.array <- logMargLik.table

# A count table as columns of factors, one row per observation: the cache
# builder counts rows. Each non-empty cell stands for as many rows as its
# count, so every family table counted from them is the table's own.
tableColumns <- function(x, arg = "data") {
  vars <- checkCountTable(x, arg)
  counts <- as.vector(x)
  if (anyNA(counts) || any(!is.finite(counts)) || any(counts < 0) ||
      any(counts != round(counts)))
    abort("argument", sprintf("`%s` must hold whole counts >= 0 in every cell", arg))
  total <- sum(counts)
  # The rows are level codes, 4 bytes a variable: a table of very many
  # observations (past the integers among them) is refused before they
  # are made.
  bytes <- total * length(vars) * 4
  if (bytes > 4 * 2^30)
    abort("size", sprintf(paste("`%s` counts %s observations, which would take %s as",
                                "rows of codes, more than 4 GB; sample the",
                                "observations, or score families with logMargLik(),",
                                "which reads the counts"), arg,
                          format(total, big.mark = ",", scientific = FALSE),
                          formatBytes(bytes)))
  cells <- which(counts > 0)
  rows <- rep.int(cells, counts[cells])
  at <- arrayInd(rows, dim(x))
  levels <- dimnames(x)
  structure(lapply(seq_along(vars), function(k) {
    lv <- levels[[k]] %||% as.character(seq_len(dim(x)[k]))
    structure(at[, k], levels = lv, class = "factor")
  }), names = vars)
}

# Learning and network scores need observations, as bnlearn's do.
stopOnNoRows <- function(nRows, arg = "data") {
  if (nRows == 0)
    abort("data", sprintf(paste("`%s` holds no observations: a network cannot be",
                                "learned or scored from none"), arg))
}

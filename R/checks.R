# Checks of the arguments the exported functions share; each error names
# the argument and says what it must be.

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

# The first of a and b that is not NULL.
`%||%` <- function(a, b) if (is.null(a)) b else a

# Arcs forbidden and required, as bnlearn takes them: two-column matrices
# or data frames of from and to.

noArcs <- function() {
  none <- matrix(character(0), 0L, 2L, dimnames = list(NULL, c("from", "to")))
  list(blacklist = none, whitelist = none)
}

# Both lists checked against the columns, each other and maxParents, in a
# canonical form (unique arcs sorted by child then parent) so that two
# calls with the same arcs compare identical.
checkArcLists <- function(blacklist, whitelist, vars, maxParents) {
  arcs <- list(blacklist = arcMatrix(blacklist, "blacklist", vars),
               whitelist = arcMatrix(whitelist, "whitelist", vars))
  key <- function(m) paste(m[, 1L], m[, 2L], sep = "\r")
  both <- which(key(arcs$whitelist) %in% key(arcs$blacklist))
  if (length(both))
    abort("argument", sprintf("the arc '%s' -> '%s' is on both `blacklist` and `whitelist`",
                              arcs$whitelist[both[1L], 1L], arcs$whitelist[both[1L], 2L]))
  w <- arcs$whitelist
  required <- structure(lapply(vars, function(v) w[w[, 2L] == v, 1L]), names = vars)
  cycle <- findCycle(required)
  if (length(cycle))
    abort("argument", sprintf("`whitelist` makes a cycle: %s",
                              paste(c(cycle, cycle[1L]), collapse = " -> ")))
  many <- which(lengths(required) > maxParents)
  if (length(many))
    abort("argument", sprintf(paste("`whitelist` gives '%s' %d required parents, more than",
                                    "`maxParents` (%d) allows"),
                              vars[many[1L]], length(required[[many[1L]]]), maxParents))
  arcs
}

arcMatrix <- function(arcs, arg, vars) {
  if (is.null(arcs)) return(noArcs()$blacklist)
  if (!(is.matrix(arcs) || is.data.frame(arcs)) || ncol(arcs) != 2L)
    abort("argument", sprintf(paste("`%s` must be a two-column matrix or data frame of",
                                    "arcs, from and to"), arg))
  m <- cbind(as.character(unlist(arcs[, 1L])), as.character(unlist(arcs[, 2L])))
  absent <- setdiff(as.vector(m), vars)
  if (length(absent))
    abort("argument", sprintf("`%s` names column%s %s that the data do not have", arg,
                              if (length(absent) > 1L) "s" else "", nameList(absent)))
  self <- which(m[, 1L] == m[, 2L])
  if (length(self))
    abort("argument", sprintf("`%s` has the arc '%s' -> '%s' from a node to itself", arg,
                              m[self[1L], 1L], m[self[1L], 1L]))
  m <- unique(m)
  m <- m[order(match(m[, 2L], vars), match(m[, 1L], vars)), , drop = FALSE]
  dimnames(m) <- list(NULL, c("from", "to"))
  m
}

# The compiled rules: a row per column, a column per target; 0 free, 1
# forbidden, 2 required. NULL when nothing is constrained.
arcRules <- function(arcs, vars, targets) {
  if (nrow(arcs$blacklist) == 0L && nrow(arcs$whitelist) == 0L) return(NULL)
  rules <- matrix(0L, length(vars), length(targets))
  put <- function(m, value) {
    at <- cbind(match(m[, 1L], vars), match(m[, 2L], targets))
    at <- at[!is.na(at[, 2L]), , drop = FALSE]
    rules[at] <<- value
  }
  put(arcs$blacklist, 1L)
  put(arcs$whitelist, 2L)
  rules
}

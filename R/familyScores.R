# Network scores: the family score of every node given its parents.

familyScores <- function(data, network, alpha = 1) {
  alpha <- checkAlpha(alpha)
  parents <- networkParents(network)
  nodes <- names(parents)
  vars <- variableNames(data)
  absent <- setdiff(nodes, vars)
  if (length(absent) > 0L)
    stop(sprintf("the network's node%s %s %s not a column of `data`",
                 if (length(absent) > 1L) "s" else "", nameList(absent),
                 if (length(absent) > 1L) "are" else "is"), call. = FALSE)
  if (isCountTable(data)) {
    checkCountTable(data, "data")
    return(vapply(nodes, function(v) scoreTable(data, c(parents[[v]], v), alpha),
                  0))
  }
  stopOnDuplicateNames(vars, nodes)
  # The data checked and encoded once; one call scores every family.
  cols <- encodeColumns(unclass(data)[nodes], "data")
  sets <- lapply(nodes, function(v) match(c(parents[[v]], v), nodes))
  structure(.Call(.scoreColumns, cols$codes, sets, alpha, 0L), names = nodes)
}

# The parents of each node, as a named list of character vectors, from a
# model string, a named list or an object of class "bn"; checked for nodes
# named twice, unknown parents, self-loops and cycles.
networkParents <- function(network) {
  parents <- if (inherits(network, "bn")) {
    lapply(network$nodes, function(n) as.character(n$parents))
  } else if (is.character(network) && length(network) == 1L && !is.na(network)) {
    parseModelString(network)
  } else if (is.list(network) && !is.null(names(network))) {
    lapply(network, function(p) {
      if (!is.null(p) && !is.character(p))
        stop("each element of `network` must be a character vector of parents",
             call. = FALSE)
      as.character(p)
    })
  } else {
    stop(paste("`network` must be a model string such as \"[A][B|A]\", a",
               "named list of parent vectors or a \"bn\" object"),
         call. = FALSE)
  }
  nodes <- names(parents)
  if (length(nodes) == 0L || anyNA(nodes) || any(nodes == ""))
    stop("every node of `network` needs a name", call. = FALSE)
  if (anyDuplicated(nodes))
    stop(sprintf("the network lists node %s more than once",
                 nameList(unique(nodes[duplicated(nodes)]))), call. = FALSE)
  for (v in nodes) {
    p <- parents[[v]]
    unknown <- setdiff(p, nodes)
    if (length(unknown) > 0L)
      stop(sprintf("node '%s' has parent%s %s that %s not a node", v,
                   if (length(unknown) > 1L) "s" else "", nameList(unknown),
                   if (length(unknown) > 1L) "are" else "is"), call. = FALSE)
    if (v %in% p)
      stop(sprintf("node '%s' is among its own parents", v), call. = FALSE)
    if (anyDuplicated(p))
      stop(sprintf("node '%s' lists parent %s more than once", v,
                   nameList(unique(p[duplicated(p)]))), call. = FALSE)
  }
  cycle <- findCycle(parents)
  if (length(cycle) > 0L)
    stop(sprintf("the network has a cycle: %s",
                 paste(c(cycle, cycle[1L]), collapse = " -> ")), call. = FALSE)
  parents
}

# "[A][B|A][C|A:B]" as list(A = character(0), B = "A", C = c("A", "B")).
parseModelString <- function(model) {
  text <- gsub("[[:space:]]", "", model)
  if (!grepl("^(\\[[^][]*\\])+$", text)) {
    at <- regexpr("^(\\[[^][]*\\])*", text)
    pos <- attr(at, "match.length") + 1L
    stop(sprintf(paste("the model string is malformed at character %d (\"%s\");",
                       "it must be nodes in brackets, as in \"[A][B|A][C|A:B]\""),
                 pos, substr(text, pos, pos + 9L)), call. = FALSE)
  }
  nodes <- regmatches(text, gregexpr("\\[[^][]*\\]", text))[[1L]]
  nodes <- substr(nodes, 2L, nchar(nodes) - 1L)
  parts <- strsplit(nodes, "|", fixed = TRUE)
  bad <- which(vapply(parts, function(p) length(p) < 1L || length(p) > 2L ||
                        p[1L] == "" || grepl(":", p[1L]), NA) |
               grepl("\\|$|\\|\\||:$|^.*\\|:|::", nodes))
  if (length(bad) > 0L)
    stop(sprintf(paste("the model string is malformed in node %d (\"[%s]\"):",
                       "write [node] or [node|parent1:parent2]"),
                 bad[1L], nodes[bad[1L]]), call. = FALSE)
  structure(lapply(parts, function(p)
    if (length(p) == 2L) strsplit(p[2L], ":", fixed = TRUE)[[1L]] else character(0)),
    names = vapply(parts, `[`, "", 1L))
}

# One cycle of the directed graph (parents -> node), or character(0).
findCycle <- function(parents) {
  nodes <- names(parents)
  state <- structure(integer(length(nodes)), names = nodes)  # 0 new, 1 open, 2 done
  path <- character(0)
  visit <- function(v) {
    state[[v]] <<- 1L
    path <<- c(path, v)
    for (p in parents[[v]]) {
      if (state[[p]] == 1L) return(c(path[match(p, path):length(path)]))
      if (state[[p]] == 0L) {
        found <- visit(p)
        if (length(found)) return(found)
      }
    }
    state[[v]] <<- 2L
    path <<- path[-length(path)]
    character(0)
  }
  for (v in nodes) if (state[[v]] == 0L) {
    found <- visit(v)
    # The walk goes from nodes to their parents; show the arcs' direction.
    if (length(found)) return(rev(found))
  }
  character(0)
}

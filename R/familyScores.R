# Network scores: the family score of every node given its parents.

familyScores <- function(data, network, alpha = 1,
                         score = c("bdeu", "bds", "k2", "bic", "aic")) {
  alpha <- checkAlpha(alpha)
  score <- match.arg(score)
  parents <- networkParents(network)
  nodes <- names(parents)
  vars <- variableNames(data)
  absent <- setdiff(nodes, vars)
  if (length(absent) > 0L)
    abort("argument", sprintf("the network's node%s %s %s not a column of `data`",
                              if (length(absent) > 1L) "s" else "", nameList(absent),
                              if (length(absent) > 1L) "are" else "is"))
  # Only BDeu reads a count table's cells in place; the other scores count
  # its observations as rows.
  if (isCountTable(data) && score != "bdeu") {
    checkCountTable(data, "data")
    stopOnNoRows(sum(data))
    data <- tableColumns(data)
  }
  if (isCountTable(data)) {
    checkCountTable(data, "data")
    stopOnNoRows(sum(data))
    return(vapply(nodes, function(v) scoreTable(data, c(parents[[v]], v), alpha, "data"),
                  0))
  }
  stopOnDuplicateNames(vars, nodes)
  # One call scores every family, reading factors in place; other columns
  # are encoded first, once.
  columns <- unclass(data)[nodes]
  stopOnNoRows(NROW(columns[[1L]]))
  # Each node's parents, then the node: split keeps the order within each.
  k <- seq_along(nodes)
  at <- match(unlist(parents, use.names = FALSE), nodes)
  sets <- split(c(at, k), structure(c(rep.int(k, lengths(parents)), k),
                                    levels = as.character(k), class = "factor"))
  names(sets) <- NULL
  if (score != "bdeu")
    return(structure(scoreSetsAs(columns, sets, alpha, score),
                     names = nodes))
  scores <- .Call(.scoreColumns, columns, sets, alpha, 0L)
  if (is.null(scores))
    scores <- .Call(.scoreColumns, encodeColumns(columns, "data")$codes, sets,
                    alpha, 0L)
  structure(scores, names = nodes)
}

# The parents of each node, as a named list of character vectors, from a
# model string, a named list or an object of class "bn"; checked for nodes
# named twice, unknown parents, self-loops and cycles.
networkParents <- function(network) {
  parents <- if (inherits(network, "bn")) {
    lapply(network$nodes, function(n) as.character(n$parents))
  } else if (inherits(network, "bn.fit")) {
    lapply(unclass(network), function(n) as.character(n$parents))
  } else if (inherits(network, "learnedNetwork")) {
    network$parents
  } else if (is.character(network) && length(network) == 1L && !is.na(network)) {
    parseModelString(network)
  } else if (is.list(network) && !is.null(names(network))) {
    lapply(network, function(p) {
      if (!is.null(p) && !is.character(p))
        abort("argument", "each element of `network` must be a character vector of parents")
      as.character(p)
    })
  } else {
    abort("argument", paste("`network` must be a model string such as \"[A][B|A]\", a",
                            "named list of parent vectors, a \"bn\" or \"bn.fit\" object",
                            "or a learned network"))
  }
  nodes <- names(parents)
  if (length(nodes) == 0L || anyNA(nodes) || any(nodes == ""))
    abort("argument", "every node of `network` needs a name")
  if (anyDuplicated(nodes))
    abort("argument", sprintf("the network lists node %s more than once",
                              nameList(unique(nodes[duplicated(nodes)]))))
  # Checked all at once: one arc per parent, child first.
  child <- rep(nodes, lengths(parents))
  parent <- unlist(parents, use.names = FALSE)
  unknown <- !(parent %in% nodes)
  if (any(unknown)) {
    v <- child[unknown][1L]
    bad <- parent[unknown & child == v]
    abort("argument", sprintf("node '%s' has parent%s %s that %s not a node", v,
                              if (length(bad) > 1L) "s" else "", nameList(bad),
                              if (length(bad) > 1L) "are" else "is"))
  }
  if (any(parent == child))
    abort("argument", sprintf("node '%s' is among its own parents",
                              child[parent == child][1L]))
  twice <- duplicated(match(child, nodes) * (length(nodes) + 1L) +
                        match(parent, nodes))
  if (any(twice))
    abort("argument", sprintf("node '%s' lists parent '%s' more than once",
                              child[twice][1L], parent[twice][1L]))
  cycle <- findCycle(parents)
  if (length(cycle) > 0L)
    abort("argument", sprintf("the network has a cycle: %s",
                              paste(c(cycle, cycle[1L]), collapse = " -> ")))
  parents
}

# "[A][B|A][C|A:B]" as list(A = character(0), B = "A", C = c("A", "B")).
parseModelString <- function(model) {
  # The compiled reader takes the usual string; white space, other bytes
  # and every error are read here.
  parsed <- .Call(.parseModel, model)
  if (!is.null(parsed)) return(parsed)
  # White space around brackets, bars and colons goes; a name keeps its own.
  text <- model
  if (grepl("[[:space:]]", text))
    text <- gsub("[[:space:]]*([][|:])[[:space:]]*", "\\1", trimws(text))
  node <- "[^][|:]+"
  form <- sprintf("^(\\[%s(\\|%s(:%s)*)?\\])+$", node, node, node)
  if (!grepl(form, text, perl = TRUE)) {
    # A node named with ':' (or '|') cannot be written in a model string.
    heads <- regmatches(text, gregexpr("\\[[^][|]*[]|]", text))[[1L]]
    heads <- substr(heads, 2L, nchar(heads) - 1L)
    named <- heads[grepl(":", heads, fixed = TRUE)]
    if (length(named))
      abort("argument", sprintf(paste("the model string's node '%s' holds ':', which",
                                      "separates parents; pass `network` as a named list of",
                                      "parent vectors for such names"), named[1L]))
    # The first place where the text stops being nodes in brackets.
    good <- regexpr(sprintf("^(\\[%s(\\|%s(:%s)*)?\\])*", node, node, node),
                    text)
    at <- attr(good, "match.length") + 1L
    abort("argument", sprintf(paste("the model string is malformed at character %d (\"%s\");",
                                    "write nodes in brackets, as in \"[A][B|A][C|A:B]\""),
                              at, substr(text, at, at + 9L)))
  }
  nodes <- strsplit(substr(text, 2L, nchar(text) - 1L), "][", fixed = TRUE)[[1L]]
  bar <- regexpr("|", nodes, fixed = TRUE)
  has <- bar > 0L
  names <- nodes
  names[has] <- substr(nodes[has], 1L, bar[has] - 1L)
  parents <- character(length(nodes))
  parents[has] <- substr(nodes[has], bar[has] + 1L, nchar(nodes[has]))
  structure(strsplit(parents, ":", fixed = TRUE), names = names)
}

# One cycle of the directed graph (parents -> node), or character(0),
# each node's parent before it: nodes whose parents are all placed are
# placed; what is left holds a cycle, followed from child to parent until
# it closes.
findCycle <- function(parents) {
  nodes <- names(parents)
  parent <- match(unlist(parents, use.names = FALSE), nodes)
  nodes[.Call(.networkCycle, lengths(parents, use.names = FALSE), parent)]
}

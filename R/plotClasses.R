# The arcs a plot draws and how each differs from another network's:
# differences of equivalence classes (same skeleton and v-structures), not
# of arcs, so that the drawing depends on the classes alone.

# The arcs to draw, with what each shows: the network's arcs, and with
# `highlight` another network, the other's arcs that this one lacks, each
# marked as a difference of equivalence classes ("only here", "only
# there", "direction") or not ("none"); with arcs (a two-column matrix or
# data frame, from and to), those arcs "marked".
highlightedArcs <- function(parents, highlight) {
  nodes <- names(parents)
  mine <- arcsOf(parents)
  arcs <- data.frame(from = mine[, 1L], to = mine[, 2L],
                     difference = rep("none", nrow(mine)), stringsAsFactors = FALSE)
  if (is.null(highlight)) return(arcs)
  if (is.matrix(highlight) || is.data.frame(highlight)) {
    if (ncol(highlight) != 2L)
      abort("argument", "`highlight` must be two columns of arcs (from, to) or a network")
    asked <- cbind(as.character(highlight[, 1L, drop = TRUE]),
                   as.character(highlight[, 2L, drop = TRUE]))
    unknown <- setdiff(as.vector(asked), nodes)
    if (length(unknown))
      abort("argument", sprintf("`highlight` names %s, not %s of the network",
                                nameList(unknown), plural(length(unknown), "a node", "nodes")))
    have <- paste(arcs$from, arcs$to, sep = " -> ")
    wanted <- paste(asked[, 1L], asked[, 2L], sep = " -> ")
    missing <- setdiff(wanted, have)
    if (length(missing))
      abort("argument", sprintf("`highlight` asks for %s %s, not %s of the network",
                                plural(length(missing), "arc", "arcs"), nameList(missing),
                                plural(length(missing), "an arc", "arcs")))
    arcs$difference[have %in% wanted] <- "marked"
    return(arcs)
  }
  other <- networkParents(highlight)
  extra <- setdiff(names(other), nodes)
  lacking <- setdiff(nodes, names(other))
  if (length(extra) || length(lacking))
    abort("argument", sprintf("`highlight` must have the network's nodes: %s",
                              paste(c(if (length(extra)) sprintf("it has %s, not in the network",
                                                                  nameList(extra)),
                                      if (length(lacking)) sprintf("it lacks %s",
                                                                   nameList(lacking))),
                                    collapse = "; ")))
  other <- other[nodes]
  theirs <- arcsOf(other)
  # Each class's edges by their pair of nodes, with their mark: the
  # compelled direction, or reversible.
  pair <- function(a) {
    i <- match(a[, 1L], nodes)
    j <- match(a[, 2L], nodes)
    (pmin(i, j) - 1) * length(nodes) + pmax(i, j)
  }
  minePair <- pair(mine)
  theirPair <- pair(theirs)
  at <- match(minePair, theirPair)
  # A shared edge differs when the classes mark it differently: compelled
  # one way in one and the other way or reversible in the other. Marks
  # belong to the classes, so which network of its class each one is
  # changes nothing; an arc reversed where both can reverse it is the
  # same arc.
  mark <- function(a, compelled) ifelse(compelled, paste(a[, 1L], a[, 2L], sep = " -> "), "")
  mineMark <- mark(mine, compelledArcs(parents))
  theirMark <- mark(theirs, compelledArcs(other))
  arcs$difference <- ifelse(is.na(at), "only here",
                            ifelse(mineMark == theirMark[at], "none", "direction"))
  only <- !(theirPair %in% minePair)
  rbind(arcs, data.frame(from = theirs[only, 1L], to = theirs[only, 2L],
                         difference = rep("only there", sum(only)),
                         stringsAsFactors = FALSE))
}

arcsOf <- function(parents)
  cbind(unlist(parents, use.names = FALSE), rep(names(parents), lengths(parents)))

# Which arcs of a network (in arcsOf's order) are compelled, the same in
# every network of its equivalence class, and which are reversible: the
# edge labelling of Chickering (1995). Nodes are visited in a topological
# order; of a node's parents, the latest in that order settles its arcs.
compelledArcs <- function(parents) {
  nodes <- names(parents)
  n <- length(nodes)
  ids <- lapply(parents, match, nodes)
  arcParent <- unlist(ids, use.names = FALSE)
  arcChild <- rep(seq_len(n), lengths(ids))
  order <- layerNodes(n, arcParent, arcChild)$order
  rank <- integer(n)
  rank[order] <- seq_len(n)
  # compelled[[v]][k]: whether the arc from v's k-th parent is compelled.
  compelled <- lapply(ids, function(p) rep(NA, length(p)))
  for (y in order) {
    p <- ids[[y]]
    if (length(p) == 0L) next
    x <- p[which.max(rank[p])]
    cx <- ids[[x]][compelled[[x]] %in% TRUE]
    label <- rep(NA, length(p))
    if (any(!(cx %in% p))) {
      label[] <- TRUE
    } else {
      label[p %in% cx] <- TRUE
      others <- p[p != x]
      label[is.na(label)] <- any(!(others %in% ids[[x]]))
    }
    compelled[[y]] <- label
  }
  unlist(compelled, use.names = FALSE)
}

# A learned network: its parents, score and bound, how it was learned,
# and how it prints and turns into bnlearn's "bn".

learnedNetwork <- function(vars, sets, choice, bound, optimal, method, seconds,
                           timedOut, expanded) {
  parents <- structure(lapply(sets$parentNames[choice], as.character),
                       names = vars)
  nodeScores <- structure(sets$score[choice], names = vars)
  score <- sum(nodeScores)
  if (optimal) bound <- score
  structure(list(parents = parents, score = score, nodeScores = nodeScores,
                 bound = max(bound, score), optimal = optimal,
                 modelString = modelString(parents), method = method,
                 seconds = seconds, timedOut = timedOut, expanded = expanded),
            class = "learnedNetwork")
}

# "[A][B|A][C|A:B]", nodes in data order.
modelString <- function(parents)
  paste0("[", names(parents),
         ifelse(lengths(parents) > 0L,
                paste0("|", vapply(parents, paste, "", collapse = ":")), ""),
         "]", collapse = "")

print.learnedNetwork <- function(x, ...) {
  nNodes <- length(x$parents)
  nArcs <- sum(lengths(x$parents))
  cat(sprintf("Bayesian network of %d %s and %d %s, learned by %s in %.2f s\n",
              nNodes, plural(nNodes, "node", "nodes"), nArcs,
              plural(nArcs, "arc", "arcs"),
              if (x$method == "exact") "exact search" else "search over orders",
              x$seconds))
  status <- if (x$optimal) "proved optimal"
            else sprintf("not proved optimal: bound %.6f, gap %s%s", x$bound,
                         gapText(x$score, x$bound),
                         if (isTRUE(x$timedOut)) "; time limit reached" else "")
  how <- x$learning
  # BDeu's lines are as they were; the other scores are named.
  score <- how$score %||% "bdeu"
  cat(sprintf("  %s %.6f, %s\n",
              switch(score, bdeu = , bds = , k2 = "log marginal likelihood",
                     "score"), x$score, status))
  if (!is.null(how) && !is.na(how$alpha) && score %in% c("bdeu", "bds"))
    cat(sprintf("  %s score, alpha = %s; at most %d %s a node\n", scoreLabel(score),
                format(how$alpha), how$maxParents,
                plural(how$maxParents, "parent", "parents")))
  else if (!is.null(how) && score != "bdeu")
    cat(sprintf("  %s score; at most %d %s a node\n", scoreLabel(score),
                how$maxParents, plural(how$maxParents, "parent", "parents")))
  if (!is.null(how$candidates))
    cat(sprintf("  the %s network within each node's candidate parents (%s)\n",
                if (x$optimal) "best" else "best found",
                candidateSummary(how$candidates)))
  lines <- wrapModel(x$modelString, nNodes, max(40L, getOption("width", 80L)) - 8L)
  cat(paste0(c("  model ", rep("        ", length(lines) - 1L)), lines), sep = "\n")
  invisible(x)
}

# A model string in lines of `width`, broken between nodes (inside a
# node only when it is longer than a line), and cut after three lines with
# a note of where the whole is.
wrapModel <- function(model, nNodes, width, most = 3L) {
  nodes <- regmatches(model, gregexpr("\\[[^]]*\\]", model))[[1L]]
  pieces <- unlist(lapply(nodes, function(s)
    if (nchar(s) <= width) s
    else substring(s, seq(1L, nchar(s), by = width),
                   pmin(nchar(s), seq(width, nchar(s) + width - 1L, by = width)))))
  lines <- character(0)
  line <- ""
  for (p in pieces) {
    if (nchar(line) + nchar(p) > width) {
      lines <- c(lines, line)
      line <- ""
    }
    line <- paste0(line, p)
  }
  lines <- c(lines, line)
  if (length(lines) <= most) return(lines)
  lines <- lines[seq_len(most)]
  shown <- lengths(regmatches(lines, gregexpr("]", lines, fixed = TRUE)))
  c(lines, sprintf("... (%d of %d nodes shown; all in $modelString)",
                   sum(shown), nNodes))
}

# bnlearn's "bn" (registered for bnlearn::as.bn when bnlearn is loaded).
as.bn.learnedNetwork <- function(x, ...) {
  if (!requireNamespace("bnlearn", quietly = TRUE))
    abort("argument", "as.bn() needs the bnlearn package")
  net <- bnlearn::empty.graph(names(x$parents))
  arcs <- cbind(from = unlist(x$parents, use.names = FALSE),
                to = rep(names(x$parents), lengths(x$parents)))
  if (nrow(arcs)) bnlearn::arcs(net) <- arcs
  # bnlearn's print names only bnlearn's own learners (any other algorithm
  # makes print.bn() fail), so the record stays empty.graph()'s: how this
  # network was learned is on the learned network itself.
  net
}

# plot()'s layouts at size, on R's default 480 x 480 png device: a chain of
# 500 nodes with one node parent of all, and 1,000 random nodes with 3,000
# arcs, with the work the layout counted; and insurance learned exactly
# beside bnlearn's tabu(), with how many arcs are drawn as differences of
# each kind (the equivalence classes compared).
suppressMessages(library(Norsvik))
chainNet <- function(n) {
  vars <- sprintf("v%03d", seq_len(n))
  parents <- structure(lapply(seq_len(n), function(i)
    if (i == 1) character(0) else unique(c(vars[i - 1], vars[1]))), names = vars)
  structure(list(parents = parents, score = -1, bound = -1, optimal = TRUE),
            class = "learnedNetwork")
}
randomNet <- function(n, m, seed = 1) {
  set.seed(seed)
  vars <- sprintf("x%04d", seq_len(n))
  pairs <- unique(t(apply(matrix(sample.int(n, 4 * m, TRUE), ncol = 2), 1, sort)))
  pairs <- pairs[pairs[, 1] != pairs[, 2], ][seq_len(m), ]
  parents <- split(vars[pairs[, 1]], factor(vars[pairs[, 2]], vars))
  structure(list(parents = lapply(parents, as.character), score = -1, bound = -1,
                 optimal = TRUE), class = "learnedNetwork")
}
timed <- function(label, net, ...) {
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 480, height = 480)
  seconds <- system.time(lay <- plot(net, ...))[["elapsed"]]
  grDevices::dev.off()
  cat(sprintf("plot %-34s %6.2f s  points %d  work %d\n", label, seconds,
              lay$points, lay$work))
  invisible(lay)
}
timed("chain of 500 under one parent", chainNet(500))
timed("1,000 nodes, 3,000 arcs", randomNet(1000, 3000))
if (requireNamespace("bnlearn", quietly = TRUE)) {
  data(insurance, package = "bnlearn")
  exact <- learnNetwork(insurance, timeLimit = Inf)
  tabu <- bnlearn::tabu(insurance, score = "bde", iss = 1, maxp = 3)
  lay <- timed("insurance beside tabu()", exact, highlight = tabu)
  kinds <- table(factor(lay$arcs$difference, c("only here", "only there", "direction")))
  cat(sprintf("insurance against tabu(): %s; %d arcs differ as arcs\n",
              paste(names(kinds), kinds, sep = " ", collapse = ", "),
              sum(!paste(unlist(exact$parents), rep(names(exact$parents), lengths(exact$parents))) %in%
                    paste(bnlearn::arcs(tabu)[, 1], bnlearn::arcs(tabu)[, 2]))))
}

# The drawn network's geometry, from the layout that plot() returns.

# Which of the open boxes the segment from p to q enters (Liang-Barsky,
# over all boxes at once).
segmentEntersBoxes <- function(p, q, boxes, shrink = 1e-9) {
  lo <- cbind(boxes$x - boxes$halfWidth, boxes$y - boxes$halfHeight) + shrink
  hi <- cbind(boxes$x + boxes$halfWidth, boxes$y + boxes$halfHeight) - shrink
  d <- q - p
  t0 <- rep(0, nrow(boxes))
  t1 <- rep(1, nrow(boxes))
  inside <- rep(TRUE, nrow(boxes))
  for (k in 1:2) {
    if (d[k] == 0) {
      inside <- inside & p[k] > lo[, k] & p[k] < hi[, k]
    } else {
      a <- (lo[, k] - p[k]) / d[k]
      b <- (hi[, k] - p[k]) / d[k]
      t0 <- pmax(t0, pmin(a, b))
      t1 <- pmin(t1, pmax(a, b))
    }
  }
  inside & t0 < t1
}

# Distance from a point to a box's edge, zero on it.
distanceToEdge <- function(p, box) {
  dx <- abs(p[1] - box$x) - box$halfWidth
  dy <- abs(p[2] - box$y) - box$halfHeight
  if (dx <= 0 && dy <= 0) -max(dx, dy) else sqrt(max(dx, 0)^2 + max(dy, 0)^2)
}

expectReadableLayout <- function(lay) {
  nodes <- lay$nodes
  box <- function(v) nodes[match(v, nodes$name), ]
  fewPoints <- 3 / 72 / lay$scale  # three points, in layout units
  for (k in seq_along(lay$paths)) {
    path <- lay$paths[[k]]
    from <- lay$arcs$from[k]
    to <- lay$arcs$to[k]
    expect_lte(distanceToEdge(path[1, ], box(from)), fewPoints)
    expect_lte(distanceToEdge(path[nrow(path), ], box(to)), fewPoints)
    for (s in seq_len(nrow(path) - 1L)) {
      own <- c(if (s == 1L) from, if (s == nrow(path) - 1L) to)
      hit <- segmentEntersBoxes(path[s, ], path[s + 1L, ], nodes) &
        !(nodes$name %in% own)
      expect_false(any(hit), label = sprintf("arc %s -> %s through box %s", from,
                                             to, paste(nodes$name[hit], collapse = ", ")))
    }
  }
  # Boxes do not overlap, and each holds its label.
  apart <- outer(nodes$x, nodes$x, function(a, b) abs(a - b)) >=
    outer(nodes$halfWidth, nodes$halfWidth, `+`) |
    outer(nodes$y, nodes$y, function(a, b) abs(a - b)) >=
    outer(nodes$halfHeight, nodes$halfHeight, `+`)
  diag(apart) <- TRUE
  expect_true(all(apart))
  if (lay$labelled)
    expect_true(all(graphics::strwidth(nodes$name, units = "inches", cex = lay$scale) <=
                      2 * nodes$halfWidth * lay$scale))
}

test_that("arrows end on their nodes' boxes and no arc passes through another box", {
  skip_if_not_installed("bnlearn")
  # Geometry in R alone, thousands of checks: too slow under valgrind.
  skip_if(nzchar(Sys.getenv("NORSVIK_UNDER_VALGRIND")), "under valgrind")
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file, width = 11, height = 8)
  on.exit({ grDevices::dev.off(); unlink(file) })
  for (name in c("insurance", "alarm")) {
    data <- get(utils::data(list = name, package = "bnlearn"))
    net <- learnNetwork(data, 3, method = "search")
    lay <- plot(net)
    expect_true(lay$labelled)
    expect_setequal(paste(lay$arcs$from, lay$arcs$to),
                    paste(unlist(net$parents), rep(names(net$parents),
                                                   lengths(net$parents))))
    expectReadableLayout(lay)
  }
})

test_that("plot takes main, cex and arcs to highlight, and leaves out labels it cannot fit", {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file, width = 7, height = 7)
  on.exit({ grDevices::dev.off(); unlink(file) })
  data <- networkData(300, 21)
  net <- learnNetwork(data, 2)
  expect_lte(plot(net, main = "a title", cex = 0.5, col.main = "blue")$scale, 0.5)
  arcs <- cbind(unlist(net$parents), rep(names(net$parents), lengths(net$parents)))
  expect_identical(unname(Norsvik:::highlightedArcs(net$parents, arcs[1, , drop = FALSE])),
                   unname(arcs[1, , drop = FALSE]))
  # Against a network without the first arc, that arc alone differs.
  others <- net$parents
  others[[arcs[1, 2]]] <- setdiff(others[[arcs[1, 2]]], arcs[1, 1])
  expect_identical(unname(Norsvik:::highlightedArcs(net$parents, others)),
                   unname(arcs[1, , drop = FALSE]))
  expectReadableLayout(plot(net, highlight = others))
  # A chain of 150 nodes with skips cannot be labelled on this device.
  vars <- sprintf("v%03d", 1:150)
  parents <- structure(lapply(seq_along(vars), function(i) {
    p <- c(i - 1L, i - 3L)
    vars[p[p > 0L]]
  }), names = vars)
  big <- structure(list(parents = parents, score = -1, bound = -1, optimal = TRUE),
                   class = "learnedNetwork")
  lay <- plot(big)
  expect_false(lay$labelled)
  expectReadableLayout(lay)
})

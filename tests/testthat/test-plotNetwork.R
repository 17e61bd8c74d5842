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

# A learned network of the given parents, for plot().
asNetwork <- function(parents, score = -1, bound = score)
  structure(list(parents = parents, score = score, bound = bound,
                 optimal = bound == score), class = "learnedNetwork")

# A chain v1 -> v2 -> ... -> vn, with v1 also a parent of every node.
hubChain <- function(n) {
  vars <- sprintf("v%03d", seq_len(n))
  asNetwork(structure(lapply(seq_len(n), function(i)
    if (i == 1L) character(0) else unique(vars[c(i - 1L, 1L)])), names = vars))
}

# The kind each arc "from -> to" is drawn as.
kinds <- function(lay) structure(lay$arcs$difference,
                                 names = paste(lay$arcs$from, lay$arcs$to, sep = " -> "))

withDevice <- function(code, width = 7, height = 7) {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file, width = width, height = height)
  on.exit({ grDevices::dev.off(); unlink(file) })
  code
}

test_that("plot takes main, cex and arcs to highlight, and leaves out labels it cannot fit", {
  withDevice({
    data <- networkData(300, 21)
    net <- learnNetwork(data, 2)
    expect_lte(plot(net, main = "a title", cex = 0.5, col.main = "blue")$scale, 0.5)
    # A chain of 150 nodes with skips cannot be labelled on this device.
    vars <- sprintf("v%03d", 1:150)
    parents <- structure(lapply(seq_along(vars), function(i) {
      p <- c(i - 1L, i - 3L)
      vars[p[p > 0L]]
    }), names = vars)
    lay <- plot(asNetwork(parents))
    expect_false(lay$labelled)
    expectReadableLayout(lay)
  })
})

test_that("arcs given as a matrix or data frame mark exactly those arcs", {
  parents <- list(Class = character(0), Sex = "Class", Age = "Sex",
                  Survived = c("Class", "Age"), Crew = "Class")
  asked <- rbind(c("Class", "Survived"), c("Class", "Sex"))
  cases <- list(matrix = asked,
                frame = data.frame(from = asked[, 1], to = asked[, 2]),
                factors = data.frame(from = factor(asked[, 1]), to = factor(asked[, 2])),
                one = asked[1, , drop = FALSE])
  withDevice(for (name in names(cases)) {
    lay <- plot(asNetwork(parents), highlight = cases[[name]])
    marked <- names(kinds(lay))[kinds(lay) == "marked"]
    expect_setequal(marked, paste(cases[[name]][, 1], cases[[name]][, 2], sep = " -> "))
    expect_true(all(kinds(lay)[!(names(kinds(lay)) %in% marked)] == "none"), label = name)
    expect_identical(nrow(lay$arcs), 5L)
  })
})

test_that("a highlight naming an unknown node or arc is an error that names it", {
  parents <- list(A = character(0), B = "A", C = "B")
  cases <- list(list(rbind(c("A", "B"), c("B", "Z")), "'Z'"),
                list(cbind("C", "B"), "'C -> B'"),
                list(cbind("A", "C"), "'A -> C'"),
                list(matrix("A", 1, 3), "two columns"),
                list(list(A = character(0), B = "A", C = "B", D = "C"), "'D'"),
                list(list(A = character(0), B = "A"), "lacks 'C'"),
                list("[A][B|A][C|Q]", "'Q'"))
  withDevice(for (case in cases)
    expect_error(plot(asNetwork(parents), highlight = case[[1]]), case[[2]], fixed = TRUE,
                 class = "norsvik_error_argument"))
})

test_that("networks in one equivalence class are drawn without differences", {
  # B -> C is covered (C's other parent is B's parent): reversing it, or
  # the reversible arc C -> D, keeps the class.
  net <- list(A = character(0), B = "A", C = c("A", "B"), D = "C")
  withDevice({
    for (other in list(net, list(A = character(0), B = c("A", "C"), C = "A", D = "C"),
                       "[D][C|D][A|C][B|A:C]")) {
      lay <- plot(asNetwork(net), highlight = other)
      expect_true(all(kinds(lay) == "none"))
      expect_identical(nrow(lay$arcs), 4L)
    }
  })
})

test_that("a broken v-structure and arcs of one network only are drawn as differences", {
  # Here A -> C <- B is a v-structure, so its arcs are compelled, and so is
  # C -> D (D and B are not joined). There the only parents of one node,
  # C and D of B, are joined: no arc is compelled, and B - D is only
  # there, drawn from D up to B.
  here <- list(A = character(0), B = character(0), C = c("A", "B"), D = "C")
  there <- list(A = character(0), B = c("C", "D"), C = "A", D = "C")
  withDevice({
    lay <- plot(asNetwork(here), highlight = there, highlightName = "other")
    expect_identical(as.list(kinds(lay)),
                     list(`A -> C` = "direction", `B -> C` = "direction",
                          `C -> D` = "direction", `D -> B` = "only there"))
    expectReadableLayout(lay)
    # The other way round, D -> B is this network's alone.
    back <- kinds(plot(asNetwork(there), highlight = here))
    expect_identical(back[["D -> B"]], "only here")
    expect_identical(back[["C -> B"]], "direction")
    # A network without arcs has only the other's.
    empty <- asNetwork(list(A = character(0), B = character(0)))
    lay <- plot(empty, highlight = "[B][A|B]")
    expect_identical(as.list(kinds(lay)), list(`B -> A` = "only there"))
    expectReadableLayout(lay)
    expect_identical(nrow(plot(empty)$arcs), 0L)
    # Joining A and B keeps the skeleton's other edges but leaves no
    # v-structure: A -> B is only here, and C's arcs become reversible.
    joined <- here
    joined$B <- "A"
    lay <- plot(asNetwork(joined), highlight = here)
    expect_identical(as.list(kinds(lay)),
                     list(`A -> B` = "only here", `A -> C` = "direction",
                          `B -> C` = "direction", `C -> D` = "direction"))
  })
})

test_that("the layout's work grows with the network, not with its longest arcs squared", {
  # v1's arcs span 1 to n - 2 rows: one point per arc and row would make
  # about n^2 / 2 of them.
  withDevice({
    small <- plot(hubChain(60))
    large <- plot(hubChain(120))
  })
  expect_lte(large$points, 2 * 120)
  expect_lte(large$work, 2.2 * small$work)
  expect_lte(large$edges, 2.2 * small$edges)
  expectReadableLayout(small)
})

test_that("layouts use the region: wide layers take several rows, small networks spread", {
  withDevice(width = 5, height = 5, {
    # One parent of 24 children does not fit one row of 5 inches legibly.
    kids <- sprintf("child_number_%02d", 1:24)
    star <- c(list(root = character(0)), structure(rep(list("root"), 24), names = kids))
    lay <- plot(asNetwork(star))
    expect_gt(lay$layers, 2L)
    inRow <- (sum(2 * lay$nodes$halfWidth) + 25 * lay$gap) * lay$scale
    expect_gt(inRow, 1.5 * graphics::par("din")[1])
    expectReadableLayout(lay)
    # Four nodes fill most of the region at least one way.
    lay <- plot(asNetwork(list(A = character(0), B = "A", C = "A", D = c("B", "C"))))
    used <- c(lay$width, lay$height) * lay$scale / graphics::par("din")
    expect_gt(max(used), 0.8)
    expect_gt(min(used), 0.5)
    expectReadableLayout(lay)
  })
})

test_that("the title fits the device and gives the gap in percent of the score", {
  net <- asNetwork(list(A = character(0), B = "A"), score = -2000, bound = -1980)
  expect_match(Norsvik:::networkTitle(net), "gap 1.00 %, 20", fixed = TRUE)
  net$bound <- -1999.8
  expect_match(Norsvik:::networkTitle(net), "gap 0.0100 %", fixed = TRUE)
  expect_match(Norsvik:::networkTitle(asNetwork(list(A = character(0)), -5)),
               "optimal network", fixed = TRUE)
  withDevice(width = 4, height = 4, {
    graphics::plot.new()
    long <- paste(rep("a title of many words", 6), collapse = " ")
    fitted <- Norsvik:::fitTitle(long, 1.2)
    expect_gt(length(fitted$lines), 1L)
    expect_true(all(graphics::strwidth(fitted$lines, "inches", cex = fitted$cex,
                                       font = 2) <= 4))
    expect_identical(paste(fitted$lines, collapse = " "), long)
  })
})

test_that("strengths set the arcs' widths, and arcs under the threshold are drawn faint", {
  parents <- list(A = character(0), B = "A", C = c("A", "B"))
  # A pair's strength counts both directions, so B -> A's row gives A -> B's.
  strength <- structure(data.frame(from = c("B", "A", "B"), to = c("A", "C", "C"),
                                   strength = c(1, 0.5, 0.1), direction = 0.5),
                        threshold = 0.3, class = c("bn.strength", "data.frame"))
  withDevice({
    lay <- plot(asNetwork(parents), strength = strength)
    at <- function(arc) match(arc, paste(lay$arcs$from, lay$arcs$to, sep = " -> "))
    arc <- at(c("A -> B", "A -> C", "B -> C"))
    expect_equal(lay$arcs$strength[arc], c(1, 0.5, 0.1))
    expect_gt(lay$arcs$width[arc[1]], lay$arcs$width[arc[2]])
    expect_gt(lay$arcs$width[arc[2]], lay$arcs$width[arc[3]])
    # Under the threshold: faint (mostly transparent), at the thinnest width.
    alpha <- grDevices::col2rgb(lay$arcs$col, alpha = TRUE)["alpha", ]
    expect_true(alpha[arc[3]] < 128 && all(alpha[arc[1:2]] == 255))
    expectReadableLayout(lay)
    # A threshold given overrides the attribute; with a comparison, the
    # colours tell the differences and the widths the strengths.
    lay <- plot(asNetwork(parents), strength = strength, threshold = 0,
                highlight = list(A = character(0), B = "A", C = "B"))
    expect_identical(lay$arcs$difference[at("A -> C")], "only here")
    expect_true(all(grDevices::col2rgb(lay$arcs$col, alpha = TRUE)["alpha", ] == 255))
    expect_equal(lay$arcs$strength[at(c("A -> B", "A -> C", "B -> C"))], c(1, 0.5, 0.1))
  })
  bad <- list(list(strength = data.frame(from = "A", to = "B"), "columns from, to"),
              list(strength = data.frame(from = "A", to = "B", strength = 2), "from 0 to 1"),
              list(strength = structure(data.frame(from = "A", to = "B", strength = 0.1),
                                        method = "test"), "not test"),
              list(strength = strength, threshold = 1.5, "`threshold` must be"),
              list(threshold = 0.5, "`threshold` needs `strength`"))
  withDevice(for (case in bad) {
    args <- c(list(asNetwork(parents)), case[names(case) != ""])
    expect_error(do.call(plot, args), case[[length(case)]], fixed = TRUE,
                 class = "norsvik_error_argument")
  })
})

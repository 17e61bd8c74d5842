# Drawing a network with base graphics: nodes in layers from the roots,
# ordered within layers by barycentre sweeps to cut crossings; an arc that
# spans layers passes each layer between two of its boxes, through a point
# of its own, and every arrow ends on its node's box.
#
# The layout is computed in "units", inches at a character size of 1, and
# drawn at the scale that fits the plot region: the boxes and the labels
# scale together, so a box always fits its label.

plot.learnedNetwork <- function(x, main = NULL, cex = 1, col = "grey35",
                                highlight = NULL, highlightCol = "firebrick",
                                fill = "white", border = "grey20", ...) {
  # Checked as any network is: a cycle or an unknown parent would leave
  # nodes without a layer.
  parents <- networkParents(x$parents)
  if (is.null(main))
    main <- sprintf("%s: log marginal likelihood %.6g%s",
                    if (x$optimal) "optimal network" else "best network found",
                    x$score,
                    if (x$optimal) "" else sprintf(" (gap %.3g)", x$bound - x$score))
  if (!is.numeric(cex) || length(cex) != 1L || !is.finite(cex) || cex <= 0)
    abort("argument", "`cex` must be one positive number")
  marked <- highlightedArcs(parents, highlight)

  old <- graphics::par(mar = c(1, 1, if (is.null(main) || identical(main, "")) 1 else 3, 1))
  on.exit(graphics::par(old))
  graphics::plot.new()
  region <- graphics::par("pin")
  # Labels are left out when they could not be read at the size that fits.
  lay <- fitLayout(parents, labelWidths(names(parents)), region)
  scale <- min(cex, region[1L] / lay$width, region[2L] / lay$height)
  labelled <- scale >= 0.3
  if (!labelled) {
    lay <- fitLayout(parents, rep(0.12, length(parents)), region)
    scale <- min(cex, region[1L] / lay$width, region[2L] / lay$height)
  }
  # One unit is `scale` inches on both axes.
  mid <- c(lay$width, lay$height) / 2
  graphics::plot.window(xlim = mid[1L] + c(-1, 1) * region[1L] / (2 * scale),
                        ylim = mid[2L] + c(-1, 1) * region[2L] / (2 * scale),
                        xaxs = "i", yaxs = "i")

  hot <- paste(lay$arcs$from, lay$arcs$to) %in% paste(marked[, 1L], marked[, 2L])
  for (k in seq_along(lay$paths)) {
    p <- lay$paths[[k]]
    m <- nrow(p)
    colour <- if (hot[k]) highlightCol else col
    width <- if (hot[k]) 2 else 1
    if (m > 2L) graphics::lines(p[-m, 1L], p[-m, 2L], col = colour, lwd = width)
    graphics::arrows(p[m - 1L, 1L], p[m - 1L, 2L], p[m, 1L], p[m, 2L],
                     length = 0.09 * scale, col = colour, lwd = width)
  }
  nodes <- lay$nodes
  graphics::rect(nodes$x - nodes$halfWidth, nodes$y - nodes$halfHeight,
                 nodes$x + nodes$halfWidth, nodes$y + nodes$halfHeight,
                 col = fill, border = border)
  if (labelled) {
    graphics::text(nodes$x, nodes$y, nodes$name, cex = scale)
  } else {
    graphics::mtext(sprintf(paste("labels left out: %d nodes do not fit this",
                                  "device legibly; draw on a larger one"),
                            nrow(nodes)), side = 1L, line = -0.2, cex = 0.8)
  }
  graphics::title(main = main, ...)
  lay$scale <- scale
  lay$labelled <- labelled
  invisible(lay)
}

# A layout whose layers are drawn closer (down to about half the usual
# gap) when it is taller than the region's shape, so that it can be drawn
# larger.
fitLayout <- function(parents, widths, region) {
  lay <- layoutNetwork(parents, widths)
  if (lay$height / lay$width <= region[2L] / region[1L] || lay$layers < 2L)
    return(lay)
  wanted <- lay$width * region[2L] / region[1L]
  gap <- (wanted - (lay$height - (lay$layers - 1L) * lay$layerGap)) / (lay$layers - 1L)
  layoutNetwork(parents, widths, layerGap = max(0.3, min(lay$layerGap, gap)))
}

# Label widths in units (inches at character size 1), from the device.
labelWidths <- function(labels)
  graphics::strwidth(labels, units = "inches", cex = 1)

# The arcs to highlight: a two-column matrix of arcs (from, to), or another
# network, whose arcs are compared: then the arcs of this one that it lacks.
highlightedArcs <- function(parents, highlight) {
  none <- matrix(character(0), 0L, 2L)
  if (is.null(highlight)) return(none)
  if (is.matrix(highlight) || is.data.frame(highlight)) {
    if (ncol(highlight) != 2L)
      abort("argument", "`highlight` must be two columns of arcs (from, to) or a network")
    return(as.matrix(data.frame(lapply(highlight, as.character))))
  }
  other <- networkParents(highlight)
  arcsOf <- function(p) cbind(unlist(p, use.names = FALSE),
                              rep(names(p), lengths(p)))
  mine <- arcsOf(parents)
  theirs <- arcsOf(other)
  mine[!(paste(mine[, 1L], mine[, 2L]) %in% paste(theirs[, 1L], theirs[, 2L])), ,
       drop = FALSE]
}

# Node boxes and arc paths in units. Nodes sit in layers by their longest
# path from a root; an arc across several layers gets a point in each
# layer it crosses. The sizes below are in units too.
layoutNetwork <- function(parents, widths, layerGap = 0.55) {
  padX <- 0.08
  halfHeight <- 0.13
  gap <- 0.16
  nodes <- names(parents)
  n <- length(nodes)
  parentIds <- lapply(parents, match, nodes)
  layer <- rep(NA_integer_, n)
  while (anyNA(layer)) {
    for (v in which(is.na(layer))) {
      p <- parentIds[[v]]
      if (!anyNA(layer[p])) layer[v] <- if (length(p)) max(layer[p]) + 1L else 0L
    }
  }
  # Items: nodes first, then one point for each layer an arc crosses.
  from <- unlist(parentIds, use.names = FALSE)
  to <- rep(seq_len(n), lengths(parentIds))
  itemLayer <- layer
  itemWidth <- widths + 2 * padX
  chains <- vector("list", length(from))
  for (k in seq_along(from)) {
    crossed <- seq_len(layer[to[k]] - layer[from[k]] - 1L) + layer[from[k]]
    ids <- length(itemLayer) + seq_along(crossed)
    itemLayer <- c(itemLayer, crossed)
    itemWidth <- c(itemWidth, rep(0.06, length(crossed)))
    chains[[k]] <- c(from[k], ids, to[k])
  }
  # Edges between items of consecutive layers.
  edgeFrom <- unlist(lapply(chains, function(ch) ch[-length(ch)]))
  edgeTo <- unlist(lapply(chains, function(ch) ch[-1L]))
  nLayers <- max(layer) + 1L
  members <- split(seq_along(itemLayer), factor(itemLayer, 0:(nLayers - 1L)))
  order <- orderLayers(members, edgeFrom, edgeTo, length(itemLayer))
  x <- placeInLayers(order, itemWidth, gap, edgeFrom, edgeTo)
  margin <- 0.1
  y <- (nLayers - 1L - itemLayer) * (2 * halfHeight + layerGap) + halfHeight + margin

  # Ports: a node's arcs leave its box's bottom edge and reach its top edge
  # spread in the order of where they go, so that they do not cross there.
  halfWidth <- widths / 2 + padX
  port <- function(node, towards) {
    at <- numeric(length(towards))
    for (v in unique(node)) {
      k <- which(node == v)
      k <- k[order(towards[k])]
      spread <- halfWidth[v] * 0.8
      at[k] <- x[v] + if (length(k) == 1L) 0 else
        seq(-spread, spread, length.out = length(k))
    }
    at
  }
  second <- vapply(chains, `[`, 0L, 2L)
  before <- vapply(chains, function(ch) ch[length(ch) - 1L], 0L)
  outX <- port(from, x[second])
  inX <- port(to, x[before])
  paths <- lapply(seq_along(chains), function(k) {
    ch <- chains[[k]]
    via <- ch[-c(1L, length(ch))]
    px <- c(outX[k], rep(x[via], each = 2L), inX[k])
    py <- c(y[ch[1L]] - halfHeight, as.vector(rbind(y[via] + halfHeight,
                                                   y[via] - halfHeight)),
            y[ch[length(ch)]] + halfHeight)
    cbind(x = px, y = py)
  })
  list(nodes = data.frame(name = nodes, x = x[seq_len(n)], y = y[seq_len(n)],
                          halfWidth = halfWidth, halfHeight = halfHeight,
                          layer = layer, stringsAsFactors = FALSE),
       arcs = data.frame(from = nodes[from], to = nodes[to],
                         stringsAsFactors = FALSE),
       paths = paths,
       width = max(c(x + itemWidth / 2, 1)) + gap,
       height = (nLayers - 1L) * (2 * halfHeight + layerGap) + 2 * halfHeight + 2 * margin,
       layers = nLayers, layerGap = layerGap)
}

# Orders within layers: barycentre sweeps down and up, keeping the order
# with the fewest crossings.
orderLayers <- function(members, edgeFrom, edgeTo, nItems) {
  pos <- numeric(nItems)
  setPos <- function(ord) for (l in ord) pos[l] <<- seq_along(l)
  setPos(members)
  crossings <- function() {
    total <- 0
    for (l in seq_len(length(members) - 1L)) {
      e <- which(edgeFrom %in% members[[l]])
      if (length(e) < 2L) next
      a <- pos[edgeFrom[e]]
      b <- pos[edgeTo[e]]
      total <- total + sum(outer(a, a, `<`) & outer(b, b, `>`))
    }
    total
  }
  best <- members
  bestCount <- crossings()
  current <- members
  sweep <- function(layers, neighbour, self) {
    for (l in layers) {
      items <- current[[l]]
      e <- which(self %in% items)
      bary <- vapply(items, function(i) {
        k <- e[self[e] == i]
        if (length(k)) mean(pos[neighbour[k]]) else pos[i]
      }, 0)
      current[[l]] <<- items[order(bary, pos[items])]
      pos[current[[l]]] <<- seq_along(items)
    }
  }
  nL <- length(members)
  for (round in seq_len(12L)) {
    if (bestCount == 0) break
    if (nL > 1L) {
      sweep(2:nL, edgeFrom, edgeTo)
      sweep(rev(seq_len(nL - 1L)), edgeTo, edgeFrom)
    }
    count <- crossings()
    if (count < bestCount) {
      best <- current
      bestCount <- count
    }
  }
  best
}

# x of every item: items keep their order and their distances within a
# layer, and each layer is pulled towards its neighbours' positions (a
# least-squares fit under the order, by isotonic regression).
placeInLayers <- function(order, width, gap, edgeFrom, edgeTo) {
  x <- numeric(length(width))
  offsets <- lapply(order, function(items) {
    w <- width[items]
    cumsum(c(0, (w[-1L] + w[-length(w)]) / 2 + gap))
  })
  for (l in seq_along(order))
    x[order[[l]]] <- offsets[[l]] + width[order[[l]][1L]] / 2
  fit <- function(l, neighbour, self) {
    items <- order[[l]]
    if (length(items) == 0L) return()
    wanted <- vapply(items, function(i) {
      k <- which(self == i)
      if (length(k)) mean(x[neighbour[k]]) else x[i]
    }, 0)
    shifted <- wanted - offsets[[l]]
    x[items] <<- offsets[[l]] + if (length(items) > 1L)
      stats::isoreg(shifted)$yf else shifted
  }
  nL <- length(order)
  for (round in seq_len(6L)) {
    for (l in seq_len(nL)[-1L]) fit(l, edgeFrom, edgeTo)
    for (l in rev(seq_len(nL))[-1L]) fit(l, edgeTo, edgeFrom)
  }
  # Everything moved right so that the leftmost box starts at `gap`.
  x - min(x - width / 2) + gap
}

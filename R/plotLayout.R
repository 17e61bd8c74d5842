# The plot's layout: nodes in layers from the roots, dealt onto rows when
# a layer is much wider than the region, with an arc that spans layers
# passing each layer between two boxes, through a point of its own, and
# every arrow ending on its node's box.
#
# The layout is computed in "units", inches at a character size of 1, and
# drawn at the scale that fits the plot region: the boxes and the labels
# scale together, so a box always fits its label.
#
# Every step works on whole vectors, one row of the layout at a time, so
# that a layout costs about as much as its rows, boxes and arc points: a
# chain of 500 nodes under one node parent of all is laid out in about two
# seconds, where loops over items and arcs took minutes. The orders and
# places within rows are plotRows.R's.

# A layout that fits the region: layers much wider than the region's
# shape are dealt onto several rows, layers are drawn closer when the
# layout is taller than the region's shape (down to about half the usual
# gap), and a layout that leaves room across or down at the size it is
# drawn at is spread over it (up to about three times the usual gaps).
#
# The orders within rows depend on the rows alone, not on the sizes, so
# they are kept in `orders` for every layout of the same rows.
fitLayout <- function(nodes, widths, from, to, region, cex,
                      orders = new.env(parent = emptyenv()), kind = rep(1L, length(from))) {
  layered <- layerNodes(length(nodes), from, to)
  lay <- layoutRows(nodes, widths, from, to, layered$layer, orders = orders, kind = kind)
  fits <- function(l) min(cex, region[1L] / l$width, region[2L] / l$height)
  # The scale once the layers are drawn as close as they may be.
  closest <- function(l) min(cex, region[1L] / l$width,
                             region[2L] / (l$height - (l$layers - 1L) * (l$layerGap - 0.3)))
  # Laying out is cheap for small networks: the best few ways of dealing
  # out wide layers are laid out and the best kept; else the best guess.
  candidates <- wrapLayers(lay, layered$layer, region, cex)
  for (rows in utils::head(candidates, if (length(nodes) <= 300L) 4L else 1L)) {
    wrapped <- layoutRows(nodes, widths, from, to, rows, orders = orders, kind = kind)
    if (closest(wrapped) > closest(lay)) lay <- wrapped
  }
  rows <- lay$nodes$layer
  if (lay$height / lay$width > region[2L] / region[1L] && lay$layers >= 2L) {
    wanted <- lay$width * region[2L] / region[1L]
    gap <- (wanted - (lay$height - (lay$layers - 1L) * lay$layerGap)) / (lay$layers - 1L)
    lay <- layoutRows(nodes, widths, from, to, rows, orders = orders, kind = kind,
                      layerGap = max(0.3, min(lay$layerGap, gap)))
  }
  scale <- fits(lay)
  # Room to spare at this size, across or down: the gaps grow to use it.
  room <- region / scale
  gap <- if (lay$layers < 2L) lay$layerGap else
    (room[2L] - (lay$height - (lay$layers - 1L) * lay$layerGap)) / (lay$layers - 1L)
  spread <- min(3, room[1L] / lay$width)
  if (gap > lay$layerGap * 1.05 || spread > 1.05) {
    lay <- layoutRows(nodes, widths, from, to, rows, orders = orders, kind = kind,
                      layerGap = min(3 * lay$layerGap, max(lay$layerGap, 0.98 * gap)),
                      spread = max(1, 0.98 * spread))
    scale <- fits(lay)
  }
  lay$scale <- scale
  lay
}

# Rows for layers dealt out when that lets the layout be drawn larger:
# each layer of natural width w takes ceiling(w / limit) rows, its nodes
# dealt in turn in their order (staggered, so that neighbours sit on
# different rows). A list of such rows for the limits whose estimated
# layouts would be drawn at least a tenth larger, the largest first;
# empty when none would.
wrapLayers <- function(lay, layer, region, cex) {
  nodes <- lay$nodes
  wide <- vapply(split(2 * nodes$halfWidth + lay$gap, factor(layer, 0:(lay$layers - 1L))),
                 sum, 0)
  count <- tabulate(layer + 1L, lay$layers)
  widest <- max(wide)
  # The layout is wider than its widest layer by arcs and alignment.
  slack <- lay$width / widest
  rowHeight <- 2 * nodes$halfHeight[1L] + lay$layerGap
  closest <- lay$height - (lay$layers - 1L) * (lay$layerGap - 0.3)
  estimate <- function(limit) {
    k <- pmin(count, pmax(1, ceiling(wide / limit - 1e-9)))
    w <- slack * max(wide / k)
    h <- closest + (sum(k) - length(k)) * (rowHeight - lay$layerGap + 0.3)
    list(k = k, scale = min(cex, region[1L] / w, region[2L] / h))
  }
  base <- estimate(widest)$scale
  tries <- lapply(2:10, function(j) estimate(widest / j))
  tries <- tries[!duplicated(lapply(tries, `[[`, "k"))]
  scales <- vapply(tries, `[[`, 0, "scale")
  keep <- scales >= 1.1 * base & vapply(tries, function(e) any(e$k > 1), NA)
  # The order within each layer, as drawn.
  rank <- stats::ave(nodes$x, layer, FUN = function(v) rank(v, ties.method = "first"))
  lapply(tries[keep][order(-scales[keep])], function(e) {
    first <- c(0, cumsum(e$k))[seq_along(e$k)]
    first[layer + 1L] + (rank - 1) %% e$k[layer + 1L]
  })
}

# Layers by the longest path from a root (Kahn's order), and that order.
layerNodes <- function(n, from, to) {
  waiting <- tabulate(to, n)
  children <- split(to, factor(from, seq_len(n)))
  layer <- integer(n)
  queue <- integer(n)
  ready <- which(waiting == 0L)
  queue[seq_along(ready)] <- ready
  tail <- length(ready)
  head <- 0L
  while (head < tail) {
    head <- head + 1L
    v <- queue[head]
    ch <- children[[v]]
    if (length(ch)) {
      layer[ch] <- pmax(layer[ch], layer[v] + 1L)
      waiting[ch] <- waiting[ch] - 1L
      free <- ch[waiting[ch] == 0L]
      queue[tail + seq_along(free)] <- free
      tail <- tail + length(free)
    }
  }
  list(layer = layer, order = queue)
}

# Node boxes and arc paths in units, the nodes in the given rows (every
# arc going down at least one row); an arc across several rows gets a
# point in each row it crosses. When those points would be many more than
# the nodes and arcs (a node parent of a long chain), the long arcs from
# one node (of one kind, drawn alike) share their points, one per row
# down to the lowest, and leave that trunk in the row above their node. The sizes below are in units.
layoutRows <- function(nodes, widths, from, to, row, layerGap = 0.55, spread = 1,
                       orders = new.env(parent = emptyenv()), kind = rep(1L, length(from))) {
  padX <- 0.08
  halfHeight <- 0.13
  gap <- 0.16
  n <- length(nodes)
  m <- length(from)
  span <- row[to] - row[from]
  # Points of arcs drawn on their own, or of trunks.
  need <- span - 1L
  trunk <- rep(NA_integer_, m)
  budget <- 3L * (n + m)
  if (sum(need) > budget) {
    # Arcs drawn alike share a trunk; a trunk's arcs all leave one node.
    long <- which(need > 1L)
    group <- from[long] * 8 + kind[long]
    total <- vapply(split(need[long], group), sum, 0)
    deepest <- vapply(split(need[long], group), max, 0)
    source <- as.numeric(names(total))
    saving <- total - deepest
    o <- order(-saving)
    left <- sum(need) - cumsum(saving[o])
    take <- source[o][seq_len(min(length(o), which(left <= budget)[1L], na.rm = TRUE))]
    bundled <- long[group %in% take]
    trunk[bundled] <- match(from[bundled] * 8 + kind[bundled], take)
    trunkLength <- as.integer(deepest[match(take, source)])
  } else trunkLength <- integer(0)
  own <- ifelse(is.na(trunk), need, 0L)
  ownFirst <- n + cumsum(c(0L, own))[seq_len(m)]
  trunkFirst <- n + sum(own) + cumsum(c(0L, trunkLength))[seq_along(trunkLength)]
  nItems <- n + sum(own) + sum(trunkLength)
  itemRow <- integer(nItems)
  itemRow[seq_len(n)] <- row
  arcOfOwn <- rep(seq_len(m), own)
  ownStep <- sequence(own)
  itemRow[n + seq_along(arcOfOwn)] <- row[from[arcOfOwn]] + ownStep
  trunkOf <- rep(seq_along(trunkLength), trunkLength)
  trunkStep <- sequence(trunkLength)
  src <- integer(length(trunkLength))
  if (length(trunkLength)) src[trunk[!is.na(trunk)]] <- from[!is.na(trunk)]
  itemRow[n + sum(own) + seq_along(trunkOf)] <- row[src[trunkOf]] + trunkStep
  itemWidth <- c(widths + 2 * padX, rep(0.06, nItems - n))

  # Each arc's items, top to bottom, in one vector.
  len <- need + 2L
  arcOf <- rep(seq_len(m), len)
  step <- sequence(len) - 1L
  chain <- integer(length(arcOf))
  top <- step == 0L
  bottom <- step == len[arcOf] - 1L
  mid <- !top & !bottom
  chain[top] <- from
  chain[bottom] <- to
  a <- arcOf[mid]
  chain[mid] <- ifelse(is.na(trunk[a]), ownFirst[a] + step[mid],
                       trunkFirst[pmax(1L, trunk[a])] + step[mid])
  # Edges between items of consecutive rows, once each.
  upper <- chain[!bottom]
  lower <- chain[!top]
  key <- (upper - 1) * nItems + lower
  once <- !duplicated(key)
  edgeUp <- upper[once]
  edgeLow <- lower[once]
  nRows <- max(row) + 1L

  rowsKey <- paste(row, collapse = " ")
  ordered <- orders[[rowsKey]]
  if (is.null(ordered)) {
    ordered <- orderRows(itemRow, edgeUp, edgeLow, nRows)
    assign(rowsKey, ordered, envir = orders)
  }
  placed <- placeRows(itemRow, ordered$pos, itemWidth, gap, edgeUp, edgeLow, nRows)
  x <- placed$x * spread
  x <- x - min(x - itemWidth / 2) + gap
  margin <- 0.1
  y <- (nRows - 1L - itemRow) * (2 * halfHeight + layerGap) + halfHeight + margin

  # Ports: a node's arcs leave its box's bottom edge and reach its top edge
  # spread in the order of where they go, so that they do not cross there;
  # arcs that share a first (or last) point share a port.
  halfWidth <- widths / 2 + padX
  portsOf <- function(node, towards) {
    o <- order(node, x[towards])
    node <- node[o]
    size <- tabulate(node, n)[node]
    within <- sequence(rle(node)$lengths) - 1L
    spreadBy <- halfWidth[node] * 0.8
    at <- numeric(length(o))
    at[o] <- x[node] + ifelse(size == 1L, 0, -spreadBy + 2 * spreadBy * within / pmax(1L, size - 1L))
    at
  }
  leaving <- which(edgeUp <= n)
  entering <- which(edgeLow <= n)
  outAt <- portsOf(edgeUp[leaving], edgeLow[leaving])
  inAt <- portsOf(edgeLow[entering], edgeUp[entering])
  second <- chain[which(top) + 1L]
  before <- chain[which(bottom) - 1L]
  outX <- outAt[match((from - 1) * nItems + second, key[once][leaving])]
  inX <- inAt[match((before - 1) * nItems + to, key[once][entering])]

  # Paths: from the port, down through each point's row, to the port.
  pointArc <- c(seq_len(m), rep(a, each = 2L), seq_len(m))
  pointStep <- c(rep(0L, m), 2L * rep(step[mid], each = 2L) - c(1L, 0L), 2L * len - 2L)
  via <- rep(chain[mid], each = 2L)
  px <- c(outX, x[via], inX)
  py <- c(y[from] - halfHeight, y[via] + c(halfHeight, -halfHeight), y[to] + halfHeight)
  o <- order(pointArc, pointStep)
  px <- px[o]
  py <- py[o]
  paths <- lapply(split(seq_along(o), factor(pointArc[o], seq_len(m))), function(k)
    cbind(x = px[k], y = py[k]))
  names(paths) <- NULL

  list(nodes = data.frame(name = nodes, x = x[seq_len(n)], y = y[seq_len(n)],
                          halfWidth = halfWidth, halfHeight = halfHeight,
                          layer = row, stringsAsFactors = FALSE),
       paths = paths,
       width = max(c(x + itemWidth / 2, 1)) + gap,
       height = (nRows - 1L) * (2 * halfHeight + layerGap) + 2 * halfHeight + 2 * margin,
       layers = nRows, layerGap = layerGap, gap = gap,
       points = nItems - n, edges = length(edgeUp),
       work = ordered$work + placed$work, crossings = ordered$crossings)
}


# Label widths in units (inches at character size 1), from the device.
labelWidths <- function(labels)
  graphics::strwidth(labels, units = "inches", cex = 1)

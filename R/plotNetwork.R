# Drawing a network with base graphics: nodes in layers from the roots,
# ordered within layers by barycentre sweeps to cut crossings; an arc that
# spans layers passes each layer between two of its boxes, through a point
# of its own, and every arrow ends on its node's box.
#
# The layout is computed in "units", inches at a character size of 1, and
# drawn at the scale that fits the plot region: the boxes and the labels
# scale together, so a box always fits its label.
#
# Every step works on whole vectors, one row of the layout at a time, so
# that a layout costs about as much as its rows, boxes and arc points: a
# chain of 500 nodes under one node parent of all is drawn in about two
# seconds, where loops over items and arcs took minutes.

plot.learnedNetwork <- function(x, main = NULL, cex = 1, col = "grey35",
                                highlight = NULL,
                                highlightCol = c("firebrick", "royalblue3", "darkorange2"),
                                fill = "white", border = "grey20",
                                highlightName = NULL, strength = NULL, threshold = NULL,
                                ...) {
  # Checked as any network is: a cycle or an unknown parent would leave
  # nodes without a layer.
  parents <- networkParents(x$parents)
  if (is.null(main)) main <- networkTitle(x)
  if (!is.numeric(cex) || length(cex) != 1L || !is.finite(cex) || cex <= 0)
    abort("argument", "`cex` must be one positive number")
  # Unless a size is asked for, a small network is drawn larger, so that
  # its boxes use the region.
  largest <- if (missing(cex)) 1.6 * cex else cex
  if (!is.character(highlightCol) && !is.numeric(highlightCol) || length(highlightCol) < 1L)
    abort("argument", "`highlightCol` must be one to three colours")
  colours <- rep_len(c(highlightCol, c("firebrick", "royalblue3", "darkorange2")[
    -seq_along(highlightCol)]), 3L)
  compared <- !is.null(highlight) && !is.matrix(highlight) && !is.data.frame(highlight)
  if (compared && is.null(highlightName))
    highlightName <- paste(deparse(substitute(highlight), width.cutoff = 50L, nlines = 1L),
                           collapse = "")
  if (compared && (!is.character(highlightName) || length(highlightName) != 1L ||
                     is.na(highlightName)))
    abort("argument", "`highlightName` must be one character string")
  arcs <- highlightedArcs(parents, highlight)
  weighed <- !is.null(strength)
  if (weighed) {
    threshold <- strengthThresholdOf(strength, threshold)
    arcs$strength <- arcStrengths(strength, arcs$from, arcs$to)
  } else if (!is.null(threshold)) {
    abort("argument", "`threshold` needs `strength`: give the strengths it applies to")
  }

  dots <- list(...)
  titleCex <- if (is.null(dots$cex.main)) graphics::par("cex.main") else dots$cex.main
  dots$cex.main <- NULL
  heading <- fitTitle(main, titleCex)
  # Under the network: the comparison's legend, then the strengths'.
  legends <- if (compared) 3.2 else 1
  bottom <- legends + if (weighed) 1.4 else 0
  old <- graphics::par(mar = c(bottom, 1, if (length(heading$lines)) 1.5 + 1.2 * heading$cex *
                                             length(heading$lines) else 1, 1))
  on.exit(graphics::par(old))
  graphics::plot.new()
  region <- graphics::par("pin")
  nodes <- names(parents)
  from <- match(arcs$from, nodes)
  to <- match(arcs$to, nodes)
  # The other network's arcs are laid out down this network's order, so
  # that they close no cycle; those that point up are drawn so.
  own <- arcs$difference != "only there"
  rank <- integer(length(nodes))
  rank[layerNodes(length(nodes), from[own], to[own])$order] <- seq_along(nodes)
  up <- rank[from] > rank[to]
  down <- from
  down[up] <- to[up]
  to[up] <- from[up]
  from <- down
  # Labels are left out when they could not be read at the size that fits.
  orders <- new.env(parent = emptyenv())
  kind <- match(arcs$difference, c("none", "only here", "only there", "direction", "marked"))
  lay <- fitLayout(nodes, labelWidths(nodes), from, to, region, largest, orders, kind)
  labelled <- lay$scale >= 0.3
  if (!labelled)
    lay <- fitLayout(nodes, rep(0.12, length(nodes)), from, to, region, largest, orders, kind)
  lay$paths[up] <- lapply(lay$paths[up], function(p) p[rev(seq_len(nrow(p))), , drop = FALSE])
  scale <- lay$scale
  lay$arcs <- arcs
  # One unit is `scale` inches on both axes.
  mid <- c(lay$width, lay$height) / 2
  graphics::plot.window(xlim = mid[1L] + c(-1, 1) * region[1L] / (2 * scale),
                        ylim = mid[2L] + c(-1, 1) * region[2L] / (2 * scale),
                        xaxs = "i", yaxs = "i")

  arcCol <- c(col, colours, colours[1L])[kind]
  arcWidth <- c(1, 2, 2, 2, 2)[kind]
  arcType <- c(1L, 1L, 2L, 1L, 1L)[kind]
  if (weighed) {
    look <- strengthLook(arcs$strength, threshold, arcCol, recolour = !compared)
    arcCol <- look$col
    arcWidth <- look$width
    lay$arcs$strength <- arcs$strength
  }
  lay$arcs$width <- arcWidth
  lay$arcs$col <- arcCol
  # Differences are drawn last, over the arcs that share their points.
  for (k in order(kind != 1L)) {
    p <- lay$paths[[k]]
    m <- nrow(p)
    if (m > 2L) graphics::lines(p[-m, 1L], p[-m, 2L], col = arcCol[k], lwd = arcWidth[k],
                                lty = arcType[k])
    graphics::arrows(p[m - 1L, 1L], p[m - 1L, 2L], p[m, 1L], p[m, 2L],
                     length = 0.09 * scale, col = arcCol[k], lwd = arcWidth[k],
                     lty = arcType[k])
  }
  boxes <- lay$nodes
  graphics::rect(boxes$x - boxes$halfWidth, boxes$y - boxes$halfHeight,
                 boxes$x + boxes$halfWidth, boxes$y + boxes$halfHeight,
                 col = fill, border = border)
  if (labelled) {
    graphics::text(boxes$x, boxes$y, boxes$name, cex = scale)
  } else {
    graphics::mtext(sprintf(paste("labels left out: %d nodes do not fit this",
                                  "device legibly; draw on a larger one"),
                            nrow(boxes)), side = 1L, line = legends - 0.8, cex = 0.8)
  }
  if (compared) drawLegend(arcs$difference, highlightName, colours, labelled)
  if (weighed) drawStrengthLegend(threshold, col, recolour = !compared, offset = legends)
  if (length(heading$lines))
    do.call(graphics::title, c(list(main = paste(heading$lines, collapse = "\n"),
                                    cex.main = heading$cex), dots))
  else if (length(dots)) do.call(graphics::title, dots)
  lay$labelled <- labelled
  invisible(lay)
}

# "optimal network: log marginal likelihood -263416", or the best network
# found with its gap to the proved bound in percent of the score (the
# figure that says how far from optimal it may be), and in log-likelihood
# units beside it.
networkTitle <- function(x) {
  head <- sprintf("%s: log marginal likelihood %.6g",
                  if (isTRUE(x$optimal)) "optimal network" else "best network found",
                  x$score)
  if (isTRUE(x$optimal)) return(head)
  if (!is.finite(x$bound - x$score)) return(paste(head, "(no bound)"))
  sprintf("%s (gap %s, %s)", head, gapPercentText(x$score, x$bound),
          gapAbsoluteText(x$score, x$bound))
}

# The title at a size that fits the device's width: shrunk down to 0.7 of
# its size, then wrapped at words onto as many lines as it needs.
fitTitle <- function(main, cex) {
  if (is.null(main) || length(main) == 0L || identical(main, "") || all(is.na(main)))
    return(list(lines = character(0), cex = cex))
  text <- paste(as.character(main), collapse = " ")
  room <- 0.96 * graphics::par("din")[1L]
  width <- function(s, size) max(graphics::strwidth(s, units = "inches", cex = size,
                                                    font = graphics::par("font.main")))
  full <- width(text, cex)
  if (full <= room) return(list(lines = text, cex = cex))
  size <- max(0.7 * cex, cex * room / full)
  if (width(text, size) <= room) return(list(lines = text, cex = size))
  # A parenthesis is a natural place to break.
  at <- regexpr(" (", text, fixed = TRUE)
  if (at > 0L) {
    halves <- c(substr(text, 1L, at - 1L), substr(text, at + 1L, nchar(text)))
    if (width(halves, size) <= room)
      return(list(lines = halves, cex = min(cex, cex * room / width(halves, cex))))
  }
  words <- strsplit(text, " ", fixed = TRUE)[[1L]]
  lines <- character(0)
  line <- ""
  for (w in words) {
    candidate <- if (nzchar(line)) paste(line, w) else w
    if (nzchar(line) && width(candidate, size) > room) {
      lines <- c(lines, line)
      line <- w
    } else line <- candidate
  }
  lines <- c(lines, line)
  list(lines = lines, cex = min(size, cex * room / width(lines, cex)))
}

# The strengths' threshold: the one given, else the strengths' own
# attribute (bootStrength()'s and bnlearn's significance threshold), else 0.
strengthThresholdOf <- function(strength, threshold) {
  if (is.null(threshold)) threshold <- attr(strength, "threshold", exact = TRUE) %||% 0
  if (!is.numeric(threshold) || length(threshold) != 1L || is.na(threshold) ||
        threshold < 0 || threshold > 1)
    abort("argument", "`threshold` must be one number from 0 to 1")
  threshold
}

# Each arc's strength from a data frame of strengths (from, to, strength)
# as bootStrength() and bnlearn's boot.strength() give: the row of the
# arc's direction, else of its reverse (a pair's strength counts both
# directions), else NA.
arcStrengths <- function(strength, from, to) {
  if (!is.data.frame(strength) || !all(c("from", "to", "strength") %in% names(strength)))
    abort("argument", paste("`strength` must be a data frame with columns from, to and",
                            "strength, such as bootStrength() returns"))
  method <- attr(strength, "method", exact = TRUE)
  if (!is.null(method) && method %in% c("test", "score"))
    abort("argument", sprintf(paste("`strength` must be probabilities of arcs (from",
                                    "bootStrength() or bnlearn's boot.strength()), not %s",
                                    "strengths, which are not on that scale"), method))
  value <- strength$strength
  if (!is.numeric(value) || anyNA(value) || any(value < 0 | value > 1))
    abort("argument", "`strength$strength` must be numbers from 0 to 1 without NA")
  key <- paste(as.character(strength$from), as.character(strength$to), sep = "\r")
  at <- match(paste(from, to, sep = "\r"), key)
  back <- match(paste(to, from, sep = "\r"), key)
  at[is.na(at)] <- back[is.na(at)]
  value[at]
}

# An arc's width grows with its strength, from 1 at 0 to 4 at 1, and its
# grey darkens (unless its colour tells a difference); one below the
# threshold is drawn thin and faint. An arc without a strength is drawn
# as it would be without strengths.
strengthLook <- function(s, threshold, col, recolour) {
  weak <- !is.na(s) & s < threshold
  width <- ifelse(is.na(s), 1, 1 + 3 * s)
  width[weak] <- 1
  if (recolour) col <- ifelse(is.na(s), col, grDevices::grey(0.7 - 0.6 * pmin(1, s)))
  if (any(weak)) col[weak] <- grDevices::adjustcolor(col[weak], alpha.f = 0.3)
  list(col = col, width = width)
}

# Under the other legends, `offset` lines below the plot region: widths
# (and greys) of a few strengths, and the threshold's faint arc.
drawStrengthLegend <- function(threshold, col, recolour, offset) {
  s <- c(0.25, 0.5, 0.75, 1)
  s <- s[s >= threshold]
  look <- strengthLook(c(s, if (threshold > 0) 0), threshold,
                       rep(col, length(s) + (threshold > 0)), recolour)
  text <- c(sprintf("strength %g", s),
            if (threshold > 0) sprintf("below threshold %.3g", threshold))
  usr <- graphics::par("usr")
  perLine <- graphics::par("mai")[1L] / graphics::par("mar")[1L] *
    (usr[4L] - usr[3L]) / graphics::par("pin")[2L]
  room <- 0.96 * (usr[2L] - usr[1L]) * graphics::par("din")[1L] / graphics::par("pin")[1L]
  draw <- function(size, plot)
    graphics::legend(mean(usr[1:2]), usr[3L] - offset * perLine, legend = text,
                     col = look$col, lwd = look$width, horiz = TRUE, bty = "n", cex = size,
                     xjust = 0.5, yjust = 1, xpd = NA, seg.len = 2.5, plot = plot)
  size <- 0.8
  across <- draw(size, FALSE)$rect$w
  if (across > room) size <- size * room / across
  draw(size, TRUE)
}

# Under the network: a line per kind of difference, with how many arcs
# are of it, and what counts as the same. An arc's compelled direction
# differs when one class fixes it and the other fixes the other one or
# leaves it free.
drawLegend <- function(difference, name, colours, labelled) {
  counts <- table(factor(difference, c("only here", "only there", "direction")))
  text <- c(sprintf("only in this network (%d)", counts[[1L]]),
            sprintf("only in %s (%d)", name, counts[[2L]]),
            sprintf("compelled direction differs (%d)", counts[[3L]]))
  usr <- graphics::par("usr")
  # The device's width in user units: the legend may use the margins.
  room <- 0.96 * (usr[2L] - usr[1L]) * graphics::par("din")[1L] / graphics::par("pin")[1L]
  draw <- function(size, plot)
    graphics::legend(mean(usr[1:2]), usr[3L], legend = text, col = colours,
                     lty = c(1, 2, 1), lwd = 2, horiz = TRUE, bty = "n", cex = size,
                     xjust = 0.5, yjust = 1, xpd = NA, seg.len = 2.5, plot = plot)
  size <- 0.8
  across <- draw(size, FALSE)$rect$w
  if (across > room) size <- size * room / across
  draw(size, TRUE)
  note <- sprintf("compared with %s: arcs in the same equivalence class count as the same",
                  name)
  noteSize <- min(0.75, 0.75 * room / graphics::strwidth(note, units = "inches", cex = 0.75))
  graphics::mtext(note, side = 1L, line = if (labelled) 2.2 else 1.6, cex = noteSize)
}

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

# Per row, the edges that reach it from the neighbouring row on one side,
# sorted by their item in the row, with where each item's run of edges
# ends: the barycentre of an item is then a difference of cumulative sums.
neighbourRuns <- function(itemRow, self, other, nRows) {
  o <- order(itemRow[self], self)
  self <- self[o]
  other <- other[o]
  byRow <- split(seq_along(self), factor(itemRow[self], 0:(nRows - 1L)))
  lapply(byRow, function(k) {
    s <- self[k]
    ends <- which(c(s[-1L] != s[-length(s)], TRUE))
    list(other = other[k], ends = ends, item = s[ends],
         count = diff(c(0L, ends)))
  })
}

# Orders within rows: barycentre sweeps down and up, keeping the order
# with the fewest crossings. pos is each item's place in its row; work
# counts the items and edges the sweeps and counts visited.
orderRows <- function(itemRow, edgeUp, edgeLow, nRows, rounds = 12L) {
  members <- split(seq_along(itemRow), factor(itemRow, 0:(nRows - 1L)))
  pos <- numeric(length(itemRow))
  pos[unlist(members, use.names = FALSE)] <- sequence(lengths(members))
  fromAbove <- neighbourRuns(itemRow, edgeLow, edgeUp, nRows)
  fromBelow <- neighbourRuns(itemRow, edgeUp, edgeLow, nRows)
  work <- 0
  sweep <- function(rows, runs) {
    for (r in rows) {
      items <- members[[r]]
      if (length(items) < 2L) next
      run <- runs[[r]]
      bary <- pos[items]
      if (length(run$other)) {
        sums <- cumsum(pos[run$other])[run$ends]
        at <- match(run$item, items)
        bary[at] <- diff(c(0, sums)) / run$count
      }
      pos[items[order(bary, pos[items])]] <<- seq_along(items)
      work <<- work + length(items) + length(run$other)
    }
  }
  count <- function() {
    work <<- work + length(edgeUp)
    countCrossings(itemRow[edgeUp], pos[edgeUp], pos[edgeLow])
  }
  best <- pos
  bestCount <- count()
  idle <- 0L
  for (round in seq_len(rounds)) {
    # Four rounds in a row without fewer crossings: the sweeps have settled.
    if (bestCount == 0 || nRows < 2L || idle >= 4L) break
    sweep(2:nRows, fromAbove)
    sweep(rev(seq_len(nRows - 1L)), fromBelow)
    crossings <- count()
    idle <- idle + 1L
    if (crossings < bestCount) {
      best <- pos
      bestCount <- crossings
      idle <- 0L
    }
  }
  list(pos = best, crossings = bestCount, work = work)
}

# Crossings between consecutive rows: pairs of edges from the same row
# whose upper ends and lower ends are in opposite orders. Counted as the
# inversions of the lower ends, the edges sorted by their upper ends, by
# merging runs of doubling length, all rows at once.
countCrossings <- function(group, a, b) {
  m <- length(b)
  if (m < 2L) return(0)
  o <- order(group, a, b)
  group <- group[o]
  b <- b[o]
  start <- match(group, group)
  rel <- seq_len(m) - start
  size <- max(tabulate(match(group, unique(group))))
  total <- 0
  width <- 1
  while (width < size) {
    block <- start * (m + 1) + rel %/% (2 * width)
    right <- (rel %/% width) %% 2 == 1
    # Within a block, larger lower ends first, and of equal ones the right
    # half's first: a right edge then has before it the left edges that
    # it crosses.
    k <- order(block, -b, !right)
    left <- !right[k]
    seen <- cumsum(left)
    first <- !duplicated(block[k])
    base <- (seen - left)[first][cumsum(first)]
    total <- total + sum((seen - base)[!left])
    width <- 2 * width
  }
  total
}

# x of every item: items keep their order and their distances within a
# row, and each row is pulled towards its neighbours' positions (a
# least-squares fit under the order, by isotonic regression).
placeRows <- function(itemRow, pos, width, gap, edgeUp, edgeLow, nRows, rounds = 6L) {
  members <- split(seq_along(itemRow), factor(itemRow, 0:(nRows - 1L)))
  members <- lapply(members, function(items) items[order(pos[items])])
  x <- numeric(length(width))
  offsets <- lapply(members, function(items) {
    w <- width[items]
    cumsum(c(0, (w[-1L] + w[-length(w)]) / 2 + gap))[seq_along(items)]
  })
  for (r in seq_len(nRows))
    x[members[[r]]] <- offsets[[r]] + width[members[[r]][1L]] / 2
  fromAbove <- neighbourRuns(itemRow, edgeLow, edgeUp, nRows)
  fromBelow <- neighbourRuns(itemRow, edgeUp, edgeLow, nRows)
  work <- 0
  fit <- function(r, runs) {
    items <- members[[r]]
    if (length(items) == 0L) return()
    run <- runs[[r]]
    wanted <- x[items]
    if (length(run$other)) {
      sums <- cumsum(x[run$other])[run$ends]
      wanted[match(run$item, items)] <- diff(c(0, sums)) / run$count
    }
    shifted <- wanted - offsets[[r]]
    x[items] <<- offsets[[r]] + if (length(items) > 1L)
      stats::isoreg(shifted)$yf else shifted
    work <<- work + length(items) + length(run$other)
  }
  for (round in seq_len(rounds)) {
    for (r in seq_len(nRows)[-1L]) fit(r, fromAbove)
    for (r in rev(seq_len(nRows))[-1L]) fit(r, fromBelow)
  }
  list(x = x, work = work)
}

# Label widths in units (inches at character size 1), from the device.
labelWidths <- function(labels)
  graphics::strwidth(labels, units = "inches", cex = 1)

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

# Drawing a network with base graphics: the layout (plotLayout.R) drawn at
# the scale that fits the plot region, the arcs coloured by their
# difference from another network (plotClasses.R) or sized by their
# strength (plotStrength.R), with the title and legends fitted to the
# device.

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

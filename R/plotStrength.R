# Arc strengths on the plot: each arc's strength from bootStrength()'s (or
# bnlearn's boot.strength()'s) data frame, its width and grey, and the
# legend that reads them.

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

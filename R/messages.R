# Pieces of messages: how columns and lists of names are shown.

# How messages name columns: "column 'a'", or "column 3" when unnamed.
columnLabels <- function(names, n) {
  if (is.null(names)) names <- character(n)
  labels <- sprintf("column '%s'", names)
  blank <- is.na(names) | names == ""
  labels[blank] <- sprintf("column %d", which(blank))
  labels
}

# Names in a message, quoted, at most `max` of them.
nameList <- function(x, max = 8L) {
  shown <- paste0("'", utils::head(x, max), "'", collapse = ", ")
  if (length(x) > max)
    shown <- sprintf("%s and %d more", shown, length(x) - max)
  shown
}

plural <- function(n, one, many) if (n == 1) one else many

# A gap as users read it: in percent of the network's score, with the
# distance in log marginal likelihood beside it ("0.970 % (2,086.3)").
gapPercent <- function(score, bound) 100 * (bound - score) / abs(score)
gapText <- function(score, bound, absolute = TRUE) {
  pct <- gapPercent(score, bound)
  shown <- if (!is.finite(pct)) "unknown"
           else if (pct != 0 && abs(pct) < 0.001) sprintf("%.2g %%", pct)
           else sprintf("%.3f %%", pct)
  if (absolute && is.finite(bound - score))
    shown <- sprintf("%s (%s)", shown,
                     trimws(formatC(bound - score, format = "fg", digits = 5,
                                    big.mark = ",")))
  shown
}

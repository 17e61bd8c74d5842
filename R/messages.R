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

# A gap as users read it: in percent of the network's score, to three
# significant digits, with the distance in log marginal likelihood beside
# it where it helps ("0.970 % (2,086.7)").
gapPercentText <- function(score, bound) {
  if (!is.finite(bound - score)) return("unknown")
  if (score == 0) return(if (bound == score) "0 %" else "Inf %")
  paste(formatC(100 * (bound - score) / abs(score), digits = 3L, format = "fg",
                flag = "#"), "%")
}
gapAbsoluteText <- function(score, bound)
  trimws(formatC(bound - score, digits = 5L, format = "fg", big.mark = ","))
gapText <- function(score, bound, absolute = TRUE) {
  shown <- gapPercentText(score, bound)
  if (absolute && is.finite(bound - score))
    shown <- sprintf("%s (%s)", shown, gapAbsoluteText(score, bound))
  shown
}

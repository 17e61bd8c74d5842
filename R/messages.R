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

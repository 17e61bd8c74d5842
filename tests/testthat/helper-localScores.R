# Every kept set by brute force: each subset of the other columns scored
# with logMargLik() (or, given a score, familyScores() under it), kept when
# strictly better than all its subsets.
bruteForce <- function(data, maxParents, alpha = 1, score = NULL) {
  familyOf <- if (is.null(score)) function(s, t) logMargLik(data[c(s, t)], alpha = alpha)
  else function(s, t) {
    net <- c(structure(rep(list(character(0)), length(s)), names = s),
             structure(list(s), names = t))
    familyScores(data[c(s, t)], net, score = score)[[t]]
  }
  vars <- names(data)
  rows <- list()
  for (t in vars) {
    others <- setdiff(vars, t)
    subsets <- unlist(lapply(0:min(maxParents, length(others)), function(k)
      combn(others, k, simplify = FALSE)), recursive = FALSE)
    key <- vapply(subsets, paste, "", collapse = ",")
    value <- vapply(subsets, familyOf, 0, t = t)
    for (i in seq_along(subsets)) {
      s <- subsets[[i]]
      proper <- if (length(s)) unlist(lapply(0:(length(s) - 1), function(k)
        combn(s, k, simplify = FALSE)), recursive = FALSE) else list()
      if (all(value[i] > value[match(vapply(proper, paste, "", collapse = ","), key)]))
        rows[[length(rows) + 1]] <- list(t, s, value[[i]])
    }
  }
  rows
}

asRows <- function(scores)
  lapply(seq_len(nrow(scores)), function(i)
    list(scores$target[i], scores$parents[[i]], scores$logMargLik[i]))

sortRows <- function(rows)
  rows[order(vapply(rows, function(r) paste(r[[1]], paste(r[[2]], collapse = ",")), ""))]

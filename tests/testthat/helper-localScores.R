# Every kept set by brute force: each subset of the other columns scored
# with logMargLik(), kept when strictly better than all its subsets.
bruteForce <- function(data, maxParents, alpha = 1) {
  vars <- names(data)
  rows <- list()
  for (t in vars) {
    others <- setdiff(vars, t)
    subsets <- unlist(lapply(0:min(maxParents, length(others)), function(k)
      combn(others, k, simplify = FALSE)), recursive = FALSE)
    key <- vapply(subsets, paste, "", collapse = ",")
    score <- vapply(subsets, function(s) logMargLik(data[c(s, t)], alpha = alpha), 0)
    names(score) <- key
    for (i in seq_along(subsets)) {
      s <- subsets[[i]]
      proper <- if (length(s)) unlist(lapply(0:(length(s) - 1), function(k)
        combn(s, k, simplify = FALSE)), recursive = FALSE) else list()
      better <- all(score[i] > score[match(vapply(proper, paste, "", collapse = ","), key)])
      if (better)
        rows[[length(rows) + 1]] <- list(t, s, score[[i]])
    }
  }
  rows
}

asRows <- function(scores)
  lapply(seq_len(nrow(scores)), function(i)
    list(scores$target[i], scores$parents[[i]], scores$logMargLik[i]))

sortRows <- function(rows)
  rows[order(vapply(rows, function(r) paste(r[[1]], paste(r[[2]], collapse = ",")), ""))]

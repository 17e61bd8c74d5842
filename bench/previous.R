# The front end as it was before its own door: every family's codes
# interleaved with rbind, shifted to 0-based and passed through .C to the
# fixed-order entry point. The benchmark's baseline for rankParents().
previousScore <- function(data, vars, alpha = 1) {
  block <- do.call(rbind, lapply(unclass(data)[vars], unclass)) - 1L
  .C("findLogMargLik", block, nrow(data), length(vars),
     vapply(unclass(data)[vars], nlevels, integer(1)), as.double(alpha),
     logMargLik = double(1), NAOK = TRUE, PACKAGE = "Norsvik")$logMargLik
}

previousRankParents <- function(data, target, candidates, maxParents = 2,
                                alpha = 1) {
  codes <- lapply(unclass(data)[c(candidates, target)],
                  function(x) as.integer(x) - 1L)
  nLevels <- vapply(unclass(data)[c(candidates, target)], nlevels, 1L)
  y <- length(codes)
  subsets <- unlist(lapply(0:min(maxParents, length(candidates)), function(k)
    utils::combn(length(candidates), k, simplify = FALSE)), recursive = FALSE)
  scores <- vapply(subsets, function(s) {
    v <- c(s, y)
    .C("findLogMargLik", do.call(rbind, codes[v]), nrow(data), length(v),
       nLevels[v], alpha, logMargLik = double(1), NAOK = TRUE,
       PACKAGE = "Norsvik")$logMargLik
  }, 0)
  out <- data.frame(
    parents = vapply(subsets, function(s) paste(candidates[s], collapse = " + "), ""),
    size = lengths(subsets), logMargLik = scores,
    logBayesFactor = scores - scores[1L], stringsAsFactors = FALSE)
  out <- out[order(-out$logMargLik), ]
  rownames(out) <- NULL
  out
}

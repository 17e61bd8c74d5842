# The family scores: BDeu, the default, by its own entries, and BDs, K2,
# BIC and AIC by one more entry. Codes are the compiled entries' numbers.
scoreNames <- c("bdeu", "bds", "k2", "bic", "aic")

# Within the cache's and the candidates' code the score travels with the
# prior weight, as its attribute "score" (none: BDeu), down to the
# compiled builder and to a cluster's workers.
withScore <- function(alpha, score)
  if (identical(score, "bdeu")) alpha else structure(alpha, score = score)
scoreOf <- function(alpha) attr(alpha, "score", exact = TRUE) %||% "bdeu"

# The scores of many sets of factor columns (a list of column numbers or
# an integer matrix, a set per column, each target last).
scoreSetsAs <- function(codes, sets, alpha, score = scoreOf(alpha)) {
  if (identical(score, "bdeu")) return(.Call(.scoreColumns, codes, sets, alpha, 0L))
  alpha <- as.double(alpha)
  kind <- match(score, scoreNames) - 1L
  out <- .Call(.scoreColumnsAs, codes, sets, kind, alpha)
  if (is.null(out)) out <- .Call(.scoreColumnsAs, encodeColumns(codes, "data")$codes, sets,
                                 kind, alpha)
  out
}

# What a score is called in messages and printed headers.
scoreLabel <- function(score)
  c(bdeu = "BDeu", bds = "BDs", k2 = "K2", bic = "BIC", aic = "AIC")[[score]]

# The name of a score's column in the tables of scores: the log marginal
# likelihood keeps its name under BDeu, as before.
scoreColumnName <- function(score) if (identical(score, "bdeu")) "logMargLik" else "score"

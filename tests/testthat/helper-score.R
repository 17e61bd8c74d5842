# A small sample with every accepted column type and an unused level.
sample5 <- data.frame(
  f = factor(c("a", "b", "a", "b", "a"), levels = c("a", "b", "c")),
  l = c(TRUE, FALSE, TRUE, TRUE, FALSE),
  s = c("x", "z", "y", "x", "z"),
  y = factor(c("u", "v", "v", "u", "u")),
  stringsAsFactors = FALSE
)

# The compiled entry point, called as R users call it, on a matrix of codes
# with one observation per row.
cScore <- function(codes, nLevels, alpha, NAOK = FALSE) {
  codes <- as.matrix(codes)
  .C("findLogMargLik", as.integer(t(codes)), nrow(codes), ncol(codes),
     as.integer(nLevels), as.double(alpha), logMargLik = double(1),
     NAOK = NAOK, PACKAGE = "Norsvik")$logMargLik
}

# The score from its formula, with base R's table() and lgamma().
formulaScore <- function(codes, nLevels, alpha) {
  codes <- as.matrix(codes)
  cols <- lapply(seq_along(nLevels), function(k)
    factor(codes[, k], levels = seq_len(nLevels[k]) - 1L))
  # sum() adds in long double, so it agrees with the compiled sum to a few
  # units in the last place of its terms, not bit for bit.
  dirichlet <- function(tab) {
    a <- alpha / length(tab)
    sum(lgamma(tab + a)) - length(tab) * lgamma(a)
  }
  full <- table(cols)
  marg <- if (length(cols) > 1) table(cols[-length(cols)]) else sum(full)
  dirichlet(as.vector(full)) - dirichlet(as.vector(marg))
}

rows <- function(...) matrix(c(...), ncol = 2, byrow = TRUE)

\name{findLogMargLik}
\alias{findLogMargLik}
\alias{tabulate}
\alias{collapse}
\title{The compiled entry point and table functions}
\description{
  \code{findLogMargLik} is the library's entry point for \code{.C}: it
  writes the log marginal likelihood of the last of several categorical
  variables given the others, from their 0-based level codes. The table
  functions \code{tabulate} and \code{collapse} serve compiled callers.
  From R, \code{\link{logMargLik}} is the function to use: it checks its
  arguments and is accurate on tables of any size.
}
\details{
  The call is
  \preformatted{.C("findLogMargLik", data, nRows, nVars, nLevels, alpha,
   logMargLik = double(1), PACKAGE = "Norsvik")}
  with these arguments, in this order:
  \describe{
    \item{\code{data}}{integer level codes, \code{nRows * nVars} of them,
      one observation after another: code \code{k} of an observation is
      variable \code{k}'s level, from 0 to its level count minus 1.}
    \item{\code{nRows}}{integer, the number of observations.}
    \item{\code{nVars}}{integer, the number of variables; the last one is
      explained by the others.}
    \item{\code{nLevels}}{integer, the level count of each variable (each
      at least 1, their product at most 2,147,483,647).}
    \item{\code{alpha}}{double, the total weight of the Dirichlet prior.}
    \item{\code{logMargLik}}{double, receives the score.}
  }

  \code{.C} checks no types: every integer argument must be an integer
  vector (\code{as.integer()}) and \code{alpha} and the result slot double
  vectors. Doubles passed as the codes are read as other numbers, and an
  \code{integer(1)} result slot receives garbage. \code{nRows} and
  \code{nVars} must not exceed the data given. Within those rules, a level
  count below 1, a table of more than 2,147,483,647 cells or a code outside
  its variable's levels is an R error naming it.

  Both tables are dense and the score is evaluated in a fixed order: the
  log-gamma of every cell's count plus its prior weight is summed in
  ascending cell order, and the equal prior terms of all the cells are
  taken as one product (\eqn{N \log\Gamma(\alpha/N)}{N lgamma(alpha/N)}).
  Callers rely on these exact numbers, so the order stays; but the product
  cancels against the sum, and digits are lost as the table grows: about
  \eqn{10^{-9}}{1e-9} relative at \eqn{10^5}{1e5} cells, and 100
  observations of two 1000-level variables (\eqn{10^6}{1e6} cells) score
  \eqn{-711.50196}{-711.50196} where the exact value is
  \eqn{-711.50179}{-711.50179}. \code{\link{logMargLik}} gives the exact
  value.

  Compiled code includes the installed header (\code{LinkingTo: Norsvik};
  \code{system.file("include", package = "Norsvik")}) and resolves the
  functions by name from the loaded library with \code{R_FindSymbol}, or
  as C callables, \code{R_GetCCallable("Norsvik", "tabulate")} (all three
  functions are registered so):
  \describe{
    \item{\code{tabulate(data, nRows, nVars, nLevels, counts)}}{adds every
      observation to a dense table of counts (cell order: mixed radix, the
      last variable fastest); the sizes are passed by value.}
    \item{\code{collapse(counts, nCells, margCounts, groupSize)}}{adds
      each run of \code{groupSize} consecutive cells to one cell of
      \code{margCounts}: the table with the last variable summed out.}
  }
  They take scratch memory from \code{R_alloc} and report errors through
  \code{Rf_error}, so they are called from code running inside R.
}
\value{
  \code{.C} returns the list of its arguments; \code{$logMargLik} holds the
  score.
}
\seealso{\code{\link{logMargLik}}.}
\examples{
obs <- rbind(c(0, 0), c(0, 1), c(1, 1))   # three observations of (A, B)
.C("findLogMargLik", as.integer(t(obs)), nrow(obs), ncol(obs),
   nLevels = c(2L, 2L), alpha = 4, logMargLik = double(1),
   PACKAGE = "Norsvik")$logMargLik        # -log(12)
}
\concept{Bayesian networks}
\concept{BDeu}
\keyword{models}

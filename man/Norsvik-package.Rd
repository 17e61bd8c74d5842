\name{Norsvik-package}
\alias{Norsvik-package}
\alias{Norsvik}
\docType{package}
\title{Log marginal likelihood scores for categorical data}
\description{
  Scores a categorical variable given others by the log marginal
  likelihood of its contingency table under a symmetric Dirichlet prior
  (\code{\link{logMargLik}}) and ranks candidate parent sets
  (\code{\link{rankParents}}), from data frames or tables of counts. The
  compiled entry point \code{\link{findLogMargLik}} is also callable
  through \code{.C}, and the table functions \code{tabulate} and
  \code{collapse} from compiled code through the installed header
  \file{Norsvik.h}.
}
\section{Errors}{
  Errors raised by the R functions carry the classes
  \code{"norsvik_error"} and one of \code{"norsvik_error_argument"} (an
  argument is wrong), \code{"norsvik_error_data"} (the data cannot be
  scored as they are), \code{"norsvik_error_size"} (the work or its memory
  would be too large), \code{"norsvik_error_cache"} (a cache of parent
  sets is malformed), \code{"norsvik_error_file"} (a solvers' file is
  malformed or cannot be read) and \code{"norsvik_error_cluster"} (a
  worker failed or cannot be reached), so that
  \code{tryCatch(..., norsvik_error_data = function(e) ...)} catches one
  kind. Errors found by compiled code are plain errors.
}
\references{
  Buntine, W. (1991). Theory refinement on Bayesian networks. In
  \emph{Proceedings of the Seventh Conference on Uncertainty in Artificial
  Intelligence}, 52--60.

  Heckerman, D., Geiger, D. and Chickering, D. M. (1995). Learning Bayesian
  networks: the combination of knowledge and statistical data.
  \emph{Machine Learning}, \bold{20}, 197--243.

  de Campos, C. P. and Ji, Q. (2011). Efficient structure learning of
  Bayesian networks using constraints. \emph{Journal of Machine Learning
  Research}, \bold{12}, 663--689.
}
\examples{
# Titanic is a table of counts: it is scored as the passengers it counts.
logMargLik(Survived ~ Sex, data = Titanic)

# The same people as one row each.
counts <- as.data.frame(Titanic)
passengers <- counts[rep(seq_len(nrow(counts)), counts$Freq), ]
logMargLik(Survived ~ Sex, data = passengers)
}
\concept{Bayesian networks}
\concept{BDeu}
\keyword{models}

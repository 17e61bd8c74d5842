\name{Norsvik-package}
\alias{Norsvik-package}
\alias{Norsvik}
\docType{package}
\title{Log marginal likelihood scores for categorical data}
\description{
  Scores a categorical variable given others by the log marginal
  likelihood of its contingency table under a symmetric Dirichlet prior
  (\code{\link{logMargLik}}) and ranks candidate parent sets
  (\code{\link{rankParents}}). The compiled entry point
  \code{findLogMargLik} is also callable through \code{.C}, and the table
  functions \code{tabulate} and \code{collapse} from compiled code (see the
  header \file{Norsvik.h} in the package sources).
}
\examples{
logMargLik(Survived ~ Sex, data = as.data.frame(Titanic)[rep(1:32,
  as.data.frame(Titanic)$Freq), ])
}

\name{rankParents}
\alias{rankParents}
\title{Rank candidate parent sets of a variable}
\description{
  Scores a variable given every subset of candidate parents up to a given
  size with \code{\link{logMargLik}} (or another family score) and ranks
  the subsets, best first.
}
\usage{
rankParents(data, target,
            candidates = setdiff(variableNames(data), target),
            maxParents = 2, alpha = 1,
            score = c("bdeu", "bds", "k2", "bic", "aic"))
}
\arguments{
  \item{data}{a data frame (or named list of equal-length columns) of
    factor, logical or character columns, or a table of counts with named
    dimnames, with at least one observation (as for learning, data without
    any are refused).}
  \item{target}{the name of the column explained.}
  \item{candidates}{names of the columns that may be parents; not
    \code{target}. By default every other column (or dimension of a
    table).}
  \item{maxParents}{the largest parent set scored: one whole number
    \eqn{\ge 0}{>= 0}. The empty set is always scored. The default is 2,
    not the 3 of \code{\link{localScores}} and
    \code{\link{learnNetwork}}: the ranking lists every set it scores, and
    with many candidates three parents make a list too long to read.}
  \item{alpha}{the total weight of the Dirichlet prior, as for
    \code{\link{logMargLik}}.}
  \item{score}{the family score, as for \code{\link{familyScores}}:
    BDeu by default.}
}
\details{
  The columns are checked and converted once; each subset is passed to
  the compiled scorer as column numbers, without copying the data. A call
  scores \eqn{\sum_{k=0}^{m} {c \choose k}}{sum(choose(c, 0:m))} subsets for
  \eqn{c} candidates and \code{maxParents} \eqn{m}; each costs a pass over
  the rows of its columns (about a nanosecond per value). More than
  1,000,000 subsets are refused, as are parent sets whose table would pass
  \eqn{2^{62}}{2^62} cells, before anything is scored. In an interactive
  session a progress bar is shown when the work looks longer than about
  two seconds.
}
\value{
  A data frame, one row per subset, sorted by decreasing score, with columns
  \item{parents}{the members joined with \code{" + "}, \code{""} for none;}
  \item{size}{the number of members;}
  \item{logMargLik}{the score of \code{target} given them;}
  \item{logBayesFactor}{the score minus that of the empty set.}
  Under the other scores the last two columns are \code{score} and
  \code{gain} (the score minus that of the empty set).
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
passengers <- as.data.frame(Titanic)
passengers <- passengers[rep(seq_len(nrow(passengers)), passengers$Freq),
                         c("Class", "Sex", "Age", "Survived")]
rankParents(passengers, "Survived", maxParents = 3)

rankParents(warpbreaks, "tension", c("wool"), maxParents = 1)
}
\concept{Bayesian networks}
\concept{BDeu}
\keyword{models}

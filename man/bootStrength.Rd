\name{bootStrength}
\alias{bootStrength}
\title{Arc strengths by the bootstrap}
\description{
  Learns a network on each of \code{R} bootstrap samples of the rows and
  returns, for every ordered pair of nodes, the share of samples whose
  network holds an arc between them (its strength) and the share of
  those that hold it in that direction, counted on the networks'
  equivalence classes, in the form that bnlearn's
  \code{averaged.network()} and \code{strength.plot()} read.
}
\usage{
bootStrength(data, R = 200, m = nrow(data), \dots, cluster = NULL)
}
\arguments{
  \item{data}{a data frame of factor, logical or character columns, or a
    table of counts, with at least one observation.}
  \item{R}{the number of bootstrap samples: one whole number, at least 1.}
  \item{m}{the rows of each sample, drawn with replacement: one whole
    number, at least 1.}
  \item{\dots}{named arguments of \code{\link{learnNetwork}} for every
    sample (\code{maxParents}, \code{alpha}, \code{score}, \code{method},
    \code{timeLimit}, \code{blacklist}, \code{whitelist},
    \code{candidates}, \code{memoryLimit}); not \code{x} nor
    \code{cluster}. \code{timeLimit} is each sample's: when it is not
    given, each sample of the exact method (the default) has 60 seconds,
    after which its best network found counts (a warning at the end says
    how many samples that was), and the search over orders has none (it
    stops when no move helps).}
  \item{cluster}{\code{NULL}, or a cluster from the \pkg{parallel}
    package, whose workers learn the samples (each sample serially); the
    result is the same as without it. With \code{NULL}, a plan of the
    \pkg{future} package that is not sequential (and has at least two
    workers) learns the samples as futures, a few samples each, with the
    same result; a cluster given always wins over the plan.}
}
\details{
  Every sample's rows and a seed for its learning are drawn in this
  session first, from its random stream, so that under
  \code{set.seed()} the result is the same serial and on any cluster.
  Each learned network is replaced by its equivalence class (its
  completed partially directed graph: the skeleton, its v-structures and
  the arcs Meek's rules compel): an arc of the class counts 1 in its
  direction, an undirected edge half in each, as bnlearn's
  \code{boot.strength()} counts by default (\code{cpdag = TRUE}).
  \code{strength} is the share of samples holding the pair in either
  direction and \code{direction} the share of those holding it from
  \code{from} to \code{to} (0 for a pair never seen).

  In an interactive session a progress bar counts the samples. An
  interrupt ends the run: the strengths of the samples learned so far are
  returned, with a warning that says how many. Under a future plan those
  are the samples of the futures already resolved; the plan's workers are
  not interrupted, and their samples finish unread.
}
\value{
  A data frame of class \code{c("bn.strength", "data.frame")}, a row per
  ordered pair of distinct nodes (every pair, those never seen with
  strength 0, as bnlearn's), with columns \code{from}, \code{to},
  \code{strength} and \code{direction}, and attributes \code{nodes},
  \code{method} (\code{"bootstrap"}), \code{threshold} (the significance
  threshold of Scutari and Nagarajan, 2013, that
  \code{averaged.network()} uses by default) and \code{samples} (the
  samples counted). \code{plot()} of a learned network draws its arcs
  by these strengths, given as \code{strength} (see
  \code{\link{learnNetwork}}).
}
\references{
  Friedman, N., Goldszmidt, M. and Wyner, A. (1999). Data analysis with
  Bayesian networks: a bootstrap approach. In \emph{Proceedings of UAI
  1999}, 196--205.

  Meek, C. (1995). Causal inference and causal explanation with
  background knowledge. In \emph{Proceedings of UAI 1995}, 403--410.

  Scutari, M. and Nagarajan, R. (2013). Identifying significant edges in
  graphical models of molecular networks. \emph{Artificial Intelligence
  in Medicine}, \bold{57}, 207--217.
}
\seealso{\code{\link{learnNetwork}}.}
\examples{
set.seed(1)
strengths <- bootStrength(Titanic, R = 10, maxParents = 2)
strengths[strengths$strength > 0.5, ]

if (requireNamespace("bnlearn", quietly = TRUE))
  bnlearn::averaged.network(strengths)
net <- learnNetwork(Titanic, maxParents = 2)
plot(net, strength = strengths)
}
\concept{Bayesian networks}
\keyword{models}

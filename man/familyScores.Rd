\name{familyScores}
\alias{familyScores}
\title{Score every family of a Bayesian network}
\description{
  The log marginal likelihood of each node of a network given its parents
  (the BDeu family scores); their sum is the network's log marginal
  likelihood.
}
\usage{
familyScores(data, network, alpha = 1)
}
\arguments{
  \item{data}{a data frame of factor, logical or character columns (or a
    table of counts with named dimnames) holding every node, with at least
    one observation.}
  \item{network}{the network: a model string such as
    \code{"[A][B|A][C|A:B]"}; a named list of parent vectors, such as
    \code{list(A = character(0), B = "A", C = c("A", "B"))}; an object
    of class \code{"bn"} or \code{"bn.fit"} (bnlearn's), whose nodes'
    parents are read; or a network from \code{\link{learnNetwork}}. In a
    model string white space around brackets, bars and colons is ignored
    and names keep the spaces inside them; a name holding \code{:} or
    \code{|} cannot be written there, so pass such networks as lists.}
  \item{alpha}{the total weight of the Dirichlet prior, as for
    \code{\link{logMargLik}}.}
}
\details{
  The columns are checked and encoded once and every family is scored in
  one call. Each family's score is the same double as
  \code{logMargLik(data[c(parents, node)], alpha = alpha)}. A node that is
  not a column, a node listed twice, a parent that is not a node, a node
  among its own parents, a cycle (one is named) and a malformed model
  string (the place is given) are errors.
}
\value{A named numeric vector, one score per node, in the network's node
  order.}
\seealso{\code{\link{localScores}} for the scores of every candidate
  parent set.}
\references{
  Buntine, W. (1991). Theory refinement on Bayesian networks. In
  \emph{Proceedings of the Seventh Conference on Uncertainty in Artificial
  Intelligence}, 52--60.

  Heckerman, D., Geiger, D. and Chickering, D. M. (1995). Learning Bayesian
  networks: the combination of knowledge and statistical data.
  \emph{Machine Learning}, \bold{20}, 197--243.
}
\examples{
scores <- familyScores(warpbreaks, "[wool][tension|wool]",
                       alpha = 1)
scores
sum(scores)  # the network's log marginal likelihood

# A network learned from R's Titanic table, scored node by node.
net <- learnNetwork(Titanic)
familyScores(Titanic, net)
plot(net)

if (requireNamespace("bnlearn", quietly = TRUE)) {
  data("asia", package = "bnlearn")
  net <- learnNetwork(asia, maxParents = 2)
  bn <- bnlearn::as.bn(net)
  familyScores(asia, bn)                         # a "bn" is a network too
  all.equal(sum(familyScores(asia, bn)), net$score)
}

familyScores(Titanic, list(Class = character(0), Sex = "Class",
                           Age = "Class", Survived = c("Class", "Sex")))
}
\concept{Bayesian networks}
\concept{BDeu}
\keyword{models}

\name{familyScores}
\alias{familyScores}
\title{Score every family of a Bayesian network}
\description{
  The score of each node of a network given its parents: by default its
  log marginal likelihood (the BDeu family score), or the BDs, K2, BIC or
  AIC score; their sum is the network's score.
}
\usage{
familyScores(data, network, alpha = 1,
             score = c("bdeu", "bds", "k2", "bic", "aic"))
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
    \code{\link{logMargLik}} (BDeu and BDs; the other scores have none).}
  \item{score}{the family score, one of \code{"bdeu"} (the default),
    \code{"bds"}, \code{"k2"}, \code{"bic"} and \code{"aic"}; see
    Details.}
}
\details{
  The columns are checked and encoded once and every family is scored in
  one call. Under BDeu each family's score is the same double as
  \code{logMargLik(data[c(parents, node)], alpha = alpha)}.

  For a node with \eqn{r} levels whose parents have \eqn{q} configurations
  (the product of their numbers of levels, every level of a factor
  counted, observed or not), \eqn{N} rows, \eqn{n_{jk}} rows in
  configuration \eqn{j} at level \eqn{k} and \eqn{n_j} in configuration
  \eqn{j}, with natural logarithms throughout, the scores are those of
  bnlearn's \code{score()} of the same names:
  \describe{
    \item{\code{"bdeu"}}{the log marginal likelihood under a Dirichlet
      prior of weight \eqn{\alpha / (r q)} per cell (bnlearn's
      \code{"bde"} with \code{iss = alpha}).}
    \item{\code{"bds"}}{the same with \eqn{\alpha / (r q^+)} per cell of
      the \eqn{q^+} configurations observed in the data, and none for the
      others (bnlearn's \code{"bds"} with \code{iss = alpha}).}
    \item{\code{"k2"}}{the log marginal likelihood under a prior of 1 per
      cell, \eqn{\sum_j [\log\Gamma(r) - \log\Gamma(n_j + r) + \sum_k
      \log\Gamma(n_{jk} + 1)]}.}
    \item{\code{"bic"}}{the log-likelihood at the maximum,
      \eqn{\sum_{jk} n_{jk} \log(n_{jk} / n_j)}, less \eqn{\log(N) / 2}
      for each of the \eqn{(r - 1) q} parameters.}
    \item{\code{"aic"}}{the same log-likelihood less 1 for each
      parameter.}
  }
  Higher is better under all five. Every score is summed accurately at any
  table size: the terms are added in compensated sums, and each
  log-likelihood term is formed without the cancellation of
  \eqn{\log n_{jk} - \log n_j} when the two are close. A table of
  counts is read in place under BDeu; under the other scores it is
  expanded to the rows it counts. A node that is
  not a column, a node listed twice, a parent that is not a node, a node
  among its own parents, a cycle (one is named) and a malformed model
  string (the place is given) are errors.
}
\value{A named numeric vector, one score per node, in the network's node
  order.}
\seealso{\code{\link{localScores}} for the scores of every candidate
  parent set; \code{\link{rankParents}} to rank one node's.}
\references{
  Buntine, W. (1991). Theory refinement on Bayesian networks. In
  \emph{Proceedings of the Seventh Conference on Uncertainty in Artificial
  Intelligence}, 52--60.

  Heckerman, D., Geiger, D. and Chickering, D. M. (1995). Learning Bayesian
  networks: the combination of knowledge and statistical data.
  \emph{Machine Learning}, \bold{20}, 197--243.

  Cooper, G. F. and Herskovits, E. (1992). A Bayesian method for the
  induction of probabilistic networks from data. \emph{Machine Learning},
  \bold{9}, 309--347 (K2).

  Scutari, M. (2016). An empirical-Bayes score for discrete Bayesian
  networks. \emph{Proceedings of the Eighth International Conference on
  Probabilistic Graphical Models}, 438--448 (BDs).

  Schwarz, G. (1978). Estimating the dimension of a model. \emph{Annals of
  Statistics}, \bold{6}, 461--464 (BIC).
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

# A network of R's Titanic table under the other scores.
titanic <- "[Class][Sex|Class][Age|Class][Survived|Class:Sex]"
sapply(c("bds", "k2", "bic", "aic"), function(s) sum(familyScores(Titanic, titanic, score = s)))

familyScores(Titanic, list(Class = character(0), Sex = "Class",
                           Age = "Class", Survived = c("Class", "Sex")))
}
\concept{Bayesian networks}
\concept{BDeu}
\keyword{models}

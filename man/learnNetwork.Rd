\name{learnNetwork}
\alias{learnNetwork}
\alias{print.learnedNetwork}
\alias{plot.learnedNetwork}
\alias{as.bn.learnedNetwork}
\title{Learn the best Bayesian network from the cache of parent sets}
\description{
  Finds the network that maximises the sum of its families' log marginal
  likelihoods (BDeu scores) over the parent sets of
  \code{\link{localScores}}: exactly, with a proof of optimality, or by an
  anytime search over orders of the nodes.
}
\usage{
learnNetwork(x, maxParents = 3, alpha = 1, method = c("exact", "search"),
             timeLimit = Inf, blacklist = NULL, whitelist = NULL,
             cluster = NULL)

\method{print}{learnedNetwork}(x, \dots)

\method{plot}{learnedNetwork}(x, \dots)

\method{as.bn}{learnedNetwork}(x, \dots)
}
\arguments{
  \item{x}{the data (a data frame of factor, logical or character
    columns), whose cache is built with \code{localScores()}; or a
    \code{"localScores"} result (also from \code{\link{readJkl}}), whose
    \code{maxParents} and \code{alpha} are then used. For the methods, a
    learned network.}
  \item{maxParents, alpha}{as for \code{\link{localScores}}; not to be
    given with a cache.}
  \item{method}{\code{"exact"} proves its answer; \code{"search"} returns
    the best network an iterated local search over orders finds.}
  \item{timeLimit}{seconds the search may take (after the cache is built);
    when it runs out, the best network found is returned with a proved
    upper bound on the optimum.}
  \item{blacklist, whitelist}{arcs that must not or must appear, as
    bnlearn takes them: a two-column matrix or data frame, from and to.
    With a cache, it must have been built with the same lists.}
  \item{cluster}{\code{NULL}, or a cluster from \pkg{parallel} on whose
    workers the cache is built and the search's restarts run.}
  \item{\dots}{unused.}
}
\details{
  Every node chooses one of its kept parent sets, and the network must be
  acyclic. Since \code{localScores()} drops a set only when one of its
  subsets scores at least as high, and a subset of an acyclic choice stays
  acyclic, the network found is the best of all networks with at most
  \code{maxParents} parents per node (and, with arc lists, the best of
  those that respect them).

  An order of the nodes gives its best network at once: each node takes
  its best set among the nodes before it. \code{method = "search"} starts
  from random orders (reproducible under \code{set.seed()}), moves nodes
  to the best place in the order while that helps, then perturbs the best
  order by random swaps until 50 perturbations in a row bring nothing. Its
  \code{bound} is the simple one: every node's best set, cycles or not.

  \code{method = "exact"} takes that search's network as its incumbent. Up
  to 16 nodes it uses dynamic programming over all subsets of nodes
  (9 bytes a subset); beyond, A* over the subsets of nodes placed first,
  bounded by pattern databases: the nodes are cut into groups of up to 24
  and, for every subset of a group, the best its nodes could add when all
  other nodes may be their parents is computed once. States that cannot
  beat the incumbent are never stored. The search keeps within 2 GB; when
  that (with a warning) or the time limit stops it, the bound is the
  highest bound left to explore and \code{optimal} is \code{FALSE}; an
  interrupt returns nothing. Scores within
  a relative \eqn{10^{-12}}{1e-12} of each other count as equal.

  Networks of more than 64 nodes are refused. In interactive sessions the
  best score and the bound are shown as the search goes.
}
\value{
  An object of class \code{"learnedNetwork"}: a list with \code{parents}
  (a named list, a character vector of parents per node, in data order),
  \code{score} (the network's log marginal likelihood, the same double as
  \code{sum(familyScores(data, net))}), \code{nodeScores},
  \code{bound} (a proved upper bound on the best score), \code{optimal},
  \code{modelString}, \code{method}, \code{seconds}, \code{timedOut} and
  \code{expanded} (states A* expanded). \code{print()} summarises it,
  \code{plot()} draws it in layers from the roots with base graphics, and
  \code{bnlearn::as.bn()} turns it into bnlearn's \code{"bn"} when
  bnlearn is installed; \code{\link{familyScores}} takes it as a network.
}
\references{
  Silander, T. and Myllymaki, P. (2006). A simple approach for finding the
  globally optimal Bayesian network structure. In \emph{Proceedings of
  UAI 2006}, 445--452.

  Yuan, C. and Malone, B. (2013). Learning optimal Bayesian networks: a
  shortest path perspective. \emph{Journal of Artificial Intelligence
  Research}, \bold{48}, 23--65.
}
\seealso{\code{\link{localScores}}, \code{\link{familyScores}}.}
\examples{
net <- learnNetwork(warpbreaks[c("wool", "tension")], maxParents = 1)
net
net$parents
identical(net$score, sum(familyScores(warpbreaks, net)))
plot(net)
}
\keyword{models}
\concept{Bayesian networks}

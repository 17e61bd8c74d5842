\name{learnNetwork}
\alias{learnNetwork}
\alias{print.learnedNetwork}
\alias{plot.learnedNetwork}
\alias{as.bn.learnedNetwork}
\title{Learn the best Bayesian network from the cache of parent sets}
\description{
  Finds the network that maximises the sum of its families' scores (by
  default their log marginal likelihoods, the BDeu scores; or the BDs, K2,
  BIC or AIC scores) over the parent sets of
  \code{\link{localScores}}: exactly, with a proof of optimality, or by an
  anytime search over orders of the nodes.
}
\usage{
learnNetwork(x, maxParents = 3, alpha = 1, method = c("exact", "search"),
             timeLimit = Inf, blacklist = NULL, whitelist = NULL,
             cluster = NULL, memoryLimit = 2 * 2^30, candidates = NULL,
             score = c("bdeu", "bds", "k2", "bic", "aic"))

\method{print}{learnedNetwork}(x, \dots)

\method{plot}{learnedNetwork}(x, main = NULL, cex = 1, col = "grey35",
     highlight = NULL, highlightCol = "firebrick", fill = "white",
     border = "grey20", \dots)

\method{as.bn}{learnedNetwork}(x, \dots)
}
\arguments{
  \item{x}{the data (a data frame of factor, logical or character
    columns, or a table of counts such as \code{Titanic}), whose cache is
    built with \code{localScores()}; or a
    \code{"localScores"} result (also from \code{\link{readJkl}}), whose
    \code{maxParents} and \code{alpha} are then used. For the methods, a
    learned network.}
  \item{maxParents, alpha}{as for \code{\link{localScores}}; not to be
    given with a cache.}
  \item{score}{the family score, as for \code{\link{familyScores}}; not
    to be given with a cache, which is learned under the score it records
    (a cache read by \code{\link{readJkl}} records the score it was told).
    Every method, bound, constraint and cluster serves every score: they
    read the cache's numbers alone.}
  \item{method}{\code{"exact"} proves its answer; \code{"search"} returns
    the best network an iterated local search over orders finds.}
  \item{timeLimit}{seconds the search may take, counted once the cache is
    built (from data or given); when it runs out, the best network found
    is returned with a proved upper bound on the optimum (with a warning,
    for the exact method).}
  \item{blacklist, whitelist}{arcs that must not or must appear, as
    bnlearn takes them: a two-column matrix or data frame, from and to.
    With a cache, it must have been built with the same lists.}
  \item{cluster}{\code{NULL}, or a cluster from \pkg{parallel} on whose
    workers the cache is built and the search's restarts run.}
  \item{memoryLimit}{bytes the exact method may use for its tables and
    states: 2 GB by default.}
  \item{candidates}{as for \code{\link{localScores}}, when \code{x} is
    data; a cache's own candidates are used.}
  \item{main}{the plot's title; by default the score, and whether it is
    proved optimal or its gap.}
  \item{cex}{the largest character size of the labels: they are drawn
    smaller when the network does not fit the plot region otherwise.}
  \item{col, highlightCol}{colours of the arcs, and of the highlighted
    ones (drawn thicker).}
  \item{highlight}{arcs to highlight: a two-column matrix or data frame
    (from, to), or another network (a model string, a named list of
    parents, a bnlearn \code{"bn"} or a learned network), in which case
    the arcs of \code{x} that it lacks are highlighted.}
  \item{fill, border}{colours of the node boxes.}
  \item{\dots}{for \code{plot()}, further arguments to
    \code{\link[graphics]{title}} (such as \code{sub}, \code{col.main});
    unused otherwise.}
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
  order by random swaps until 50 perturbations in a row bring nothing.
  Given a finite \code{timeLimit}, it goes on in rounds of restarts (one
  of them from the best order so far) until the time runs out or its
  network reaches its bound; on a cluster each wave of restarts gets its
  share of the time. Its
  \code{bound} is proved from cluster constraints: in an acyclic network
  every set of nodes holds a node whose parents all lie outside it. The
  bound is raised by dual ascent over the linear relaxation of these
  constraints (as CPBayes bounds it), in milliseconds; it is far tighter
  than every node's best set (on bnlearn's alarm at 3 parents 4 \% above
  the network found, against 41 \%), and when it meets the network's score
  the network is proved optimal, by either method. Given a finite
  \code{timeLimit}, the search spends up to half of it lowering the bound by
  solving that relaxation (a dual simplex over the cuts found, in rounds
  that add the cuts its solution violates): cluster cuts, and
  k-cluster cuts, by which at least k nodes of a set have fewer than k
  parents in it, as the first k of any order do. It takes alarm's gap to
  1.8 \%, insurance's to 0.14 \%, hailfinder's to 1.3 \% within seconds.
  The relaxation's multipliers are checked by the Lagrangian of the cuts,
  so the bound is proved whatever the simplex's rounding.

  \code{method = "exact"} runs the same search first (the same restarts
  and seeds), so its network is never worse than the search's, and takes
  that network as its incumbent. Up
  to 16 nodes it uses dynamic programming over all subsets of nodes
  (9 bytes a subset); beyond, A* over the subsets of nodes placed first,
  bounded by pattern databases: the nodes are cut into groups of up to 24
  and, for every subset of a group, the best its nodes could add when all
  other nodes may be their parents is computed once. States that cannot
  beat the incumbent are never stored. When A* runs out of memory and the
  \eqn{2^n}{2^n} subsets fit within \code{memoryLimit}, the dynamic
  programming takes over. When neither fits, a branch and bound on the
  relaxation proves the network: over problems that forbid or require
  one arc, each bounded by the relaxation (whose multipliers also leave
  out of a problem's children the sets that cannot be in a better
  network), in little memory. Its
  first 16 problems also follow A*'s first, small attempt on caches of up
  to 4,000 sets, which proves those whose relaxation is all but tight at
  once (insurance at 5,000 rows in under a second), and on caches of at
  most 50 sets a node it takes over from there (simulated networks of 32
  to 56 nodes at 5,000 rows in seconds). It runs
  until it proves the network, so on large caches give a
  \code{timeLimit}, or interrupt it. The exact methods keep within
  \code{memoryLimit}; when that, the time limit or an interrupt stops
  them, the best network found so far is returned with its proved bound,
  \code{optimal = FALSE} and a warning naming what stopped it. Scores within a relative
  \eqn{10^{-12}}{1e-12} of each other count as equal: a bound that close
  to the network's score proves it optimal.

  Under required arcs (a whitelist) or a cache whose sets leave some
  orders without a set for a node, the search only visits orders that give
  every node one of its sets, so its network always holds every required
  arc and takes only the cache's sets.

  Any number of nodes is learned. The exact methods and the cluster bound
  hold parent sets as 64-bit masks; past 64 nodes, the cache's graph (an
  arc from every node in some set of a target to that target) is cut into
  its strongly connected parts, which any acyclic choice of sets respects:
  each part is learned on its own, in topological order, exactly when it
  has at most 64 nodes, and the network and its bound are the sums of
  the parts'. A part of more than 64 nodes is searched over orders and,
  for \code{method = "exact"}, proved by the branch and bound, each
  problem bounded by the relaxations of groups of at most 64 nodes (the
  cycles between groups are cut by its branching): give a
  \code{timeLimit} there too. Candidate parents
  (\code{\link{localScores}}) make such parts small. A network learned
  within candidates is the best (or best found) among them, as
  \code{print()} says. In interactive sessions the
  best score and the bound are shown as the search goes. Data without
  observations are refused, as bnlearn refuses them.

  A cache is checked where it enters, since one read from a file or
  edited by hand may be wrong: a parent that is not a variable, the target
  among its own parents, a parent named twice in a set, a set listed twice
  for a target, a score that is not a finite number, variable names that
  are empty or repeated, and a cache whose sets admit no acyclic network
  at all are errors that name the target and the set.

  \code{plot()} draws the nodes in boxes, in layers by their longest path
  from a root, ordered within the layers by barycentre sweeps to reduce
  crossings. An arc that spans several layers passes each layer it
  crosses through a point of its own between two boxes, and every arrow
  ends on its node's box; the boxes and labels are scaled together to fit
  the plot region. When the labels would be too small to read (about 100
  nodes or more on a small device), they are left out and the plot says
  so: draw on a larger device to see them. The layout (boxes and arc
  paths, in inches at \code{cex = 1}, with the \code{scale} drawn at) is
  returned invisibly.

  \code{bnlearn::as.bn()} gives the network's nodes and arcs; bnlearn's
  printing labels only bnlearn's own learning algorithms (its
  \code{print()} fails on any other), so the result prints as a
  generated network, and how it was learned stays in the learned
  network's \code{learning} element.
}
\value{
  An object of class \code{"learnedNetwork"}: a list with \code{parents}
  (a named list, a character vector of parents per node, in data order),
  \code{score} (the network's score, the same double as
  \code{sum(familyScores(data, net))} under BDeu, and equal to
  \code{sum(familyScores(data, net, score = ))} under the others), \code{nodeScores},
  \code{bound} (a proved upper bound on the best score), \code{optimal},
  \code{modelString}, \code{method}, \code{seconds}, \code{timedOut},
  \code{expanded} (states A* expanded), \code{interrupted},
  \code{restarts} (of the search over orders) and
  \code{learning} (the
  cache's \code{alpha}, \code{score}, \code{maxParents}, arc lists and the number of
  sets scored). \code{print()} summarises it,
  \code{plot()} draws it in layers from the roots with base graphics, and
  \code{bnlearn::as.bn()} turns it into bnlearn's \code{"bn"} when
  bnlearn is installed; \code{\link{familyScores}} takes it as a network.
}
\references{
  Jaakkola, T., Sontag, D., Globerson, A. and Meila, M. (2010). Learning
  Bayesian network structure using LP relaxations. In \emph{Proceedings
  of AISTATS 2010}, 358--365.

  van Beek, P. and Hoffmann, H.-F. (2015). Machine learning of Bayesian
  networks using constraint programming. In \emph{Proceedings of CP 2015},
  429--445.

  Silander, T. and Myllymaki, P. (2006). A simple approach for finding the
  globally optimal Bayesian network structure. In \emph{Proceedings of
  UAI 2006}, 445--452.

  Yuan, C. and Malone, B. (2013). Learning optimal Bayesian networks: a
  shortest path perspective. \emph{Journal of Artificial Intelligence
  Research}, \bold{48}, 23--65.
}
\seealso{\code{\link{localScores}}, \code{\link{familyScores}}.}
\examples{
# Class, sex, age and survival of the people aboard the Titanic, learned
# from R's table of their counts.
net <- learnNetwork(Titanic)
net
net$parents
all.equal(net$score, sum(familyScores(Titanic, net)))
plot(net)

if (requireNamespace("bnlearn", quietly = TRUE)) {
  data("asia", package = "bnlearn")
  net <- learnNetwork(asia, maxParents = 2)
  tabu <- bnlearn::tabu(asia, score = "bde", iss = 1, maxp = 2)
  # the arcs that tabu's network lacks, in red
  plot(net, highlight = tabu)
  bn <- bnlearn::as.bn(net)
  bnlearn::score(bn, asia, type = "bde", iss = 1)
}
}
\keyword{models}
\concept{Bayesian networks}

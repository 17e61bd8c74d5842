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
             timeLimit = NULL, blacklist = NULL, whitelist = NULL,
             cluster = NULL, memoryLimit = 2 * 2^30, candidates = NULL,
             score = c("bdeu", "bds", "k2", "bic", "aic"))

\method{print}{learnedNetwork}(x, \dots)

\method{plot}{learnedNetwork}(x, main = NULL, cex = 1, col = "grey35",
     highlight = NULL,
     highlightCol = c("firebrick", "royalblue3", "darkorange2"),
     fill = "white", border = "grey20", highlightName = NULL,
     strength = NULL, threshold = NULL, \dots)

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
  \item{timeLimit}{seconds the learning may take, counted once the cache
    is built (from data or given), by the clock that the compiled code
    polls; when it runs out, the best network found is returned with a
    proved upper bound on the optimum (with a warning, for the exact
    method, that says how to ask for a proof). \code{NULL}, the default,
    allows 60 seconds (\code{options(Norsvik.timeLimit = )} sets other
    seconds), within which the search still stops when no move helps;
    \code{Inf} waits for the proof however long it takes. A finite limit
    given here is used in full by \code{method = "search"} (see Details).}
  \item{blacklist, whitelist}{arcs that must not or must appear, as
    bnlearn takes them: a two-column matrix or data frame, from and to.
    With a cache, it must have been built with the same lists.}
  \item{cluster}{\code{NULL}, or a cluster from \pkg{parallel} on whose
    workers the cache is built and the search's restarts run. An
    interrupt during the restarts stops them on the workers of this
    machine and returns the best network they had reached, as a serial
    search does; the cluster stays usable (see \code{\link{localScores}}).
    With \code{NULL}, a plan of the \pkg{future} package that is not
    sequential (and has at least two workers) builds the cache and runs
    the restarts as futures instead, with the same network; a cluster
    given always wins over the plan. An interrupt under a plan returns at
    once the best of the restarts already resolved (before any, the
    network of the first order), with the interrupted warning; the plan's
    workers are not interrupted, and their restarts finish unread.}
  \item{memoryLimit}{bytes the exact method may use for its tables and
    states: 2 GB by default.}
  \item{candidates}{as for \code{\link{localScores}}, when \code{x} is
    data; a cache's own candidates are used.}
  \item{main}{the plot's title; by default the score, and whether it is
    proved optimal or its gap to the proved bound, in percent of the
    score's magnitude and in log-likelihood units. A title wider than the
    device is drawn smaller (down to 0.7 of its size), then on several
    lines.}
  \item{cex}{the largest character size of the labels: they are drawn
    smaller when the network does not fit the plot region otherwise.
    Left at its default, a small network is drawn up to 1.6 times larger,
    so that its boxes use the region.}
  \item{col, highlightCol}{colours of the arcs, and of the differences
    (drawn thicker): arcs only in \code{x}, arcs only in the other
    network (dashed), and arcs whose compelled direction differs; marked
    arcs take the first. Colours not given take the defaults.}
  \item{highlight}{another network to compare \code{x} with (a model
    string, a named list of parents, a bnlearn \code{"bn"} or a learned
    network, with the nodes of \code{x}), or arcs to mark: a two-column
    matrix or data frame (from, to) of arcs of \code{x}. A node or an
    arc that \code{x} does not have is an error that names it. See
    Details.}
  \item{highlightName}{the other network's name in the legend; by
    default the expression given as \code{highlight}.}
  \item{fill, border}{colours of the node boxes.}
  \item{strength}{arc strengths to draw the arcs by: a data frame with
    columns \code{from}, \code{to} and \code{strength} (probabilities
    from 0 to 1), such as \code{\link{bootStrength}()} or bnlearn's
    \code{boot.strength()} returns. An arc takes the strength of its row,
    or of its reversed row (a bootstrap strength counts both directions);
    its line is 1 wide at strength 0 to 4 wide at 1 and, without
    \code{highlight}, darker grey the stronger it is. Arcs below the
    threshold are drawn thin and faint; a legend under the network shows
    the widths. Strengths from tests or score differences are an error.}
  \item{threshold}{the strength under which arcs are drawn faint: by
    default the \code{threshold} attribute of \code{strength}, else 0.}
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
  Each local optimum over orders is polished in the space of networks:
  each node in turn takes its best set whose parents are none of its
  descendants (which keeps the network acyclic and reaches parents later
  in the order that no insertion reaches), and the climb over orders
  starts again from the polished network's order, while either gains.

  When the cache is built here within candidates that
  \code{localScores()} ranks (\code{candidates} a number, or the default
  past its size), the candidates grow around the network found: after a
  first search, every other column is scored beside each node's parents
  in that network (their best kept set with room for one more), the 3 of
  largest gain that gain are added to the node's candidates, its sets are
  scored again within them, and the search starts again from that
  network, in up to 4 rounds while a round adds any and half the time
  is left (after the first, only the nodes whose parents moved, or that
  took all 3, are scored again), before the restarts below, which then
  take half the time left so that the bound gets the rest. A parent that matters only beside others can rank below dozens
  of a node's descendants by the gains alone (on 1,000 simulated columns,
  26 true parents outside K = 31 candidates cost 10,400 in log marginal
  likelihood); the grown cache holds every set of the one it grew from,
  so the network never gets worse, and its candidates are recorded in
  \code{learning$candidates}. Candidates given as a list are kept as
  given.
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
  \code{timeLimit}, the search spends up to nine tenths of what its first
  round of restarts leaves lowering the bound by
  solving that relaxation (a dual simplex over the cuts found, in rounds
  that add the cuts its solution violates): cluster cuts, and
  k-cluster cuts, by which at least k nodes of a set have fewer than k
  parents in it, as the first k of any order do; and once neither is
  violated, zero-half cuts: half the sum of some of its tight rows (the
  cluster cuts it holds, and those it has shed as slack), rounded up,
  which every acyclic network meets and which take away the
  half-and-half solutions that cluster cuts leave (on alarm's first 1,000
  rows, the gap from 0.96 \% to 0.05 \%). The search's rounds take the
  violated cuts of every k at once.
  The relaxation's multipliers are checked by the Lagrangian of the cuts,
  so the bound is proved whatever the simplex's rounding.

  \code{method = "exact"} runs the same search first (the same restarts
  and seeds), so its network is never worse than the search's, and takes
  that network as its incumbent. Given a finite \code{timeLimit}, it
  keeps a tenth of it for more of the search's rounds, from the best
  order so far, should it stop without a proof: what it returns is then
  also at least what those rounds find (a search given the whole limit
  may still find more). A proof within the rest of the time uses none of
  it. Up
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
  network), in little memory. On caches of up to 10,000 sets the
  relaxation and its first 16 problems come before A*, which proves those
  whose relaxation is all but tight at once (alarm and hailfinder at
  1,000 rows in about a second), and when they leave the network within
  1 \% of their bound the branch and bound goes on from that relaxation
  without A* (alarm at 10,000 rows in about 4 s, at 20,000 in about
  30 s; hailfinder at 20,000 rows in about two minutes). That relaxation is solved taking the least k with violated cuts
  each round, then every k, then again from the cuts of both: each stops
  where no cut is found, at different points, and the cuts of both take
  it further than either. On caches of at
  most 50 sets a node it takes over from there (simulated networks of 32
  to 56 nodes at 5,000 rows in seconds). Given \code{timeLimit = Inf}
  it runs until it proves the network. The exact methods keep within
  \code{memoryLimit}; when that, the time limit or an interrupt stops
  them, the best network found so far is returned with its proved bound,
  \code{optimal = FALSE} and a warning naming what stopped it. Memory
  that the system refuses below \code{memoryLimit} (a smaller address
  space, or a busy machine) stops the dynamic programming and A* as the
  limit does: the relaxation and the branch and bound, which need little
  memory, go on in the time left, and the warning names the allocation
  refused. Scores within a relative
  \eqn{10^{-12}}{1e-12} of each other count as equal: a bound that close
  to the network's score proves it optimal.

  With the default \code{timeLimit}, a call returns within a minute
  once its cache is built, at any size: up to 16 nodes the dynamic
  programming, and networks of a few dozen nodes, are usually proved in
  well under that; up to 64 nodes, and for each strongly connected part
  of larger caches, the exact methods run until they prove the network
  or the minute is up; past 64 nodes a part is searched, then bounded by
  the branch and bound, in the same minute: in slices of a fifth of the
  time left, each only while the last closed as large a share of the gap
  (on pace to prove the network), the search's rounds taking the rest. A call stopped by the
  default returns the best network found (never worse than the search's,
  which runs first), its proved bound and a warning naming
  \code{timeLimit = Inf}, which waits for the proof. The limit applied
  is in the result's \code{timeLimit}. The cache's own time is not
  counted: by default \code{localScores()} restricts the candidates of
  wide data so that it stays in minutes too.

  Under required arcs (a whitelist) or a cache whose sets leave some
  orders without a set for a node, the search only visits orders that give
  every node one of its sets, so its network always holds every required
  arc and takes only the cache's sets.

  Any number of nodes is learned. Measured on simulated networks of
  5,000 rows at 3 parents: 10,000 columns take the default K = 14
  candidates, a cache of 296,489 sets built in 286 s on 8 workers (the
  main process's R heap peaking at 789 MB), and the search then holds
  under 600 MB; 5,000 columns, K = 18, 73 s on 8 workers. Past about
  1,000 columns a search given a minute or two spends it on restarts,
  so its bound stays each node's best set, and the candidates grow only
  where a round fits in half the time left. The exact methods and the cluster bound
  hold parent sets as 64-bit masks; past 64 nodes, the cache's graph (an
  arc from every node in some set of a target to that target) is cut into
  its strongly connected parts, which any acyclic choice of sets respects:
  each part is learned on its own, in topological order, exactly when it
  has at most 64 nodes, and the network and its bound are the sums of
  the parts'. A part of more than 64 nodes is searched over orders and,
  for \code{method = "exact"}, proved by the branch and bound, each
  problem bounded by the relaxations of groups of at most 64 nodes (the
  cycles between groups are cut by its branching). Candidate parents
  (\code{\link{localScores}}) make such parts small. A network learned
  within candidates is the best (or best found) among them, as
  \code{print()} says. In interactive sessions a line
  shows, from the first poll and then every second, the seconds of the
  whole call (the cache's included), the whole network's best score so
  far, its proved bound and the gap, in two decimals: learned part by
  part, the parts not reached count with a network of their own (each
  node's best set among earlier nodes) and each node's best set as their
  bound, and a search without a bound of its own shows the best proved
  before it. The gap
  reads in percent of the network's score, \eqn{100 (b - s) / |s|}{100 (b - s) / |s|} for
  score \eqn{s}{s} and bound \eqn{b}{b}, wherever a user reads it (the
  print, the plot's title, the progress and the warnings), with the
  distance in log marginal likelihood beside it in the print. Data without
  observations are refused, as bnlearn refuses them.

  A cache is checked where it enters, since one read from a file or
  edited by hand may be wrong: a parent that is not a variable, the target
  among its own parents, a parent named twice in a set, a set listed twice
  for a target, a score that is not a finite number, variable names that
  are empty or repeated, scores so large that a network's sum of them
  could pass \eqn{10^{300}}{1e300} in size (the number of variables times
  the largest score in size), and a cache whose sets admit no acyclic
  network at all are errors that name the target and the set.

  \code{plot()} draws the nodes in boxes, in layers by their longest path
  from a root, ordered within the layers by barycentre sweeps to reduce
  crossings. An arc that spans several layers passes each layer it
  crosses through a point of its own between two boxes, and every arrow
  ends on its node's box; the boxes and labels are scaled together to fit
  the plot region. A layer much wider than the region's shape is dealt
  onto several rows (its nodes in turn, so that neighbours are
  staggered), and a network smaller than the region is spread over it.
  Where one point per arc and layer would be many more points than the
  network has nodes and arcs (a node parent of a long chain), the long
  arcs of one node share their points, one per layer, and leave that
  trunk above their nodes; the layout's work is then about linear in the
  nodes and arcs (a network of 1,000 nodes and 3,000 arcs takes a few
  seconds). When the labels would be too small to read (about 100 nodes
  or more on a small device), they are left out and the plot says so:
  draw on a larger device to see them.

  Given another network, \code{plot()} compares equivalence classes,
  not arcs: networks with the same skeleton and v-structures fit every
  data set equally well (they have the same BDeu score), so an arc that
  the other network has in the same direction, or reversed where both
  classes can reverse it, is no difference. The arcs are labelled
  compelled or reversible by the edge labelling of Chickering (1995).
  Three kinds of difference are drawn and counted in a legend under the
  network: arcs of \code{x} whose two nodes the other network does not
  join, arcs of the other network whose nodes \code{x} does not join
  (drawn dashed, in their own direction), and arcs whose compelled
  direction differs: one class fixes it and the other fixes the other
  one or leaves it free (which can happen to an arc that both networks
  draw the same way, when a v-structure elsewhere differs). The drawing
  depends on the classes alone, not on which of their networks are
  given; networks in the same class are drawn without differences, and
  the differences add up to the structural Hamming distance between the
  classes.

  Given \code{strength}, each arc's line width (and, unless a comparison
  colours it, its grey) says its strength, as bnlearn's
  \code{strength.plot()} does; with \code{highlight} too, the colours
  tell the differences and the widths the strengths. The returned layout's
  \code{arcs} holds each arc's \code{strength} (NA for an arc that
  \code{strength} lacks, drawn as without strengths), \code{width} and
  \code{col}.

  The layout (boxes and arc paths in inches at \code{cex = 1}, with the
  \code{scale} drawn at) is returned invisibly: \code{nodes} (name,
  centre, half sizes, row), \code{arcs} (\code{from}, \code{to} and
  \code{difference}: \code{"none"}, \code{"only here"}, \code{"only
  there"}, \code{"direction"}, or \code{"marked"} for arcs given to
  \code{highlight}), \code{paths} (one matrix of points per arc, from
  its node to the node it points to), \code{layers} (rows),
  \code{points} (the arcs' points between boxes), \code{edges} and
  \code{work} (the items and edges that the sweeps and the placement
  visited), \code{crossings} and \code{labelled}.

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
  \code{restarts} (of the search over orders), \code{timeLimit} (the
  seconds it was allowed) and
  \code{learning} (the
  cache's \code{alpha}, \code{score}, \code{maxParents}, arc lists and the number of
  sets scored). \code{print()} summarises it,
  \code{plot()} draws it in layers from the roots with base graphics, and
  \code{bnlearn::as.bn()} turns it into bnlearn's \code{"bn"} when
  bnlearn is installed; \code{\link{familyScores}} takes it as a network.
}
\references{
  Chickering, D. M. (1995). A transformational characterization of
  equivalent Bayesian network structures. In \emph{Proceedings of UAI
  1995}, 87--98.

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
  # the differences between the two equivalence classes
  plot(net, highlight = tabu)
  # arcs of one's own choosing: those into the first node with parents
  child <- names(which(lengths(net$parents) > 0))[1]
  plot(net, highlight = cbind(net$parents[[child]], child))
  bn <- bnlearn::as.bn(net)
  bnlearn::score(bn, asia, type = "bde", iss = 1)
}
}
\keyword{models}
\concept{Bayesian networks}

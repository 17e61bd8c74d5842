\name{localScores}
\alias{localScores}
\alias{print.localScores}
\alias{summary.localScores}
\title{Candidate parent sets for exact structure learning}
\description{
  For each target variable, scores every set of at most \code{maxParents}
  of the other columns as its parents and keeps the sets that can be a
  node's parents in an optimal network: those scoring strictly higher than
  every one of their proper subsets. This is the cache that exact
  structure learners (integer programming, dynamic programming, A* search)
  start from.
}
\usage{
localScores(data, maxParents = 3, alpha = 1, targets = names(data),
            cluster = NULL, blacklist = NULL, whitelist = NULL,
            candidates = NULL, score = c("bdeu", "bds", "k2", "bic", "aic"))

\method{print}{localScores}(x, \dots, n = 10L)

\method{summary}{localScores}(object, ...)
}
\arguments{
  \item{data}{a data frame of factor, logical or character columns, or a
    table of counts (\code{table}, \code{xtabs}, or an array of whole
    counts with named dimnames), whose cells count as that many
    observations. Data without observations, and columns without names,
    are refused.}
  \item{maxParents}{the largest parent set: one whole number
    \eqn{\ge 0}{>= 0}.}
  \item{alpha}{the total weight of the Dirichlet prior, as for
    \code{\link{logMargLik}}.}
  \item{score}{the family score, as for \code{\link{familyScores}}:
    BDeu by default. The cache records it (attribute \code{"score"});
    \code{print()} names it, and \code{\link{learnNetwork}} learns under
    it.}
  \item{targets}{the columns whose parent sets are scored.}
  \item{cluster}{\code{NULL}, or a cluster from the \pkg{parallel} package
    (\code{parallel::makeCluster()}). Its workers load Norsvik from the
    library this session loaded it from (then from their own library
    paths). The result is identical to the serial one. With \code{NULL},
    a plan of the \pkg{future} package that is not sequential and has at
    least two workers (such as \code{future::plan(multisession, workers =
    4)}, or a scheduler's through \pkg{future.batchtools}) runs the same
    parts as futures, one a part, with the same result; a plan with no
    bound on its workers is given parts as 16 workers would be. A cluster
    given always wins over the plan. See Details for interrupts.}
  \item{blacklist, whitelist}{arcs that must not or must appear, as
    bnlearn takes them: two-column matrices or data frames, from and to.
    Only sets without a forbidden parent and with every required one are
    candidates, and a set is kept when it scores strictly higher than all
    its candidate subsets, so that pruning stays exact under the
    constraints. A whitelist that makes a cycle or gives a node more than
    \code{maxParents} parents, and an arc on both lists, are errors.}
  \item{candidates}{the columns each target's parents come from: a whole
    number \eqn{K} (each target's \eqn{K} best candidates: taken in turn
    from two rankings, the score gain of the one-parent family,
    \eqn{score(y | x) - score(y)}, and the gain of each column beside the
    best one-parent set \eqn{x_1}{x1}, \eqn{score(y | x_1, x) - score(y |
    x_1)}{score(y | x1, x) - score(y | x1)}, which finds parents that
    matter only together with another), a named list of column names per target, or
    \code{Inf} for every other column. Within the candidates the cache is
    exact: every set of at most \code{maxParents} of them is scored and
    kept when it beats all its subsets. Required parents (a whitelist) are
    always candidates, forbidden ones never. \code{NULL}, the default,
    takes every column while the full cache scores at most
    \eqn{2 \times 10^7}{2e7} families; beyond, it takes the largest
    \eqn{K} whose cache scores at most \eqn{5 \times 10^6}{5e6}, with a
    message that names it, unless the full cache is built in about the
    same time. That is decided by the builders' costs: the full builder
    counts each joint table of \code{maxParents + 1} columns once (about
    \eqn{5.5 \times 10^{-10}}{5.5e-10} s a row and a table), while
    candidates count each family apart (about \eqn{5 \times 10^{-6}}{5e-6}
    s and \eqn{10^{-9}}{1e-9} s a row a family); the full cache is kept
    when its estimate is at most 1.25 times the candidates' and it holds
    at most \eqn{10^8}{1e8} families (bnlearn's hailfinder at 4 parents:
    the full cache, 34 s, where \eqn{K = 38} took 119 s). A restricted
    cache whose families the full builder would score sooner is built
    by it, every other column forbidden: the same sets. \eqn{K} of at
    least the number of other columns is the full cache.}
  \item{x, object}{a \code{"localScores"} object.}
  \item{\dots}{unused.}
  \item{n}{how many of the first sets \code{print()} shows.}
}
\details{
  A set that does not score strictly higher than all its subsets can be
  replaced by the best of them in any network, so no exact learner needs
  it; the empty set is always kept. Each joint table of at most
  \code{maxParents + 1} columns is counted once and serves every target in
  it; each family's terms are still added in its own cell order, so each
  kept score is the same double as \code{logMargLik()} on that family (the
  parents in data order, the target last).

  Once a set's table has at most one observation in every parent
  configuration, each observed configuration contributes exactly
  \eqn{-\log r}{-log r} (\eqn{r} the target's level count), so every
  superset scores the same and none of them can be kept: they are not
  scored. Such a score is computed as \eqn{-n_{obs} \log r}{-n_obs log r}
  for every such set, so that equal scores are equal doubles.

  Each score prunes by its own bound, and the cache is exact under each:
  it holds every set that beats all its subsets, which is every set that
  can be a node's parents in an optimal network. Under BDeu, BDs and K2
  (Dirichlet priors symmetric within each configuration) a superset of a
  set \eqn{S} scores at most \eqn{-c \log r}{-c log r}, \eqn{c} the cells
  observed in \eqn{S}'s table; when that is no higher than the best score
  at or below \eqn{S}, no superset is scored. Under BIC and AIC
  (de Campos and Ji, 2011) a family's log-likelihood is at most 0, so it
  scores at most minus its penalty: a set whose penalty alone puts it at
  or below the best score of a subset is not scored, nor is any of its
  supersets, whose penalties are larger. The penalty grows with the
  parents' configurations while BDeu's prior spreads thinner, so on data
  of realistic networks BIC keeps fewer sets; how many it scores depends
  on the rows, since the bound bites where the penalty outweighs the
  empty set's score. Under BIC and AIC the column \code{logMargLik} holds
  the penalised log-likelihood (the file format, \code{\link{writeJkl}},
  and the learners read the numbers alone).

  With a cluster, the joint sets are cut into runs, as many for every
  worker, each scored by one worker for all targets. A worker sends back
  the scores of its sets below the largest size and, of its largest sets,
  only those that beat every subset whose score it knows (its own sets',
  every target's empty set's and, from 3 parents on, its one-parent
  families'): the others cannot be kept. The scores are merged and pruned in this session, with the
  serial result. An interrupt at any point of a call on a cluster of
  \code{parallel::makeCluster()} ends it as it ends a serial call (with
  the interrupt, and no cache), once the workers on this machine have
  been told to stop their parts and their replies are read, so the
  cluster serves the next call at once: every message to and from a
  worker crosses whole, and a worker takes an interrupt (its own, as a
  terminal's Ctrl-C sends it to the workers too, or this session's) only
  inside a part, which it ends without stopping. A worker on another
  machine finishes its part first; a second interrupt leaves without
  waiting, and the next call drops what it sends. A worker that cannot be
  reached, or stopped, is an error naming it.

  Under a future plan (\code{cluster = NULL}), the parts go to the plan's
  free workers, each a future whose value is merged as it resolves; a
  part that fails is an error of class \code{"norsvik_error_cluster"}.
  An interrupt ends the call at once, as a serial call ends (with the
  interrupt, and no cache), but the plan's workers are not interrupted:
  their running parts finish, their values are never read (each call's
  futures are its own), and the next call waits for free workers. Each
  future's globals (the data and the job) count towards
  \pkg{future}'s \code{future.globals.maxSize} option. More than
  \eqn{10^8}{1e8} candidate sets in all are refused.

  With candidates, each target's sets are scored family by family (a few
  microseconds each) after the candidates are ranked from every pair of
  columns (each pair scored once, the score being equivalent) and from
  every column beside each target's best: about
  \eqn{p^2/2}{p^2 / 2} pairs, \eqn{p^2}{p^2} triples and \eqn{p \sum_{k \le maxParents}
  {K \choose k}}{p sum(choose(K, 0:maxParents))} families for
  \eqn{p} columns, with memory for the \eqn{p^2}{p^2} gains and the kept
  sets. With a cluster, the pairs are scored once each, a run of them a
  worker, and each worker then ranks and scores a share of the targets
  from their gains (past the memory for the table of gains, each worker
  scores its own targets' pairs), with the serial result. The columns go
  to each worker once a stage, a byte a code where a column has at most
  255 levels.

  In an interactive session a progress bar is shown when the run looks
  long; a run can be interrupted, serially or on a cluster.
}
\value{
  A data frame of class \code{"localScores"}, one row per kept set,
  grouped by target in data order and best first, with columns
  \code{target}, \code{parents} (a list of character vectors), \code{size}
  and \code{logMargLik}. Its attribute \code{"counts"} holds, per target,
  the number of candidate sets, of sets scored and of sets kept; a cache
  built within candidates holds them in its attribute
  \code{"candidates"}, a list of column names per target;
  \code{summary()} returns it with each target's best set, and
  \code{print()} shows it and the first sets within the console's width
  (counts that a cache read from a file does not know are left out). Rows taken out with
  \code{[} are a plain data frame, since the counts no longer describe
  them. \code{\link{writeJkl}} writes the cache for a
  solver and \code{\link{learnNetwork}} learns the best network from it.
}
\references{
  de Campos, C. P. and Ji, Q. (2011). Efficient structure learning of
  Bayesian networks using constraints. \emph{Journal of Machine Learning
  Research}, \bold{12}, 663--689.

  Heckerman, D., Geiger, D. and Chickering, D. M. (1995). Learning Bayesian
  networks: the combination of knowledge and statistical data.
  \emph{Machine Learning}, \bold{20}, 197--243.
}
\seealso{\code{\link{writeJkl}}, \code{\link{familyScores}},
  \code{\link{rankParents}}.}
\examples{
# From R's table of the Titanic's passengers and crew.
scores <- localScores(Titanic, maxParents = 2)
scores
summary(scores)
net <- learnNetwork(scores)
net
plot(net)

if (requireNamespace("bnlearn", quietly = TRUE)) {
  data("insurance", package = "bnlearn")
  cache <- localScores(insurance[1:2000, ], maxParents = 2)
  cache
  net <- learnNetwork(cache)
  plot(net, cex = 0.8)
  bnlearn::as.bn(net)
}
}
\concept{Bayesian networks}
\concept{BDeu}
\keyword{models}

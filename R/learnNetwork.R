# learnNetwork(): the best network of data or of a cache of parent sets,
# exactly or by a search over orders, within a time a person waits for by
# default. The work is done in learnSets.R (orchestration), learnParts.R
# (parts and groups past the masks), branchBound.R, growCandidates.R and
# the compiled learners' wrappers (learnEntries.R); the result and its
# printing are in learnedNetwork.R.

# The seconds a call with the default timeLimit may take once its cache is
# built: what a user at the console waits for. The exact method stops there
# with the best network found and its bound; the search stops sooner when
# no move helps. options(Norsvik.timeLimit = ) sets another.
defaultTimeLimit <- 60

learnNetwork <- function(x, maxParents = 3, alpha = 1,
                         method = c("exact", "search"), timeLimit = NULL,
                         blacklist = NULL, whitelist = NULL, cluster = NULL,
                         memoryLimit = 2 * 2^30, candidates = NULL,
                         score = c("bdeu", "bds", "k2", "bic", "aic")) {
  started <- proc.time()[["elapsed"]]
  method <- match.arg(method)
  # Only a limit that the user gives is a request to use all of it.
  byDefault <- is.null(timeLimit)
  if (byDefault) timeLimit <- getOption("Norsvik.timeLimit", defaultTimeLimit)
  scoreGiven <- !missing(score)
  score <- match.arg(score)
  if (!is.numeric(timeLimit) || length(timeLimit) != 1L || is.na(timeLimit) ||
      timeLimit <= 0)
    abort("argument", paste("`timeLimit` must be one positive number of seconds",
                            "(Inf for none), or NULL for the default"))
  if (!is.null(cluster) && !inherits(cluster, "cluster"))
    abort("argument", "`cluster` must be NULL or a cluster from parallel::makeCluster()")
  if (!is.numeric(memoryLimit) || length(memoryLimit) != 1L || is.na(memoryLimit) ||
      memoryLimit < 2^20)
    abort("argument", "`memoryLimit` must be one number of bytes, at least 2^20 (1 MB)")
  if (inherits(x, "localScores")) {
    if (!missing(maxParents) || !missing(alpha) || !is.null(candidates) || scoreGiven)
      abort("argument", paste("`x` is a cache from localScores(): its `maxParents`,",
                              "`alpha` and `candidates` are used, as is its `score`,",
                              "so do not give them"))
    cache <- checkCache(x)
    vars <- attr(cache, "variables")
    # The cache's own constraints hold; others would need other pruning.
    arcs <- checkArcLists(blacklist, whitelist, vars, attr(cache, "maxParents"))
    if ((!is.null(blacklist) || !is.null(whitelist)) &&
        !identical(arcs, attr(cache, "arcs") %||% noArcs()))
      abort("argument", paste("the cache was not built with these `blacklist` and",
                              "`whitelist`: its pruning dropped sets that the constraints",
                              "may need; build it with localScores(data, blacklist = ,",
                              "whitelist = ) and learn from that"))
  } else {
    cache <- localScores(x, maxParents = maxParents, alpha = alpha,
                         blacklist = blacklist, whitelist = whitelist,
                         cluster = cluster, candidates = candidates, score = score)
    vars <- attr(cache, "variables")
  }
  # Candidates ranked here (not given as a list) grow around the networks
  # that the search finds.
  grow <- !inherits(x, "localScores") && !is.list(candidates) &&
    !is.null(attr(cache, "candidates"))
  missingSets <- setdiff(vars, cache$target)
  if (length(missingSets))
    abort("cache", sprintf(paste("the cache has no parent sets for %s; build it with",
                                 "every column as a target"), nameList(missingSets)))
  sets <- cacheSets(cache, vars)
  # Progress (interactive only) is shown with the whole call's clock: each
  # compiled run is given the seconds taken before it (and, by the parts
  # it learns, what the rest of the network adds: see shownWhole()).
  progress <- function()
    if (interactive()) c(proc.time()[["elapsed"]] - started, 0, 0, NaN, -Inf) else FALSE
  # The time limit counts from here, once the cache is built.
  searchStarted <- proc.time()[["elapsed"]]
  remaining <- function() timeLimit - (proc.time()[["elapsed"]] - searchStarted)
  start <- NULL
  restarts <- 0L
  if (grow) {
    grown <- growAround(x, cache, sets, remaining, progress)
    cache <- grown$cache
    sets <- grown$sets
    start <- grown$order
    restarts <- grown$restarts
  }
  # The cache was built on the same workers: a cluster given, else the
  # user's future plan where there is one (see jobWorkers()).
  got <- learnSets(sets, method, remaining, progress, jobWorkers(cluster), memoryLimit,
                   refine = method == "search" && is.finite(timeLimit) && !byDefault,
                   start = start)
  got$restarts <- got$restarts + restarts
  choice <- got$choice
  bound <- got$bound
  optimal <- got$optimal
  timedOut <- got$timedOut
  interrupted <- got$interrupted
  # Why a network is not proved, naming the limit that was reached.
  gap <- gapText(sum(sets$score[choice]), bound, absolute = FALSE)
  if (interrupted)
    caution("interrupt", sprintf(paste("interrupted: the best network found so far is",
                                       "returned, with a proved bound (gap %s); it is",
                                       "not proved optimal"), gap))
  else if (method == "exact" && !is.null(got$refused))
    caution("memory", sprintf(paste("the system refused the exact search memory (%s)%s;",
                                    "the best network found is returned, and the bound",
                                    "is proved (gap %s)"), got$refused,
                              if (timedOut) sprintf(", and the time limit of %s s was reached",
                                                    format(timeLimit)) else "", gap))
  else if (method == "exact" && timedOut)
    caution("time", sprintf(paste("the %stime limit of %s s was reached before the",
                                  "network was proved optimal; the bound is proved",
                                  "(gap %s). Give `timeLimit = Inf` to wait for a proof,",
                                  "or more seconds"), if (byDefault) "default " else "",
                            format(timeLimit), gap))
  else if (method == "exact" && !optimal)
    caution("memory", sprintf(paste("the exact search reached its memory limit of %s",
                                    "before proving the network optimal; the bound is",
                                    "proved (gap %s)"), formatBytes(memoryLimit), gap))
  net <- learnedNetwork(vars, sets, choice, bound, optimal, method,
                        proc.time()[["elapsed"]] - started, timedOut,
                        got$expanded)
  net$interrupted <- interrupted
  net$restarts <- got$restarts
  net$timeLimit <- timeLimit
  # How it was learned: the score's prior weight, the parent limit, the
  # arc rules and the sets scored.
  scored <- attr(cache, "counts")$scored
  net$learning <- list(alpha = attr(cache, "alpha"),
                       score = attr(cache, "score", exact = TRUE) %||% "bdeu",
                       maxParents = attr(cache, "maxParents"),
                       arcs = attr(cache, "arcs") %||% noArcs(),
                       candidates = attr(cache, "candidates"),
                       scored = if (is.null(scored) || anyNA(scored)) nrow(cache)
                                else sum(scored))
  net
}

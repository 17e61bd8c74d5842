# The best network under a cache of parent sets: exactly (dynamic
# programming for small networks, A* over orders beyond), or by a search
# over orders that stops when no move helps or time runs out.

# The largest network the dynamic programming over subsets serves first
# (9 bytes a subset); beyond, A* first, and the dynamic programming when
# A* runs out of memory and the subsets fit.
maxSubsetNodes <- 16L
# The most nodes that a node's sets may hold for the dynamic programming to
# find its best sets in a table (kTableBits in learn_exact_subsets.cpp).
maxTableBits <- 18L
# Rounds of the linear relaxation over cluster cuts (a simplex over the
# cuts so far, then new cuts) that lower the cluster bound when there is
# time for them: seconds on 27 to 56 nodes, within the time given.
relaxationRounds <- 200L
# Past the subsets' reach, caches of at most this many sets a node go from
# A*'s small attempt straight to the branch and bound (R/branchBound.R).
setsPerNodeToBranch <- 50L
# A*'s bound comes from groups of nodes, each a table of 2^size doubles:
# first two halves within a small memory budget, which serves most
# networks at once, then groups of up to 24 within the whole budget.
boundAttempts <- function(n, memoryLimit)
  list(list(group = min(24L, ceiling(n / 2)), bytes = min(2^26, memoryLimit)),
       list(group = 24L, bytes = memoryLimit))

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
    warning(sprintf(paste("interrupted: the best network found so far is returned,",
                          "with a proved bound (gap %s); it is not proved optimal"),
                    gap), call. = FALSE)
  else if (method == "exact" && !is.null(got$refused))
    warning(sprintf(paste("the system refused the exact search memory (%s)%s;",
                          "the best network found is returned, and the bound",
                          "is proved (gap %s)"), got$refused,
                    if (timedOut) sprintf(", and the time limit of %s s was reached",
                                          format(timeLimit)) else "", gap),
            call. = FALSE)
  else if (method == "exact" && timedOut)
    warning(sprintf(paste("the %stime limit of %s s was reached before the",
                          "network was proved optimal; the bound is proved",
                          "(gap %s). Give `timeLimit = Inf` to wait for a proof,",
                          "or more seconds"), if (byDefault) "default " else "",
                    format(timeLimit), gap), call. = FALSE)
  else if (method == "exact" && !optimal)
    warning(sprintf(paste("the exact search reached its memory limit of %s",
                          "before proving the network optimal; the bound is",
                          "proved (gap %s)"), formatBytes(memoryLimit), gap),
            call. = FALSE)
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

`%||%` <- function(a, b) if (is.null(a)) b else a

# The most nodes that the order-graph methods and the cluster bound take:
# they hold parent sets as 64-bit masks. Past them the branch and bound
# bounds groups of at most this many; the search over orders takes any.
maxMaskNodes <- 64L

# The best network of the sets (all of them, or one part): the search over
# orders, the cluster bound and, for method "exact", the exact methods.
# remaining() and progress() give each compiled run its time and clock;
# refine: a search given a time limit uses all of it. Returns each node's
# chosen set (row of the sets), the proved bound, whether it proves the
# network, why it stopped, A*'s states and the restarts.
learnSets <- function(sets, method, remaining, progress, cluster, memoryLimit,
                      refine, start = NULL) {
  n <- sets$n
  # Past the masks' reach, a cache whose graph falls into strongly
  # connected parts is learned part by part.
  if (n > maxMaskNodes) {
    component <- cacheComponents(sets)
    if (max(component) > 1L)
      return(learnByComponents(sets, component, method, remaining, progress,
                               cluster, memoryLimit, refine, start))
  }
  # The search over orders: restarts from random orders, on the workers
  # when there is a cluster; the same restarts and ties either way. The
  # exact method starts from the same search, so that its network is never
  # worse than the search's.
  nStarts <- 8L
  orders <- vapply(seq_len(nStarts), function(i) sample.int(n) - 1L,
                   integer(n))
  seeds <- as.double(sample.int(.Machine$integer.max, nStarts))
  # An order given (a network found before) is the first start, and its
  # restarts take half the time left, so that the bound has the rest.
  share <- remaining()
  if (!is.null(start)) {
    orders[, 1L] <- start
    share <- share / 2
  }
  # Runs without a bound of their own (the search) show the best proved
  # so far: each node's best set, then the cluster or groups' bound.
  known <- sum(sets$best)
  outer <- progress
  progress <- function() {
    p <- outer()
    if (!isFALSE(p)) p[4:5] <- c(known, bestSoFar)
    p
  }
  bestSoFar <- -Inf
  found <- searchRestarts(sets, orders, seeds, 50L, share, progress(), cluster)
  if (!is.null(start)) found$timedOut <- found$timedOut && remaining() <= 0
  # The cluster bound by dual ascent, in milliseconds and far tighter than
  # each node's best set. A search given time spends up to half of it on
  # lowering that bound further (the relaxation rounds).
  bound <- sum(sets$best)
  masks <- n <= maxMaskNodes
  if (masks && !found$timedOut && !found$interrupted) {
    cut <- clusterBoundOf(sets, if (refine) remaining() / 2 else remaining(),
                          found$score, if (refine) relaxationRounds else 0L)
    bound <- min(bound, cut$bound)
    found$interrupted <- cut$interrupted
    found$timedOut <- cut$timedOut && remaining() <= 0
  }
  if (!masks && !found$timedOut && !found$interrupted) {
    cut <- groupBound(sets, remaining)
    bound <- min(bound, cut$bound)
    found$interrupted <- cut$interrupted
    found$timedOut <- cut$timedOut && remaining() <= 0
  }
  known <- bound
  bestSoFar <- found$score
  # Given a time limit, the search goes on until it, in rounds of restarts
  # (one of them from the best order so far), unless the bound proves its
  # network first.
  if (refine)
    while (!found$timedOut && !found$interrupted && remaining() > 0 &&
           bound > tieAbove(found$score)) {
      orders <- cbind(found$order, vapply(seq_len(nStarts - 1L), function(i)
        sample.int(n) - 1L, integer(n)))
      seeds <- as.double(sample.int(.Machine$integer.max, nStarts))
      more <- searchRestarts(sets, orders, seeds, 50L, remaining(), progress(), cluster)
      found$restarts <- found$restarts + more$restarts
      if (more$score > found$score) found[c("order", "score", "choice")] <-
        more[c("order", "score", "choice")]
      bestSoFar <- found$score
      found[c("timedOut", "interrupted")] <- more[c("timedOut", "interrupted")]
    }
  choice <- found$choice
  # One tolerance, the compiled learners' own, decides a proof.
  optimal <- bound <= tieAbove(found$score)
  timedOut <- found$timedOut && !optimal
  interrupted <- found$interrupted && !optimal
  expanded <- NA_real_
  refused <- NULL
  if (method == "exact" && masks && !optimal && !timedOut && !interrupted) {
    exact <- proveExactly(sets, found$order, remaining, progress, memoryLimit,
                          boundAttempts(n, memoryLimit))
    choice <- exact$choice
    bound <- min(bound, exact$bound)
    optimal <- exact$proved || bound <= tieAbove(sum(sets$score[choice]))
    # Stopped by memory with time to spare: the relaxation, then the branch
    # and bound on it.
    if (!optimal && !exact$timedOut && !exact$interrupted && remaining() > 0) {
      cut <- clusterBoundOf(sets, remaining(), sum(sets$score[choice]), relaxationRounds)
      bound <- min(bound, cut$bound)
      optimal <- bound <= tieAbove(sum(sets$score[choice]))
      exact$interrupted <- cut$interrupted
      exact$timedOut <- cut$timedOut && remaining() <= 0
      if (!optimal && !exact$timedOut && !exact$interrupted) {
        branched <- branchAndBound(sets, choice, bound, cut$pool, remaining, progress)
        choice <- branched$choice
        bound <- min(bound, branched$bound)
        optimal <- branched$proved || bound <= tieAbove(sum(sets$score[choice]))
        exact[c("timedOut", "interrupted")] <- branched[c("timedOut", "interrupted")]
      }
    }
    timedOut <- exact$timedOut
    interrupted <- exact$interrupted
    expanded <- exact$expanded
    refused <- exact$refused
  }
  # Past the masks, the branch and bound on the groups' relaxations.
  if (method == "exact" && !masks && !optimal && !timedOut && !interrupted) {
    branched <- branchAndBound(sets, choice, bound, emptyPool, remaining, progress)
    choice <- branched$choice
    bound <- min(bound, branched$bound)
    optimal <- branched$proved || bound <= tieAbove(sum(sets$score[choice]))
    timedOut <- branched$timedOut && !optimal
    interrupted <- branched$interrupted && !optimal
  }
  list(choice = choice, bound = bound, optimal = optimal, timedOut = timedOut,
       interrupted = interrupted, expanded = expanded,
       restarts = found$restarts, refused = if (!optimal) refused)
}

# The strongly connected parts of the cache's graph (an arc from each node
# that some set of a node holds to that node), numbered in topological
# order. Every choice of sets is acyclic when it is within each part, so
# the best network is each part's best, and a bound the sum of theirs.
cacheComponents <- function(sets) {
  n <- sets$n
  arc <- unique(rep(sets$node, sets$size) * as.double(n) + sets$parents)
  arc <- sort(arc)
  node <- as.integer(arc %/% n)
  .Call(.graphComponents, tabulate(node + 1L, n), as.integer(arc %% n) + 1L)
}

# A bound past the masks' reach: the nodes cut into groups of at most 64,
# and each group's cluster bound with its parents outside the group left
# free. Any acyclic network is acyclic within each group, so the sum bounds
# it.
groupBound <- function(sets, remaining)
  groupRelaxation(sets, groupsOf(sets), remaining, 0L)

# Groups of at most 64 nodes that keep together the nodes that lose most
# without each other (as A*'s pattern groups do): what i's best score
# drops when j may not be its parent, plus the same for j. 0-based.
groupsOf <- function(sets) {
  n <- sets$n
  node <- rep(sets$node, sets$size) + 1L
  parent <- sets$parents + 1L
  row <- rep.int(seq_along(sets$size), sets$size)
  firstRow <- match(seq_len(n) - 1L, sets$node)
  lastRow <- c(firstRow[-1L] - 1L, length(sets$node))
  # Node i's best set without parent j: the first of its sets (best
  # first) past the run of sets that all hold j.
  pair <- split(row, node * (n + 1) + parent)
  key <- as.numeric(names(pair))
  i <- as.integer(key %/% (n + 1))
  j <- as.integer(key %% (n + 1))
  without <- vapply(seq_along(pair), function(q) {
    held <- pair[[q]]
    run <- sum(held == firstRow[i[q]] + seq_along(held) - 1L)
    first <- firstRow[i[q]] + run
    if (first > lastRow[i[q]]) -Inf else sets$score[first]
  }, 0)
  loss <- pmin(sets$best[i] - without, 1e300)
  # Each node's neighbours and weights, both directions summed.
  summed <- rowsum(c(loss, loss), c(i, j) * (n + 1) + c(j, i))
  key <- as.numeric(rownames(summed))
  ends <- factor(as.integer(key %/% (n + 1)), seq_len(n))
  nb <- split(as.integer(key %% (n + 1)), ends)
  w <- split(summed[, 1L], ends)
  total <- vapply(w, sum, 0)
  groups <- list()
  left <- rep(TRUE, n)
  attach <- numeric(n)
  while (any(left)) {
    start <- which(left)[which.max(total[left])]
    group <- start
    left[start] <- FALSE
    attach[] <- 0
    attach[nb[[start]]] <- attach[nb[[start]]] + w[[start]]
    while (length(group) < maxMaskNodes && any(left)) {
      pick <- which(left)[which.max(attach[left])]
      group <- c(group, pick)
      left[pick] <- FALSE
      attach[nb[[pick]]] <- attach[nb[[pick]]] + w[[pick]]
    }
    groups[[length(groups) + 1L]] <- group - 1L
  }
  groups
}

# The sum of the groups' cluster bounds (each within the time left, with
# `rounds` of its relaxation) over the sets kept (all when NULL), in the
# form of clusterBoundOf(): each set's share in its group's solution, and
# a bound on the networks that take it (its group's bound for it plus the
# other groups' bounds). A group not reached in time adds its nodes' best
# sets.
groupRelaxation <- function(sets, groups, remaining, rounds, keep = NULL) {
  kept <- if (is.null(keep)) sets else keepSets(sets, keep)
  rows <- if (is.null(keep)) seq_along(sets$node) else kept$rows
  out <- list(bound = 0, timedOut = FALSE, interrupted = FALSE,
              share = numeric(length(sets$node)), pool = emptyPool)
  # Sets of groups not reached are bounded by nothing but the whole.
  with <- rep(-Inf, length(sets$node))
  with[rows] <- Inf
  own <- numeric(length(sets$node))  # each set's group's bound
  for (g in groups) {
    if (out$timedOut || out$interrupted) {
      out$bound <- out$bound + sum(kept$best[g + 1L])
      next
    }
    part <- subSets(kept, sort(g))
    cut <- clusterBoundOf(part, remaining(), rounds = rounds)
    at <- rows[part$rows]
    out$bound <- out$bound + cut$bound
    out$share[at] <- cut$share
    with[at] <- cut$with
    own[at] <- cut$bound
    out[c("timedOut", "interrupted")] <- cut[c("timedOut", "interrupted")]
  }
  out$with <- ifelse(with == -Inf, -Inf, with + out$bound - own)
  out
}

# The sets of the nodes `members` (0-based, in data order) as sets of
# their own, numbered among them; parents outside them, which come from
# earlier parts, are left out. rows: each set's row in the sets given.
subSets <- function(sets, members) {
  local <- rep(NA_integer_, sets$n)
  local[members + 1L] <- seq_along(members) - 1L
  rows <- which(!is.na(local[sets$node + 1L]))
  owner <- rep.int(seq_along(sets$node), sets$size)
  parentLocal <- local[sets$parents + 1L]
  kept <- !is.na(parentLocal) & owner %in% rows
  list(n = length(members), node = local[sets$node[rows] + 1L],
       size = tabulate(owner[kept], length(sets$node))[rows],
       parents = parentLocal[kept], score = sets$score[rows],
       parentNames = sets$parentNames[rows], best = sets$best[members + 1L],
       rows = rows)
}

# learnSets() on each strongly connected part in turn, sharing the time:
# a search that would use all it is given (refine) gets the share of what
# is left that its nodes are of the nodes left, and once a part is
# interrupted the rest get none.
learnByComponents <- function(sets, component, method, remaining, progress,
                              cluster, memoryLimit, refine, start = NULL) {
  out <- list(choice = integer(sets$n), bound = 0, optimal = TRUE,
              timedOut = FALSE, interrupted = FALSE, expanded = NA_real_,
              restarts = 0L)
  stopped <- function() 0
  first <- match(seq_len(sets$n) - 1L, sets$node)
  # progress() for a part's run, with the other parts' score and bound
  # added (read when it is called, so parts learned since count).
  shownWhole <- function(progress, part) function() {
    p <- progress()
    if (isFALSE(p)) return(p)
    p[2L] <- p[2L] + sum(partScore[-part])
    p[3L] <- p[3L] + sum(partBound[-part])
    p
  }
  nodesLeft <- sum(tabulate(component)[tabulate(component) > 1L])
  # The whole network as the progress shows it: each part learned so far
  # with its network and bound, a node alone with its best set, and a
  # part still to learn with the network of its nodes in data order and
  # each node's best set as its bound.
  nParts <- max(component)
  partScore <- as.vector(rowsum(startingScores(sets, component), component,
                                reorder = TRUE))
  partBound <- as.vector(rowsum(sets$best, component, reorder = TRUE))
  for (part in seq_len(nParts)) {
    members <- which(component == part) - 1L
    if (length(members) == 1L) {
      # Alone in its part, a node's best set never closes a cycle.
      out$choice[members + 1L] <- first[members + 1L]
      out$bound <- out$bound + sets$best[members + 1L]
      next
    }
    sub <- subSets(sets, members)
    partRemaining <- remaining
    if (out$interrupted) {
      partRemaining <- stopped
    } else if (refine) {
      share <- remaining() * length(members) / nodesLeft
      begun <- proc.time()[["elapsed"]]
      partRemaining <- function()
        min(remaining(), share - (proc.time()[["elapsed"]] - begun))
    }
    nodesLeft <- nodesLeft - length(members)
    got <- learnSets(sub, method, partRemaining, shownWhole(progress, part),
                     cluster, memoryLimit, refine,
                     if (!is.null(start)) match(start[start %in% members], members) - 1L)
    out$choice[members + 1L] <- sub$rows[got$choice]
    partScore[part] <- sum(sets$score[sub$rows[got$choice]])
    partBound[part] <- got$bound
    out$bound <- out$bound + got$bound
    out$optimal <- out$optimal && got$optimal
    out$timedOut <- out$timedOut || got$timedOut
    out$interrupted <- out$interrupted || got$interrupted
    if (!is.na(got$expanded))
      out$expanded <- sum(out$expanded, got$expanded, na.rm = TRUE)
    out$restarts <- out$restarts + got$restarts
  }
  # One tolerance, as for a whole network.
  out$optimal <- out$optimal ||
    out$bound <= tieAbove(sum(sets$score[out$choice]))
  out
}

# The search over orders on a cache within ranked candidates, in rounds
# that add to each target's candidates the columns that gain beside its
# parents in the network found (besideNetwork()), rescore those targets'
# sets and search again from that network's order, until a round adds
# none, growRounds are done or the time runs out. Every set of the cache
# stays (each is still kept within more candidates), so each round's
# network is at least the last's. Returns the cache, its sets, the best
# order and the restarts.
growAround <- function(data, cache, sets, remaining, progress) {
  vars <- attr(cache, "variables")
  maxSize <- attr(cache, "maxParents")
  score <- attr(cache, "score") %||% "bdeu"
  alpha <- withScore(attr(cache, "alpha"), score)
  arcs <- attr(cache, "arcs") %||% noArcs()
  if (isCountTable(data)) data <- tableColumns(data)
  codes <- encodeColumns(data, "data")$codes
  rules <- arcRules(arcs, vars, vars)
  n <- sets$n
  shown <- function() {
    p <- progress()
    if (!isFALSE(p)) p[4L] <- sum(sets$best)
    p
  }
  # One start to grow from: the restarts come once the candidates have
  # grown (learnSets(), from the order found here).
  found <- searchPart(sets, matrix(sample.int(n) - 1L),
                      as.double(sample.int(.Machine$integer.max, 1L)), 50L,
                      remaining(), shown())
  restarts <- found$restarts
  # Rounds while they leave half the time to the restarts and the bound;
  # after the first, only the targets whose parents moved, or that took
  # all the columns a round adds, are scored again.
  budget <- remaining()
  again <- rep(TRUE, n)
  last <- rep("", n)
  for (round in seq_len(growRounds)) {
    if (found$timedOut || found$interrupted || remaining() < budget / 2) break
    base <- baseRows(cache, vars, sets, found$choice, maxSize)
    key <- ifelse(is.na(base), "", vapply(cache$parents[base], paste, "", collapse = " "))
    again <- again | key != last
    last <- key
    targets <- which(!is.na(base) & again)
    # A round that would take more than half the time left is not begun
    # (each target scores every other column).
    if (restrictedSeconds(length(targets) * n, 0, length(data[[1L]])) > remaining() / 2)
      break
    added <- besideNetwork(codes, cache, base[targets], vars,
                           attr(cache, "candidates"), rules, alpha)
    again <- rep(FALSE, n)
    again[targets] <- lengths(added) >= grownCandidates
    targets <- targets[lengths(added) > 0L]
    if (!length(targets) || remaining() <= 0) break
    added <- added[lengths(added) > 0L]
    more <- structure(lapply(seq_along(targets), function(j)
      c(attr(cache, "candidates")[[vars[targets[j]]]], vars[added[[j]]])),
      names = vars[targets])
    part <- localScores(data, maxSize, attr(cache, "alpha"), score = score,
                        targets = vars[targets],
                        blacklist = if (nrow(arcs$blacklist)) arcs$blacklist,
                        whitelist = if (nrow(arcs$whitelist)) arcs$whitelist,
                        candidates = more)
    order <- choiceOrder(sets, parentLists(sets), found$choice)
    cache <- withTargets(cache, part, vars)
    sets <- cacheSets(cache, vars)
    more <- searchPart(sets, matrix(order), as.double(sample.int(.Machine$integer.max, 1L)),
                       50L, remaining(), shown())
    restarts <- restarts + more$restarts
    # The cache holds the last network's sets, so the climb from its order
    # is never below it.
    found[c("order", "score", "choice", "timedOut", "interrupted")] <-
      more[c("order", "score", "choice", "timedOut", "interrupted")]
  }
  list(cache = cache, sets = sets, order = found$order, restarts = restarts)
}
growRounds <- 4L

# The cache with the sets, counts and candidates of part's targets in
# place of its own, in the order the builder gives (by target, best
# first).
withTargets <- function(cache, part, vars) {
  keep <- !(cache$target %in% part$target)
  out <- rbind(cache[keep, , drop = FALSE], part[seq_len(nrow(part)), , drop = FALSE])
  out <- out[order(match(out$target, vars), -out$logMargLik), , drop = FALSE]
  counts <- attr(cache, "counts")
  partCounts <- attr(part, "counts")
  at <- match(partCounts$target, counts$target)
  counts[at, c("candidates", "scored", "kept")] <- partCounts[c("candidates", "scored", "kept")]
  candidates <- attr(cache, "candidates")
  candidates[names(attr(part, "candidates"))] <- attr(part, "candidates")
  kept <- attributes(cache)
  kept$row.names <- seq_len(nrow(out))
  kept$counts <- counts
  kept$candidates <- candidates
  attributes(out) <- kept
  out
}

# Each node's score in a network that every part of the cache's graph
# (component, numbered in topological order) can take: its best set whose
# parents lie in earlier parts or before it in data order; NaN where a
# node has none (required arcs may point backwards), since then this
# network is not one.
startingScores <- function(sets, component) {
  owner <- rep(sets$node, sets$size) + 1L
  parent <- sets$parents + 1L
  early <- component[parent] < component[owner] |
    (component[parent] == component[owner] & parent < owner)
  row <- rep.int(seq_along(sets$size), sets$size)
  late <- tabulate(row[!early], length(sets$size))
  ok <- which(late == 0L)
  pick <- ok[match(seq_len(sets$n) - 1L, sets$node[ok])]
  ifelse(is.na(pick), NaN, sets$score[pick])
}

# The exact methods from the incumbent order: the subsets up to
# maxSubsetNodes, beyond A* in its attempts (only the first when the
# subsets fit), and the subsets when A* runs out of memory and they fit. remaining() and progress() give each run
# its time and clock.
proveExactly <- function(sets, incumbent, remaining, progress, memoryLimit,
                         attempts) {
  n <- sets$n
  subsetsFit <- n <= 30L && 9 * 2^n <= memoryLimit
  if (n <= maxSubsetNodes && subsetsFit)
    return(exactSearch(sets, "subsets", incumbent, remaining(), progress(), memoryLimit))
  # When the subsets fit and most nodes' best sets come from a table (their
  # sets hold at most maxTableBits nodes), A* gets only its small attempt:
  # what that does not prove, the dynamic programming proves sooner than A*
  # in the whole budget. A node without its table costs it several times
  # more (insurance's sets hold up to 26 nodes, and A* proves it sooner).
  held <- vapply(split(sets$parents, factor(rep(sets$node, sets$size), seq_len(n) - 1L)),
                 function(p) length(unique(p)), 0L)
  if (subsetsFit && sum(held > maxTableBits) <= n / 4) attempts <- attempts[1L]
  # Past the subsets, a cache of few sets a node is bounded by its
  # relaxation in milliseconds, and the branch and bound on it proves it
  # sooner than A* in its whole budget.
  if (!subsetsFit && length(sets$score) <= setsPerNodeToBranch * n)
    attempts <- attempts[1L]
  for (attempt in seq_along(attempts)) {
    exact <- exactSearch(sets, "astar", incumbent, remaining(), progress(),
                         attempts[[attempt]]$bytes, group = attempts[[attempt]]$group)
    if (exact$proved || exact$timedOut || exact$interrupted || !is.null(exact$refused))
      return(exact)
    # Before more memory: a few problems of the branch and bound, which
    # prove a cache whose relaxation is all but tight at once (insurance
    # at 5,000 rows in 0.7 s, where A* takes 22 s), and cost little where
    # they do not, on caches of few enough sets for a fast relaxation
    # (insurance at 20,000 rows has 6,105 sets: its 16 problems take 15 s
    # that A* does not need).
    if (attempt == 1L && length(sets$score) <= quickBranchSets) {
      quick <- quickBranch(sets, exact, remaining, progress)
      if (quick$proved || quick$timedOut || quick$interrupted) return(quick)
      exact <- quick
      incumbent <- exact$order
    }
  }
  if (!subsetsFit || !is.null(exact$refused)) return(exact)
  astarBound <- exact$bound
  exact <- exactSearch(sets, "subsets", incumbent, remaining(), progress(), memoryLimit)
  if (!exact$proved) exact$bound <- min(exact$bound, astarBound)
  exact
}

# The relaxation and, when it is within quickGap of the network (relative:
# insurance at 5,000 rows 0.06 %; alarm's first 27 columns at alpha 10,
# 0.5 %, whose 16 problems took 8 s that the subsets did not need), at
# most quickProblems problems of the branch and bound, from an exact
# method's result that did not prove its network;
# the result in the same form, its order one that gives its network
# (each node after its parents).
quickBranch <- function(sets, exact, remaining, progress) {
  score <- sum(sets$score[exact$choice])
  cut <- clusterBoundOf(sets, remaining(), score, relaxationRounds)
  out <- exact
  out$bound <- min(exact$bound, cut$bound)
  out[c("timedOut", "interrupted")] <- list(cut$timedOut && remaining() <= 0, cut$interrupted)
  out$proved <- out$bound <= tieAbove(score)
  if (out$proved || out$timedOut || out$interrupted ||
      out$bound - score > quickGap * abs(score))
    return(out)
  branched <- branchAndBound(sets, exact$choice, out$bound, cut$pool, remaining,
                             progress, maxProblems = quickProblems)
  out$choice <- branched$choice
  out$order <- choiceOrder(sets, parentLists(sets), branched$choice)
  out$bound <- min(out$bound, branched$bound)
  out$proved <- branched$proved
  out[c("timedOut", "interrupted")] <- branched[c("timedOut", "interrupted")]
  out
}
quickProblems <- 16L
quickGap <- 1e-3
quickBranchSets <- 4000L


# The one tolerance of the compiled code (src/tolerance.h): scores within a relative
# 1e-12 are the same score.
tieAbove <- function(score) score + 1e-12 * (1 + abs(score))

# The cache as the compiled entries take it: per set its node, size, parents (all
# 0-based) and score, grouped by node in data order and best first.
cacheSets <- function(cache, vars) {
  node <- match(cache$target, vars)
  order <- order(node, -cache$logMargLik)
  parents <- cache$parents[order]
  ids <- match(unlist(parents, use.names = FALSE), vars)
  list(n = length(vars), node = node[order] - 1L,
       size = as.integer(lengths(parents)), parents = ids - 1L,
       score = as.double(cache$logMargLik[order]), parentNames = parents,
       best = vapply(split(cache$logMargLik, factor(node, seq_along(vars))),
                     max, 0))
}

searchRestarts <- function(sets, orders, seeds, patience, timeLimit, progress,
                           cluster) {
  if (is.null(cluster) || ncol(orders) == 1L)
    return(searchPart(sets, orders, seeds, patience, timeLimit, progress))
  parts <- vector("list", ncol(orders))
  job <- workerJob("searchPart")
  # Restarts beyond the workers wait for one: each wave gets its share of
  # the time, so that all of them end within it.
  waves <- ceiling(ncol(orders) / length(cluster))
  args <- lapply(seq_len(ncol(orders)), function(j)
    list(workerPaths(), sets, orders[, j, drop = FALSE], seeds[j], patience,
         timeLimit / waves))
  finished <- clusterJobs(cluster, job, args, function(j, value) parts[[j]] <<- value,
                          catchInterrupt = TRUE)
  # Interrupted: the best of the restarts that came back, those the
  # interrupt stopped with their best so far; before any came back, the
  # network of the first order, as a serial search stopped at once.
  parts <- parts[!vapply(parts, is.null, NA)]
  if (!length(parts))
    parts <- list(searchPart(sets, orders[, 1L, drop = FALSE], seeds[1L], patience, 0))
  scores <- vapply(parts, `[[`, 0, "score")
  best <- parts[[which.max(scores)]]  # the first of the best, as serially
  best$timedOut <- finished && any(vapply(parts, `[[`, NA, "timedOut"))
  best$restarts <- sum(vapply(parts, `[[`, 0L, "restarts"))
  best$interrupted <- !finished || any(vapply(parts, `[[`, NA, "interrupted"))
  best
}

# Restarts from the columns of orders (on a worker: one, quietly).
# wide: hold the sets as parent lists, as past 64 nodes.
searchPart <- function(sets, orders, seeds, patience, timeLimit,
                       progress = FALSE, wide = FALSE) {
  out <- .Call(.searchNetworkOrders, sets$n, sets$node, sets$size,
               sets$parents, sets$score, orders, seeds, patience, timeLimit,
               progress, wide)
  names(out) <- c("order", "score", "choice", "restarts", "timedOut", "interrupted")
  out
}

# The exact methods: "subsets", dynamic programming over subsets, or
# "astar", A* over orders with pattern databases over groups of `group`
# nodes, each within maxBytes.
exactSearch <- function(sets, method = c("subsets", "astar"), incumbent,
                        timeLimit, progress, maxBytes = 2 * 2^30, group = 0L) {
  method <- match.arg(method)
  if (method == "subsets") {
    bytes <- 9 * 2^sets$n
    if (bytes > maxBytes)
      abort("size", sprintf(paste("dynamic programming over the 2^%d subsets of %d",
                                  "nodes would need %s, more than the %s it may use"),
                            sets$n, sets$n, formatBytes(bytes), formatBytes(maxBytes)))
    if (!isFALSE(progress))
      message(sprintf("dynamic programming over 2^%d subsets: %s", sets$n,
                      formatBytes(bytes)))
  }
  # The system may refuse memory below maxBytes: that stops the method as
  # its memory limit does, with the incumbent, and says so.
  out <- tryCatch(.Call(.exactNetwork, sets$n, sets$node, sets$size, sets$parents,
                        sets$score, if (method == "subsets") 1L else 2L,
                        as.integer(group), incumbent, timeLimit, maxBytes, progress),
                  error = function(e) if (isRefusedMemory(e)) e else stop(e))
  if (inherits(out, "error"))
    return(list(order = incumbent, choice = choiceOfOrder(sets, incumbent),
                bound = sum(sets$best), proved = FALSE, expanded = NA_real_,
                timedOut = FALSE, interrupted = FALSE, refused = conditionMessage(out)))
  names(out) <- c("order", "choice", "bound", "proved", "expanded", "timedOut",
                  "interrupted")
  # Stopped before any bound of its own (in the tables of its bound, or in
  # the subsets): each node's best set is still one.
  if (is.nan(out$bound)) out$bound <- sum(sets$best)
  out
}

# R's error when the system refuses an allocation (a vector, or a block of
# R_alloc), in English or in the session's language.
isRefusedMemory <- function(e) {
  prefixes <- c("cannot allocate vector of size", "cannot allocate memory block of size",
                sub(" *%.*$", "", c(gettext("cannot allocate vector of size %0.1f Gb", domain = "R"),
                                    gettext("cannot allocate memory block of size %0.1f Gb",
                                            domain = "R"))))
  !inherits(e, "norsvik_error") &&
    any(startsWith(conditionMessage(e), prefixes[nzchar(prefixes)]))
}

# Each node's best set whose parents all come before it in `order` (nodes,
# 0-based): the network that an order gives, as rows of the sets.
choiceOfOrder <- function(sets, order) {
  position <- integer(sets$n)
  position[order + 1L] <- seq_along(order)
  rowOfParent <- rep(seq_along(sets$size), sets$size)
  late <- position[sets$parents + 1L] > position[sets$node[rowOfParent] + 1L]
  fits <- setdiff(seq_along(sets$node), rowOfParent[late])
  fits[!duplicated(sets$node[fits])]
}

# A proved upper bound on the best network's score from the cluster
# constraints, within the time given; the relaxation's rounds start from
# the cuts of `pool` (those of a run on a larger problem, with the basis
# that left them), and the sets flagged `dead` are left out. The result
# holds its own pool and its last solution per set (share).
clusterBoundOf <- function(sets, timeLimit, incumbent = -Inf, rounds = 0L,
                           progress = FALSE, pool = emptyPool, dead = NULL) {
  out <- .Call(.clusterBound, sets$n, sets$node, sets$size, sets$parents,
               sets$score, as.double(incumbent), as.integer(rounds), timeLimit,
               progress, pool$masks, pool$needs, pool$basic, dead)
  names(out) <- c("bound", "cuts", "timedOut", "interrupted", "share",
                  "masks", "needs", "basic", "with")
  out$pool <- list(masks = out$masks, needs = out$needs, basic = out$basic)
  out
}

emptyPool <- list(masks = raw(0), needs = integer(0), basic = integer(0))

formatBytes <- function(bytes)
  if (bytes >= 2^30) sprintf("%.1f GB", bytes / 2^30) else
    sprintf("%.1f MB", bytes / 2^20)

learnedNetwork <- function(vars, sets, choice, bound, optimal, method, seconds,
                           timedOut, expanded) {
  parents <- structure(lapply(sets$parentNames[choice], as.character),
                       names = vars)
  nodeScores <- structure(sets$score[choice], names = vars)
  score <- sum(nodeScores)
  if (optimal) bound <- score
  structure(list(parents = parents, score = score, nodeScores = nodeScores,
                 bound = max(bound, score), optimal = optimal,
                 modelString = modelString(parents), method = method,
                 seconds = seconds, timedOut = timedOut, expanded = expanded),
            class = "learnedNetwork")
}

# "[A][B|A][C|A:B]", nodes in data order.
modelString <- function(parents)
  paste0("[", names(parents),
         ifelse(lengths(parents) > 0L,
                paste0("|", vapply(parents, paste, "", collapse = ":")), ""),
         "]", collapse = "")

print.learnedNetwork <- function(x, ...) {
  nNodes <- length(x$parents)
  nArcs <- sum(lengths(x$parents))
  cat(sprintf("Bayesian network of %d %s and %d %s, learned by %s in %.2f s\n",
              nNodes, plural(nNodes, "node", "nodes"), nArcs,
              plural(nArcs, "arc", "arcs"),
              if (x$method == "exact") "exact search" else "search over orders",
              x$seconds))
  status <- if (x$optimal) "proved optimal"
            else sprintf("not proved optimal: bound %.6f, gap %s%s", x$bound,
                         gapText(x$score, x$bound),
                         if (isTRUE(x$timedOut)) "; time limit reached" else "")
  how <- x$learning
  # BDeu's lines are as they were; the other scores are named.
  score <- how$score %||% "bdeu"
  cat(sprintf("  %s %.6f, %s\n",
              switch(score, bdeu = , bds = , k2 = "log marginal likelihood",
                     "score"), x$score, status))
  if (!is.null(how) && !is.na(how$alpha) && score %in% c("bdeu", "bds"))
    cat(sprintf("  %s score, alpha = %s; at most %d %s a node\n", scoreLabel(score),
                format(how$alpha), how$maxParents,
                plural(how$maxParents, "parent", "parents")))
  else if (!is.null(how) && score != "bdeu")
    cat(sprintf("  %s score; at most %d %s a node\n", scoreLabel(score),
                how$maxParents, plural(how$maxParents, "parent", "parents")))
  if (!is.null(how$candidates))
    cat(sprintf("  the %s network within each node's candidate parents (%s)\n",
                if (x$optimal) "best" else "best found",
                candidateSummary(how$candidates)))
  lines <- wrapModel(x$modelString, nNodes, max(40L, getOption("width", 80L)) - 8L)
  cat(paste0(c("  model ", rep("        ", length(lines) - 1L)), lines), sep = "\n")
  invisible(x)
}

# A model string in lines of `width`, broken between nodes (inside a
# node only when it is longer than a line), and cut after three lines with
# a note of where the whole is.
wrapModel <- function(model, nNodes, width, most = 3L) {
  nodes <- regmatches(model, gregexpr("\\[[^]]*\\]", model))[[1L]]
  pieces <- unlist(lapply(nodes, function(s)
    if (nchar(s) <= width) s
    else substring(s, seq(1L, nchar(s), by = width),
                   pmin(nchar(s), seq(width, nchar(s) + width - 1L, by = width)))))
  lines <- character(0)
  line <- ""
  for (p in pieces) {
    if (nchar(line) + nchar(p) > width) {
      lines <- c(lines, line)
      line <- ""
    }
    line <- paste0(line, p)
  }
  lines <- c(lines, line)
  if (length(lines) <= most) return(lines)
  lines <- lines[seq_len(most)]
  shown <- lengths(regmatches(lines, gregexpr("]", lines, fixed = TRUE)))
  c(lines, sprintf("... (%d of %d nodes shown; all in $modelString)",
                   sum(shown), nNodes))
}

# bnlearn's "bn" (registered for bnlearn::as.bn when bnlearn is loaded).
as.bn.learnedNetwork <- function(x, ...) {
  if (!requireNamespace("bnlearn", quietly = TRUE))
    abort("argument", "as.bn() needs the bnlearn package")
  net <- bnlearn::empty.graph(names(x$parents))
  arcs <- cbind(from = unlist(x$parents, use.names = FALSE),
                to = rep(names(x$parents), lengths(x$parents)))
  if (nrow(arcs)) bnlearn::arcs(net) <- arcs
  # bnlearn's print names only bnlearn's own learners (any other algorithm
  # makes print.bn() fail), so the record stays empty.graph()'s: how this
  # network was learned is on the learned network itself.
  net
}

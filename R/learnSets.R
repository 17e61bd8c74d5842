# Orchestration of the learners over the sets of a cache: the search over
# orders, the cluster bound, the exact methods (dynamic programming, A*,
# the branch and bound) in the order that proves soonest, and the parts of
# a cache past 64 nodes each in its share of the time.

# The largest network the dynamic programming over subsets serves first
# (9 bytes a subset); beyond, A* first, and the dynamic programming when
# A* runs out of memory and the subsets fit.
maxSubsetNodes <- 16L
# Past the subsets' reach, caches of at most this many sets a node go from
# A*'s small attempt straight to the branch and bound (R/branchBound.R).
setsPerNodeToBranch <- 50L
# The search over orders: restarts a round (one a worker on a cluster of
# eight), and the moves without a gain after which a restart ends.
searchStarts <- 8L
searchPatience <- 50L
# The share of a finite time limit that the exact method keeps for the
# search's rounds after it, when it stops without a proof: its network is
# then at least what those rounds find from the best order so far
# (hailfinder at 5,000 rows, 5 s: the exact method stopped at -250,762.65
# in its relaxation, where a search given the 5 s reached -250,760.30 in
# its first 0.5 s). A proof within the rest of the time costs nothing.
searchReserve <- 0.1
# Past 64 nodes the groups' bound misses the cycles between groups, and on
# caches where it is far from the network the branch and bound's bound
# does not move: on two simulated caches of 100 nodes (AIC, 2 parents) it
# stayed at the root's from 2 s to 10 s, and the exact method, which had
# left the search a tenth of the time, ended 3 to 96 below a search given
# the same limit; on one its bound fell by three fifths of the gap in its
# first 1.5 s, then not at all in the next 6 s. So there the branch and
# bound takes slices of this share of the time left, and goes on to the
# next only when the last closed at least as large a share of the gap:
# on pace to prove the network within the limit.
groupTreeSlice <- 0.2
# The share of what is left after the search's first round that a search
# given a time limit spends on its bound; its rounds after it take the
# rest. That round has found its network (alarm and hailfinder at 20,000
# rows, 10 s: the same score at shares of 0.5 to 0.95, and on simulated
# networks of 48 to 64 nodes), while the relaxation goes on lowering the
# bound until it stops: alarm 0.34 % over the network at a half, 0.22 % at
# 0.85 and 0.21 % at 0.95; hailfinder 0.36 %, 0.18 % and 0.18 %.
searchBoundShare <- 0.9
# A*'s bound comes from groups of nodes, each a table of 2^size doubles:
# first two halves within a small memory budget, which serves most
# networks at once, then groups of up to 24 within the whole budget.
boundAttempts <- function(n, memoryLimit)
  list(list(group = min(24L, ceiling(n / 2)), bytes = min(2^26, memoryLimit)),
       list(group = 24L, bytes = memoryLimit))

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
  if (n > compiled$maxMaskNodes) {
    component <- cacheComponents(sets)
    if (max(component) > 1L)
      return(learnByComponents(sets, component, method, remaining, progress,
                               cluster, memoryLimit, refine, start))
  }
  # The search over orders: restarts from random orders, on the workers
  # when there is a cluster; the same restarts and ties either way. The
  # exact method starts from the same search, so that its network is never
  # worse than the search's.
  nStarts <- searchStarts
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
  found <- searchRestarts(sets, orders, seeds, searchPatience, share, progress(), cluster)
  if (!is.null(start)) found$timedOut <- found$timedOut && remaining() <= 0
  # The cluster bound by dual ascent, in milliseconds and far tighter than
  # each node's best set. A search given time spends most of it
  # (searchBoundShare) on lowering that bound further, in as many
  # relaxation rounds as it holds, each taking the cuts of every k: no
  # branch and bound follows, so only the bound matters (alarm at 20,000
  # rows, half of 10 s: 0.31 % over the network, against 0.61 % in 200
  # rounds of the least k).
  bound <- sum(sets$best)
  masks <- n <= compiled$maxMaskNodes
  if (masks && !found$timedOut && !found$interrupted) {
    cut <- clusterBoundOf(sets, if (refine) searchBoundShare * remaining() else remaining(),
                          found$score, if (refine) .Machine$integer.max else 0L,
                          everyNeed = refine)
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
  searchOn <- function(found, bound) {
    while (!found$timedOut && !found$interrupted && remaining() > 0 &&
           bound > tieAbove(found$score)) {
      orders <- cbind(found$order, vapply(seq_len(nStarts - 1L), function(i)
        sample.int(n) - 1L, integer(n)))
      seeds <- as.double(sample.int(.Machine$integer.max, nStarts))
      more <- searchRestarts(sets, orders, seeds, searchPatience, remaining(), progress(), cluster)
      found$restarts <- found$restarts + more$restarts
      if (more$score > found$score) found[c("order", "score", "choice")] <-
        more[c("order", "score", "choice")]
      bestSoFar <<- found$score
      found[c("timedOut", "interrupted")] <- more[c("timedOut", "interrupted")]
    }
    found
  }
  if (refine) found <- searchOn(found, bound)
  choice <- found$choice
  # One tolerance, the compiled learners' own, decides a proof.
  optimal <- bound <= tieAbove(found$score)
  timedOut <- found$timedOut && !optimal
  interrupted <- found$interrupted && !optimal
  expanded <- NA_real_
  refused <- NULL
  # The exact methods' clock, less the search's reserve.
  exactRemaining <- remaining
  if (method == "exact" && is.finite(remaining())) {
    reserve <- searchReserve * max(remaining(), 0)
    exactRemaining <- function() remaining() - reserve
  }
  if (method == "exact" && masks && !optimal && !timedOut && !interrupted) {
    exact <- proveExactly(sets, found$order, exactRemaining, progress, memoryLimit,
                          boundAttempts(n, memoryLimit))
    choice <- exact$choice
    bound <- min(bound, exact$bound)
    optimal <- exact$proved || bound <= tieAbove(sum(sets$score[choice]))
    # Stopped by memory with time to spare: the relaxation, then the branch
    # and bound on it.
    if (!optimal && !exact$timedOut && !exact$interrupted && exactRemaining() > 0) {
      # The relaxation that the exact methods solved, and the problems
      # their branch and bound left open, or the relaxation afresh.
      cut <- if (!is.null(exact$pool))
        list(bound = exact$bound, pool = exact$pool, interrupted = FALSE, timedOut = FALSE) else
        rootRelaxation(sets, exactRemaining, sum(sets$score[choice]))
      bound <- min(bound, cut$bound)
      optimal <- bound <= tieAbove(sum(sets$score[choice]))
      exact$interrupted <- cut$interrupted
      exact$timedOut <- cut$timedOut && exactRemaining() <= 0
      if (!optimal && !exact$timedOut && !exact$interrupted) {
        branched <- branchAndBound(sets, choice, bound, cut$pool, exactRemaining, progress,
                                   open = if (!is.null(exact$pool)) exact$open)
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
  # Past the masks, the branch and bound on the groups' relaxations: given
  # a finite limit, in slices of a share of the time left (at least a
  # second, so that a tree on pace is not cut ever finer), each after the
  # first only if the one before closed as large a share of the gap; else
  # the search's rounds below take the rest.
  if (method == "exact" && !masks && !optimal && !timedOut && !interrupted) {
    branched <- list(choice = choice, bound = bound, open = NULL)
    repeat {
      slice <- exactRemaining
      if (is.finite(exactRemaining())) {
        left <- max(exactRemaining(), 0)
        until <- proc.time()[["elapsed"]] + max(groupTreeSlice * left, min(left, 1))
        slice <- function() min(exactRemaining(), until - proc.time()[["elapsed"]])
      }
      gap <- function() min(bound, branched$bound) - sum(sets$score[branched$choice])
      before <- gap()
      branched <- branchAndBound(sets, branched$choice, min(bound, branched$bound), emptyPool,
                                 slice, progress, open = branched$open)
      if (branched$proved || !branched$timedOut || exactRemaining() <= 0 ||
          gap() > (1 - groupTreeSlice) * before)
        break
    }
    choice <- branched$choice
    bound <- min(bound, branched$bound)
    optimal <- branched$proved || bound <= tieAbove(sum(sets$score[choice]))
    timedOut <- branched$timedOut && !optimal
    interrupted <- branched$interrupted && !optimal
  }
  # Stopped by the time before its reserve: the search's rounds in it.
  if (method == "exact" && timedOut && !interrupted && remaining() > 0) {
    found$timedOut <- FALSE
    found <- searchOn(found, bound)
    if (found$score > sum(sets$score[choice])) choice <- found$choice
    optimal <- bound <= tieAbove(sum(sets$score[choice]))
    timedOut <- !optimal
    interrupted <- found$interrupted && !optimal
  }
  list(choice = choice, bound = bound, optimal = optimal, timedOut = timedOut,
       interrupted = interrupted, expanded = expanded,
       restarts = found$restarts, refused = if (!optimal) refused)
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
  # The exact method takes the parts smallest first, each within its share
  # of the time left by its nodes, so that a small part proved soon leaves
  # its time to the large ones, and a large part whose tree could take all
  # the time does not leave the parts after it a single restart.
  sizes <- tabulate(component, nParts)
  shared <- refine || (method == "exact" && is.finite(remaining()))
  # Each part's random starts come from a seed of its own, drawn here in
  # the parts' order, so that the exact method's search, which takes them
  # in another order, runs the same restarts as the search's. The
  # caller's random stream is left as these draws leave it.
  partSeed <- sample.int(.Machine$integer.max, nParts)
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    kept <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit(assign(".Random.seed", kept, envir = globalenv()), add = TRUE)
  }
  for (part in if (method == "exact") order(sizes) else seq_len(nParts)) {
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
    } else if (shared) {
      share <- remaining() * length(members) / nodesLeft
      begun <- proc.time()[["elapsed"]]
      partRemaining <- function()
        min(remaining(), share - (proc.time()[["elapsed"]] - begun))
    }
    nodesLeft <- nodesLeft - length(members)
    set.seed(partSeed[part])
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

# The exact methods from the incumbent order: the subsets up to
# maxSubsetNodes, beyond A* in its attempts (only the first when the
# subsets fit), and the subsets when A* runs out of memory and they fit. remaining() and progress() give each run
# its time and clock.
proveExactly <- function(sets, incumbent, remaining, progress, memoryLimit,
                         attempts) {
  n <- sets$n
  subsetsFit <- n <= compiled$maxSubsetNodes && compiled$subsetBytes * 2^n <= memoryLimit
  if (n <= maxSubsetNodes && subsetsFit)
    return(exactSearch(sets, "subsets", incumbent, remaining(), progress(), memoryLimit))
  # When the subsets fit and most nodes' best sets come from a table (their
  # sets hold at most compiled$tableBits nodes), A* gets only its small attempt:
  # what that does not prove, the dynamic programming proves sooner than A*
  # in the whole budget. A node without its table costs it several times
  # more (insurance's sets hold up to 26 nodes, and A* proves it sooner).
  held <- vapply(split(sets$parents, factor(rep(sets$node, sets$size), seq_len(n) - 1L)),
                 function(p) length(unique(p)), 0L)
  if (subsetsFit && sum(held > compiled$tableBits) <= n / 4) attempts <- attempts[1L]
  # Past the subsets, a cache of few sets a node is bounded by its
  # relaxation in milliseconds, and the branch and bound on it proves it
  # sooner than A* in its whole budget.
  if (!subsetsFit && length(sets$score) <= setsPerNodeToBranch * n)
    attempts <- attempts[1L]
  # Past the subsets, a cache of few sets is tried by the relaxation and a
  # few problems first: with its zero-half cuts the relaxation proves most
  # such caches at once (hailfinder's first 1,000 rows in 0.26 s, where
  # A*'s first attempt took 2.0 s). What it leaves within branchGap is the
  # branch and bound's, from the same relaxation: A* past the subsets took
  # all of hailfinder's 120 s at 10,000 rows and left the gap where the
  # relaxation had.
  quickFirst <- !subsetsFit && length(sets$score) <= firstBranchSets
  if (quickFirst) {
    quick <- quickBranch(sets, list(order = incumbent, choice = choiceOfOrder(sets, incumbent),
                                    bound = sum(sets$best), proved = FALSE,
                                    expanded = NA_real_, timedOut = FALSE,
                                    interrupted = FALSE, refused = NULL),
                         remaining, progress)
    if (quick$proved || quick$timedOut || quick$interrupted) return(quick)
    score <- sum(sets$score[quick$choice])
    if (quick$bound - score <= branchGap * abs(score)) return(quick)
    incumbent <- quick$order
  }
  # Its bound stands whatever A* ends with.
  done <- function(exact) {
    if (quickFirst) exact$bound <- min(exact$bound, quick$bound)
    exact
  }
  for (attempt in seq_along(attempts)) {
    exact <- exactSearch(sets, "astar", incumbent, remaining(), progress(),
                         attempts[[attempt]]$bytes, group = attempts[[attempt]]$group)
    if (exact$proved || exact$timedOut || exact$interrupted || !is.null(exact$refused))
      return(done(exact))
    # Before more memory: a few problems of the branch and bound, which
    # prove a cache whose relaxation is all but tight at once (insurance
    # at 5,000 rows in 0.4 s, where A* takes 22 s), on caches of few
    # enough sets for a fast relaxation (insurance at 20,000 rows has
    # 6,105 sets: its 16 problems take 15 s that A* does not need). The
    # subsets fit here, so the try gets at most half the time they are
    # expected to take: its problems can cost seconds each (alarm's first
    # 27 columns at 4 parents and alpha 10: 26 s for the try, where the
    # subsets take 3 s), while what it proves it proves in a second
    # (hailfinder's first 27 columns at 3 and 4 parents).
    if (attempt == 1L && !quickFirst && length(sets$score) <= quickBranchSets) {
      until <- proc.time()[["elapsed"]] + subsetSeconds * 2^(sets$n - 27) / 2
      tried <- function() min(remaining(), until - proc.time()[["elapsed"]])
      quick <- quickBranch(sets, exact, tried, progress)
      quick$timedOut <- quick$timedOut && remaining() <= 0
      if (quick$proved || quick$timedOut || quick$interrupted) return(quick)
      exact <- quick
      incumbent <- exact$order
    }
  }
  if (!subsetsFit || !is.null(exact$refused)) return(done(exact))
  astarBound <- exact$bound
  exact <- exactSearch(sets, "subsets", incumbent, remaining(), progress(), memoryLimit)
  if (!exact$proved) exact$bound <- min(exact$bound, astarBound)
  exact
}

# The relaxation and, when it is within quickGap of the network (relative:
# insurance at 5,000 rows 0.06 %; alarm's first 27 columns at alpha 10,
# 0.5 %, whose 16 problems took 8 s that the subsets did not need), at
# most quickProblems problems of the branch and bound, from an exact
# method's result that did not prove its network; the result in the same
# form, its order one that gives its network (each node after its parents).
quickBranch <- function(sets, exact, remaining, progress) {
  score <- sum(sets$score[exact$choice])
  cut <- rootRelaxation(sets, remaining, score)
  out <- exact
  out$bound <- min(exact$bound, cut$bound)
  out$pool <- cut$pool  # for a branch and bound after it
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
  # A branch and bound after this one goes on from these problems rather
  # than bounding them again.
  out$open <- branched$open
  out[c("timedOut", "interrupted")] <- branched[c("timedOut", "interrupted")]
  out
}
quickProblems <- 16L
# What the subsets take at 27 nodes whose sets hold at most 18 nodes
# (alarm's first 27 columns, 2 to 4 parents: 2.8-3.1 s), doubling a node.
subsetSeconds <- 3
quickGap <- 1e-3
quickBranchSets <- 4000L
# Past the subsets: caches of at most this many sets are bounded by the
# relaxation before A* (Soybean's 58,230 sets took 30 s for 20 rounds,
# where A* proves it), and those within this gap of the network go to the
# branch and bound without A*.
firstBranchSets <- 10000L
branchGap <- 0.01

# The relaxation at the root of the exact method's branch and bound, both
# ways a round can take its k-cluster cuts (those of every k, and those of
# the least k that has some), then from the cuts of both. Each way stops
# where no cut is found, and where depends on the way: alarm at 20,000
# rows is left 0.61 % over the network by the least k and 0.32 % by every
# k, a simulated network of 56 nodes (bench/simulate.R, seed 1056) 0.011 %
# and 0.039 %. Their cuts together take each further than either: 0.20 %
# on alarm (4.8 s more), and the simulated network proved; on
# hailfinder's first 10,000 rows 0.155 % and 0.098 %, then 0.064 %. The
# bound is the least of the three, all proved, and the tree starts from
# the last. Each stops once it proves the network.
#
# Every k goes first: where less time is left after it than it took,
# the others would stop short of its bound, so it goes on from its cuts
# and basis for the time left. In 10 s on 20,000 rows that leaves alarm
# 0.18 % over its network and hailfinder 0.13 %, where going on from the
# least k left 0.11 % and 0.18-0.20 %. Given more time the cuts, and so
# the tree, are those of the other order.
rootRelaxation <- function(sets, remaining, score) {
  done <- function(cut) cut$timedOut || cut$interrupted || cut$bound <= tieAbove(score)
  began <- proc.time()[["elapsed"]]
  everyK <- clusterBoundOf(sets, remaining(), score, relaxationRounds, everyNeed = TRUE)
  if (done(everyK)) return(everyK)
  took <- proc.time()[["elapsed"]] - began
  if (remaining() < took) {
    onward <- clusterBoundOf(sets, remaining(), score, .Machine$integer.max,
                             pool = everyK$pool, everyNeed = TRUE)
    onward$bound <- min(onward$bound, everyK$bound)
    return(onward)
  }
  leastK <- clusterBoundOf(sets, remaining(), score, relaxationRounds)
  if (done(leastK)) {
    leastK$bound <- min(leastK$bound, everyK$bound)
    return(leastK)
  }
  both <- poolUnion(leastK$pool, everyK$pool, length(sets$score))
  root <- clusterBoundOf(sets, remaining(), score, relaxationRounds, pool = both)
  root$bound <- min(root$bound, leastK$bound, everyK$bound)
  root
}

# The cuts of two pools over the same sets (of nSets), the first's first,
# within the relaxation's room, without a basis: none holds both.
poolUnion <- function(first, second, nSets) {
  both <- Map(c, first, second)
  both$basic <- integer(0)
  room <- compiled$lpCuts
  if (length(both$needs) > room) {
    kept <- seq_len(room)
    both$masks <- both$masks[seq_len(8L * room)]
    both$coef <- both$coef[seq_len(sum(both$general[kept]) * nSets)]
    both$needs <- both$needs[kept]
    both$general <- both$general[kept]
  }
  both
}

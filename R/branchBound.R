# Branch and bound over arcs on the cluster relaxation: the exact method
# past the order-graph methods' memory.
#
# Why this design. Dynamic programming and A* over orders hold a state per
# subset of nodes they reach, so past about 30 nodes they run out of
# memory however good their bound. The linear relaxation of the cluster
# and k-cluster cuts (src/learn_cluster_bound.cpp) is within a fraction of
# a percent of the optimum on most caches, and needs memory only for its
# cuts. So this search keeps a stack of problems, each the cache less some
# sets, and bounds each by that relaxation: depth first, so that its memory
# is the stack and the incumbent improves early. It branches on an arc
# that the relaxation's solution holds in part, chosen by the share of the
# gap that branching on it closed before (pseudo-costs), or for arcs not
# yet branched on, by a few rounds of each child from the parent's basis
# (strong branching): one child forbids
# the arc, the other requires it (and forbids its reverse), which takes
# away the half-and-half solutions that the cuts leave. On caches of many sets
# a child starts from its parent's cuts, which any acyclic network meets,
# and from the basis that solved its parent: the sets it leaves out are
# columns that leave that basis, so its relaxation takes a few pivots
# where a fresh one takes thousands (insurance: 0.45 s a problem against
# 7 s). The order-graph
# methods stay where they are faster: dynamic programming while its
# subsets fit, A* where its small first attempt proves the network. Past
# 64 nodes, where the cuts' masks end, a problem is bounded by the sum of
# its groups' relaxations (groups of at most 64 nodes, their parents in
# other groups left free): what the bound misses is cycles between groups,
# and a whole solution that closes one is branched on an arc of it, so
# that the search stays exact at any size.
#
# Why the tree is in R: a problem costs its relaxation, tens to hundreds
# of milliseconds of compiled code, and the rest (the arc, the children's
# flags, the stack) is under 1 % of the time (hailfinder at 5,000 rows:
# 5.47 s in the branch and bound, 5.47 s of it in the relaxations; alarm at
# 7,000 rows 9.53 s, 9.52 s). A compiled tree would save that 1 %.

# Open problems are taken best bound first while there are at most this
# many (each holds a flag per set and its parent's cuts and basis), so that
# the bound falls as the search goes; depth first beyond.
bestFirstProblems <- 256L

# A set's share of the relaxation's solution at or below this is the
# simplex's rounding: the solution does not hold it.
heldShare <- 1e-6

# An arc's expected share of the gap closed, per child, is taken as at
# least this, so that an arc whose one child has lost nothing so far is
# still weighed by its other.
leastFall <- 1e-6

# Strong branching: arcs whose pseudo-costs are not yet known have their
# children bounded by this many rounds, up to this many arcs a problem,
# stopping once this many in a row do not beat the best. Three rounds from
# the parent's basis rank the arcs as 200 do (hailfinder at 20,000 rows,
# the root's children: 26 % and 53 % of the gap closed after 3 rounds,
# 37 % and 68 % after 200, for the best arc; under 1 % for the arc held
# nearest half). After 600 s (before the zero-half cuts summed the cluster
# cuts shed as slack, which prove it in about 130 s) that cache was left
# 0.015 % over its network with eight arcs and a lookahead of four,
# 0.025 % with six and three, 0.029 % with four and two, 0.043 % without;
# but eight and four left a
# dense simulated network of 40 nodes (bench/prove.R's `dense`, seed 1040)
# 0.09 % over its network after 30 s in three runs, which six and three
# prove in 18 s and four and two in 16 s.
strongRounds <- 3L
strongCandidates <- 6L
strongLookahead <- 3L

# The relaxation of the problem that keeps the sets `keep`, within the
# time left and stopping once it is below the incumbent. A problem of at
# least a set a row starts from its parent's cuts and basis (pool), over
# all sets with those left out flagged dead; one of fewer is solved afresh
# over its own sets from its parent's cuts, which is smaller and as fast.
# Shares and set bounds come per row of `sets`.
clusterRelaxation <- function(sets, keep, pool, incumbent, remaining,
                              rounds = relaxationRounds) {
  node <- sets$node
  if (length(node) >= compiled$warmSetsPerRow * (sets$n + length(pool$needs)))
    return(clusterBoundOf(sets, remaining(), incumbent, rounds,
                          pool = pool, dead = !keep))
  sub <- keepSets(sets, keep)
  cut <- clusterBoundOf(sub, remaining(), incumbent, rounds,
                        pool = poolOver(pool, sub$rows, length(node)))
  share <- numeric(length(node))
  share[sub$rows] <- cut$share
  with <- rep(-Inf, length(node))
  with[sub$rows] <- cut$with
  cut[c("share", "with")] <- list(share, with)
  # A child may start warm from this pool over all the sets: its basis is
  # renumbered from the subset's columns to theirs.
  cut$pool <- poolOver(cut$pool, sub$rows, length(node), back = TRUE)
  cut$pool$basic <- renumberBasis(cut$pool$basic, sub$rows, length(node))
  cut
}

# A basis of the relaxation over the sets `rows` (of `nAll`), numbered over
# all the sets: its set columns are those rows (0-based), and its cuts'
# slack columns, which follow the set columns, move past all of them.
renumberBasis <- function(basic, rows, nAll) {
  nSub <- length(rows)
  isSet <- basic < nSub
  basic[isSet] <- rows[basic[isSet] + 1L] - 1L
  basic[!isSet] <- basic[!isSet] - nSub + nAll
  as.integer(basic)
}

# An arc (its head and tail, 0-based) on a cycle of a choice of rows, one
# per node, whose head has other sets among those kept: empty when the
# choice is acyclic, NA when the cycle's every node has no other set (no
# network of these sets is acyclic).
cycleArc <- function(sets, parentsOf, chosen, keep) {
  chosen <- chosen[order(sets$node[chosen])]
  if (length(chosen) < sets$n) return(integer(0))
  # Each node before its parent, round the cycle.
  cycle <- rev(choiceCycle(parentsOf, chosen))
  if (!length(cycle)) return(integer(0))
  free <- cycle[tabulate(sets$node[keep] + 1L, sets$n)[cycle + 1L] > 1L]
  if (!length(free)) return(NA_integer_)
  at <- match(free[1L], cycle)
  c(free[1L], cycle[at %% length(cycle) + 1L])
}

# A cycle (nodes, 0-based, each one's parent before it) of the network of
# a choice of rows, one per node in node order, or integer(0): the
# compiled cycle finder that every learner uses.
choiceCycle <- function(parentsOf, chosen) {
  parents <- parentsOf[chosen]
  .Call(.networkCycle, lengths(parents, use.names = FALSE),
        unlist(parents, use.names = FALSE) + 1L) - 1L
}

# The best network of the sets from `choice` (rows, one per node) on, and
# a proved bound (`bound`, with the relaxation's cuts in `pool`), within
# remaining() seconds and maxProblems problems bounded; progress() gives
# the call's clock (FALSE: quiet). `open`, the problems that an earlier
# call left open (with `choice` its network), takes the place of the
# whole. Returns the choice, the bound, whether it is proved, why it
# stopped, the problems bounded and those left open.
branchAndBound <- function(sets, choice, bound, pool, remaining,
                           progress = function() FALSE, maxProblems = Inf,
                           open = NULL) {
  grouped <- sets$n > compiled$maxMaskNodes
  relax <- if (grouped) {
    groups <- groupsOf(sets)
    function(keep, pool, incumbent, rounds = relaxationRounds)
      groupRelaxation(sets, groups, remaining, rounds, keep)
  } else {
    function(keep, pool, incumbent, rounds = relaxationRounds)
      clusterRelaxation(sets, keep, pool, incumbent, remaining, rounds)
  }
  parentsOf <- parentLists(sets)
  rowOfParent <- rep(seq_along(sets$size), sets$size)
  node <- sets$node
  n <- sets$n
  # The rows whose sets hold parent v, as flags over the rows.
  holding <- function(v) {
    flags <- logical(length(node))
    flags[rowOfParent[sets$parents == v]] <- TRUE
    flags
  }
  # The sets that the two children of branching on the arc from -> to
  # keep, of those in `keep`: one forbids the arc, the other requires it
  # and forbids its reverse.
  childKeeps <- function(keep, to, from) {
    holds <- holding(from)
    list(without = keep & !(node == to & holds),
         with = keep & !(node == to & !holds) & !(node == from & holding(to)))
  }
  # The share of a problem's gap (to the incumbent) that a child's bound
  # closes.
  closedShare <- function(parent, child)
    min(1, max(0, parent - child) / max(parent - incumbent, 1e-9))
  incumbent <- sum(sets$score[choice])
  # Each problem: the rows it keeps, its parent's bound and cuts.
  stack <- if (length(open)) open else
    list(list(keep = rep(TRUE, length(node)), bound = bound, pool = pool))
  bounded <- 0
  timedOut <- interrupted <- FALSE
  # Pseudo-costs: for each arc branched on (head * n + tail), the sum and
  # count of the share of its parent's gap that each child closed, per unit
  # of the arc's share that it took away; the child that forbids the arc
  # in column 1, the one that requires it in column 2. Shares of the gap
  # rather than score: a child whose relaxation falls below the incumbent
  # stops there, so what it closed is known only up to the whole gap.
  costKey <- numeric(0)
  costSum <- costCount <- matrix(0, 0L, 2L)
  learnCost <- function(problem, closed) {
    at <- match(problem$arc, costKey)
    if (is.na(at)) {
      costKey <<- c(costKey, problem$arc)
      costSum <<- rbind(costSum, 0)
      costCount <<- rbind(costCount, 0)
      at <- length(costKey)
    }
    side <- 1L + problem$up
    costSum[at, side] <<- costSum[at, side] + closed / max(problem$change, 0.01)
    costCount[at, side] <<- costCount[at, side] + 1
  }
  # The share of the gap that each arc's two children are expected to
  # close: its own pseudo-costs, or the mean of all where it has none (1
  # before any is known, which makes the product below pick the arc held
  # nearest half), times the share of it that each takes away.
  expectedFalls <- function(keys, mass) {
    at <- match(keys, costKey)
    vapply(1:2, function(side) {
      known <- costCount[, side] > 0
      mean <- if (any(known)) sum(costSum[, side]) / sum(costCount[, side]) else 1
      own <- costSum[at, side] / costCount[at, side]
      own[is.na(own)] <- mean
      pmax(own * if (side == 1L) mass else 1 - mass, leastFall)
    }, numeric(length(keys)))
  }
  # The two children of branching on each arc of `keys` (with the masses
  # the problem's solution gives them) whose pseudo-costs are not yet
  # known on both sides, bounded by a few rounds from the problem's cuts
  # and basis, best expected first, until `strongLookahead` in a row do
  # not beat the best so far: what each closes goes into the pseudo-costs.
  # Returns whether an interrupt or the time stopped it.
  strongBranch <- function(keys, mass, keep, cut, b) {
    at <- match(keys, costKey)
    unknown <- is.na(at)
    unknown[!unknown] <- costCount[at[!unknown], 1L] == 0 | costCount[at[!unknown], 2L] == 0
    if (!any(unknown)) return(FALSE)
    falls <- expectedFalls(keys, mass)
    try <- order(-falls[, 1L] * falls[, 2L], abs(mass - 0.5))
    try <- utils::head(try[unknown[try]], strongCandidates)
    best <- -Inf
    since <- 0L
    for (k in try) {
      to <- keys[k] %/% n
      from <- keys[k] %% n
      children <- childKeeps(keep, to, from)
      closed <- numeric(2)
      for (side in 1:2) {
        child <- relax(children[[side]], cut$pool, incumbent, strongRounds)
        if (child$interrupted || (child$timedOut && remaining() <= 0)) {
          interrupted <<- child$interrupted
          timedOut <<- !child$interrupted
          return(TRUE)
        }
        closed[side] <- if (is.finite(child$bound)) closedShare(b, child$bound) else 1
        learnCost(list(arc = keys[k], up = side == 2L,
                       change = if (side == 1L) mass[[k]] else 1 - mass[[k]]),
                  closed[side])
      }
      score <- max(closed[1L], leastFall) * max(closed[2L], leastFall)
      if (score > best) {
        best <- score
        since <- 0L
      } else if ((since <- since + 1L) >= strongLookahead) {
        break
      }
    }
    FALSE
  }
  offer <- function(chosen) {
    score <- sum(sets$score[chosen])
    chosen <- chosen[order(node[chosen])]
    if (score > incumbent && length(chosen) == n && !length(choiceCycle(parentsOf, chosen))) {
      incumbent <<- score
      choice <<- chosen
    }
  }
  shown <- -Inf
  show <- function(final = FALSE) {
    clock <- progress()
    if (isFALSE(clock) || (!final && clock[[1L]] < shown + 1)) return(invisible())
    shown <<- clock[[1L]]
    # The whole network's score and bound: what the rest of it adds.
    rest <- if (length(clock) >= 3L) clock[2:3] else c(0, 0)
    best <- incumbent + rest[1L]
    open <- max(c(incumbent, vapply(stack, `[[`, 0, "bound"))) + rest[2L]
    message(sprintf("\rbranch and bound: %.1f s, %d problems, best %.2f, bound %.2f, gap %s",
                    clock[[1L]], bounded, best, open,
                    gapText(best, open, absolute = FALSE)), appendLF = final)
  }
  # An interrupt between the relaxations (in R) ends the search as one
  # within them does.
  tryCatch(while (length(stack)) {
    show()
    # The open problem of the highest bound (the latest of equals, so that
    # the search dives), while they are few; beyond, the latest.
    at <- length(stack)
    if (at <= bestFirstProblems) {
      bounds <- vapply(stack, `[[`, 0, "bound")
      at <- at + 1L - which.max(rev(bounds))
    }
    top <- stack[[at]]
    if (top$bound <= tieAbove(incumbent)) {
      stack[[at]] <- NULL
      next
    }
    if (remaining() <= 0) {
      timedOut <- TRUE
      break
    }
    if (bounded >= maxProblems) break
    keep <- top$keep
    if (any(tabulate(node[keep] + 1L, n) == 0L)) {  # a node without sets
      stack[[at]] <- NULL
      next
    }
    cut <- relax(keep, top$pool, incumbent)
    if (cut$interrupted || (cut$timedOut && remaining() <= 0)) {
      interrupted <- cut$interrupted
      timedOut <- !interrupted
      # A relaxation stopped by the time still proves the bound it reached
      # (the root's second solve on hailfinder at 20,000 rows, in a 10 s
      # limit, would otherwise leave the gap at 0.78 % where it had 0.26 %).
      if (timedOut && is.finite(cut$bound))
        stack[[at]]$bound <- min(top$bound, cut$bound)
      break
    }
    # The problem stays on the stack until it is settled or replaced by
    # its children, so that an interrupt at any point leaves its bound.
    bounded <- bounded + 1
    if (length(top$arc) && is.finite(cut$bound))
      learnCost(top, closedShare(top$bound, cut$bound))
    b <- min(cut$bound, top$bound)
    if (b <= tieAbove(incumbent)) {
      stack[[at]] <- NULL
      next
    }
    share <- cut$share
    # The solution rounded: each node's row of largest share.
    held <- share > heldShare
    byShare <- which(held)[order(-share[held])]
    rounded <- byShare[!duplicated(node[byShare])]
    if (any(held)) {
      offer(rounded)
      if (b <= tieAbove(incumbent)) {
        stack[[at]] <- NULL
        next
      }
    }
    # The arc of the solution whose children are expected to close the
    # most of the gap, by the product of the two (the product rule of
    # Achterberg, Koch and Martin, 2005), or without a fractional solution,
    # the first parent of a node with more than one set left. Against the
    # arc held nearest half, on 90 simulated networks of 24-64 nodes: the
    # seven hardest proved in 67 s in all rather than 112 s (the one of 64
    # nodes at the bench's seed 1064 in 14 s rather than 28 s), the next 28
    # in the same 165 s, one of them in 8.3 s rather than 1.4 s. Falls
    # measured in score rather than in shares of the gap did as well on
    # some and left others unproved in 60 s.
    rows <- which(held & share < 1 - heldShare)
    if (length(rows)) {
      key <- rep(node[rows], sets$size[rows]) * n + unlist(parentsOf[rows], use.names = FALSE)
      mass <- vapply(split(rep(share[rows], sets$size[rows]), key), sum, 0)
      keys <- as.numeric(names(mass))
      # Past 64 nodes the groups' relaxations start afresh each time, so a
      # few rounds of them rank nothing: pseudo-costs alone.
      if (!grouped && strongBranch(keys, mass, keep & cut$with > tieAbove(incumbent), cut, b))
        break
      falls <- expectedFalls(keys, mass)
      pick <- which.max(falls[, 1L] * falls[, 2L])
      arc <- keys[pick]
      to <- arc %/% n
      from <- arc %% n
      requiredFirst <- mass[[pick]] >= 0.5
      arcMass <- mass[[pick]]
    } else if (length(arc <- cycleArc(sets, parentsOf, rounded, keep))) {
      # A whole solution that closes a cycle (the groups' relaxations past
      # 64 nodes do not see the cycles between groups): an arc of it.
      if (anyNA(arc)) {
        stack[[at]] <- NULL
        next
      }
      to <- arc[1L]
      from <- arc[2L]
      requiredFirst <- FALSE
      arc <- arcMass <- NULL
    } else {
      left <- which(keep)
      multi <- left[tabulate(node[left] + 1L, n)[node[left] + 1L] > 1L]
      if (!length(multi)) {  # one set each: the network itself
        offer(left)
        stack[[at]] <- NULL
        next
      }
      to <- node[multi[1L]]
      from <- unlist(parentsOf[multi[node[multi] == to]], use.names = FALSE)[1L]
      requiredFirst <- FALSE
      arc <- arcMass <- NULL
    }
    # Sets whose networks the relaxation bounds below the incumbent leave
    # the problem's children (reduced-cost fixing).
    keep <- keep & cut$with > tieAbove(incumbent)
    kept <- childKeeps(keep, to, from)
    # Each child keeps the arc and the share of it that it takes away, for
    # the pseudo-costs.
    children <- list(list(keep = kept$without, bound = b, pool = cut$pool, arc = arc,
                          up = FALSE, change = arcMass),
                     list(keep = kept$with, bound = b, pool = cut$pool, arc = arc,
                          up = TRUE, change = 1 - arcMass))
    if (!requiredFirst) children <- rev(children)
    stack <- c(stack[-at], children)
  }, interrupt = function(e) interrupted <<- TRUE)
  show(final = TRUE)
  bounds <- vapply(stack, `[[`, 0, "bound")
  list(choice = choice, bound = max(c(incumbent, bounds)), proved = !length(stack),
       timedOut = timedOut, interrupted = interrupted, bounded = bounded,
       open = stack)
}

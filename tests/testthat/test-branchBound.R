# The branch and bound over arcs on the cluster relaxation.

# Its worst start on randomCache(): every node's empty set.
emptySets <- function(sets) which(sets$size == 0L)

branch <- function(sets, start, remaining = function() Inf) {
  cut <- if (sets$n > 64L) Norsvik:::groupBound(sets, function() Inf) else
    Norsvik:::clusterBoundOf(sets, Inf, sum(sets$score[start]), 200L)
  Norsvik:::branchAndBound(sets, start, cut$bound, cut$pool, remaining)
}

asNetwork <- function(sets, choice, vars) {
  parents <- structure(lapply(sets$parentNames[choice], as.character), names = vars)
  list(parents = parents, nodeScores = structure(sets$score[choice], names = vars),
       score = sum(sets$score[choice]), bound = sum(sets$score[choice]))
}

test_that("the branch and bound finds the best network: exhaustively on small caches, by dynamic programming up to 20 nodes", {
  cases <- list(
    list(n = 5, per = 5, seeds = 1:8, exhaustive = TRUE),
    list(n = 6, per = 4, seeds = 9:14, exhaustive = TRUE),
    list(n = 12, per = 12, seeds = c(22, 26, 56), exhaustive = FALSE),
    list(n = 14, per = 8, seeds = c(3, 5, 34, 43), exhaustive = FALSE),
    list(n = 20, per = 10, seeds = 1:3, exhaustive = FALSE),
    # Many sets a node: the relaxations start from their parent's basis.
    list(n = 8, per = 40, seeds = 1:4, exhaustive = FALSE),
    list(n = 10, per = 60, seeds = 5:6, exhaustive = FALSE))
  for (case in cases)
    for (seed in case$seeds) {
      cache <- randomCache(case$n, case$per, seed)
      vars <- attr(cache, "variables")
      sets <- Norsvik:::cacheSets(cache, vars)
      best <- if (case$exhaustive) exhaustiveBest(cache) else
        sum(sets$score[Norsvik:::exactSearch(sets, "subsets", seq_len(case$n) - 1L, Inf, FALSE)$choice])
      got <- branch(sets, emptySets(sets))
      label <- sprintf("%d nodes, seed %d", case$n, seed)
      expect_true(got$proved, label = label)
      expect_identical(sum(sets$score[got$choice]), best, label = label)
      expect_identical(got$bound, best, label = label)
      expectValidNetwork(asNetwork(sets, got$choice, vars), cache)
    }
})

test_that("a pool's general rows follow the sets they keep, and a malformed one is refused", {
  # Two cuts, the second a general row over 5 sets; the sets kept are 2
  # and 4, and back over all 5 the others weigh nothing.
  pool <- list(masks = raw(16), needs = c(1L, 2L), basic = 0:6,
               general = c(FALSE, TRUE), coef = as.raw(c(3, 1, 4, 1, 5)))
  sub <- Norsvik:::poolOver(pool, c(2L, 4L), 5L)
  expect_identical(sub$coef, as.raw(c(1, 1)))
  expect_length(sub$basic, 0L)
  expect_identical(Norsvik:::poolOver(sub, c(2L, 4L), 5L, back = TRUE)$coef,
                   as.raw(c(0, 1, 0, 1, 0)))
  # The compiled entry takes a general row's coefficients a set each.
  cache <- randomCache(5, 4, 1)
  sets <- Norsvik:::cacheSets(cache, attr(cache, "variables"))
  bad <- list(masks = raw(8), needs = 1L, basic = integer(0), general = TRUE, coef = raw(3))
  expect_error(Norsvik:::clusterBoundOf(sets, Inf, -Inf, 10L, pool = bad),
               class = "norsvik_error_argument")
  # A general row met by every network (right-hand side 0) is refused too.
  zero <- list(masks = raw(8), needs = 0L, basic = integer(0), general = TRUE,
               coef = as.raw(rep(1, length(sets$node))))
  expect_error(Norsvik:::clusterBoundOf(sets, Inf, -Inf, 10L, pool = zero),
               class = "norsvik_error_argument")
  # The way a round takes its cuts is TRUE or FALSE, not missing.
  expect_error(Norsvik:::clusterBoundOf(sets, Inf, -Inf, 10L, everyNeed = NA),
               class = "norsvik_error_argument")
})

test_that("two pools' cuts together fit the relaxation's room and bound above the best network", {
  # Over 5 sets: a cluster cut and a general row, then a general row and a
  # cluster cut. Within a room of 3 the second's cluster cut goes, and the
  # general rows keep their coefficients in order.
  first <- list(masks = as.raw(c(3, rep(0, 7), 6, rep(0, 7))), needs = c(1L, 2L), basic = 0:6,
                general = c(FALSE, TRUE), coef = as.raw(c(1, 0, 1, 0, 1)))
  second <- list(masks = as.raw(c(5, rep(0, 7), 7, rep(0, 7))), needs = c(1L, 1L), basic = 0:6,
                 general = c(TRUE, FALSE), coef = as.raw(c(0, 2, 0, 2, 0)))
  whole <- Norsvik:::poolUnion(first, second, 5L)
  expect_identical(whole$needs, c(1L, 2L, 1L, 1L))
  expect_length(whole$basic, 0L)
  room <- Norsvik:::compiled$lpCuts
  on.exit(assign("lpCuts", room, envir = Norsvik:::compiled))
  assign("lpCuts", 3L, envir = Norsvik:::compiled)
  three <- Norsvik:::poolUnion(first, second, 5L)
  expect_identical(three$needs, c(1L, 2L, 1L))
  expect_identical(three$general, c(FALSE, TRUE, TRUE))
  expect_identical(three$coef, as.raw(c(1, 0, 1, 0, 1, 0, 2, 0, 2, 0)))
  expect_identical(three$masks, c(first$masks, second$masks[1:8]))
  assign("lpCuts", room, envir = Norsvik:::compiled)
  # The cuts of two short relaxations, one of each way, together: the
  # relaxation from them never bounds below the best network.
  for (seed in 1:6) {
    cache <- randomCache(7, 6, seed)
    sets <- Norsvik:::cacheSets(cache, attr(cache, "variables"))
    a <- Norsvik:::clusterBoundOf(sets, Inf, -Inf, 2L)
    b <- Norsvik:::clusterBoundOf(sets, Inf, -Inf, 2L, everyNeed = TRUE)
    both <- Norsvik:::poolUnion(a$pool, b$pool, length(sets$score))
    cut <- Norsvik:::clusterBoundOf(sets, Inf, -Inf, 200L, pool = both)
    expect_gte(cut$bound, exhaustiveBest(cache) - 1e-9)
  }
})

test_that("a relaxation without some sets, from its parent's cuts and basis, bounds what is left", {
  cache <- randomCache(10, 60, 7)
  sets <- Norsvik:::cacheSets(cache, attr(cache, "variables"))
  root <- Norsvik:::clusterBoundOf(sets, Inf, -Inf, 200L)
  expect_length(root$pool$basic, sets$n + length(root$pool$needs))
  parents <- split(sets$parents, factor(rep(seq_along(sets$size), sets$size), seq_along(sets$size)))
  set.seed(4)
  for (trial in 1:6) {
    # Forbid a few arcs (each node keeps a set).
    keep <- rep(TRUE, length(sets$node))
    for (arc in 1:4) {
      k <- sample(which(keep & sets$size > 0L), 1L)
      drop <- sets$node == sets$node[k] &
        vapply(parents, function(p) parents[[k]][1L] %in% p, NA)
      if (all(tabulate(sets$node[keep & !drop] + 1L, sets$n) > 0L)) keep <- keep & !drop
    }
    left <- Norsvik:::keepSets(sets, keep)
    best <- sum(left$score[Norsvik:::exactSearch(left, "subsets", seq_len(10) - 1L, Inf, FALSE)$choice])
    warm <- Norsvik:::clusterBoundOf(sets, Inf, -Inf, 200L, pool = root$pool, dead = !keep)
    cold <- Norsvik:::clusterBoundOf(left, Inf, -Inf, 200L)
    # The solved basis of the sets kept, renumbered over all of them, is
    # optimal as it stands for the same problem: a warm start from it
    # moves nothing (read in the kept sets' numbering, it would).
    solved <- Norsvik:::poolOver(cold$pool, left$rows, length(sets$node), back = TRUE)
    solved$basic <- Norsvik:::renumberBasis(solved$basic, left$rows, length(sets$node))
    again <- Norsvik:::clusterBoundOf(sets, Inf, -Inf, 200L, pool = solved, dead = !keep)
    expect_identical(again$basic, solved$basic)
    expect_equal(again$bound, cold$bound, tolerance = 1e-9)
    expect_gte(warm$bound, best)
    expect_lte(warm$bound, root$bound + 1e-9)
    expect_equal(warm$bound, cold$bound, tolerance = 1e-9)
    # The solution takes no dead set, and each node's shares sum to one.
    expect_true(all(abs(warm$share[!keep]) < 1e-9))
    expect_equal(as.vector(tapply(warm$share, sets$node, sum)), rep(1, 10), tolerance = 1e-9)
  }
})

test_that("children of children, each from its parent's basis, hold no dead set on either side of zero", {
  # On this path a dead column that other pivots had taken below zero
  # stayed basic there: the solve ended at a solution of one set at -1/2
  # and another above one, which the branching read as whole.
  cache <- randomCache(10, 60, 134)
  sets <- Norsvik:::cacheSets(cache, attr(cache, "variables"))
  parents <- split(sets$parents, factor(rep(seq_along(sets$size), sets$size), seq_along(sets$size)))
  pool <- Norsvik:::clusterBoundOf(sets, Inf, -Inf, 200L)$pool
  keep <- rep(TRUE, length(sets$node))
  set.seed(134)
  for (depth in 1:6) {
    k <- sample(which(keep & sets$size > 0L), 1L)
    drop <- sets$node == sets$node[k] &
      vapply(parents, function(p) parents[[k]][1L] %in% p, NA)
    if (!all(tabulate(sets$node[keep & !drop] + 1L, sets$n) > 0L)) break
    keep <- keep & !drop
    warm <- Norsvik:::clusterBoundOf(sets, Inf, -Inf, 200L, pool = pool, dead = !keep)
    expect_true(all(abs(warm$share[!keep]) < 1e-9))
    expect_true(all(warm$share > -1e-9 & warm$share < 1 + 1e-9))
    pool <- warm$pool
  }
  expect_identical(depth, 6L)
})

test_that("each set's bound holds every network that takes it, and some fall below the whole bound", {
  # Every choice of one set a node, its score and whether it is acyclic.
  fixedSome <- FALSE
  for (case in list(list(n = 5, per = 5, seeds = 1:6), list(n = 6, per = 4, seeds = 7:10))) {
    for (seed in case$seeds) {
      cache <- randomCache(case$n, case$per, seed)
      vars <- attr(cache, "variables")
      sets <- Norsvik:::cacheSets(cache, vars)
      rows <- split(seq_along(sets$node), sets$node)
      all <- as.matrix(expand.grid(rows))
      acyclic <- apply(all, 1L, function(r)
        isAcyclic(structure(lapply(sets$parentNames[r], as.character), names = vars)))
      networks <- all[acyclic, , drop = FALSE]
      score <- apply(networks, 1L, function(r) sum(sets$score[r]))
      bestWith <- vapply(seq_along(sets$node), function(k)
        max(c(-Inf, score[rowSums(networks == k) > 0L])), 0)
      for (rounds in c(0L, 200L)) {
        cut <- Norsvik:::clusterBoundOf(sets, Inf, -Inf, rounds)
        label <- sprintf("%d nodes, seed %d, %d rounds", case$n, seed, rounds)
        expect_true(all(cut$with >= bestWith), label = label)
        expect_true(all(cut$with <= cut$bound + 1e-9), label = label)
        fixedSome <- fixedSome || any(cut$with < max(score))
        # The same from two groups' relaxations, as past 64 nodes.
        grouped <- Norsvik:::groupRelaxation(sets, list(0:2, 3:(case$n - 1L)),
                                             function() Inf, rounds)
        expect_gte(grouped$bound, max(score))
        expect_true(all(grouped$with >= bestWith), label = label)
      }
    }
  }
  # Some sets are shown useless for the best network: the fixing works.
  expect_true(fixedSome)
})

test_that("stopped by time or an interrupt at any point, it returns a network at least as good as its start and a proved bound", {
  # These caches need several problems bounded: the relaxation alone
  # stays above the best network; past 64 nodes, the groups' relaxations
  # do not see the ring.
  for (cache in list(randomCache(14, 8, 3), joinedRing(randomCache(8, 4, 2), 60))) {
    vars <- attr(cache, "variables")
    sets <- Norsvik:::cacheSets(cache, vars)
    start <- emptySets(sets)
    # Every poll of the whole search, the strong branching's among them.
    total <- 0
    full <- branch(sets, start, function() {
      total <<- total + 1
      Inf
    })
    expect_true(full$proved)
    expect_gt(full$bounded, 2)
    best <- sum(sets$score[full$choice])
    for (polls in seq_len(total)) {
      asked <- 0
      clock <- function() {
        asked <<- asked + 1
        if (asked > polls) 0 else Inf
      }
      # The same poll raising an interrupt, as Ctrl-C does in R code.
      interrupting <- function() {
        asked <<- asked + 1
        if (asked > polls)
          stop(structure(class = c("interrupt", "condition"), list(message = "", call = NULL)))
        Inf
      }
      for (stop in c("time", "interrupt")) {
        asked <- 0
        got <- branch(sets, start, if (stop == "time") clock else interrupting)
        score <- sum(sets$score[got$choice])
        label <- sprintf("%s after %d polls", stop, polls)
        expect_true(got$proved || (if (stop == "time") got$timedOut else got$interrupted),
                    label = label)
        expect_gte(score, sum(sets$score[start]))
        expect_lte(score, best)
        expect_gte(got$bound, best)
        expect_identical(got$proved, score == best && got$bound == best)
        expectValidNetwork(asNetwork(sets, got$choice, vars), cache)
      }
    }
  }
})

test_that("a relaxation that the time stops leaves the bound it reached", {
  # The relaxation stands in for one stopped by the time at a bound
  # halfway between the start's network and the bound it was given: that
  # bound, proved by the relaxation, is the one returned.
  sets <- Norsvik:::cacheSets(randomCache(8, 6, 1), paste0("v", 1:8))
  start <- emptySets(sets)
  given <- sum(sets$best)
  reached <- (sum(sets$score[start]) + given) / 2
  relaxed <- FALSE
  relaxation <- Norsvik:::clusterRelaxation
  on.exit(assignInNamespace("clusterRelaxation", relaxation, "Norsvik"))
  assignInNamespace("clusterRelaxation", function(...) {
    relaxed <<- TRUE
    list(bound = reached, timedOut = TRUE, interrupted = FALSE)
  }, "Norsvik")
  got <- Norsvik:::branchAndBound(sets, start, given, Norsvik:::emptyPool,
                                  function() if (relaxed) 0 else Inf)
  expect_true(relaxed)
  expect_true(got$timedOut)
  expect_false(got$proved)
  expect_identical(got$bound, reached)
})

test_that("a branch and bound stopped after some problems goes on from those it left open", {
  # One round a relaxation, so that the tree has several problems. Stopped
  # after k of them and given what it left open, it bounds the rest, once
  # each: the problems add up to the whole run's, with its network and
  # bound (bounding any again would add to them).
  rounds <- Norsvik:::relaxationRounds
  on.exit(assignInNamespace("relaxationRounds", rounds, "Norsvik"))
  assignInNamespace("relaxationRounds", 1L, "Norsvik")
  sets <- Norsvik:::cacheSets(randomCache(12, 20, 4), paste0("v", 1:12))
  start <- emptySets(sets)
  run <- function(choice, maxProblems = Inf, open = NULL)
    Norsvik:::branchAndBound(sets, choice, sum(sets$best), Norsvik:::emptyPool,
                             function() Inf, maxProblems = maxProblems, open = open)
  whole <- run(start)
  expect_true(whole$proved)
  expect_gt(whole$bounded, 4)
  for (k in c(1, 2, whole$bounded - 1)) {
    first <- run(start, maxProblems = k)
    expect_false(first$proved)
    expect_gt(length(first$open), 0L)
    rest <- run(first$choice, open = first$open)
    expect_true(rest$proved)
    expect_identical(first$bounded + rest$bounded, whole$bounded, label = sprintf("stopped after %d", k))
    expect_identical(sum(sets$score[rest$choice]), sum(sets$score[whole$choice]))
    expect_identical(rest$bound, whole$bound)
  }
})

test_that("past the subsets' memory the exact method proves by branch and bound, under arc rules", {
  # 18 columns, each after the first six a noisy copy of an earlier one.
  data <- networkData(400, 7)
  set.seed(8)
  for (j in 7:18) {
    from <- as.integer(data[[sample(j - 1L, 1L)]])
    data[[paste0("x", j)]] <- factor(ifelse(runif(400) < 0.6, from, sample(3, 400, TRUE)))
  }
  cache <- localScores(data, 2, blacklist = cbind("a", "c"), whitelist = cbind("b", "y"))
  full <- learnNetwork(cache)
  expect_true(full$optimal)
  # In 1 MB the subsets do not fit, and A*'s states run out: the branch
  # and bound proves it.
  sets <- Norsvik:::cacheSets(cache, names(data))
  astar <- Norsvik:::exactSearch(sets, "astar", seq_len(18) - 1L, Inf, FALSE, 2^20, group = 9L)
  expect_false(astar$proved)
  small <- learnNetwork(cache, memoryLimit = 2^20)
  expect_true(small$optimal)
  expect_identical(small$score, full$score)
  expect_true("b" %in% small$parents$y)
  expect_false("a" %in% small$parents$c)
  expectValidNetwork(small, cache)
})

test_that("a choice's order puts each node after its parents, and stops short at a cycle", {
  cache <- randomCache(12, 8, 26)
  vars <- attr(cache, "variables")
  sets <- Norsvik:::cacheSets(cache, vars)
  parents <- Norsvik:::parentLists(sets)
  net <- learnNetwork(cache)
  chosen <- match(vars, names(net$parents))
  rows <- vapply(seq_along(vars), function(i) {
    mine <- which(sets$node == i - 1L)
    mine[vapply(sets$parentNames[mine], function(p) setequal(p, net$parents[[i]]), NA)][1L]
  }, 0L)
  order <- Norsvik:::choiceOrder(sets, parents, rows)
  expect_identical(sort(order), seq_len(12) - 1L)
  for (i in seq_along(rows))
    expect_true(all(match(parents[[rows[i]]], order) < match(i - 1L, order)))
  # Two nodes that take each other: neither, nor what follows them, is placed.
  a <- which(sets$node == 0L & vapply(parents, function(p) 1L %in% p, NA))[1L]
  b <- which(sets$node == 1L & vapply(parents, function(p) 0L %in% p, NA))[1L]
  skip_if(is.na(a) || is.na(b))
  cyclic <- rows
  cyclic[1:2] <- c(a, b)
  expect_lt(length(Norsvik:::choiceOrder(sets, parents, cyclic)), 11L)
})

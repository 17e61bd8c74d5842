# Past 64 nodes: a cache's strongly connected parts learned one by one, and
# a part too large for one mask bounded by its groups.

test_that("a network past 64 nodes is learned exactly, block by block", {
  d <- blockData(14, 400, 5)  # 70 columns
  vars <- names(d)
  block <- sub("_.*", "", vars)
  own <- setNames(lapply(vars, function(v) setdiff(vars[block == block[vars == v]], v)), vars)
  cache <- localScores(d, 2, candidates = own)
  net <- learnNetwork(cache)
  expect_true(net$optimal)
  # The blocks share nothing, so the best network is each block's best.
  alone <- vapply(unique(block), function(b)
    learnNetwork(d[block == b], 2)$score, 0)
  expect_equal(net$score, sum(alone), tolerance = 1e-12)
  expect_equal(net$bound, net$score)
  expect_true(isAcyclic(net$parents))
  # The search takes the whole network at once.
  searched <- learnNetwork(cache, method = "search")
  expect_true(isAcyclic(searched$parents))
  expect_lte(searched$score, net$score + 1e-9 * abs(net$score))
  expect_gte(searched$bound, net$score - 1e-9 * abs(net$score))
})

test_that("a strongly connected part past 64 nodes is proved by the branch and bound", {
  # A ring of 70: each node gains 9 from its predecessor, and at least one
  # of them must go without (the best network scores -79); the groups'
  # bounds do not see the ring, the branching does.
  vars <- sprintf("r%02d", 1:70)
  sets <- lapply(seq_along(vars), function(i)
    list(character(0), vars[(i - 2L) %% 70L + 1L]))
  cache <- makeCache(vars, sets, rep(list(c(-10, -1)), 70))
  net <- expect_silent(learnNetwork(cache))
  expect_identical(net$score, -79)
  expect_true(net$optimal)
  expectValidNetwork(net, cache)
  # A random 12-node cache and a ring of 60, tied into one part by two
  # sets too poor to be taken: the best network is the two best apart
  # (the small one's by dynamic programming, the ring's -69).
  small <- randomCache(12, 6, 3)
  joined <- joinedRing(small, 60)
  net <- learnNetwork(joined)
  expect_true(net$optimal)
  expect_equal(net$score, learnNetwork(small)$score - 69, tolerance = 1e-12)
  expectValidNetwork(net, joined)
})

test_that("the cache's graph falls into strongly connected parts in topological order", {
  # a <-> b, c from b, d <-> e <-> c... : parts {a, b}, {c, d, e}, {f}.
  vars <- c("a", "b", "c", "d", "e", "f")
  sets <- list(a = list(character(0), "b"), b = list(character(0), "a"),
               c = list(character(0), c("b", "e")), d = list(character(0), "c"),
               e = list(character(0), "d"), f = list(character(0)))
  cache <- Norsvik:::cacheSets(makeCache(vars, sets, lapply(sets, function(s) -seq_along(s))), vars)
  part <- Norsvik:::cacheComponents(cache)
  expect_identical(part, c(1L, 1L, 2L, 2L, 2L, 3L))
})

test_that("past 64 nodes in one part, the bound comes from groups and is proved", {
  # 35 pairs that gain 9 from each other, joined in one ring where each
  # node gains 0.1 from the node three before it. At most one of a pair
  # takes its partner, so the best network scores from 35 * -1 + 35 * -10
  # = -385 (no ring arcs) to -385 + 35 * 0.1; each node's best alone sums
  # to -70.
  n <- 70
  vars <- sprintf("p%02d", seq_len(n))
  partner <- ifelse(seq_len(n) %% 2 == 1, seq_len(n) + 1, seq_len(n) - 1)
  sets <- lapply(seq_len(n), function(i)
    list(character(0), vars[(i - 4L) %% n + 1L], vars[partner[i]]))
  cache <- makeCache(vars, sets, rep(list(c(-10, -9.9, -1)), n))
  net <- learnNetwork(cache, method = "search")
  expect_true(isAcyclic(net$parents))
  expect_gte(net$score, -385)
  expect_lte(net$score, -385 + 3.5 + 1e-9)
  expect_gte(net$bound, -385)
  expect_lt(net$bound, -300)
})

test_that("past 64 nodes the branch and bound goes on only while it closes the gap", {
  # The ring of 70 above: the groups' bound (-70) misses the ring, and no
  # network scores above -79. The tree stands in for one whose first slice
  # of the time closes half the gap, or none of it: the first is resumed
  # from the problems it left open, and proves the network; the second
  # leaves the rest of the time to the search's rounds.
  vars <- sprintf("r%02d", 1:70)
  sets <- lapply(seq_along(vars), function(i)
    list(character(0), vars[(i - 2L) %% 70L + 1L]))
  cache <- makeCache(vars, sets, rep(list(c(-10, -1)), 70))
  tree <- Norsvik:::branchAndBound
  on.exit(assignInNamespace("branchAndBound", tree, "Norsvik"))
  calls <- list()
  firstSlice <- function(closes) function(sets, choice, bound, pool, remaining, progress,
                                          open = NULL, ...) {
    calls[[length(calls) + 1L]] <<- list(open = open)
    if (length(calls) > 1L) return(tree(sets, choice, bound, pool, remaining, progress))
    gap <- bound - sum(sets$score[choice])
    list(choice = choice, bound = bound - closes * gap, proved = FALSE, timedOut = TRUE,
         interrupted = FALSE, open = list("left open"))
  }
  assignInNamespace("branchAndBound", firstSlice(0.5), "Norsvik")
  resumed <- learnNetwork(cache, timeLimit = 60)
  expect_length(calls, 2L)
  expect_identical(calls[[2L]]$open, list("left open"))
  expect_true(resumed$optimal)
  expect_identical(resumed$score, -79)
  calls <- list()
  assignInNamespace("branchAndBound", firstSlice(0), "Norsvik")
  expect_warning(stalled <- learnNetwork(cache, timeLimit = 2), class = "norsvik_warning_time")
  expect_length(calls, 1L)
  expect_false(stalled$optimal)
  # More rounds than the first (8 restarts) ran after it.
  expect_gt(stalled$restarts, 8L)
  expectValidNetwork(stalled, cache)
})

test_that("past 64 nodes the exact method's search runs the search's restarts, part by part", {
  # A ring of 66 and one of 3: the search takes the parts in order, the
  # exact method the smallest first, and each part's first restarts are
  # the same under both.
  ring <- function(prefix, size) {
    vars <- sprintf("%s%02d", prefix, seq_len(size))
    list(vars = vars, sets = lapply(seq_len(size), function(i)
      list(character(0), vars[(i - 2L) %% size + 1L])))
  }
  big <- ring("r", 66)
  small <- ring("s", 3)
  cache <- makeCache(c(big$vars, small$vars), c(big$sets, small$sets),
                     rep(list(c(-10, -1)), 69))
  restarts <- Norsvik:::searchRestarts
  on.exit(assignInNamespace("searchRestarts", restarts, "Norsvik"))
  first <- function(method) {
    seen <- list()
    assignInNamespace("searchRestarts", function(sets, orders, seeds, ...) {
      key <- as.character(sets$n)
      if (is.null(seen[[key]])) seen[[key]] <<- list(orders = orders, seeds = seeds)
      restarts(sets, orders, seeds, ...)
    }, "Norsvik")
    set.seed(11)
    suppressWarnings(learnNetwork(cache, method = method, timeLimit = 5))
    seen
  }
  searched <- first("search")
  exact <- first("exact")
  expect_setequal(names(searched), c("66", "3"))
  expect_identical(exact[names(searched)], searched)
})

# The compiled learners, called from R: the search over orders (on a
# cluster's workers too), the exact methods, and the cluster bound.

# Rounds of the linear relaxation over cluster cuts (a simplex over the
# cuts so far, then new cuts) that lower the cluster bound when there is
# time for them: seconds on 27 to 56 nodes, within the time given.
relaxationRounds <- 200L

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
  out
}

# The exact methods: "subsets", dynamic programming over subsets, or
# "astar", A* over orders with pattern databases over groups of `group`
# nodes, each within maxBytes.
exactSearch <- function(sets, method = c("subsets", "astar"), incumbent,
                        timeLimit, progress, maxBytes = 2 * 2^30, group = 0L) {
  method <- match.arg(method)
  if (method == "subsets") {
    bytes <- compiled$subsetBytes * 2^sets$n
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

# A proved upper bound on the best network's score from the cluster
# constraints, within the time given; the relaxation's rounds start from
# the cuts of `pool` (those of a run on a larger problem, with the basis
# that left them), and the sets flagged `dead` are left out; everyNeed:
# each round takes the cuts of every k (src/learn_cluster_bound.cpp says
# where that pays). The result holds its own pool and its last solution
# per set (share).
clusterBoundOf <- function(sets, timeLimit, incumbent = -Inf, rounds = 0L,
                           progress = FALSE, pool = emptyPool, dead = NULL,
                           everyNeed = FALSE) {
  out <- .Call(.clusterBound, sets$n, sets$node, sets$size, sets$parents,
               sets$score, as.double(incumbent), as.integer(rounds), timeLimit,
               progress, pool$masks, pool$needs, pool$basic, pool$general,
               pool$coef, dead, everyNeed)
  out$pool <- list(masks = out$masks, needs = out$needs, basic = out$basic,
                   general = out$general, coef = out$coef)
  out
}

emptyPool <- list(masks = raw(0), needs = integer(0), basic = integer(0),
                  general = logical(0), coef = raw(0))

# A pool over the sets `rows` (of `nAll`) from one over all of them, or
# (back = TRUE) the other way: the general rows' coefficients follow their
# sets, and those of the sets left out are zero, which their problem's
# children, whose sets are some of these, never take.
poolOver <- function(pool, rows, nAll, back = FALSE) {
  # A basis is numbered over its own sets: one over all the sets is no
  # start for some of them.
  if (!back) pool$basic <- integer(0)
  nGeneral <- sum(pool$general)
  if (!nGeneral) return(pool)
  coef <- matrix(pool$coef, ncol = nGeneral)
  if (back) {
    full <- matrix(as.raw(0L), nAll, nGeneral)
    full[rows, ] <- coef
    pool$coef <- as.vector(full)
  } else {
    pool$coef <- as.vector(coef[rows, , drop = FALSE])
  }
  pool
}

formatBytes <- function(bytes)
  if (bytes >= 2^30) sprintf("%.1f GB", bytes / 2^30) else
    sprintf("%.1f MB", bytes / 2^20)

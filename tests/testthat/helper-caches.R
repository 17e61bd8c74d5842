# Caches of parent sets made by hand, and acyclicity checked apart from
# the package.

# A cache as readJkl() gives one, from per-node lists of parent sets and
# scores (the empty set always among them).
makeCache <- function(vars, sets, scores) {
  target <- rep(vars, lengths(sets))
  parents <- unlist(sets, recursive = FALSE)
  score <- unlist(scores)
  out <- data.frame(target = target, size = lengths(parents),
                    logMargLik = score, stringsAsFactors = FALSE)
  out$parents <- parents
  out <- out[order(match(out$target, vars), -out$logMargLik),
             c("target", "parents", "size", "logMargLik")]
  rownames(out) <- NULL
  structure(out, class = c("localScores", "data.frame"),
            counts = data.frame(target = vars, candidates = NA_real_,
                                scored = NA_real_, kept = as.numeric(lengths(sets))),
            variables = vars, emptyScores = NULL,
            maxParents = max(lengths(parents)), alpha = NA_real_)
}

# Random sets of up to 3 parents per node, scores from a few whole numbers
# so that networks tie.
randomCache <- function(n, perNode, seed) {
  set.seed(seed)
  vars <- paste0("v", seq_len(n))
  sets <- lapply(vars, function(v) {
    others <- setdiff(vars, v)
    s <- c(list(character(0)), lapply(seq_len(perNode - 1L), function(i)
      sort(sample(others, sample(min(3L, n - 1L), 1L)))))
    s[!duplicated(vapply(s, paste, "", collapse = " "))]
  })
  scores <- lapply(sets, function(s) -c(50, sample(0:40, length(s) - 1L, TRUE)))
  makeCache(vars, sets, scores)
}

# A cache and a ring of `size` nodes (each gains 9 from its predecessor,
# and one must go without: the ring's best is 8 - size), tied into one
# strongly connected part by two sets too poor to be taken: its best
# network is the cache's best and the ring's.
joinedRing <- function(cache, size) {
  ring <- sprintf("r%02d", seq_len(size))
  vars <- attr(cache, "variables")
  link <- function(i) if (i == 1L) list("r01") else NULL
  sets <- c(lapply(seq_along(vars), function(i)
              c(cache$parents[cache$target == vars[i]], link(i))),
            lapply(seq_along(ring), function(i)
              c(list(character(0), ring[(i - 2L) %% size + 1L]),
                if (i == 1L) list(vars[1L]))))
  scores <- c(lapply(seq_along(vars), function(i)
                c(cache$logMargLik[cache$target == vars[i]], if (i == 1L) -1000)),
              lapply(seq_along(ring), function(i) c(-10, -1, if (i == 1L) -1000)))
  makeCache(c(vars, ring), sets, scores)
}

# Distinct sets of 1 to 3 parents, each scoring 10 a parent above the
# empty set and a few whole numbers of noise: few sets have a better
# subset, as in caches pruned from data.
richCache <- function(n, perNode, seed) {
  set.seed(seed)
  vars <- paste0("v", seq_len(n))
  sets <- lapply(vars, function(v) {
    others <- setdiff(vars, v)
    s <- lapply(seq_len(3L * perNode), function(i) sort(sample(others, sample(3L, 1L))))
    s <- s[!duplicated(vapply(s, paste, "", collapse = " "))]
    c(list(character(0)), utils::head(s, perNode - 1L))
  })
  scores <- lapply(sets, function(s) -60 + 10 * lengths(s) + sample(0:6, length(s), TRUE))
  makeCache(vars, sets, scores)
}

# Whether a choice of parents is acyclic, written apart from the package.
isAcyclic <- function(parents) {
  left <- names(parents)
  repeat {
    free <- left[vapply(left, function(v) !any(parents[[v]] %in% left), NA)]
    if (length(free) == 0L) return(length(left) == 0L)
    left <- setdiff(left, free)
  }
}

# The best total over every acyclic choice of one set per node.
exhaustiveBest <- function(cache) {
  vars <- attr(cache, "variables")
  rows <- split(seq_len(nrow(cache)), factor(cache$target, vars))
  best <- -Inf
  pick <- function(i, chosen, total) {
    if (i > length(vars)) {
      parents <- structure(cache$parents[chosen], names = vars)
      if (total > best && isAcyclic(parents)) best <<- total
      return(invisible())
    }
    for (r in rows[[i]]) pick(i + 1L, c(chosen, r), total + cache$logMargLik[r])
  }
  pick(1L, integer(0), 0)
  best
}

expectValidNetwork <- function(net, cache) {
  vars <- attr(cache, "variables")
  expect_identical(names(net$parents), vars)
  expect_true(isAcyclic(net$parents))
  for (v in vars) {
    rows <- cache$target == v
    at <- which(rows & vapply(cache$parents, function(p)
      setequal(p, net$parents[[v]]) && length(p) == length(net$parents[[v]]), NA))
    expect_length(at, 1L)
    expect_identical(net$nodeScores[[v]], cache$logMargLik[at])
  }
  expect_identical(net$score, sum(net$nodeScores))
  expect_gte(net$bound, net$score)
}

# Numbers read back from text are the doubles written: R reads digits in
# long double, which valgrind emulates in double, so there they may differ
# in the last bit.
expectReadBack <- function(actual, expected, ...) {
  if (nzchar(Sys.getenv("NORSVIK_UNDER_VALGRIND")))
    expect_equal(actual, expected, tolerance = 1e-15, ...)
  else expect_identical(actual, expected, ...)
}

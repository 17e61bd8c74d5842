# Arc strengths by the bootstrap: networks learned on resamples of the
# rows, each counted by its equivalence class, in the form bnlearn's
# averaged.network() and strength.plot() read.

# Each sample's time limit when `...` gives none: the exact method stops
# there with the best network found (and its bound); the search stops by
# itself when no move helps.
bootExactSeconds <- 60

bootStrength <- function(data, R = 200, m = nrow(data), ..., cluster = NULL) {
  if (isCountTable(data)) {
    checkCountTable(data, "data")
    data <- as.data.frame(tableColumns(data), stringsAsFactors = TRUE)
  }
  if (!is.data.frame(data))
    abort("argument", "`data` must be a data frame of factor, logical or character columns, or a table of counts")
  stopOnEmptyColumnNames(names(data))
  stopOnDuplicateNames(names(data), names(data))
  stopOnNoRows(nrow(data))
  if (!is.numeric(R) || length(R) != 1L || is.na(R) || R < 1 || R != round(R))
    abort("argument", "`R` must be one whole number of samples, at least 1")
  if (!is.numeric(m) || length(m) != 1L || is.na(m) || m < 1 || m != round(m))
    abort("argument", "`m` must be one whole number of rows a sample, at least 1")
  if (!is.null(cluster) && !inherits(cluster, "cluster"))
    abort("argument", "`cluster` must be NULL or a cluster from parallel::makeCluster()")
  # Without a cluster, the user's future plan where there is one.
  cluster <- jobWorkers(cluster)
  learnArgs <- list(...)
  named <- names(learnArgs) %||% rep("", length(learnArgs))
  if (any(named == ""))
    abort("argument", "the arguments in `...` go to learnNetwork() and must be named")
  taken <- intersect(named, c("x", "cluster"))
  if (length(taken))
    abort("argument", sprintf(paste("`%s` cannot be given in `...`: each sample is the",
                                    "data, and `cluster` runs the samples"), taken[1L]))
  method <- match.arg(learnArgs$method, c("exact", "search"))
  if (is.null(learnArgs$timeLimit) && method == "exact")
    learnArgs$timeLimit <- bootExactSeconds
  # The arguments are checked once, on the whole data, before any sample.
  R <- as.integer(R)
  m <- as.integer(m)
  vars <- names(data)
  cols <- encodeColumns(data, "data")$codes

  # Every sample's rows and seed, drawn here first: the same samples serial
  # and on any cluster. The caller's random stream is left as these draws
  # leave it.
  rows <- matrix(sample.int(nrow(data), m * R, replace = TRUE), m, R)
  seeds <- sample.int(.Machine$integer.max, R)
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    kept <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit(assign(".Random.seed", kept, envir = globalenv()), add = TRUE)
  }

  n <- length(vars)
  counts <- matrix(0, n, n)
  done <- 0L
  limited <- 0L
  progress <- interactive()
  if (progress) {
    bar <- utils::txtProgressBar(max = R, style = 3)
    on.exit(close(bar), add = TRUE)
  }
  add <- function(sample) {
    counts <<- counts + sample$counts
    limited <<- limited + sample$limited
    done <<- done + 1L
    if (progress) utils::setTxtProgressBar(bar, done)
  }
  stopped <- tryCatch({
    if (is.null(cluster)) {
      # A sample whose learning took the interrupt ends the run.
      for (r in seq_len(R)) {
        sample <- bootSample(cols, rows[, r], seeds[r], learnArgs)
        if (is.null(sample)) break
        add(sample)
      }
      done < R
    } else {
      # Jobs of a few samples each, so that the data go to the workers a
      # few times, not once a sample; the samples are counted as they come
      # back, in any order, which the sums do not see.
      nJobs <- min(R, 4L * length(cluster))
      share <- split(seq_len(R), cut(seq_len(R), nJobs, labels = FALSE))
      job <- workerJob("bootSamples")
      args <- lapply(share, function(j)
        list(workerPaths(), cols, rows[, j, drop = FALSE], seeds[j], learnArgs))
      clusterJobs(cluster, job, args, function(j, value) for (s in value) add(s))
      FALSE
    }
  }, interrupt = function(e) TRUE)
  bootResult(counts, done, R, vars, limited, stopped)
}

# One sample's network, counted by its equivalence class: an arc compelled
# in every network of the class counts 1 in its direction, an undirected
# edge of the class half each way. NULL when the learning was interrupted.
bootSample <- function(cols, rows, seed, learnArgs) {
  set.seed(seed)
  sample <- lapply(cols, function(col) col[rows])
  names(sample) <- names(cols)
  attr(sample, "row.names") <- c(NA_integer_, -length(rows))
  class(sample) <- "data.frame"
  limited <- FALSE
  net <- withCallingHandlers(do.call(learnNetwork, c(list(sample), learnArgs)),
                             warning = function(w) {
                               if (grepl("time limit", conditionMessage(w))) {
                                 limited <<- TRUE
                                 invokeRestart("muffleWarning")
                               }
                             })
  if (isTRUE(net$interrupted)) return(NULL)
  vars <- names(cols)
  n <- length(vars)
  dag <- matrix(0L, n, n)
  child <- rep(seq_len(n), lengths(net$parents[vars]))
  dag[cbind(match(unlist(net$parents[vars], use.names = FALSE), vars), child)] <- 1L
  class <- cpdagOf(dag)
  undirected <- class == 1L & t(class) == 1L
  list(counts = ifelse(undirected, 0.5, class), limited = limited)
}

# A worker's share of the samples (rows a column per sample).
bootSamples <- function(cols, rows, seeds, learnArgs)
  lapply(seq_along(seeds), function(j) bootSample(cols, rows[, j], seeds[j], learnArgs))

# The equivalence class (CPDAG) of a DAG, as an adjacency matrix (a[i, j] =
# 1 for i -> j; an undirected edge both ways): the skeleton with the
# v-structures a -> c <- b (a, b not adjacent) directed, then Meek's rules
# 1 to 3 applied until none applies, which from a DAG's v-structures gives
# its class (Meek 1995).
cpdagOf <- function(dag) {
  n <- nrow(dag)
  adjacent <- dag == 1L | t(dag) == 1L
  pdag <- adjacent * 1L
  # v-structures: two parents of a common child that are not adjacent.
  for (c in seq_len(n)) {
    pa <- which(dag[, c] == 1L)
    if (length(pa) < 2L) next
    apart <- !adjacent[pa, pa, drop = FALSE]
    diag(apart) <- FALSE
    pdag[c, pa[rowSums(apart) > 0L]] <- 0L
  }
  undirectedEdge <- function(i, j) pdag[i, j] == 1L && pdag[j, i] == 1L
  repeat {
    changed <- FALSE
    for (b in seq_len(n)) for (c in which(pdag[b, ] == 1L & pdag[, b] == 1L)) {
      if (!undirectedEdge(b, c)) next
      into <- which(pdag[, b] == 1L & pdag[b, ] == 0L)
      # Rule 1: a -> b - c, a and c not adjacent: b -> c.
      rule1 <- any(!adjacent[into, c] & into != c)
      # Rule 2: b -> a -> c with b - c: b -> c.
      rule2 <- any(pdag[b, ] == 1L & pdag[, b] == 0L & pdag[, c] == 1L & pdag[c, ] == 0L)
      # Rule 3: b - a1, b - a2, a1 -> c, a2 -> c, a1 and a2 not adjacent:
      # b -> c.
      rule3 <- FALSE
      if (!rule1 && !rule2) {
        around <- which(pdag[b, ] == 1L & pdag[, b] == 1L & pdag[, c] == 1L & pdag[c, ] == 0L)
        if (length(around) >= 2L) {
          pairs <- utils::combn(around, 2L)
          rule3 <- any(!adjacent[cbind(pairs[1L, ], pairs[2L, ])])
        }
      }
      if (rule1 || rule2 || rule3) {
        pdag[c, b] <- 0L
        changed <- TRUE
      }
    }
    if (!changed) break
  }
  pdag
}

# The strengths of every ordered pair from the counts of `done` samples,
# in bnlearn's form (and its threshold), with a warning when interrupted.
bootResult <- function(counts, done, R, vars, limited, stopped) {
  if (stopped)
    caution("interrupt", sprintf(paste("interrupted: the strengths count the %d of %d",
                                       "samples learned before the interrupt"), done, R))
  if (limited > 0L)
    caution("time", sprintf(paste("%d of %d samples reached their time limit; their",
                                  "networks are the best found, not proved optimal"),
                            limited, done))
  n <- length(vars)
  pair <- which(diag(n) == 0, arr.ind = TRUE)
  pair <- pair[order(pair[, 1L], pair[, 2L]), , drop = FALSE]
  both <- counts + t(counts)
  held <- both[pair]
  out <- data.frame(from = vars[pair[, 1L]], to = vars[pair[, 2L]],
                    strength = if (done > 0L) held / done else numeric(nrow(pair)),
                    direction = ifelse(held > 0, counts[pair] / pmax(held, 1e-300), 0),
                    stringsAsFactors = FALSE)
  structure(out, nodes = vars, method = "bootstrap",
            threshold = strengthThreshold(out$strength),
            samples = done, class = c("bn.strength", "data.frame"))
}

# The significance threshold of Scutari and Nagarajan (2013): the quantile
# of the strengths at the level p whose step function (an arc is in with
# probability 1 above it, out below) lies nearest the strengths'
# distribution in the L1 norm.
strengthThreshold <- function(strength) {
  if (length(strength) == 0L) return(0)
  e <- stats::ecdf(strength)
  u <- stats::knots(e)
  norm <- function(p) sum(diff(unique(c(0, u, 1))) * abs(e(unique(c(0, u[u < 1]))) - p))
  p0 <- stats::optimize(norm, c(0, 1))$minimum
  if (norm(1) < norm(p0)) p0 <- 1
  if (norm(0) < norm(p0)) p0 <- 0
  stats::quantile(strength, p0, type = 1, names = FALSE)
}

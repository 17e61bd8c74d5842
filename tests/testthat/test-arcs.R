# Arcs forbidden and required: their lists checked and put in one form,
# the compiled rules they give, and the caches and networks that obey them.

test_that("arc lists come in one form: unique arcs sorted by child, then parent", {
  vars <- c("a", "b", "c", "d")
  black <- data.frame(from = c("d", "a", "c", "a", "b"), to = c("b", "b", "a", "c", "a"))
  white <- rbind(c("a", "d"), c("a", "d"), c("b", "d"))
  arcs <- Norsvik:::checkArcLists(black, white, vars, 2)
  # Written out by hand: children a, b, c in the columns' order, their
  # parents in the same order.
  want <- rbind(c("b", "a"), c("c", "a"), c("a", "b"), c("d", "b"), c("a", "c"))
  dimnames(want) <- list(NULL, c("from", "to"))
  expect_identical(arcs$blacklist, want)
  expect_identical(arcs$whitelist,
                   matrix(c("a", "b", "d", "d"), 2L, dimnames = list(NULL, c("from", "to"))))
  # A matrix and a data frame of the same arcs, in any order, are the same.
  expect_identical(Norsvik:::checkArcLists(as.matrix(black[5:1, ]), NULL, vars, 2)$blacklist,
                   want)
  expect_identical(Norsvik:::checkArcLists(NULL, NULL, vars, 2), Norsvik:::noArcs())
})

test_that("the compiled rules mark forbidden and required arcs into the targets only", {
  vars <- c("a", "b", "c", "d")
  arcs <- Norsvik:::checkArcLists(rbind(c("a", "b"), c("c", "d"), c("a", "c")),
                                  rbind(c("d", "b"), c("a", "d")), vars, 2)
  # Targets b and d: a column per target, a row per column of the data.
  want <- matrix(0L, 4L, 2L)
  want[1, 1] <- 1L  # a -> b forbidden
  want[3, 2] <- 1L  # c -> d forbidden
  want[4, 1] <- 2L  # d -> b required
  want[1, 2] <- 2L  # a -> d required; a -> c has no target here
  expect_identical(Norsvik:::arcRules(arcs, vars, c("b", "d")), want)
  expect_null(Norsvik:::arcRules(Norsvik:::noArcs(), vars, vars))
})

test_that("a cache under arcs keeps the sets that beat every subset allowed to them", {
  data <- networkData(200, 3)
  black <- rbind(c("a", "c"), c("copy", "y"), c("y", "b"))
  white <- rbind(c("b", "y"), c("n1", "a"))
  cache <- localScores(data, 2, blacklist = black, whitelist = white)
  vars <- names(data)
  # By hand: a target's sets hold its required parents and none of its
  # forbidden ones, and are kept when strictly above every such subset.
  for (t in vars) {
    required <- white[white[, 2] == t, 1]
    free <- setdiff(vars, c(t, required, black[black[, 2] == t, 1]))
    sets <- unlist(lapply(0:(2 - length(required)), function(k)
      lapply(combn(free, k, simplify = FALSE), function(s) c(required, s))),
      recursive = FALSE)
    score <- vapply(sets, function(s) logMargLik(data[c(s, t)]), 0)
    kept <- vapply(seq_along(sets), function(i)
      all(score[i] > score[-i][vapply(sets[-i], function(s) all(s %in% sets[[i]]), NA)]), NA)
    got <- cache[cache$target == t, ]
    key <- function(p) vapply(p, function(s) paste(sort(s), collapse = ","), "")
    expect_setequal(key(got$parents), key(sets[kept]))
    expect_equal(got$logMargLik, score[kept][match(key(got$parents), key(sets[kept]))],
                 tolerance = 1e-12)
  }
  # The learned network takes every required arc and no forbidden one.
  net <- learnNetwork(cache)
  for (k in seq_len(nrow(white))) expect_true(white[k, 1] %in% net$parents[[white[k, 2]]])
  for (k in seq_len(nrow(black))) expect_false(black[k, 1] %in% net$parents[[black[k, 2]]])
})

test_that("a cycle of required arcs is an error that names one", {
  data <- networkData(50, 23)
  white <- rbind(c("a", "b"), c("b", "c"), c("c", "a"), c("n1", "y"))
  message <- tryCatch(localScores(data, 2, whitelist = white), norsvik_error = conditionMessage)
  cycle <- strsplit(sub(".*makes a cycle: ", "", message), " -> ", fixed = TRUE)[[1]]
  expect_identical(cycle[1], cycle[length(cycle)])
  expect_setequal(cycle, c("a", "b", "c"))
  arcs <- paste(cycle[-length(cycle)], cycle[-1])
  expect_true(all(arcs %in% paste(white[, 1], white[, 2])))
})

test_that("bad arc lists are clear errors", {
  data <- networkData(50, 23)
  cases <- list(
    list(call = quote(learnNetwork(data, blacklist = cbind("a", "zz"))),
         message = "`blacklist` names column 'zz' that the data do not have"),
    list(call = quote(learnNetwork(data, blacklist = cbind("a", "b"), whitelist = cbind("a", "b"))),
         message = "the arc 'a' -> 'b' is on both `blacklist` and `whitelist`"),
    list(call = quote(learnNetwork(data, whitelist = rbind(c("a", "b"), c("b", "c"), c("c", "a")))),
         message = "`whitelist` makes a cycle: "),
    list(call = quote(learnNetwork(data, maxParents = 1, whitelist = rbind(c("a", "y"), c("b", "y")))),
         message = "`whitelist` gives 'y' 2 required parents, more than `maxParents` (1) allows"),
    list(call = quote(learnNetwork(data, whitelist = cbind("a", "a"))), message = "from a node to itself"),
    list(call = quote(learnNetwork(data, blacklist = 1:3)), message = "`blacklist` must be a two-column"),
    list(call = quote(localScores(data, 2, whitelist = data.frame(from = "a", to = "b", w = 1))),
         message = "`whitelist` must be a two-column")
  )
  for (case in cases)
    expect_error(eval(case$call), case$message, fixed = TRUE, label = deparse(case$call),
                 class = "norsvik_error")
})

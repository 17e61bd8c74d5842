# Whole networks and the cache of candidate parent sets.

# Every kept set by brute force: each subset of the other columns scored
# with logMargLik(), kept when strictly better than all its subsets.
bruteForce <- function(data, maxParents, alpha = 1) {
  vars <- names(data)
  rows <- list()
  for (t in vars) {
    others <- setdiff(vars, t)
    subsets <- unlist(lapply(0:min(maxParents, length(others)), function(k)
      combn(others, k, simplify = FALSE)), recursive = FALSE)
    key <- vapply(subsets, paste, "", collapse = ",")
    score <- vapply(subsets, function(s) logMargLik(data[c(s, t)], alpha = alpha), 0)
    names(score) <- key
    for (i in seq_along(subsets)) {
      s <- subsets[[i]]
      proper <- if (length(s)) unlist(lapply(0:(length(s) - 1), function(k)
        combn(s, k, simplify = FALSE)), recursive = FALSE) else list()
      better <- all(score[i] > score[match(vapply(proper, paste, "", collapse = ","), key)])
      if (better)
        rows[[length(rows) + 1]] <- list(t, s, score[[i]])
    }
  }
  rows
}

asRows <- function(scores)
  lapply(seq_len(nrow(scores)), function(i)
    list(scores$target[i], scores$parents[[i]], scores$logMargLik[i]))

sortRows <- function(rows)
  rows[order(vapply(rows, function(r) paste(r[[1]], paste(r[[2]], collapse = ",")), ""))]

test_that("localScores keeps exactly the sets better than all their subsets", {
  for (case in list(list(300, 1, 2), list(40, 2, 3), list(12, 3, 3), list(5, 4, 4))) {
    data <- networkData(case[[1]], case[[2]])
    got <- localScores(data, maxParents = case[[3]])
    expect_s3_class(got, "localScores")
    expect_identical(sortRows(asRows(got)), sortRows(bruteForce(data, case[[3]])),
                     label = paste(case[[1]], "rows"))
    # Best first within each target, targets in data order.
    expect_identical(unique(got$target), names(data))
    for (t in names(data))
      expect_false(is.unsorted(rev(got$logMargLik[got$target == t])))
    counts <- attr(got, "counts")
    expect_identical(counts$candidates,
                     rep(sum(choose(ncol(data) - 1, 0:case[[3]])), ncol(data)))
    expect_identical(counts$kept, as.numeric(table(factor(got$target, names(data)))))
    expect_true(all(counts$scored <= counts$candidates))
  }
  # Columns of many level counts: tables of many sizes take turns in the
  # shared caches of terms.
  set.seed(31)
  varied <- as.data.frame(lapply(setNames(2:8, letters[1:7]), function(l)
    factor(sample(l, 600, TRUE))))
  expect_identical(sortRows(asRows(localScores(varied, 3))),
                   sortRows(bruteForce(varied, 3)))
  skewed <- skewedData(900, 32)
  expect_identical(sortRows(asRows(localScores(skewed, 3))),
                   sortRows(bruteForce(skewed, 3)))
  # A chain of columns, each mostly at one code: few rows are off the
  # first columns' common codes, so tables are counted from those rows,
  # two consecutive sets at a time, and completed from smaller ones.
  set.seed(33)
  n <- 2000
  chain <- list(ifelse(runif(n) < 0.7, 1L, sample(3, n, TRUE)))
  for (j in 2:8)
    chain[[j]] <- ifelse(runif(n) < 0.5, chain[[j - 1]],
                         ifelse(runif(n) < 0.7, 1L, sample(3, n, TRUE)))
  chain <- as.data.frame(lapply(setNames(chain, paste0("c", 1:8)), factor, levels = 1:3))
  expect_identical(sortRows(asRows(localScores(chain, 3))),
                   sortRows(bruteForce(chain, 3)))
})

test_that("skipping supersets of one-row configurations changes nothing", {
  set.seed(6)
  for (i in 1:20) {
    n <- sample(c(4, 8, 15), 1)
    data <- as.data.frame(lapply(setNames(1:6, letters[1:6]), function(j)
      factor(sample(sample(2:5, 1), n, TRUE))))
    codes <- Norsvik:::encodeColumns(data)$codes
    fast <- .Call(Norsvik:::.localScoreSets, codes, 1:6, 3L, 1, TRUE, NULL, NULL, NULL, FALSE, NULL)
    rule <- .Call(Norsvik:::.localScoreSets, codes, 1:6, 3L, 1, FALSE, NULL, NULL, NULL, FALSE, NULL)
    expect_identical(fast[1:3], rule[1:3])
    expect_true(all(fast[[4]][, 2] <= rule[[4]][, 2]))
  }
  # One row: every set has one-row configurations; only the empty set stays.
  one <- localScores(networkData(1, 1), maxParents = 2)
  expect_identical(one$size, rep(0L, 6))
  expect_identical(attr(one, "counts")$scored, rep(1, 6))
})

test_that("the cache round-trips through the solvers' format, with ids or names", {
  data <- networkData(60, 5)
  scores <- localScores(data, maxParents = 2)
  for (useNames in c(FALSE, TRUE)) {
    file <- tempfile(fileext = ".jkl")
    writeJkl(scores, file, names = useNames)
    back <- readJkl(file, names(data))
    expect_identical(back$target, scores$target)
    expect_identical(back$parents, scores$parents)
    # R reads numbers in long double, which valgrind emulates in double.
    if (nzchar(Sys.getenv("NORSVIK_UNDER_VALGRIND")))
      expect_equal(back$logMargLik, scores$logMargLik, tolerance = 1e-15)
    else expect_identical(back$logMargLik, scores$logMargLik)
    expect_identical(attr(back, "counts")$kept, attr(scores, "counts")$kept)
  }
  lines <- readLines(file)
  expect_identical(lines[1], "6")
  # Ids are the columns' 0-based positions; a column that was not a target
  # gets the empty set alone.
  partial <- localScores(data, maxParents = 1, targets = c("y", "a"))
  writeJkl(partial, file)
  text <- readLines(file)
  nA <- sum(partial$target == "a")
  expect_identical(text[1:2], c("6", sprintf("0 %d", nA)))
  expect_true(sprintf("%.17g 0", partial$logMargLik[
    partial$target == "a" & partial$size == 0L]) %in% text[2 + seq_len(nA)])
  expect_true(sprintf("1 1") %in% text)
  expect_identical(as.numeric(strsplit(text[grep("^1 1$", text) + 1], " ")[[1]][1]),
                   logMargLik(data["b"]))
  bad <- data
  names(bad)[1] <- "a b"
  expect_error(writeJkl(localScores(bad, 1), file, names = TRUE),
               "column name 'a b' cannot be written with names = TRUE", fixed = TRUE)
})

test_that("the bound on supersets skips only sets that cannot be kept", {
  run <- function(data, shortcut)
    .Call(Norsvik:::.localScoreSets, Norsvik:::encodeColumns(data)$codes,
          seq_along(data), 3L, 1, shortcut, NULL, NULL, NULL, FALSE, NULL)
  # Where it bites: a target nearly a copy of a column, so its best score
  # is high next to the bound of tables with many cells, and few rows.
  set.seed(41)
  n <- 60
  a <- sample(4, n, TRUE)
  bites <- data.frame(a = factor(a),
                      y = factor(ifelse(runif(n) < 0.9, a, sample(4, n, TRUE))),
                      b = factor(sample(6, n, TRUE)), c = factor(sample(6, n, TRUE)),
                      d = factor(sample(5, n, TRUE)))
  # Where it does not: many rows of independent columns of few levels.
  flat <- as.data.frame(lapply(setNames(1:5, letters[1:5]), function(i)
    factor(sample(3, 5000, TRUE))))
  for (case in list(list(bites, TRUE), list(flat, FALSE))) {
    fast <- run(case[[1]], TRUE)
    rule <- run(case[[1]], FALSE)
    expect_identical(fast[1:3], rule[1:3])
    if (case[[2]]) expect_lt(sum(fast[[4]][, 2]), sum(rule[[4]][, 2]))
    else expect_identical(fast[[4]], rule[[4]])
  }
})

test_that("the progress bar is drawn from the one compiled call and changes nothing", {
  data <- networkData(300, 7)
  codes <- Norsvik:::encodeColumns(data)$codes
  run <- function(progress)
    .Call(Norsvik:::.localScoreSets, codes, seq_along(codes), 3L, 1, TRUE,
          NULL, NULL, NULL, progress, NULL)
  quiet <- run(FALSE)
  shown <- capture.output(withBar <- run(TRUE), type = "message")
  expect_identical(withBar, quiet)
  expect_match(shown[length(shown)], "| 100%  [0-9]+ s elapsed, 0 s left")
})

test_that("a cluster gives the serial result", {
  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl))
  # Sets closed by the bound below the largest size, whose supersets the
  # merge skips.
  set.seed(41)
  a <- sample(4, 60, TRUE)
  bites <- data.frame(a = factor(a),
                      y = factor(ifelse(runif(60) < 0.9, a, sample(4, 60, TRUE))),
                      b = factor(sample(6, 60, TRUE)), c = factor(sample(6, 60, TRUE)),
                      d = factor(sample(5, 60, TRUE)))
  # A target that only its three parents together explain: its largest
  # set is kept. Next to it a constant target, whose families all score 0:
  # a part that took one target's scores for another's would leave it out.
  set.seed(7)
  xor <- as.data.frame(lapply(setNames(nm = c("p", "q", "r", "s")), function(v)
    factor(sample(2, 400, TRUE))))
  xor$t <- factor((as.integer(xor$p) + as.integer(xor$q) + as.integer(xor$r)) %% 2)
  xor$k <- factor(rep("k", 400))
  cases <- list(
    list(networkData(200, 9), 2),
    # Targets other than all columns, in an order of their own.
    list(networkData(200, 9), 3, targets = c("y", "a", "copy")),
    # A part keeps only the smaller tables of its own sets, so it completes
    # a table from those of them it has.
    list(skewedData(900, 32), 3),
    list(bites, 3),
    # Forbidden and required parents: a part compares a set only with its
    # candidate subsets.
    list(networkData(300, 22), 3, blacklist = cbind(c("a", "copy"), c("c", "c")),
         whitelist = cbind(c("n1", "b"), c("y", "a"))),
    list(xor, 3, targets = c("k", "t")))
  for (case in cases) {
    serial <- do.call(localScores, case)
    expect_identical(do.call(localScores, c(case, cluster = list(cl))), serial)
  }
  expect_true(any(vapply(serial$parents[serial$target == "t"], setequal, NA,
                         c("p", "q", "r"))))
})

test_that("a part sends back only the largest sets that no subset it knows of beats", {
  data <- networkData(2000, 3)
  codes <- Norsvik:::encodeColumns(data)$codes
  largest <- 0
  for (i in 0:1) {
    part <- Norsvik:::localScorePart(i, 2L, codes, 1:6, 3L, 1, NULL)
    largest <- largest + length(part[[1L]]) - length(part[[3L]])
  }
  # Of the 6 * choose(5, 3) = 60 families of three parents, the serial run
  # keeps two; the parts know enough of the others' subsets to leave most of
  # them out.
  kept <- sum(localScores(data, 3)$size == 3L)
  expect_gte(largest, kept)
  expect_lt(largest, 15)
})

test_that("familyScores scores each node as logMargLik does", {
  data <- networkData(100, 4)
  model <- "[a][b][n1][c|a][copy|c][y|b:c]"
  parents <- list(a = character(0), b = character(0), n1 = character(0),
                  c = "a", copy = "c", y = c("b", "c"))
  bn <- structure(list(nodes = lapply(parents, function(p) list(parents = p))),
                  class = "bn")
  want <- vapply(names(parents), function(v)
    logMargLik(data[c(parents[[v]], v)], alpha = 2), 0)
  for (network in list(model, parents, bn))
    expect_identical(familyScores(data, network, alpha = 2), want)
  expect_identical(names(familyScores(data, "[y|b:c][c][b]")), c("y", "c", "b"))
  # Families of one table size share the terms kept for it across the
  # call: with a collection at every allocation, those must outlive the
  # first family's own tables (valgrind reads any that does not).
  set.seed(9)
  wide <- as.data.frame(lapply(setNames(rep(3, 6), letters[1:6]), function(l)
    factor(sample(l, 20000, TRUE))))
  net <- list(a = character(0), b = "a", c = "b", d = c("a", "c"), e = c("b", "d"),
              f = c("a", "e"))
  want <- vapply(names(net), function(v) logMargLik(wide[c(net[[v]], v)]), 0)
  gctorture(TRUE)
  got <- familyScores(wide, net)
  gctorture(FALSE)
  expect_identical(got, want)
})

test_that("alarm's network scores as bnlearn scores it", {
  skip_if_not_installed("bnlearn")
  alarm <- get(utils::data("alarm", package = "bnlearn", envir = environment()))
  net <- bnlearn::model2network(alarmModel)
  for (iss in c(1, 5)) {
    theirs <- bnlearn::score(net, alarm, type = "bde", iss = iss, by.node = TRUE)
    for (network in list(alarmModel, net)) {
      ours <- familyScores(alarm, network, alpha = iss)
      expect_equal(ours, theirs[names(ours)], tolerance = 1e-10)
    }
  }
})

test_that("bad networks and arguments are clear errors", {
  data <- networkData(20, 2)
  cases <- list(
    list(quote(familyScores(data, "[a][zz|a]")), "node 'zz' is not a column of `data`"),
    list(quote(familyScores(data, "[a][a]")), "the network lists node 'a' more than once"),
    list(quote(familyScores(data, "[a|q][b]")), "node 'a' has parent 'q' that is not a node"),
    list(quote(familyScores(data, "[a|a]")), "node 'a' is among its own parents"),
    list(quote(familyScores(data, "[a|c][c|b][b|a]")), "the network has a cycle: "),
    list(quote(familyScores(data, "[a][b|a")), "the model string is malformed at character 4"),
    list(quote(familyScores(data, "[a][b|]")), "the model string is malformed at character 4 (\"[b|]\")"),
    list(quote(familyScores(data, 42)), "`network` must be a model string"),
    list(quote(familyScores(data, list(a = 1))), "must be a character vector of parents"),
    list(quote(familyScores(data, "[a]", alpha = 0)), "`alpha` must be one finite number > 0"),
    list(quote(localScores(data, maxParents = 1.5)), "`maxParents` must be one whole number >= 0"),
    list(quote(localScores(data, maxParents = -1)), "`maxParents` must be one whole number >= 0"),
    list(quote(localScores(data, targets = "zz")), "`targets` names column 'zz' that `data` does not have"),
    list(quote(localScores(data, targets = c("a", "a"))), "`targets` names 'a' more than once"),
    list(quote(localScores(data, cluster = 2)), "`cluster` must be NULL or a cluster"),
    list(quote(localScores(as.data.frame(lapply(setNames(1:40, paste0("v", 1:40)),
                                                function(i) factor(1:2))), 10,
                           candidates = Inf)),
         "candidate sets, more than 100,000,000 (their scores alone would take 449.7 GB)"),
    list(quote(localScores(data.frame(a = factor(c("x", NA)), b = factor(1:2)))),
         "column 'a' has 1 missing value"),
    list(quote(localScores(data.frame(a = 1:2))), "column 'a' is an integer column"),
    list(quote(writeJkl(data, tempfile())), "`scores` must be the result of localScores()"),
    list(quote(readJkl(textConnection("2\n0 1\n-1 0"), c("a", "b"))),
         "the file ends after 1 of its 2 variables' blocks"),
    list(quote(familyScores(data, "[a b][c|a b]")), "node 'a b' is not a column"),
    list(quote(familyScores(data, "[c][a:b|c]")),
         "the model string's node 'a:b' holds ':', which separates parents"),
    list(quote(localScores(setNames(data[c("a", "b", "a")], c("a", "b", "a")))),
         "`data` has more than one column named 'a'"),
    list(quote(localScores(data, alpha = 5e-324)),
         "`alpha` = 4.94066e-324 spread over a table of 3 cells leaves each cell 0")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
  # Arcs run from parent to child: c -> a, b -> c, a -> b.
  expect_error(familyScores(data, "[a|c][c|b][b|a]"),
               "a -> b -> c -> a|b -> c -> a -> b|c -> a -> b -> c")
})

test_that("model strings keep the spaces inside names", {
  data <- networkData(30, 3)
  names(data)[1:2] <- c("my var", "myvar")
  spaced <- familyScores(data, " [ my var ] [c | my var ][ myvar]")
  expect_identical(names(spaced), c("my var", "c", "myvar"))
  expect_identical(spaced[["c"]], logMargLik(data[c("my var", "c")]))
  expect_identical(spaced[["myvar"]], logMargLik(data["myvar"]))
})

test_that("model strings read into each node's parents, in the order written", {
  parse <- getFromNamespace("parseModelString", "Norsvik")
  cases <- list(
    list("[A]", list(A = character(0))),
    list("[B|A][A]", list(B = "A", A = character(0))),
    list("[x.1][y-2|x.1][z_3|y-2:x.1]",
         list(x.1 = character(0), `y-2` = "x.1", z_3 = c("y-2", "x.1"))),
    list("[a][b][c|b:a]", list(a = character(0), b = character(0), c = c("b", "a"))),
    # Spaced out: read by the R reader, to the same list.
    list("[a] [b] [c | b : a]", list(a = character(0), b = character(0), c = c("b", "a")))
  )
  for (case in cases)
    expect_identical(parse(case[[1]]), case[[2]], label = case[[1]])
  for (bad in c("", "[]", "[A|]", "[A][B|A:]", "[A]x", "[A|B|C]", "[[A]]", "[A]]"))
    expect_error(parse(bad), "malformed|holds ':'", label = bad)
})

test_that("a cycle is named by its own nodes only", {
  data <- networkData(20, 3)
  names(data)[1:3] <- c("x", "a", "b")
  # x hangs below the cycle a -> b -> a and is not on it.
  expect_error(familyScores(data, "[x|a][a|b][b|a]"),
               "the network has a cycle: (a -> b -> a|b -> a -> b)$")
  expect_error(familyScores(data, "[x|a][a|x]"),
               "the network has a cycle: (a -> x -> a|x -> a -> x)$")
})

test_that("a fitted bnlearn network is taken as its network", {
  skip_if_not_installed("bnlearn")
  data <- networkData(60, 4)[c("a", "b", "c", "y")]
  net <- bnlearn::model2network("[a][b][c|a][y|b:c]")
  fitted <- bnlearn::bn.fit(net, data)
  expect_identical(familyScores(data, fitted), familyScores(data, net))
})

test_that("damaged cache files are refused at the line that is wrong", {
  good <- c("3", "0 2", "-10.5 1 1", "-12 0", "1 1", "-20 0", "2 1", "-5 0")
  read <- function(lines, names = c("a", "b", "c"))
    readJkl(textConnection(lines), names)
  back <- read(good)
  expect_identical(back$parents, list("b", character(0), character(0),
                                      character(0)))
  expect_identical(back$logMargLik, c(-10.5, -12, -20, -5))
  edit <- function(at, line) { x <- good; x[at] <- line; x }
  cases <- list(
    list(edit(2, "0 3"), "line 6 of the file: a block must start with 'id count', the count of its sets (at least 1); or the block before it holds fewer"),
    list(edit(5, "0 1"), "line 5 of the file: variable '0' has a second block (the first is at line 2)"),
    list(edit(3, "-10.5 1 0"), "line 3 of the file: variable 'a' is among its own parents"),
    list(edit(3, "-10.5 2 1 1"), "line 3 of the file: parent 'b' is listed twice"),
    list(edit(3, "-10.5 1 7"), "line 3 of the file: parent '7' is not a variable of the file"),
    list(edit(3, "-10.5 2 1"), "line 3 of the file: a set must be 'score size parent...'"),
    list(edit(3, "-12 0"), "line 4 of the file: variable 'a' has this parent set twice"),
    list(c(good, "-1 0"), "line 9 of the file: the file goes on after its 3 variables' blocks"),
    list(edit(4, "NaN 0"), "line 4 of the file: the score 'NaN' is not a finite number"),
    list(edit(4, "Inf 0"), "line 4 of the file: the score 'Inf' is not a finite number"),
    list(edit(4, "x 0"), "line 4 of the file: the score 'x' is not a finite number"),
    list(edit(1, "0"), "line 1 of the file: the first line must be the number of variables"),
    list(edit(1, "4"), "the file ends after 3 of its 4 variables' blocks"),
    list(good[1:6], "the file ends after 2 of its 3 variables' blocks"),
    list(good[1:3], "line 2 of the file: the block announces 2 sets but the file ends after 1"),
    list(character(0), "the file is empty"),
    list(edit(5, "1 0"), "line 5 of the file: a block must start with 'id count'")
  )
  for (case in cases)
    expect_error(read(case[[1]]), case[[2]], fixed = TRUE, label = case[[2]])
  for (names in list(NULL, c("a", "", "c")))
    expect_error(readJkl(textConnection(good), names),
                 "the file names its variables by ids 0 to 2: `names` must give the 3",
                 fixed = TRUE)
})

test_that("a named cache file needs no names and is read as names, even when they look like ids", {
  file <- tempfile(fileext = ".jkl")
  on.exit(unlink(file))
  for (columns in list(c("2", "1", "10"), c("1", "0", "2"))) {
    data <- networkData(80, 5)[c("a", "b", "c")]
    names(data) <- columns
    scores <- localScores(data, 2)
    writeJkl(scores, file, names = TRUE)
    # Names that are the ids 0 to 2 need `names`, the others do not.
    backs <- list(readJkl(file, names(data)))
    if (!setequal(columns, 0:2)) {
      backs <- c(backs, list(readJkl(file)))
      expect_error(readJkl(file, c("x", "y", "z")),
                   "the file names its variables ('2', '1', '10')", fixed = TRUE)
    }
    for (back in backs) {
      expect_identical(back$target, scores$target)
      expect_identical(back$parents, scores$parents)
    }
  }
  # Read as names, the network scores as the data say.
  net <- learnNetwork(backs[[1]])
  expect_equal(net$score, sum(familyScores(data, net)), tolerance = 1e-12)
  expect_error(writeJkl(scores, file), "write it with names = TRUE", fixed = TRUE)
  # Ids in their own order read back either way.
  names(data) <- c("0", "1", "2")
  scores <- localScores(data, 2)
  writeJkl(scores, file)
  expect_identical(readJkl(file, names(data))$parents, scores$parents)
})

test_that("rows taken from a cache are a plain data frame; print shows the sets", {
  scores <- localScores(networkData(100, 6), 2)
  some <- scores[scores$target == "y", ]
  expect_identical(class(some), "data.frame")
  expect_null(attr(some, "counts"))
  expect_identical(some$logMargLik, scores$logMargLik[scores$target == "y"])
  shown <- capture.output(print(scores))
  expect_match(shown[1], "Local scores of 6 targets", fixed = TRUE)
  first <- scores$parents[[1]]
  expect_true(any(grepl(paste(first, collapse = " + "), shown, fixed = TRUE)))
  expect_match(shown[length(shown)], sprintf("and %d more sets", nrow(scores) - 10))
})

test_that("a cluster stays usable after replies are left behind, and a dead worker is named", {
  skip_on_cran()
  data <- networkData(200, 9)
  serial <- localScores(data, 2)
  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl))
  # What an interrupted call leaves: a job whose reply nobody has read.
  parallel:::sendCall(cl[[1]], function() { Sys.sleep(0.5); list(0, as.raw(0)) },
                      list(), tag = 1L)
  expect_identical(localScores(data, 2, cluster = cl), serial)
  expect_identical(unlist(parallel::clusterEvalQ(cl, 2 + 2)), c(4, 4))
  pid <- unlist(parallel::clusterCall(cl[2], Sys.getpid))
  tools::pskill(pid)
  for (i in 1:50) if (!tools::pskill(pid, 0L)) break else Sys.sleep(0.1)
  expect_error(localScores(data, 2, cluster = cl),
               "worker 2 of `cluster` cannot be reached", fixed = TRUE)
})

test_that("cache files that announce more than they hold, or are not text, are refused", {
  file <- tempfile(fileext = ".jkl")
  on.exit(unlink(file))
  read <- function(lines, names = c("a", "b")) {
    writeLines(lines, file)
    readJkl(file, names)
  }
  cases <- list(
    list("2147483647", "the file ends after 0 of its 2147483647 variables' blocks"),
    list("99999999999", "line 1 of the file: the number of variables 99,999,999,999 is more than 2,147,483,647"),
    list(c("2", "0 2147483647"), "line 2 of the file: the block announces 2,147,483,647 sets but the file ends after 0"),
    list(c("1", "0 1", "-1 2147483647"), "line 3 of the file: a set must be 'score size parent...'", "a"),
    list(c("1", "0 1", "-1 99999999999 0"), "line 3 of the file: a set must be 'score size parent...'", "a")
  )
  for (case in cases)
    expect_error(read(case[[1]], if (length(case) > 2L) case[[3]] else c("a", "b")),
                 case[[2]], fixed = TRUE, label = case[[2]])
  writeBin(as.raw(c(0x32, 0x0a, 0x00, 0x01, 0x0a)), file)
  expect_error(readJkl(file, "a"), "`file` is not a text file (it holds zero bytes)",
               fixed = TRUE)
  writeBin(as.raw(c(0x32, 0x0a, 0xff, 0xfe, 0x0a)), file)
  if (l10n_info()$`UTF-8`)
    expect_error(readJkl(file, "a"), "`file` is not a text file (line 2 holds bytes",
                 fixed = TRUE)
  cache <- localScores(networkData(40, 2)[c("a", "b")], 1)
  expect_error(writeJkl(cache, file.path(tempfile(), "none", "x.jkl")),
               "`file` could not be written: cannot open file", fixed = TRUE)
  expect_error(readJkl(file.path(tempfile(), "none.jkl")), "`file` could not be read",
               fixed = TRUE)
  expect_error(readJkl(tempdir()), "is a folder", fixed = TRUE)
})

test_that("cache files read the same whatever their line endings and blank lines", {
  file <- tempfile(fileext = ".jkl")
  on.exit(unlink(file))
  cache <- localScores(networkData(60, 3)[c("a", "b", "c")], 2)
  writeJkl(cache, file)
  want <- readJkl(file, c("a", "b", "c"))
  lines <- readLines(file)
  for (end in c("\r\n", "\r", "\n\n  \t\n")) {
    writeBin(charToRaw(paste0(lines, end, collapse = "")), file)
    expect_identical(readJkl(file, c("a", "b", "c")), want, label = deparse(end))
  }
  # A connection reads as the file does.
  expect_identical(readJkl(textConnection(lines), c("a", "b", "c")), want)
})

test_that("the cache prints within the console's width, leaving out unknown counts", {
  skip_if_not_installed("bnlearn")
  scores <- localScores(get(utils::data("insurance", package = "bnlearn")), 2)
  for (width in c(70L, 80L)) {
    old <- options(width = width)
    shown <- capture.output(print(scores))
    options(old)
    expect_lte(max(nchar(shown)), width)
  }
  expect_match(paste(shown[1:2], collapse = " "), "sets kept of [0-9,]+ scored")
  file <- tempfile(fileext = ".jkl")
  on.exit(unlink(file))
  writeJkl(scores, file)
  shown <- capture.output(print(readJkl(file, attr(scores, "variables")), n = 1))
  expect_false(any(grepl("NA", shown)))
  expect_match(shown[1], sprintf("up to 2 parents: %s sets kept$",
                                 format(nrow(scores), big.mark = ",")))
  expect_match(shown[length(shown)], "more sets$")
})

test_that("one interrupt ends a cluster call at once, and the cluster serves the next", {
  # A child process is interrupted while its worker runs a long job; the
  # worker, unlike one in a terminal, goes on and replies only after the
  # call has ended, and the child's next call drops that reply.
  skip_on_cran()
  skip_on_os("windows")
  dir <- childFolder()
  ended <- file.path(dir, "ended")
  runChild(dir, c(
    "cl <- parallel::makeCluster(1)",
    "system(sprintf('(sleep 1; kill -INT %d) &', Sys.getpid()))",
    "outcome <- tryCatch({",
    "  Norsvik:::clusterJobs(cl, function() { Sys.sleep(10); 'late' }, list(list()),",
    "                        function(j, value) NULL)",
    "  'finished'",
    "}, interrupt = function(e) 'interrupted')",
    "replied <- isTRUE(socketSelect(list(cl[[1]]$con), timeout = 0))",
    "# The reply was not waited for: it comes later, still unread.",
    "later <- isTRUE(socketSelect(list(cl[[1]]$con), timeout = 60))",
    "data <- data.frame(a = factor(rep(1:3, 20)), b = factor(rep(1:2, 30)))",
    "same <- identical(localScores(data, 1, cluster = cl), localScores(data, 1))",
    "parallel::stopCluster(cl)",
    sprintf("writeLines(c(outcome, replied, later, same), %s)", deparse(ended))))
  expect_identical(childResult(dir, "ended"), c("interrupted", "FALSE", "TRUE", "TRUE"))
})

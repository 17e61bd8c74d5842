# familyScores(): whole networks scored, from model strings, parent lists
# and bnlearn networks.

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
    list(call = quote(familyScores(data, "[a][zz|a]")), message = "node 'zz' is not a column of `data`"),
    list(call = quote(familyScores(data, "[a][a]")), message = "the network lists node 'a' more than once"),
    list(call = quote(familyScores(data, "[a|q][b]")), message = "node 'a' has parent 'q' that is not a node"),
    list(call = quote(familyScores(data, "[a|a]")), message = "node 'a' is among its own parents"),
    list(call = quote(familyScores(data, "[a|c][c|b][b|a]")), message = "the network has a cycle: "),
    list(call = quote(familyScores(data, "[a][b|a")), message = "the model string is malformed at character 4"),
    list(call = quote(familyScores(data, "[a][b|]")), message = "the model string is malformed at character 4 (\"[b|]\")"),
    list(call = quote(familyScores(data, 42)), message = "`network` must be a model string"),
    list(call = quote(familyScores(data, list(a = 1))), message = "must be a character vector of parents"),
    list(call = quote(familyScores(data, "[a]", alpha = 0)), message = "`alpha` must be one finite number > 0"),
    list(call = quote(localScores(data, maxParents = 1.5)), message = "`maxParents` must be one whole number >= 0"),
    list(call = quote(localScores(data, maxParents = -1)), message = "`maxParents` must be one whole number >= 0"),
    list(call = quote(localScores(data, targets = "zz")), message = "`targets` names column 'zz' that `data` does not have"),
    list(call = quote(localScores(data, targets = c("a", "a"))), message = "`targets` names 'a' more than once"),
    list(call = quote(localScores(data, cluster = 2)), message = "`cluster` must be NULL or a cluster"),
    list(call = quote(localScores(as.data.frame(lapply(setNames(1:40, paste0("v", 1:40)),
                                                function(i) factor(1:2))), 10,
                           candidates = Inf)),
         message = "candidate sets, more than 100,000,000 (their scores alone would take 449.7 GB)"),
    list(call = quote(localScores(data.frame(a = factor(c("x", NA)), b = factor(1:2)))),
         message = "column 'a' has 1 missing value"),
    list(call = quote(localScores(data.frame(a = 1:2))), message = "column 'a' is an integer column"),
    list(call = quote(writeJkl(data, tempfile())), message = "`scores` must be the result of localScores()"),
    list(call = quote(readJkl(textConnection("2\n0 1\n-1 0"), c("a", "b"))),
         message = "the file ends after 1 of its 2 variables' blocks"),
    list(call = quote(familyScores(data, "[a b][c|a b]")), message = "node 'a b' is not a column"),
    list(call = quote(familyScores(data, "[c][a:b|c]")),
         message = "the model string's node 'a:b' holds ':', which separates parents"),
    list(call = quote(localScores(setNames(data[c("a", "b", "a")], c("a", "b", "a")))),
         message = "`data` has more than one column named 'a'"),
    list(call = quote(localScores(data, alpha = 5e-324)),
         message = "`alpha` = 4.94066e-324 spread over a table of 3 cells leaves each cell 0")
  )
  for (case in cases)
    expect_error(eval(case$call), case$message, fixed = TRUE, label = deparse(case$call), class = "norsvik_error")
  # Arcs run from parent to child: c -> a, b -> c, a -> b.
  expect_error(familyScores(data, "[a|c][c|b][b|a]"),
               "a -> b -> c -> a|b -> c -> a -> b|c -> a -> b -> c", class = "norsvik_error")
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
    list(model = "[A]", parents = list(A = character(0))),
    list(model = "[B|A][A]", parents = list(B = "A", A = character(0))),
    list(model = "[x.1][y-2|x.1][z_3|y-2:x.1]",
         parents = list(x.1 = character(0), `y-2` = "x.1", z_3 = c("y-2", "x.1"))),
    list(model = "[a][b][c|b:a]", parents = list(a = character(0), b = character(0), c = c("b", "a"))),
    # Spaced out: read by the R reader, to the same list.
    list(model = "[a] [b] [c | b : a]",
         parents = list(a = character(0), b = character(0), c = c("b", "a")))
  )
  for (case in cases)
    expect_identical(parse(case$model), case$parents, label = case$model)
  for (bad in c("", "[]", "[A|]", "[A][B|A:]", "[A]x", "[A|B|C]", "[[A]]", "[A]]"))
    expect_error(parse(bad), "malformed|holds ':'", label = bad, class = "norsvik_error")
})

test_that("a cycle is named by its own nodes only", {
  data <- networkData(20, 3)
  names(data)[1:3] <- c("x", "a", "b")
  # x hangs below the cycle a -> b -> a and is not on it.
  expect_error(familyScores(data, "[x|a][a|b][b|a]"),
               "the network has a cycle: (a -> b -> a|b -> a -> b)$", class = "norsvik_error")
  expect_error(familyScores(data, "[x|a][a|x]"),
               "the network has a cycle: (a -> x -> a|x -> a -> x)$", class = "norsvik_error")
})

test_that("a fitted bnlearn network is taken as its network", {
  skip_if_not_installed("bnlearn")
  data <- networkData(60, 4)[c("a", "b", "c", "y")]
  net <- bnlearn::model2network("[a][b][c|a][y|b:c]")
  fitted <- bnlearn::bn.fit(net, data)
  expect_identical(familyScores(data, fitted), familyScores(data, net))
})

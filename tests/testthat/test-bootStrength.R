# Arc strengths by the bootstrap, counted on equivalence classes.

# A chain a -> b -> c whose arcs hold in every sample, a v-structure
# a -> d <- e that fixes their directions, and a column of noise.
knownNetwork <- function(n, seed) {
  set.seed(seed)
  a <- sample(2, n, TRUE)
  b <- ifelse(runif(n) < 0.95, a, 3 - a)
  c <- ifelse(runif(n) < 0.95, b, 3 - b)
  e <- sample(2, n, TRUE)
  d <- ifelse(runif(n) < 0.9, a + e - 1, sample(3, n, TRUE))
  data.frame(a = factor(a), b = factor(b), c = factor(c), d = factor(d), e = factor(e),
             noise = factor(sample(3, n, TRUE)))
}

strengthOf <- function(s, from, to) s$strength[s$from == from & s$to == to]
directionOf <- function(s, from, to) s$direction[s$from == from & s$to == to]

test_that("arcs that hold in every sample have strength 1, counted on their classes", {
  d <- knownNetwork(2000, 1)
  set.seed(3)
  s <- bootStrength(d, R = 12, maxParents = 2)
  expect_s3_class(s, c("bn.strength", "data.frame"))
  expect_named(s, c("from", "to", "strength", "direction"))
  expect_identical(attr(s, "method"), "bootstrap")
  expect_identical(attr(s, "nodes"), names(d))
  expect_identical(nrow(s), 30L)
  for (arc in list(c("a", "b"), c("b", "c"), c("a", "d"), c("e", "d"))) {
    expect_identical(strengthOf(s, arc[1], arc[2]), 1, label = paste(arc, collapse = "-"))
    expect_identical(strengthOf(s, arc[2], arc[1]), 1)
  }
  # The collider a -> d <- e is compelled in every class; no rule directs
  # a - b or b - c (nothing points into a), so they count half each way.
  expect_identical(directionOf(s, "a", "d"), 1)
  expect_identical(directionOf(s, "e", "d"), 1)
  expect_identical(directionOf(s, "d", "a"), 0)
  expect_identical(directionOf(s, "a", "b"), 0.5)
  expect_identical(directionOf(s, "b", "c"), 0.5)
  expect_lt(strengthOf(s, "a", "c"), 0.5)
  expect_true(all(s$strength >= 0 & s$strength <= 1))
  expect_equal(s$strength[s$from == "a"], s$strength[s$to == "a"][match(
    s$to[s$from == "a"], s$from[s$to == "a"])])
})

test_that("the classes are those bnlearn gives, on random networks", {
  skip_if_not_installed("bnlearn")
  set.seed(5)
  for (i in 1:30) {
    nodes <- paste0("x", 1:7)
    net <- bnlearn::random.graph(nodes, method = "ordered", prob = 0.4)
    dag <- bnlearn::amat(net)
    theirs <- bnlearn::amat(bnlearn::cpdag(net))
    expect_identical(unname(Norsvik:::cpdagOf(unname(dag))), unname(theirs), label = i)
  }
})

test_that("the same seed gives the same strengths, serial and on a cluster", {
  skip_on_cran()
  d <- knownNetwork(500, 2)
  set.seed(9)
  serial <- bootStrength(d, R = 6, maxParents = 2, method = "search")
  cl <- parallel::makeCluster(2L)
  on.exit(parallel::stopCluster(cl))
  set.seed(9)
  parallel <- bootStrength(d, R = 6, maxParents = 2, method = "search", cluster = cl)
  expect_identical(parallel, serial)
  set.seed(10)
  expect_false(identical(bootStrength(d, R = 6, maxParents = 2, method = "search"), serial))
})

test_that("bnlearn's averaged.network() and strength.plot() take the strengths", {
  skip_if_not_installed("bnlearn")
  d <- knownNetwork(1000, 4)
  set.seed(1)
  s <- bootStrength(d, R = 5, maxParents = 2)
  avg <- bnlearn::averaged.network(s)
  expect_setequal(bnlearn::nodes(avg), names(d))
  expect_true(all(c("e", "d") %in% bnlearn::arcs(avg)[bnlearn::arcs(avg)[, "to"] == "d", ]))
  expect_true(attr(s, "threshold") >= 0 && attr(s, "threshold") <= 1)
  skip_if_not_installed("Rgraphviz")
  expect_silent(bnlearn::strength.plot(avg, s, render = FALSE))
})

test_that("bad arguments are clear errors", {
  d <- knownNetwork(50, 1)
  cases <- list(
    list(call = quote(bootStrength(d, R = 0)), message = "`R` must be one whole number"),
    list(call = quote(bootStrength(d, m = 1.5)), message = "`m` must be one whole number"),
    list(call = quote(bootStrength(d, 2, 50, 3)), message = "must be named"),
    list(call = quote(bootStrength(d, x = d)), message = "`x` cannot be given"),
    list(call = quote(bootStrength(d, cluster = 3)), message = "`cluster` must be NULL"),
    list(call = quote(bootStrength(list(1))), message = "`data` must be a data frame"))
  for (case in cases)
    expect_error(eval(case$call), case$message, fixed = TRUE, class = "norsvik_error_argument")
})

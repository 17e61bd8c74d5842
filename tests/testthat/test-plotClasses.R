# The arcs a plot compares: equivalence classes, against bnlearn's own
# cpdag() and structural Hamming distance.

test_that("the differences drawn are those between the two classes, whichever network of each", {
  skip_if_not_installed("bnlearn")
  # Counted independently, bnlearn's structural Hamming distance between
  # the classes' graphs counts every edge they join or mark differently.
  set.seed(11)
  random <- function(vars) {
    order <- sample(vars)
    structure(lapply(seq_along(order), function(i)
      order[seq_len(i - 1L)][stats::runif(i - 1L) < 0.3]), names = order)
  }
  asBn <- function(parents) {
    bn <- bnlearn::empty.graph(sort(names(parents)))
    bnlearn::arcs(bn) <- Norsvik:::arcsOf(parents)
    bn
  }
  for (round in 1:20) {
    vars <- paste0("n", 1:7)
    a <- random(vars)
    b <- random(vars)
    arcs <- Norsvik:::highlightedArcs(a, b)
    expect_identical(sum(arcs$difference != "none"),
                     as.integer(bnlearn::shd(bnlearn::cpdag(asBn(a)), bnlearn::cpdag(asBn(b)))))
  }
})

test_that("arcs are labelled compelled or reversible as bnlearn's cpdag() orients them", {
  skip_if_not_installed("bnlearn")
  set.seed(5)
  for (round in 1:30) {
    vars <- paste0("n", 1:8)
    order <- sample(vars)
    parents <- structure(lapply(seq_along(order), function(i)
      order[seq_len(i - 1L)][stats::runif(i - 1L) < 0.35]), names = order)
    arcs <- Norsvik:::arcsOf(parents)
    bn <- bnlearn::empty.graph(vars)
    bnlearn::arcs(bn) <- arcs
    cp <- bnlearn::arcs(bnlearn::cpdag(bn))
    directed <- paste(cp[, 1], cp[, 2])[!(paste(cp[, 1], cp[, 2]) %in% paste(cp[, 2], cp[, 1]))]
    expect_identical(Norsvik:::compelledArcs(parents), paste(arcs[, 1], arcs[, 2]) %in% directed)
  }
})

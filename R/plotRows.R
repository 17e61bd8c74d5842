# Orders and places within the layout's rows: barycentre sweeps that cut
# crossings, the crossings counted, and each row pulled towards its
# neighbours. Items are nodes and arc points alike; edges join items of
# consecutive rows.

# Per row, the edges that reach it from the neighbouring row on one side,
# sorted by their item in the row, with where each item's run of edges
# ends: the barycentre of an item is then a difference of cumulative sums.
neighbourRuns <- function(itemRow, self, other, nRows) {
  o <- order(itemRow[self], self)
  self <- self[o]
  other <- other[o]
  byRow <- split(seq_along(self), factor(itemRow[self], 0:(nRows - 1L)))
  lapply(byRow, function(k) {
    s <- self[k]
    ends <- which(c(s[-1L] != s[-length(s)], TRUE))
    list(other = other[k], ends = ends, item = s[ends],
         count = diff(c(0L, ends)))
  })
}

# Orders within rows: barycentre sweeps down and up, keeping the order
# with the fewest crossings. pos is each item's place in its row; work
# counts the items and edges the sweeps and counts visited.
orderRows <- function(itemRow, edgeUp, edgeLow, nRows, rounds = 12L) {
  members <- split(seq_along(itemRow), factor(itemRow, 0:(nRows - 1L)))
  pos <- numeric(length(itemRow))
  pos[unlist(members, use.names = FALSE)] <- sequence(lengths(members))
  fromAbove <- neighbourRuns(itemRow, edgeLow, edgeUp, nRows)
  fromBelow <- neighbourRuns(itemRow, edgeUp, edgeLow, nRows)
  work <- 0
  sweep <- function(rows, runs) {
    for (r in rows) {
      items <- members[[r]]
      if (length(items) < 2L) next
      run <- runs[[r]]
      bary <- pos[items]
      if (length(run$other)) {
        sums <- cumsum(pos[run$other])[run$ends]
        at <- match(run$item, items)
        bary[at] <- diff(c(0, sums)) / run$count
      }
      pos[items[order(bary, pos[items])]] <<- seq_along(items)
      work <<- work + length(items) + length(run$other)
    }
  }
  count <- function() {
    work <<- work + length(edgeUp)
    countCrossings(itemRow[edgeUp], pos[edgeUp], pos[edgeLow])
  }
  best <- pos
  bestCount <- count()
  idle <- 0L
  for (round in seq_len(rounds)) {
    # Four rounds in a row without fewer crossings: the sweeps have settled.
    if (bestCount == 0 || nRows < 2L || idle >= 4L) break
    sweep(2:nRows, fromAbove)
    sweep(rev(seq_len(nRows - 1L)), fromBelow)
    crossings <- count()
    idle <- idle + 1L
    if (crossings < bestCount) {
      best <- pos
      bestCount <- crossings
      idle <- 0L
    }
  }
  list(pos = best, crossings = bestCount, work = work)
}

# Crossings between consecutive rows: pairs of edges from the same row
# whose upper ends and lower ends are in opposite orders. Counted as the
# inversions of the lower ends, the edges sorted by their upper ends, by
# merging runs of doubling length, all rows at once.
countCrossings <- function(group, a, b) {
  m <- length(b)
  if (m < 2L) return(0)
  o <- order(group, a, b)
  group <- group[o]
  b <- b[o]
  start <- match(group, group)
  rel <- seq_len(m) - start
  size <- max(tabulate(match(group, unique(group))))
  total <- 0
  width <- 1
  while (width < size) {
    block <- start * (m + 1) + rel %/% (2 * width)
    right <- (rel %/% width) %% 2 == 1
    # Within a block, larger lower ends first, and of equal ones the right
    # half's first: a right edge then has before it the left edges that
    # it crosses.
    k <- order(block, -b, !right)
    left <- !right[k]
    seen <- cumsum(left)
    first <- !duplicated(block[k])
    base <- (seen - left)[first][cumsum(first)]
    total <- total + sum((seen - base)[!left])
    width <- 2 * width
  }
  total
}

# x of every item: items keep their order and their distances within a
# row, and each row is pulled towards its neighbours' positions (a
# least-squares fit under the order, by isotonic regression).
placeRows <- function(itemRow, pos, width, gap, edgeUp, edgeLow, nRows, rounds = 6L) {
  members <- split(seq_along(itemRow), factor(itemRow, 0:(nRows - 1L)))
  members <- lapply(members, function(items) items[order(pos[items])])
  x <- numeric(length(width))
  offsets <- lapply(members, function(items) {
    w <- width[items]
    cumsum(c(0, (w[-1L] + w[-length(w)]) / 2 + gap))[seq_along(items)]
  })
  for (r in seq_len(nRows))
    x[members[[r]]] <- offsets[[r]] + width[members[[r]][1L]] / 2
  fromAbove <- neighbourRuns(itemRow, edgeLow, edgeUp, nRows)
  fromBelow <- neighbourRuns(itemRow, edgeUp, edgeLow, nRows)
  work <- 0
  fit <- function(r, runs) {
    items <- members[[r]]
    if (length(items) == 0L) return()
    run <- runs[[r]]
    wanted <- x[items]
    if (length(run$other)) {
      sums <- cumsum(x[run$other])[run$ends]
      wanted[match(run$item, items)] <- diff(c(0, sums)) / run$count
    }
    shifted <- wanted - offsets[[r]]
    x[items] <<- offsets[[r]] + if (length(items) > 1L)
      stats::isoreg(shifted)$yf else shifted
    work <<- work + length(items) + length(run$other)
  }
  for (round in seq_len(rounds)) {
    for (r in seq_len(nRows)[-1L]) fit(r, fromAbove)
    for (r in rev(seq_len(nRows))[-1L]) fit(r, fromBelow)
  }
  list(x = x, work = work)
}

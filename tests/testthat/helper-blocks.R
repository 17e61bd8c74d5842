# Data whose structure is known by construction.

# Columns in blocks of five, each block a chain with noise and nothing
# shared between blocks.
blockData <- function(nBlocks, rows, seed) {
  set.seed(seed)
  blocks <- lapply(seq_len(nBlocks), function(b) {
    x <- sample(3, rows, TRUE)
    cols <- list(x)
    for (j in 2:5) {
      x <- ifelse(runif(rows) < 0.7, cols[[j - 1L]], sample(3, rows, TRUE))
      if (j == 4L) x <- (x + (cols[[2L]] == 1)) %% 3 + 1
      cols[[j]] <- x
    }
    structure(lapply(cols, factor), names = sprintf("b%d_%d", b, 1:5))
  })
  as.data.frame(unlist(blocks, recursive = FALSE))
}

# An independent reference for the family score, without lgamma:
# lnGamma(n + a) - lnGamma(a) as the sum of log(a + i) for i < n, added by
# sum() in long double, over the observed cells found by sorting.
refRising <- function(counts, a)
  sum(vapply(counts, function(n) sum(log(a + (seq_len(n) - 1))), 0))

referenceScore <- function(data, alpha) {
  nLevels <- vapply(data, nlevels, 1L)
  codes <- lapply(data, function(x) as.double(unclass(x)) - 1)
  # Cells as exact doubles: every table here stays below 2^53 cells.
  cellOf <- function(cols, lev) {
    cell <- numeric(length(cols[[1L]]))
    for (k in seq_along(cols)) cell <- cell * lev[k] + cols[[k]]
    cell
  }
  y <- length(data)
  nCells <- prod(as.double(nLevels))
  nParents <- nCells / nLevels[y]
  full <- rle(sort(cellOf(codes, nLevels)))$lengths
  parents <- if (y == 1L) length(codes[[1L]]) else
    rle(sort(cellOf(codes[-y], nLevels[-y])))$lengths
  parents <- parents[parents > 0]
  refRising(full, alpha / nCells) - refRising(parents, alpha / nParents)
}

# n rows of factors with the given level counts; `used` caps the levels
# drawn (to make tables mostly empty or full).
randomFactors <- function(n, nLevels, used = nLevels) {
  cols <- lapply(seq_along(nLevels), function(k)
    factor(sample.int(min(used[k], nLevels[k]), n, replace = TRUE),
           levels = seq_len(nLevels[k])))
  structure(cols, names = paste0("v", seq_along(nLevels)),
            class = "data.frame", row.names = c(NA, -n))
}

# Parents of each node in a model string "[A][B|A][C|A:B]".
modelFamilies <- function(model) {
  nodes <- regmatches(model, gregexpr("\\[[^]]*\\]", model))[[1]]
  nodes <- gsub("\\[|\\]", "", nodes)
  parts <- strsplit(nodes, "|", fixed = TRUE)
  structure(lapply(parts, function(p)
    c(if (length(p) > 1) strsplit(p[2], ":", fixed = TRUE)[[1]], p[1])),
    names = vapply(parts, `[`, "", 1))
}

alarmModel <- paste0(
  "[HIST|LVF][CVP|LVV][PCWP|LVV][HYP][LVV|HYP:LVF][LVF]",
  "[STKV|HYP:LVF][ERLO][HRBP|ERLO:HR][HREK|ERCA:HR][ERCA][HRSA|ERCA:HR][ANES]",
  "[APL][TPR|APL][ECO2|ACO2:VLNG][KINK][MINV|INT:VLNG][FIO2][PVS|FIO2:VALV]",
  "[SAO2|PVS:SHNT][PAP|PMB][PMB][SHNT|INT:PMB][INT][PRSS|INT:KINK:VTUB][DISC]",
  "[MVS][VMCH|MVS][VTUB|DISC:VMCH][VLNG|INT:KINK:VTUB][VALV|INT:VLNG]",
  "[ACO2|VALV][CCHL|ACO2:ANES:SAO2:TPR][HR|CCHL][CO|HR:STKV][BP|CO:TPR]")

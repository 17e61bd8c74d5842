# Two builds side by side: the same results, and no slower. Each workload
# runs in an Rscript process of its own for each build, the builds
# alternating, `rounds` times (3 unless given); a process times only its
# workload, after loading the package and its data. Prints per workload
# whether the builds' results are identical(), each build's median
# seconds and the median ratio (new / old).
#
#   git worktree add /tmp/old <commit before the change>
#   R CMD INSTALL --library=/tmp/oldlib /tmp/old      # the old build
#   make lib                                          # the new one, in .lib
#   Rscript bench/house.R /tmp/oldlib .lib [rounds] [instructions]
#
# With "instructions" it also counts, once per build and workload, the
# instructions each workload executes under valgrind's callgrind (less
# those of a process that only loads the package and its data): a count
# that a busy machine does not change, where the seconds vary by tens of
# percent (oldMillions and newMillions, and their ratio).
#
# It needs two builds, so `make bench` does not run it. Workloads: the
# plot's layout (hailfinder's network, and 500 nodes of a chain under one
# node parent of all), localScores() on alarm and insurance at 4 parents
# (the full cache) and on hailfinder at 3 within 10 candidates (the sets R
# keeps), alarm's cache at 4 parents written to a jkl file and read back,
# rankParents() of alarm's HR at 4 parents, and the search over orders on
# that cache (held as masks and as parent lists). The ratio is the median
# of the rounds' ratios; minRatio, the ratio of the fastest runs, is the
# steadier on a busy machine.
args <- commandArgs(trailingOnly = TRUE)

# One workload in this process: its result saved to `out`, its seconds
# printed.
runChild <- function(lib, workload, out, input) {
  suppressPackageStartupMessages(library(Norsvik, lib.loc = lib))
  data("alarm", "insurance", "hailfinder", package = "bnlearn", envir = environment())
  ns <- asNamespace("Norsvik")
  prepared <- readRDS(input)
  plotted <- function(net) {
    grDevices::pdf(NULL, width = 7, height = 7)
    on.exit(grDevices::dev.off())
    plot(net)
  }
  run <- switch(workload,
    none = function() NULL,
    plotHailfinder = function() plotted(prepared$hailfinderNet),
    plotChain500 = function() plotted(prepared$chain500),
    localScoresAlarm = function() localScores(alarm, maxParents = 4),
    localScoresInsurance = function() localScores(insurance, maxParents = 4),
    candidatesHailfinder = function() localScores(hailfinder, maxParents = 3, candidates = 10),
    jklRoundTrip = function() {
      file <- tempfile(fileext = ".jkl")
      on.exit(unlink(file))
      writeJkl(prepared$alarmCache, file)
      readJkl(file, names(alarm))
    },
    rankParents = function() rankParents(alarm, "HR", maxParents = 4),
    searchOrders = function() {
      sets <- ns$cacheSets(prepared$alarmCache, names(alarm))
      lapply(c(FALSE, TRUE), function(wide)
        ns$searchPart(sets, prepared$orders, prepared$seeds, 200L, Inf, FALSE, wide)[
          c("order", "score", "choice", "restarts")])
    },
    stop("unknown workload ", workload))
  t0 <- proc.time()[["elapsed"]]
  value <- run()
  seconds <- proc.time()[["elapsed"]] - t0
  saveRDS(value, out)
  cat(sprintf("%.6f\n", seconds))
}

if (length(args) >= 1L && args[[1L]] == "--child") {
  runChild(args[[2L]], args[[3L]], args[[4L]], args[[5L]])
  quit(save = "no")
}

if (length(args) < 2L) stop("usage: Rscript bench/house.R OLD_LIB NEW_LIB [rounds]")
libs <- c(old = normalizePath(args[[1L]]), new = normalizePath(args[[2L]]))
rounds <- if (length(args) >= 3L) as.integer(args[[3L]]) else 3L
counted <- length(args) >= 4L && args[[4L]] == "instructions"
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1L]))
work <- tempfile("house")
dir.create(work)

# Inputs made once, by the new build, and handed to both: the networks
# plotted, the cache written to a file and searched, and the search's
# orders and seeds.
suppressPackageStartupMessages(library(Norsvik, lib.loc = libs[["new"]]))
data("alarm", "hailfinder", package = "bnlearn", envir = environment())
set.seed(1)
hailfinderNet <- learnNetwork(localScores(hailfinder, maxParents = 2), method = "search",
                              timeLimit = 10)
vars <- sprintf("v%03d", 1:500)
chain500 <- structure(list(parents = structure(lapply(seq_along(vars), function(i)
  if (i == 1L) character(0) else unique(vars[c(i - 1L, 1L)])), names = vars),
  score = -1, bound = -1, optimal = TRUE), class = "learnedNetwork")
alarmCache <- localScores(alarm, maxParents = 4)
set.seed(2)
input <- file.path(work, "input.rds")
saveRDS(list(hailfinderNet = hailfinderNet, chain500 = chain500, alarmCache = alarmCache,
             orders = replicate(4, sample(ncol(alarm)) - 1L), seeds = c(11, 23, 37, 41)),
        input)

workloads <- c("plotHailfinder", "plotChain500", "localScoresAlarm", "localScoresInsurance",
               "candidatesHailfinder", "jklRoundTrip", "rankParents", "searchOrders")
rscript <- file.path(R.home("bin"), "Rscript")
rows <- list()
for (w in workloads) {
  seconds <- matrix(NA_real_, rounds, 2L, dimnames = list(NULL, names(libs)))
  same <- TRUE
  for (r in seq_len(rounds)) {
    # The builds take turns going first.
    for (build in if (r %% 2L == 1L) names(libs) else rev(names(libs))) {
      out <- file.path(work, sprintf("%s-%s-%d.rds", w, build, r))
      printed <- system2(rscript, c(shQuote(script), "--child", shQuote(libs[[build]]), w,
                                    shQuote(out), shQuote(input)), stdout = TRUE)
      seconds[r, build] <- as.numeric(printed[length(printed)])
    }
    same <- same && identical(readRDS(file.path(work, sprintf("%s-old-%d.rds", w, r))),
                              readRDS(file.path(work, sprintf("%s-new-%d.rds", w, r))))
  }
  rows[[w]] <- data.frame(workload = w, identical = same,
                          oldSeconds = stats::median(seconds[, "old"]),
                          newSeconds = stats::median(seconds[, "new"]),
                          ratio = stats::median(seconds[, "new"] / seconds[, "old"]),
                          minRatio = min(seconds[, "new"]) / min(seconds[, "old"]))
}
result <- do.call(rbind, rows)
if (counted) {
  # Instructions of one run: valgrind's total for the process.
  instructions <- function(build, w) {
    out <- file.path(work, sprintf("%s-%s-counted.rds", w, build))
    valgrind <- "valgrind --tool=callgrind --callgrind-out-file=/dev/null"
    printed <- system2(file.path(R.home("bin"), "R"),
                       c("-d", shQuote(valgrind), "--vanilla", "--slave", "-f", shQuote(script),
                         "--args", "--child", shQuote(libs[[build]]), w, shQuote(out),
                         shQuote(input)), stdout = TRUE, stderr = TRUE)
    refs <- grep("I +refs:", printed, value = TRUE)
    as.numeric(gsub("[^0-9]", "", sub(".*refs:", "", refs[length(refs)])))
  }
  jobs <- expand.grid(build = names(libs), w = c("none", workloads), stringsAsFactors = FALSE)
  count <- unlist(parallel::mclapply(seq_len(nrow(jobs)), function(j)
    instructions(jobs$build[j], jobs$w[j]), mc.cores = max(1L, parallel::detectCores() - 1L)))
  net <- function(build) {
    own <- count[jobs$build == build]
    names(own) <- jobs$w[jobs$build == build]
    own[workloads] - own[["none"]]
  }
  result$oldMillions <- round(net("old") / 1e6, 1)
  result$newMillions <- round(net("new") / 1e6, 1)
  result$instructionRatio <- round(net("new") / net("old"), 5)
}
rownames(result) <- NULL
print(result, digits = 3)
unlink(work, recursive = TRUE)

# Building the cache on a cluster: the serial result, parts that send back
# only what can be kept, and clusters that survive interrupts and dead workers.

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
  # keeps two: every part sends back at least those, and leaves out some of
  # the others, which a subset it knows of beats.
  kept <- sum(localScores(data, 3)$size == 3L)
  expect_gte(largest, kept)
  expect_lt(largest, 6 * choose(5, 3))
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
               "worker 2 of `cluster` cannot be reached", fixed = TRUE, class = "norsvik_error")
})

test_that("an interrupt stops the workers' jobs and leaves no reply behind", {
  # The child interrupts itself once its worker has started a long job
  # (a shell waits for the job's file); the worker's job ends with the
  # call, so it never writes its second file, and the next calls read
  # only their own replies.
  skip_on_cran()
  skip_on_os("windows")
  dir <- childFolder()
  ended <- file.path(dir, "ended")
  began <- file.path(dir, "began")
  late <- file.path(dir, "late")
  runChild(dir, c(
    "cl <- parallel::makeCluster(1)",
    sprintf("system(sprintf('(while [ ! -f %s ]; do sleep 0.05; done; kill -INT %%d) &', Sys.getpid()))",
            began),
    "outcome <- tryCatch({",
    "  Norsvik:::clusterJobs(cl, function(a, b) { writeLines('', a); Sys.sleep(60); writeLines('', b) },",
    sprintf("    list(list(%s, %s)), function(j, value) NULL)", deparse(began), deparse(late)),
    "  'finished'",
    "}, interrupt = function(e) 'interrupted')",
    "replied <- isTRUE(socketSelect(list(cl[[1]]$con), timeout = 0))",
    "data <- data.frame(a = factor(rep(1:3, 20)), b = factor(rep(1:2, 30)))",
    "same <- identical(localScores(data, 1, cluster = cl), localScores(data, 1))",
    "four <- identical(parallel::clusterEvalQ(cl, 2 + 2), list(4))",
    sprintf("stopped <- !file.exists(%s)", deparse(late)),
    "parallel::stopCluster(cl)",
    sprintf("writeLines(c(outcome, replied, same, four, stopped), %s)", deparse(ended))))
  expect_identical(childResult(dir, "ended"), c("interrupted", "FALSE", "TRUE", "TRUE", "TRUE"))
})

test_that("interrupts at counted points of cluster calls keep the answer and the cluster", {
  # SIGINT to the child alone, or to its process group (its workers too,
  # as a terminal's Ctrl-C), once the child and its workers have spent a
  # random share of a whole call's CPU ticks. The search returns a
  # network with the interrupted warning (or, in the R code between its
  # compiled steps, ends with the interrupt, as the serial one does
  # there), the cache build ends as the serial one does (with the
  # interrupt); the next call on the same workers gives the serial result.
  skip_on_cran()
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(Sys.which("setsid") == "" || !file.exists("/bin/kill") || !file.exists("/proc/self/stat"))
  cases <- list(list("learn", FALSE, c("network", "interrupt")),
                list("learn", TRUE, c("network", "interrupt")),
                list("cache", FALSE, "interrupt"), list("cache", TRUE, "interrupt"))
  learnt <- character(0)
  for (case in cases) {
    got <- interruptRounds(case[[1]], 2, group = case[[2]], seed = 3, size = "small")
    if (case[[1]] == "learn") learnt <- c(learnt, got$outcome)
    info <- paste(case[[1]], if (case[[2]]) "group" else "child", got$folder[1L])
    expect_false(any(got$hang), info = info)
    expect_true(all(got$usable), info = info)
    expect_true(all(got$outcome %in% c(case[[3]], "finished")), info = info)
  }
  # Most points fall in the restarts, which return a network.
  expect_true("network" %in% learnt)
})

test_that("without a cluster, a future plan that is not sequential runs the jobs, with the serial result", {
  skip_on_cran()
  skip_if_not_installed("future")
  data <- networkData(200, 9)
  cache <- randomCache(14, 10, 8)
  # What each function gives serially, then under the plan: the cache
  # (all sets, and ranked candidates), the search's restarts and the
  # bootstrap's samples.
  calls <- list(
    cache = function() localScores(data, 2),
    candidates = function() localScores(data, 2, candidates = 3),
    search = function() { set.seed(3); learnNetwork(cache, method = "search")[c("parents", "score", "restarts")] },
    boot = function() { set.seed(9); bootStrength(data, R = 4, maxParents = 1, method = "search") })
  # The calls that went to the plan's futures, counted.
  planned <- new.env()
  planned$calls <- 0L
  trace("futureJobs", bquote(assign("calls", get("calls", .(planned)) + 1L, .(planned))),
        print = FALSE,
        where = asNamespace("Norsvik"))
  on.exit(untrace("futureJobs", where = asNamespace("Norsvik")), add = TRUE)
  serial <- lapply(calls, function(f) f())
  expect_identical(planned$calls, 0L)
  # Serial without a plan, and under a plan of one worker, which future
  # runs in this session.
  expect_null(Norsvik:::jobWorkers(NULL))
  old <- future::plan(future::multisession, workers = 1)
  on.exit(future::plan(old), add = TRUE)
  expect_null(Norsvik:::jobWorkers(NULL))
  future::plan(future::multisession, workers = 2)
  workers <- Norsvik:::jobWorkers(NULL)
  expect_s3_class(workers, "norsvik_plan")
  expect_length(workers, 2L)
  # The jobs are futures: each job's value comes from another process.
  pids <- integer(0)
  Norsvik:::clusterJobs(workers, function() Sys.getpid(), rep(list(list()), 4),
                        function(j, value) pids[j] <<- value)
  expect_length(pids, 4L)
  expect_false(Sys.getpid() %in% pids)
  for (name in names(calls)) {
    planned$calls <- 0L
    expect_identical(calls[[name]](), serial[[name]], info = name)
    # The bootstrap's samples are the plan's one run of jobs: each sample,
    # learned inside a future, sees future's sequential plan there.
    if (name == "boot") expect_identical(planned$calls, 1L)
    else expect_gte(planned$calls, 1L)
  }
  # A job that fails is a classed error naming the plan.
  expect_error(Norsvik:::clusterJobs(workers, function() stop("no such table"), list(list()),
                                     function(j, value) NULL),
               "a job on the future plan failed: no such table", fixed = TRUE,
               class = "norsvik_error_cluster")
  # A cluster given wins over the plan.
  cl <- parallel::makeCluster(1)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  expect_identical(Norsvik:::jobWorkers(cl), cl)
})

test_that("an interrupt under a future plan returns at once and the next call reads only its own values", {
  # The child interrupts itself once both of the plan's workers have
  # started a job that waits for a file that only the child writes, after
  # the call came back: so the call came back while the jobs ran, and the
  # next call waits for those workers and reads only its own values.
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("future")
  dir <- childFolder()
  began <- file.path(dir, c("began1", "began2"))
  release <- file.path(dir, "release")
  late <- file.path(dir, "late")
  runChild(dir, c(
    "future::plan(future::multisession, workers = 2)",
    sprintf("system(sprintf('(while [ ! -f %s ] || [ ! -f %s ]; do sleep 0.05; done; kill -INT %%d) &', Sys.getpid()))",
            began[1], began[2]),
    "got <- list()",
    "outcome <- tryCatch({",
    "  Norsvik:::clusterJobs(Norsvik:::jobWorkers(NULL), function(a, b, c) {",
    "    writeLines('', a); while (!file.exists(b)) Sys.sleep(0.05); writeLines('', c); 'late'",
    sprintf("  }, lapply(%s, function(a) list(a, %s, %s)), function(j, value) got[[j]] <<- value)",
            paste(deparse(began), collapse = ""), deparse(release), deparse(late)),
    "  'finished'",
    "}, interrupt = function(e) 'interrupted')",
    sprintf("running <- !file.exists(%s)", deparse(late)),
    sprintf("writeLines('', %s)", deparse(release)),
    "data <- data.frame(a = factor(rep(1:3, 20)), b = factor(rep(1:2, 30)))",
    "same <- identical(localScores(data, 1), { future::plan(future::sequential); localScores(data, 1) })",
    sprintf("writeLines(c(outcome, length(got), running, same), %s)", deparse(file.path(dir, "ended")))))
  expect_identical(childResult(dir, "ended"), c("interrupted", "0", "TRUE", "TRUE"))
})

# A child R process that loads this package from the same libraries and
# runs `lines` (scripts in a scratch folder, which tempdir() holds until
# the session ends), its output in the folder's "log". With wait = FALSE it
# runs in the background.
childFolder <- function() {
  dir <- tempfile("child")
  dir.create(dir)
  dir
}

runChild <- function(dir, lines, wait = TRUE) {
  script <- file.path(dir, "run.R")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "library(Norsvik)", lines), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          wait = wait, stdout = file.path(dir, "log"), stderr = file.path(dir, "log"))
}

# The lines a child wrote to `file`, or its log when it wrote none.
childResult <- function(dir, file) {
  path <- file.path(dir, file)
  if (file.exists(path)) readLines(path)
  else c("no result; the child's log:", readLines(file.path(dir, "log")))
}

# Interrupts at points of cluster calls, counted in CPU ticks. A child in
# a session of its own (setsid, so that its process group holds it and its
# workers, as a terminal's foreground group does) makes a cluster of two,
# computes the serial results, then in each round calls the cluster
# version of `kind` ("learn": learnNetwork() searching a 70-node cache;
# "cache": localScores()) and, right after, the same call again, which
# must give the serial result on the same workers. The parent sends SIGINT
# to the child (group = FALSE) or to its whole group once the child and
# its workers have spent a number of CPU ticks in the call, drawn
# uniformly below the ticks of the first, uninterrupted round. A round
# that gives no result while its processes spend no CPU for `timeout` s is
# a hang: the group is killed and
# the next round starts a new child. size: the workloads' (see
# startInterruptChild()). Returns a data frame per round:
# outcome of the interrupted call ("network" returned with the
# interrupted warning, "interrupt", "finished" before the signal, or an
# error's message), usable (the next call gave the serial result on the
# same worker processes) and hang.
interruptRounds <- function(kind, rounds, group = FALSE, seed = 1, timeout = 120,
                            size = c("small", "large")) {
  size <- match.arg(size)
  set.seed(seed)
  out <- NULL
  full <- NA
  while (is.null(out) || nrow(out) < rounds) {
    dir <- childFolder()
    startInterruptChild(dir, kind, size == "large")
    got <- driveChild(dir, rounds - NROW(out), full, group, timeout)
    full <- got$full
    out <- rbind(out, got$rounds)
  }
  out
}

# tools::pskill() takes no process group: kill(1) does.
signalGroup <- function(pid, signal)
  system2("/bin/kill", c("-s", signal, "--", paste0("-", pid)))

ticksOf <- function(pids) sum(vapply(pids, function(p) {
  stat <- tryCatch(readLines(sprintf("/proc/%d/stat", p), warn = FALSE),
                   error = function(e) "")
  fields <- strsplit(sub("^.*\\) ", "", stat), " ")[[1L]]
  if (length(fields) < 13L) 0 else sum(as.numeric(fields[12:13]))
}, 0))

# The first of paths to appear, or NA once the processes pids (the child
# and its workers) have spent no CPU for `timeout` s: a hang waits in
# select, while a slow or busy machine still runs them now and then.
waitFor <- function(paths, timeout, pids = NULL) {
  until <- proc.time()[["elapsed"]] + timeout
  ticks <- if (length(pids)) ticksOf(pids) else 0
  repeat {
    there <- file.exists(paths)
    if (any(there)) return(paths[there][1L])
    if (length(pids) && (now <- ticksOf(pids)) > ticks) {
      ticks <- now
      until <- proc.time()[["elapsed"]] + timeout
    }
    if (proc.time()[["elapsed"]] > until) return(NA_character_)
    Sys.sleep(0.02)
  }
}

# The workloads: small ones of about a second on two workers, large ones
# of a few seconds.
startInterruptChild <- function(dir, kind, large) {
  nodes <- if (large) "70, 30" else "60, 20"
  columns <- if (large) 40L else 30L
  rows <- if (large) 5000L else 3000L
  caches <- normalizePath(test_path("helper-caches.R"))
  lines <- c(
    sprintf("dir <- %s", deparse(dir)),
    sprintf("source(%s)", deparse(caches)),
    "writeLines(as.character(Sys.getpid()), file.path(dir, 'pid'))",
    "cl <- parallel::makeCluster(2)",
    "workers <- unlist(parallel::clusterCall(cl, Sys.getpid))",
    "writeLines(as.character(workers), file.path(dir, 'workers'))",
    if (kind == "learn") c(
      sprintf("cache <- richCache(%s, 1)", nodes),
      "call <- function(cluster) { set.seed(1)",
      "  net <- learnNetwork(cache, method = 'search', cluster = cluster)",
      "  net[c('parents', 'score', 'bound', 'interrupted')] }")
    else c(
      "set.seed(1)",
      sprintf("d <- as.data.frame(lapply(1:%d, function(i) factor(sample(4, %d, TRUE))))",
              columns, rows),
      sprintf("for (i in 2:%d) d[[i]] <- factor(ifelse(runif(%d) < 0.7, d[[i - 1]], d[[i]]))",
              columns, rows),
      "call <- function(cluster) localScores(d, 4, cluster = cluster)"),
    "serial <- call(NULL)",
    "for (r in 0:1000) {",
    "  writeLines('', file.path(dir, paste0('go-', r)))",
    "  flag <- NULL",
    "  outcome <- tryCatch(withCallingHandlers({ call(cl); 'finished' },",
    "    warning = function(w) if (grepl('^interrupted', conditionMessage(w))) {",
    "      flag <<- 'network'; invokeRestart('muffleWarning') }),",
    "    interrupt = function(e) 'interrupt', error = function(e) conditionMessage(e))",
    "  if (identical(outcome, 'finished') && identical(flag, 'network')) outcome <- 'network'",
    "  writeLines('', file.path(dir, paste0('called-', r)))",
    "  # The parent's signal, if it came after the call, is taken here.",
    "  late <- FALSE",
    "  while (!file.exists(file.path(dir, paste0('sent-', r)))) tryCatch(Sys.sleep(0.02),",
    "    interrupt = function(e) late <<- TRUE)",
    "  tryCatch(.Call(Norsvik:::.takeInterrupt), interrupt = function(e) late <<- TRUE)",
    "  again <- tryCatch(identical(call(cl), serial), error = function(e) conditionMessage(e))",
    "  same <- tryCatch(identical(unlist(parallel::clusterCall(cl, Sys.getpid)), workers),",
    "                   error = function(e) FALSE)",
    "  writeLines(c(outcome, late, again, same), file.path(dir, paste0('result-', r)))",
    "}")
  script <- file.path(dir, "run.R")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "library(Norsvik)", lines), script)
  system2("setsid", c(file.path(R.home("bin"), "Rscript"), "--vanilla", shQuote(script)),
          wait = FALSE, stdout = file.path(dir, "log"), stderr = file.path(dir, "log"))
}

driveChild <- function(dir, rounds, full, group, timeout) {
  rows <- NULL
  path <- function(name, r) file.path(dir, paste0(name, "-", r))
  pid <- NA_integer_
  # A hang: what the child's processes wait in, kept in its folder.
  hung <- function(what) {
    if (!is.na(pid)) {
      system2("ps", c("-o", "pid,stat,wchan:24,args", "-g", pid),
              stdout = file.path(dir, "hang"))
      signalGroup(pid, "KILL")
    }
    list(full = full, rounds = rbind(rows, data.frame(
      outcome = what, late = NA, usable = FALSE, hang = TRUE, folder = dir)))
  }
  r <- 0L
  pids <- NULL
  while (NROW(rows) < rounds) {
    if (is.na(waitFor(path("go", r), timeout, pids))) return(hung("no start"))
    pid <- as.integer(readLines(file.path(dir, "pid")))
    pids <- c(pid, as.integer(readLines(file.path(dir, "workers"))))
    base <- ticksOf(pids)
    calibrating <- is.na(full)
    if (calibrating) {
      waitFor(path("called", r), timeout, pids)
      full <- ticksOf(pids) - base
    } else {
      target <- base + stats::runif(1, 0, full)
      while (!file.exists(path("called", r)) && ticksOf(pids) < target)
        Sys.sleep(0.005)
      if (group) signalGroup(pid, "INT") else tools::pskill(pid, tools::SIGINT)
    }
    writeLines("", path("sent", r))
    if (is.na(waitFor(path("result", r), timeout, pids))) return(hung("hang"))
    got <- readLines(path("result", r))
    if (!calibrating)
      rows <- rbind(rows, data.frame(outcome = got[1L], late = got[2L] == "TRUE",
                                     usable = got[3L] == "TRUE" && got[4L] == "TRUE",
                                     hang = FALSE, folder = dir))
    r <- r + 1L
  }
  signalGroup(pid, "KILL")
  list(full = full, rounds = rows)
}

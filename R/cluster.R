# Jobs run on a cluster's workers, so that an interrupt at any moment of a
# call leaves every worker reachable and every reply accounted for.
#
# Why the socket messages are written here rather than through parallel's
# public interface or the future framework: parallel's clusterApply() and
# relatives send a job and block for its reply, and an interrupt between
# the two leaves a reply that the next call (theirs or ours) reads as its
# own; a worker in parallel's loop drops a job it is interrupted in, so a
# caller waiting for that reply waits for ever; and a message that an
# interrupt cuts in half (read or written) garbles the socket for good.
# A future can be neither asked for what it has so far nor told to stop,
# so an interrupted search could return nothing better than the restarts
# already resolved, and the plans that reach schedulers queue jobs that
# no signal reaches. Soundness needs what only the socket gives: each
# message read and written whole (SIGINT blocked around it: R's socket
# waits take an interrupt even where R's own are suspended), each reply
# matched to its job by a tag of this call, and the worker's side of the
# interrupt under our control. So each call opens a session on every
# worker: a job in parallel's own message (type "EXEC", data = fun, args,
# return, tag; the reply type "VALUE", value, success, time, tag:
# parallel:::sendCall's format, unchanged since R 2.14) that runs
# serveJobs() below on the worker's connection until this call ends it.
# In the session the worker holds SIGINT back but inside a job, which an
# interrupt ends with what the job has (the search over orders returns
# its best network so far) or with a marker, never ending the worker.
# An interrupt here signals the local workers' running jobs (a terminal's
# Ctrl-C reaches them anyway) and reads their replies and the sessions'
# ends before it goes on. A cluster without sockets goes through
# clusterApplyLB().
#
# Where no cluster is given and the user has set a future plan that is not
# sequential (one that reaches other machines or, through a scheduler's
# backend, queues), the jobs run as futures of that plan instead: one
# future per job, as many at once as the plan has free workers. That gives
# up what the sockets give above, knowingly: an interrupt keeps the jobs
# already resolved (the search's restarts that came back, not the running
# ones' best so far) and leaves the running futures to finish on their
# workers, unread. Each future is an object of its own call, so a late
# value is never taken for the next call's; the plan's own messages are
# still read and written with SIGINT held, so none is cut in half.

# A tag that no other call of any session shares.
callStamp <- function()
  sprintf("norsvik %s %d %s", format(Sys.time(), "%Y%m%d%H%M%OS6"),
          Sys.getpid(), paste(sample(c(letters, 0:9), 8L, TRUE), collapse = ""))

# Runs fun(args[[j]]...) for every j on the workers, a job at a time per
# worker, and calls done(j, value) as each comes back; started() (when
# given) once every worker has its first job. An interrupt stops the jobs
# running, hands done() the values they come back with (a job that an
# interrupt ended with nothing is left out), and then, with
# catchInterrupt, returns FALSE; without, goes on as the interrupt. TRUE
# when every job came back. A worker that cannot be reached, or whose job
# failed, is an error naming it, once the others are idle.
clusterJobs <- function(cluster, fun, args, done, started = NULL,
                        catchInterrupt = FALSE) {
  if (inherits(cluster, "norsvik_plan"))
    return(futureJobs(length(cluster), fun, args, done, started, catchInterrupt))
  cons <- lapply(cluster, `[[`, "con")
  if (!all(vapply(cons, inherits, NA, "connection"))) {
    # A cluster without socket connections: its own scheduler.
    values <- parallel::clusterApplyLB(cluster, args, function(a, f)
      do.call(f, a), fun)
    if (!is.null(started)) started()
    for (j in seq_along(values)) done(j, values[[j]])
    return(invisible(TRUE))
  }
  stamp <- callStamp()
  tagOf <- function(j) paste(stamp, j)
  sessionTag <- paste(stamp, "session")
  pingTag <- paste(stamp, "ping")
  # Workers on this machine are signalled (not on Windows, where a
  # signal ends the process).
  here <- if (.Platform$OS.type == "unix") Sys.info()[["nodename"]] else NA_character_
  w <- length(cons)
  # Each worker's session: 0 not asked, 1 asked, 2 open (READY read), 3
  # asked to end, 4 ended (ENDED read), 5 given back (parallel's VALUE
  # read); NA when the worker cannot be reached.
  phase <- rep(0L, w)
  pid <- rep(NA_integer_, w)     # its process, when on this machine
  running <- rep(NA_integer_, w) # the job each worker runs
  signalled <- rep(-Inf, w)      # when its job was last told to stop
  failure <- NULL                # the first job that failed
  selfStopped <- FALSE           # a worker took an interrupt of its own
  nextJob <- 1L
  gone <- function(i) {
    phase[i] <<- NA_integer_
    running[i] <<- NA_integer_
  }
  live <- function(at) which(!is.na(phase) & phase %in% at)
  # Whole messages only: an interrupt while one is written waits for its
  # end; the phase or job it starts is recorded while SIGINT is held.
  send <- function(i, message, then = NULL) withInterruptsHeld({
    sent <- tryCatch({ serialize(message, cons[[i]]); TRUE },
                     error = function(e) FALSE)
    if (!sent) gone(i) else if (!is.null(then)) then()
    sent
  })
  # Reads a message from worker i and acts on it while SIGINT is held, so
  # that a reply read is a reply recorded.
  take <- function(i) withInterruptsHeld({
    reply <- tryCatch(unserialize(cons[[i]]), error = function(e) e)
    if (inherits(reply, "error")) return(gone(i))
    if (!is.list(reply)) return(invisible())
    type <- reply$type
    if (identical(type, "READY") && identical(reply$tag, stamp)) {
      phase[i] <<- 2L
      if (identical(reply$node, here)) pid[i] <<- as.integer(reply$pid)
    } else if (identical(type, "ENDED") && identical(reply$tag, stamp)) {
      phase[i] <<- 4L
    } else if (identical(type, "VALUE") && identical(reply$tag, sessionTag)) {
      phase[i] <<- 5L
    } else if (identical(type, "VALUE") && identical(reply$tag, pingTag) &&
               identical(phase[i], 1L)) {
      # The ping answered by parallel's loop before any READY: an interrupt
      # took the session's job before the session held SIGINT back.
      askSession(i)
    } else if (identical(type, "RESULT") && !is.na(running[i]) &&
               identical(reply$tag, tagOf(running[i]))) {
      j <- running[i]
      running[i] <<- NA_integer_
      if (identical(reply$status, "ok")) done(j, reply$value)
      else if (identical(reply$status, "error") && is.null(failure))
        failure <<- list(worker = i, message = reply$value)
      else if (identical(reply$status, "interrupted") && !interrupted)
        # A worker interrupted on its own (a signal to it alone): the
        # call ends as if interrupted here.
        selfStopped <<- TRUE
    }
    # Anything else belongs to an earlier call: dropped.
    invisible()
  })
  # Waits up to 0.2 s for the workers `which` and reads what came.
  poll <- function(which) {
    if (!length(which)) return(invisible())
    ready <- which[socketSelect(cons[which], timeout = 0.2)]
    for (i in ready) take(i)
  }
  # A session asked for, and a ping after it: parallel's loop answers the
  # ping when it dropped the session (a session serves it after its READY).
  askSession <- function(i) {
    if (send(i, list(type = "EXEC",
                     data = list(fun = workerJob("serveJobs"),
                                 args = list(workerPaths(), stamp),
                                 return = TRUE, tag = sessionTag)),
             then = function() phase[i] <<- 1L))
      send(i, list(type = "EXEC", data = list(fun = function() NULL, args = list(),
                                                return = TRUE, tag = pingTag)))
  }
  # Sessions opened: what an earlier, interrupted call left on a socket
  # comes before its READY and is dropped.
  openSessions <- function() {
    # A worker that has stopped shows as a socket at its end, found here
    # before anything is written to it.
    for (i in seq_len(w))
      while (!is.na(phase[i]) && isTRUE(socketSelect(cons[i], timeout = 0))) take(i)
    if (anyNA(phase)) return(invisible())
    for (i in live(0L)) askSession(i)
    while (length(live(1L))) poll(live(1L))
  }
  run <- function() {
    openSessions()
    while (!selfStopped && !anyNA(phase) && is.null(failure) &&
           (nextJob <= length(args) || any(!is.na(running)))) {
      for (i in which(is.na(running) & !is.na(phase))) {
        if (nextJob > length(args)) break
        send(i, list(type = "JOB", fun = fun, args = args[[nextJob]],
                     tag = tagOf(nextJob)),
             then = function() {
               running[i] <<- nextJob
               nextJob <<- nextJob + 1L
             })
      }
      if (!is.null(started)) {
        started()
        started <- NULL
      }
      # A bounded wait, so that an interrupt is taken between waits.
      poll(which(!is.na(running)))
      .Call(.takeInterrupt)
    }
  }
  # Every session opened, the running jobs told to stop (the local ones,
  # again every half second, as a signal that lands while a worker reads
  # its job is dropped) and their replies read, then every session ended
  # and given back. A worker on another machine finishes its job first; a
  # second interrupt leaves without it, and the next call drops what it
  # sends.
  windDown <- function() {
    while (length(live(1L))) poll(live(1L))
    while (any(!is.na(running))) {
      now <- proc.time()[["elapsed"]]
      if (interrupted || selfStopped || !is.null(failure) || anyNA(phase))
        for (i in which(!is.na(running) & !is.na(pid) & now - signalled >= 0.5)) {
          tools::pskill(pid[i], tools::SIGINT)
          signalled[i] <<- now
        }
      poll(which(!is.na(running)))
    }
    for (i in live(2L)) send(i, list(type = "END"), then = function() phase[i] <<- 3L)
    while (length(live(3:4))) poll(live(3:4))
  }
  interrupted <- FALSE
  problems <- function() {
    if (anyNA(phase))
      abort("cluster", sprintf(paste("worker %d of `cluster` cannot be reached; it",
                                     "has stopped: make a new cluster"),
                               which(is.na(phase))[1L]))
    if (!is.null(failure))
      abort("cluster", sprintf("worker %d of `cluster` failed: %s", failure$worker,
                               paste(as.character(failure$message), collapse = " ")))
  }
  # An interrupt while the sessions end, too, lets them end first.
  body <- function() withCallingHandlers({
    run()
    windDown()
  }, interrupt = function(e) {
    interrupted <<- TRUE
    windDown()
    problems()
  }, error = function(e) if (!interrupted) windDown())
  if (catchInterrupt) tryCatch(body(), interrupt = function(e) NULL)
  else body()
  problems()
  if (!interrupted) {
    interrupted <- selfStopped
    if (interrupted && !catchInterrupt) reraiseInterrupt()
  }
  invisible(!interrupted)
}

# An interrupt that a worker took on its own, raised here as R raises one.
reraiseInterrupt <- function() {
  condition <- structure(list(message = "", call = NULL),
                         class = c("interrupt", "condition"))
  signalCondition(condition)
  invokeRestart("abort")
}

# SIGINT held back while expr runs (src/r_cluster.cpp): R's socket reads
# and writes take an interrupt in their waits even where R's interrupts
# are suspended, and one taken there leaves half a message.
withInterruptsHeld <- function(expr) {
  held <- .Call(.holdInterrupts, TRUE)
  if (!held) on.exit(.Call(.holdInterrupts, FALSE))
  # A signal delivered before the block that R has not taken yet is taken
  # now, before any byte moves, rather than inside the read or write.
  .Call(.takeInterrupt)
  expr
}

# On a worker: the session of a call tagged `stamp`, on the connection of
# parallel's loop that called it. SIGINT is held back but in a job, and
# one that came between jobs is dropped; an interrupt ends a job with
# status "interrupted" (the search's compiled loop takes it itself and
# returns its best so far), never the session. Parallel's own jobs
# ("EXEC") are served as its loop serves them, so that a session that
# its caller could not end still serves the cluster; "DONE" (stopCluster)
# ends the worker.
serveJobs <- function(stamp) {
  master <- NULL
  for (frame in rev(sys.frames()))
    if (exists("master", envir = frame, inherits = FALSE) &&
        inherits(get("master", envir = frame)$con, "connection")) {
      master <- get("master", envir = frame)
      break
    }
  con <- master$con
  # Held back from here on, past the session's end: parallel's loop that
  # the session returns to would drop its reply to an interrupt, and then
  # drop a job of its own (a caller waiting for its reply waits for ever).
  .Call(.holdInterrupts, TRUE)
  # Signals that came while SIGINT was held are delivered by unblocking
  # it and dropped, as is any that R noted but did not act on; SIGINT is
  # held again before R's note of them is cleared, so none comes between.
  dropPending <- function()
    tryCatch({
      tryCatch({
        .Call(.holdInterrupts, FALSE)
        .Call(.holdInterrupts, TRUE)
      }, interrupt = function(e) NULL, finally = .Call(.holdInterrupts, TRUE))
      .Call(.takeInterrupt)
    }, interrupt = function(e) NULL)
  # A signal that R took note of but not yet acted on as the job ended
  # would end the session at its next evaluation: dropped with the block.
  runJob <- function(f, a) {
    dropPending()
    on.exit(dropPending())
    .Call(.holdInterrupts, FALSE)
    do.call(f, a, quote = TRUE)
  }
  serialize(list(type = "READY", tag = stamp, pid = Sys.getpid(),
                 node = Sys.info()[["nodename"]]), con)
  repeat {
    msg <- unserialize(con)
    type <- msg$type
    if (identical(type, "END")) {
      dropPending()
      serialize(list(type = "ENDED", tag = stamp), con)
      return(invisible(stamp))
    }
    if (identical(type, "DONE")) {
      close(con)
      quit(save = "no")
    }
    if (identical(type, "JOB")) {
      status <- "ok"
      value <- tryCatch(runJob(msg$fun, msg$args),
                        interrupt = function(e) { status <<- "interrupted"; NULL },
                        error = function(e) { status <<- "error"; conditionMessage(e) })
      serialize(list(type = "RESULT", tag = msg$tag, status = status,
                     value = value), con)
      msg <- value <- NULL
    } else if (identical(type, "EXEC")) {
      success <- TRUE
      failed <- function(text) {
        success <<- FALSE
        structure(text, class = c("snow-try-error", "try-error"))
      }
      started <- proc.time()
      value <- tryCatch(runJob(msg$data$fun, msg$data$args),
                        interrupt = function(e) failed("interrupted"),
                        error = function(e) failed(conditionMessage(e)))
      serialize(list(type = "VALUE", value = value, success = success,
                     time = proc.time() - started, tag = msg$data$tag), con)
      msg <- value <- NULL
    }
  }
}

# A job that calls this package's function `name` on a worker, which loads
# the package from the library the calling session loaded it from (then
# its own library paths).
workerJob <- function(name) {
  job <- function(paths, ...) {
    .libPaths(c(paths, .libPaths()))
    asNamespace("Norsvik")[[name]](...)
  }
  environment(job) <- list2env(list(name = name), parent = globalenv())
  job
}

workerPaths <- function()
  unique(c(dirname(getNamespaceInfo("Norsvik", "path")), .libPaths()))

# The workers that a call's jobs go to: the cluster given, else the user's
# future plan when it is not sequential (a list as long as its workers, of
# class "norsvik_plan", so that jobs are sized as for a cluster), else
# NULL (serial). A plan of one worker is serial too: future runs such a
# plan (multisession or multicore with one worker) in this session, where
# a job would run with SIGINT held while its future is made. A plan with
# no bound on its workers (a scheduler's) is sized as 16 workers: enough
# jobs to spread, few enough that each is worth its queueing. future is
# looked at only when loaded or asked for through its option or variable:
# a plan cannot be set without one.
jobWorkers <- function(cluster) {
  if (!is.null(cluster)) return(cluster)
  asked <- isNamespaceLoaded("future") || !is.null(getOption("future.plan")) ||
    nzchar(Sys.getenv("R_FUTURE_PLAN"))
  if (!asked || !requireNamespace("future", quietly = TRUE) ||
      inherits(future::plan(), "sequential"))
    return(NULL)
  w <- suppressWarnings(as.double(future::nbrOfWorkers()))
  if (length(w) != 1L || is.na(w) || w < 2) return(NULL)
  w <- if (is.finite(w)) as.integer(w) else unboundedPlanWorkers
  structure(vector("list", w), class = "norsvik_plan")
}

unboundedPlanWorkers <- 16L

# clusterJobs() on the future plan: fun(args[[j]]...) as one future per
# job, with done(j, value) as each resolves, polled so that an interrupt
# is taken between polls. A future is made with SIGINT held only on a free
# worker, where making it does not wait. Workers that other futures hold
# (an interrupted call's, which future frees only as it makes a new one)
# are waited for by making a future with interrupts taken, once none of
# this call's runs, or whenever the plan cannot say how many are free. An
# interrupt hands done() the values already resolved and leaves the others
# running, unread; then, with catchInterrupt, returns FALSE, without goes
# on as the interrupt. A job that failed is an error; the futures still
# running are left as an interrupt leaves them.
futureJobs <- function(workers, fun, args, done, started = NULL,
                       catchInterrupt = FALSE) {
  pending <- list()              # the running futures, by job
  nextJob <- 1L
  failure <- NULL
  free <- function() withInterruptsHeld(
    tryCatch(as.double(future::nbrOfFreeWorkers())[1L], error = function(e) NA))
  # The job's function and arguments are its only globals; the function
  # loads this package on the worker from the caller's library paths (see
  # workerJob()), so the future attaches no package of its own.
  make <- function(j) {
    f <- future::future(do.call(fun, args, quote = TRUE),
                        globals = list(fun = fun, args = args[[j]]),
                        packages = character(0), seed = NULL,
                        label = sprintf("Norsvik job %d", j))
    withInterruptsHeld({
      pending[[as.character(j)]] <<- f
      nextJob <<- nextJob + 1L
    })
  }
  launch <- function(j) withInterruptsHeld(make(j))
  # A value read is a value recorded: SIGINT is held from the read through
  # done().
  collect <- function() {
    got <- FALSE
    for (key in names(pending)) withInterruptsHeld({
      f <- pending[[key]]
      if (isTRUE(tryCatch(future::resolved(f), error = function(e) TRUE))) {
        pending[[key]] <<- NULL
        got <- TRUE
        value <- tryCatch(list(future::value(f)), error = function(e) e)
        if (inherits(value, "error")) {
          if (is.null(failure)) failure <<- conditionMessage(value)
        } else done(as.integer(key), value[[1L]])
      }
    })
    got
  }
  run <- function() {
    while (is.null(failure) && (nextJob <= length(args) || length(pending))) {
      while (nextJob <= length(args) && length(pending) < workers) {
        n <- free()
        if (isTRUE(n >= 1)) launch(nextJob)
        else if (is.na(n) || !length(pending)) make(nextJob)
        else break
      }
      if (!is.null(started) && length(pending)) {
        started()
        started <- NULL
      }
      # A short wait when nothing came, so that an interrupt is taken
      # between polls.
      if (!collect()) Sys.sleep(0.05)
    }
    TRUE
  }
  finished <- tryCatch(run(), interrupt = function(e) FALSE)
  if (!finished) tryCatch(collect(), interrupt = function(e) NULL)
  if (!is.null(failure))
    abort("cluster", sprintf("a job on the future plan failed: %s", failure))
  if (!finished && !catchInterrupt) reraiseInterrupt()
  invisible(finished)
}

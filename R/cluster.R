# Jobs run on a cluster's workers. Each job carries a tag of this call, and
# replies with another tag (left by an interrupted call) are dropped, so a
# cluster stays usable after an interrupt; the replies still due are
# awaited on the way out. A worker that cannot be reached is an error
# naming it.

# Runs fun(args[[j]]...) for every j on the workers, a job at a time per
# worker, and calls done(j, value) as each comes back; started() (when
# given) once every worker has its first job.
clusterJobs <- function(cluster, fun, args, done, started = NULL) {
  cons <- lapply(cluster, `[[`, "con")
  if (!all(vapply(cons, inherits, NA, "connection"))) {
    # A cluster without socket connections: its own scheduler.
    values <- parallel::clusterApplyLB(cluster, args, function(a, f)
      do.call(f, a), fun)
    if (!is.null(started)) started()
    for (j in seq_along(values)) done(j, values[[j]])
    return(invisible())
  }
  stamp <- sprintf("norsvik %s %d", format(Sys.time(), "%Y%m%d%H%M%OS6"),
                   Sys.getpid())
  tagOf <- function(j) paste(stamp, j)
  unreachable <- function(i, e)
    abort("cluster", sprintf(paste("worker %d of `cluster` cannot be reached (%s); it may",
                                   "have stopped: make a new cluster"), i,
                             conditionMessage(e)))
  # parallel's public API sends a job and blocks until its reply, with no
  # tag of the call; so jobs are written as its socket workers read them
  # (the message of parallel:::sendCall: type "EXEC", data = fun, args,
  # return and tag), and read back as its workers reply (type "VALUE",
  # value, tag). That format is parallel's own, unchanged since R 2.14; the
  # cluster tests exercise it, and a cluster without sockets takes the
  # public clusterApplyLB() above.
  send <- function(i, j)
    tryCatch(serialize(list(type = "EXEC",
                            data = list(fun = fun, args = args[[j]],
                                        return = TRUE, tag = tagOf(j))),
                       cons[[i]]),
             error = function(e) unreachable(i, e))
  receive <- function(i) tryCatch(unserialize(cons[[i]]),
                                  error = function(e) unreachable(i, e))
  # Replies already waiting belong to an earlier call.
  for (i in seq_along(cons))
    while (isTRUE(socketSelect(cons[i], timeout = 0))) receive(i)

  running <- rep(NA_integer_, length(cons))  # the job each worker runs
  on.exit(awaitReplies(cons, running, tagOf, receive))
  nextJob <- 1L
  while (nextJob <= length(args) || any(!is.na(running))) {
    for (i in which(is.na(running))) {
      if (nextJob > length(args)) break
      send(i, nextJob)
      running[i] <- nextJob
      nextJob <- nextJob + 1L
    }
    if (!is.null(started)) {
      started()
      started <- NULL
    }
    busy <- which(!is.na(running))
    # A bounded wait, so that an interrupt is taken between waits.
    ready <- busy[socketSelect(cons[busy], timeout = 0.2)]
    .Call(.takeInterrupt)
    for (i in ready) {
      reply <- receive(i)
      if (!identical(reply$type, "VALUE") ||
          !identical(reply$tag, tagOf(running[i]))) next
      j <- running[i]
      running[i] <- NA_integer_
      if (!isTRUE(reply$success))
        abort("cluster", sprintf("worker %d of `cluster` failed: %s", i,
                                 paste(as.character(reply$value), collapse = " ")))
      done(j, reply$value)
    }
  }
  invisible()
}

# After an interrupt or an error: the replies still due, read for at most
# `wait` seconds so that the next user of the cluster does not read them.
# Workers that shared the interrupt (a terminal sends it to the whole
# process group) drop their jobs and never reply, so the wait is short;
# this package's next call drops any reply that comes later.
awaitReplies <- function(cons, running, tagOf, receive, wait = 1) {
  due <- which(!is.na(running))
  until <- proc.time()[["elapsed"]] + wait
  while (length(due)) {
    left <- until - proc.time()[["elapsed"]]
    if (left <= 0) break
    ready <- due[socketSelect(cons[due], timeout = left)]
    for (i in ready) {
      reply <- tryCatch(receive(i), error = function(e) NULL)
      if (is.null(reply) || identical(reply$tag, tagOf(running[i])))
        due <- setdiff(due, i)
    }
  }
  invisible()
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

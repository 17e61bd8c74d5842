# The cache in the plain-text format that exact solvers read: the number of
# variables, then for each variable "id count" and one "score size parents"
# line per kept set, best first.
writeJkl <- function(scores, file, names = FALSE) {
  if (!inherits(scores, "localScores"))
    abort("argument", "`scores` must be the result of localScores()")
  if (!isTRUE(names) && !isFALSE(names))
    abort("argument", "`names` must be TRUE or FALSE")
  vars <- attr(scores, "variables")
  if (names) {
    bad <- vars[grepl("[[:space:]]", vars) | vars == ""]
    if (length(bad))
      abort("argument", sprintf(paste("column name%s %s cannot be written with names = TRUE",
                                      "(names may not be empty or hold spaces); write ids"),
                                if (length(bad) > 1L) "s" else "", nameList(bad)))
  }
  idNames <- as.character(seq_along(vars) - 1L)
  if (!names && setequal(vars, idNames) && !identical(vars, idNames))
    abort("argument", paste("the column names are the numbers 0 to", length(vars) - 1L,
                            "in another order, so a file of ids would read back as those",
                            "names; write it with names = TRUE"))
  id <- function(v) if (names) v else as.character(match(v, vars) - 1L)
  num <- function(x) sprintf("%.17g", x)
  empty <- attr(scores, "emptyScores")
  lines <- list(as.character(length(vars)))
  for (v in vars) {
    rows <- which(scores$target == v)
    if (length(rows) == 0L) {
      lines[[length(lines) + 1L]] <- c(paste(id(v), 1L), paste(num(empty[[v]]), 0L))
      next
    }
    sets <- vapply(rows, function(i) {
      p <- scores$parents[[i]]
      paste(c(num(scores$logMargLik[i]), length(p), if (length(p)) id(p)),
            collapse = " ")
    }, "")
    lines[[length(lines) + 1L]] <- c(paste(id(v), length(rows)), sets)
  }
  writeTextLines(unlist(lines), file)
  invisible(scores)
}

# The file read strictly: every count, id, parent and score is checked and
# a fault is named by its line. A file whose block ids are 0..n-1 is the
# 0-based form and needs `names`; any other is the named form.
readJkl <- function(file, names, score = c("bdeu", "bds", "k2", "bic", "aic")) {
  # The format does not say its score (solvers read the numbers alone):
  # the caller does, and learning and print() use it.
  cacheScore <- match.arg(score)
  bytes <- readFileBytes(file)
  split <- .Call(.splitFields, bytes)
  stopOnNotText(split$nul, split$badLine)
  lineNo <- split$lineNo
  if (length(lineNo) == 0L)
    abort("file", "the file is empty; it must start with the number of variables")
  width <- split$width
  # Fields are spans of the bytes, numbered in order: their text, numbers
  # and names are read where needed.
  fields <- split[c("start", "length")]
  text <- function(i) .Call(.fieldText, bytes, fields, i)
  number <- function(i) .Call(.fieldNumbers, bytes, fields, i, FALSE)
  # Whole numbers as doubles, so that a count past the integers is named
  # as such instead of overflowing.
  whole <- function(i) .Call(.fieldNumbers, bytes, fields, i, TRUE)
  first <- cumsum(width) - width + 1L  # each line's first field
  n <- length(lineNo)
  bad <- function(i, what)
    abort("file", sprintf("line %d of the file: %s", lineNo[i], what))
  tooLarge <- function(i, what, count, most)
    bad(i, sprintf("%s %s is more than %s", what, format(count, scientific = FALSE,
                                                          big.mark = ","), most))
  nVars <- whole(1L)
  if (width[1L] != 1L || is.na(nVars) || nVars < 1)
    bad(1L, "the first line must be the number of variables, at least 1")
  if (nVars > .Machine$integer.max)
    tooLarge(1L, "the number of variables", nVars, "2,147,483,647")
  nVars <- as.integer(nVars)
  # The blocks, one after another: 'id count', then count sets.
  # Every block takes two lines at least, so no more are made for them
  # than the file can hold, whatever its first line announces.
  heads <- counts <- integer(min(nVars, n %/% 2L + 1L))
  at <- 2L
  for (b in seq_len(nVars)) {
    if (at > n)
      abort("file", sprintf(paste("the file ends after %d of its %d variables' blocks;",
                                  "it is truncated or its first line is wrong"),
                            b - 1L, nVars))
    count <- if (width[at] == 2L) whole(first[at] + 1L) else NA_integer_
    if (is.na(count) || count < 1L)
      bad(at, paste0("a block must start with 'id count', the count of its sets",
                     " (at least 1)", if (b > 1L) paste(
                       "; or the block before it holds fewer sets than its",
                       "count says")))
    if (count > n - at)
      bad(at, sprintf("the block announces %s %s but the file ends after %d",
                      format(count, scientific = FALSE, big.mark = ","),
                      plural(count, "set", "sets"), n - at))
    heads[b] <- at
    counts[b] <- count
    at <- at + count + 1L
  }
  if (at <= n)
    bad(at, sprintf("the file goes on after its %d variables' blocks", nVars))

  ids <- text(first[heads])
  twice <- anyDuplicated(ids)
  if (twice)
    bad(heads[twice], sprintf("variable '%s' has a second block (the first is at line %d)",
                              ids[twice], lineNo[heads[match(ids[twice], ids)]]))
  # Ids 0 to n - 1 are read as ids, unless `names` are those same numbers:
  # a named file of such columns is never read as ids.
  zeroBased <- setequal(ids, as.character(seq_len(nVars) - 1L)) &&
    (missing(names) || !is.character(names) || !setequal(names, ids))
  if (zeroBased) {
    if (missing(names) || !is.character(names) || length(names) != nVars ||
        anyNA(names) || any(names == "") || anyDuplicated(names))
      abort("file", sprintf(paste("the file names its variables by ids 0 to %d: `names`",
                                  "must give the %d distinct, non-empty column names they",
                                  "stand for"),
                            nVars - 1L, nVars))
    vars <- names
    blockVar <- as.integer(ids) + 1L
    table <- ids[order(blockVar)]
  } else {
    if (missing(names)) {
      vars <- ids
    } else {
      if (!is.character(names) || anyNA(names) || anyDuplicated(names) ||
          !setequal(names, ids))
        abort("file", sprintf(paste("the file names its variables (%s): `names`, when",
                                    "given, must be those names, in the order wanted"),
                              nameList(ids)))
      vars <- names
    }
    blockVar <- match(ids, vars)
    table <- vars
  }

  # Every set line at once, from the fields laid end to end.
  nSets <- sum(counts)
  setLine <- seq_len(n)[-c(1L, heads)]
  target <- rep.int(blockVar, counts)
  start <- first[setLine]
  score <- number(start)
  wrong <- which(!is.finite(score))
  if (length(wrong))
    bad(setLine[wrong[1L]], sprintf("the score '%s' is not a finite number",
                                    text(start[wrong[1L]])))
  size <- whole(start + 1L)
  size[width[setLine] < 2L] <- NA_real_
  wrong <- which(is.na(size) | width[setLine] != 2 + size)
  if (length(wrong))
    bad(setLine[wrong[1L]], "a set must be 'score size parent...', with size parents")
  size <- as.integer(size)
  # A set's parents follow its score and size.
  ofSet <- rep.int(seq_len(nSets), size)
  within <- seq_along(ofSet) - rep.int(cumsum(size) - size, size)
  tokens <- start[ofSet] + 1L + within
  parent <- .Call(.fieldMatch, bytes, fields, tokens, table)
  wrong <- which(is.na(parent))
  if (length(wrong))
    bad(setLine[ofSet[wrong[1L]]], sprintf("parent '%s' is not a variable of the file",
                                           text(tokens[wrong[1L]])))
  wrong <- which(parent == target[ofSet])
  if (length(wrong))
    bad(setLine[ofSet[wrong[1L]]], sprintf("variable '%s' is among its own parents",
                                           vars[parent[wrong[1L]]]))
  wrong <- which(duplicated(ofSet * (nVars + 1) + parent))
  if (length(wrong))
    bad(setLine[ofSet[wrong[1L]]], sprintf("parent '%s' is listed twice",
                                           vars[parent[wrong[1L]]]))
  # The same set twice for a variable, its parents in any order.
  key <- setKeys(target, ofSet, parent, size, nVars)
  wrong <- which(duplicated(key))
  if (length(wrong))
    bad(setLine[wrong[1L]], sprintf("variable '%s' has this parent set twice",
                                    vars[target[wrong[1L]]]))

  empty <- structure(rep(NA_real_, nVars), names = vars)
  empty[target[size == 0L]] <- score[size == 0L]
  order <- order(target, -score)
  out <- data.frame(target = vars[target[order]], size = size[order],
                    logMargLik = score[order], stringsAsFactors = FALSE)
  # Parents as in the file, named by column.
  ofSetFactor <- structure(ofSet, levels = as.character(seq_len(nSets)),
                           class = "factor")
  out$parents <- unname(split(vars[parent], ofSetFactor)[order])
  out <- out[c("target", "parents", "size", "logMargLik")]
  rownames(out) <- NULL
  kept <- tabulate(target, nVars)
  counts <- data.frame(target = vars, candidates = NA_real_, scored = NA_real_,
                       kept = as.numeric(kept), stringsAsFactors = FALSE)
  structure(out, class = c("localScores", "data.frame"), counts = counts,
            variables = vars, emptyScores = empty,
            maxParents = max(c(0L, size)), alpha = NA_real_, score = cacheScore)
}

# The bytes of a file, or of a connection's lines. A file compressed by
# gzip, bzip2 or xz, known by its first bytes as R's readers know it, is
# read decompressed.
readFileBytes <- function(file) {
  if (!is.character(file)) {
    text <- readTextLines(file)
    return(charToRaw(paste0(text, "\n", collapse = "")))
  }
  if (length(file) != 1L || is.na(file) || file == "")
    abort("argument", "`file` must be one path, or a connection")
  size <- file.size(file)
  if (is.na(size) || dir.exists(file))
    abort("file", sprintf("`file` could not be read: '%s' %s", file,
                          if (dir.exists(file)) "is a folder" else "does not exist"))
  bytes <- tryCatch(readBin(file, "raw", size), error = function(e)
    abort("file", sprintf("`file` could not be read: %s", conditionMessage(e))))
  if (isCompressed(bytes)) readDecompressed(file) else bytes
}

isCompressed <- function(bytes) {
  starts <- function(magic)
    length(bytes) >= length(magic) && all(bytes[seq_along(magic)] == magic)
  starts(as.raw(c(0x1f, 0x8b))) || starts(charToRaw("BZh")) ||
    starts(as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00)))
}

# The decompressed bytes, read in pieces since their size is not known;
# damaged data, which R's decompressors may only warn of, is an error.
readDecompressed <- function(file) {
  fail <- function(e)
    abort("file", sprintf("`file` could not be decompressed: %s", conditionMessage(e)))
  con <- gzfile(file, "rb")
  on.exit(close(con))
  pieces <- list()
  total <- 0
  tryCatch(withCallingHandlers(repeat {
    piece <- readBin(con, "raw", 2^24)
    if (length(piece) == 0L) break
    total <- total + length(piece)
    if (total > .Machine$integer.max)
      abort("file", "`file` is larger than 2 GB once decompressed")
    pieces[[length(pieces) + 1L]] <- piece
  }, warning = fail), error = function(e)
    if (inherits(e, "norsvik_error")) stop(e) else fail(e))
  if (length(pieces) == 1L) pieces[[1L]] else unlist(pieces, use.names = FALSE)
}

# A file with zero bytes (nul) or bytes that are not characters (from
# line bad, 0 for none) is refused.
stopOnNotText <- function(nul, bad) {
  if (nul || bad > 0L)
    abort("file", sprintf(paste("`file` is not a text file (%s); a cache file is plain",
                                "text, as writeJkl() writes it"),
                          if (nul) "it holds zero bytes"
                          else sprintf("line %d holds bytes that are not characters", bad)))
}

# The lines of a file or connection, refused when they are not text.
readTextLines <- function(file) {
  hasNul <- FALSE
  text <- tryCatch(withCallingHandlers(
    readLines(file, warn = TRUE),
    warning = function(w) {
      if (grepl("nul", conditionMessage(w), fixed = TRUE)) hasNul <<- TRUE
      invokeRestart("muffleWarning")
    }), error = function(e)
      abort("file", sprintf("`file` could not be read: %s", conditionMessage(e))))
  wrong <- which(!validEnc(text))
  stopOnNotText(hasNul, if (length(wrong)) wrong[1L] else 0L)
  text
}

# The lines written in full, or an error that says why. A regular file is
# replaced only once a copy beside it is complete and closed: a failed
# write leaves it as it was. A device or pipe is written in place, since
# renaming onto it would replace it. A path ending in .gz, .bz2 or .xz is
# written compressed.
writeTextLines <- function(text, file) {
  if (!is.character(file)) {
    if (!inherits(file, "connection"))
      abort("argument", "`file` must be one path, or a connection")
    # A connection that is not open is opened and closed here, as
    # writeLines() would, so that a failure to close it is seen.
    wasOpen <- isOpen(file)
    got <- writeAndClose(text, function() {
      if (!wasOpen) open(file, "wt")
      file
    }, close = !wasOpen)
    if (!got$opened)
      abort("file", sprintf("`file` could not be written: %s", got$why))
    if (!is.null(got$why))
      abort("file", sprintf("`file` could not be written in full: %s", got$why))
    return(invisible())
  }
  if (length(file) != 1L || is.na(file) || file == "")
    abort("argument", "`file` must be one path, or a connection")
  kind <- .Call(.fileKind, path.expand(file))
  if (kind == 2L)
    abort("file", sprintf("`file` could not be written: '%s' is a folder", file))
  type <- compressionOf(file)
  inPlace <- function() {
    got <- writeAndClose(text, function() openOutput(file, type))
    if (!got$opened)
      abort("file", sprintf("`file` could not be written: %s", got$why))
    if (!is.null(got$why))
      abort("file", sprintf("`file` could not be written in full: %s", got$why))
  }
  if (kind == 3L) return(inPlace())
  # Beside the file that a link names, so that the link stays; a file
  # that may not be written is not replaced either.
  target <- if (kind == 1L) normalizePath(file) else path.expand(file)
  if (kind == 1L && file.access(target, 2L) != 0L)
    abort("file", sprintf("`file` could not be written: '%s' is not writable", file))
  part <- tempfile(paste0(".", basename(target), "-"), dirname(target), ".part")
  on.exit(unlink(part))
  # The copy takes the file's permissions before it holds anything.
  got <- writeAndClose(text, function() {
    con <- openOutput(part, type)
    if (kind == 1L) Sys.chmod(part, file.mode(target), use_umask = FALSE)
    con
  })
  # A file that may be written where no file may be made beside it.
  if (!got$opened && kind == 1L) return(inPlace())
  if (!got$opened)
    abort("file", sprintf("`file` could not be written: %s",
                          gsub(part, file, got$why, fixed = TRUE)))
  if (is.null(got$why) && type == "none") {
    want <- sum(nchar(enc2native(text), "bytes")) +
      length(text) * (if (.Platform$OS.type == "windows") 2 else 1)
    wrote <- file.size(part)
    if (!identical(wrote, as.numeric(want)))
      got$why <- sprintf("%s of its %s bytes reached the disk",
                         format(wrote, big.mark = ","), format(want, big.mark = ","))
  }
  if (!is.null(got$why))
    abort("file", sprintf("`file` could not be written in full: %s; '%s' is left as it was",
                          gsub(part, file, got$why, fixed = TRUE), file))
  why <- NULL
  moved <- withCallingHandlers(file.rename(part, target), warning = function(w) {
    why <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  })
  if (!moved)
    abort("file", sprintf("`file` could not be written: the finished copy could not replace '%s'%s",
                          file, if (is.null(why)) "" else paste0(": ", why)))
  invisible()
}

compressionOf <- function(path) {
  ends <- c(gzip = "\\.gz$", bzip2 = "\\.bz2$", xz = "\\.xz$")
  hit <- names(ends)[vapply(ends, grepl, NA, path, ignore.case = TRUE)]
  if (length(hit)) hit[1L] else "none"
}

# Raw, a device or pipe is opened without R's warning that it is not a
# regular file, which would hide the reason a write fails.
openOutput <- function(path, type)
  switch(type, none = file(path, "w", raw = TRUE), gzip = gzfile(path, "w"),
         bzip2 = bzfile(path, "w"), xz = xzfile(path, "w"))

# Opens a connection, writes the lines and closes it (unless close =
# FALSE): whether it opened (else why not), and the first warning or error
# of the writing and closing (NULL when there is none). A warning on
# opening that does not stop it (R's, that a device is not a regular
# file) is no failure.
writeAndClose <- function(text, open, close = TRUE) {
  why <- NULL
  keep <- function(w) {
    why <<- why %||% gsub("[[:space:]]+", " ", conditionMessage(w))
    if (inherits(w, "warning")) invokeRestart("muffleWarning")
  }
  con <- tryCatch(withCallingHandlers(open(), warning = keep),
                  error = function(e) { keep(e); NULL })
  if (is.null(con)) return(list(opened = FALSE, why = why))
  why <- NULL
  isOpen <- close
  on.exit(if (isOpen) close(con))
  tryCatch(withCallingHandlers(writeLines(text, con), warning = keep), error = keep)
  if (close) {
    isOpen <- FALSE
    tryCatch(withCallingHandlers(close(con), warning = keep), error = keep)
  }
  list(opened = TRUE, why = why)
}

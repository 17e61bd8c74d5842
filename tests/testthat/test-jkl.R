# writeJkl() and readJkl(): the cache in the solvers' file format.

test_that("the cache round-trips through the solvers' format, with ids or names", {
  data <- networkData(60, 5)
  scores <- localScores(data, maxParents = 2)
  for (useNames in c(FALSE, TRUE)) {
    file <- tempfile(fileext = ".jkl")
    writeJkl(scores, file, names = useNames)
    back <- readJkl(file, names(data))
    expect_identical(back$target, scores$target)
    expect_identical(back$parents, scores$parents)
    expectReadBack(back$logMargLik, scores$logMargLik)
    expect_identical(attr(back, "counts")$kept, attr(scores, "counts")$kept)
  }
  lines <- readLines(file)
  expect_identical(lines[1], "6")
  # Ids are the columns' 0-based positions; a column that was not a target
  # gets the empty set alone.
  partial <- localScores(data, maxParents = 1, targets = c("y", "a"))
  writeJkl(partial, file)
  text <- readLines(file)
  nA <- sum(partial$target == "a")
  expect_identical(text[1:2], c("6", sprintf("0 %d", nA)))
  expect_true(sprintf("%.17g 0", partial$logMargLik[
    partial$target == "a" & partial$size == 0L]) %in% text[2 + seq_len(nA)])
  expect_true(sprintf("1 1") %in% text)
  expect_identical(as.numeric(strsplit(text[grep("^1 1$", text) + 1], " ")[[1]][1]),
                   logMargLik(data["b"]))
  bad <- data
  names(bad)[1] <- "a b"
  expect_error(writeJkl(localScores(bad, 1), file, names = TRUE),
               "column name 'a b' cannot be written with names = TRUE", fixed = TRUE, class = "norsvik_error")
})

test_that("damaged cache files are refused at the line that is wrong", {
  good <- c("3", "0 2", "-10.5 1 1", "-12 0", "1 1", "-20 0", "2 1", "-5 0")
  read <- function(lines, names = c("a", "b", "c"))
    readJkl(textConnection(lines), names)
  back <- read(good)
  expect_identical(back$parents, list("b", character(0), character(0),
                                      character(0)))
  expect_identical(back$logMargLik, c(-10.5, -12, -20, -5))
  edit <- function(at, line) { x <- good; x[at] <- line; x }
  cases <- list(
    list(text = edit(2, "0 3"), message = "line 6 of the file: a block must start with 'id count', the count of its sets (at least 1); or the block before it holds fewer"),
    list(text = edit(5, "0 1"), message = "line 5 of the file: variable '0' has a second block (the first is at line 2)"),
    list(text = edit(3, "-10.5 1 0"), message = "line 3 of the file: variable 'a' is among its own parents"),
    list(text = edit(3, "-10.5 2 1 1"), message = "line 3 of the file: parent 'b' is listed twice"),
    list(text = edit(3, "-10.5 1 7"), message = "line 3 of the file: parent '7' is not a variable of the file"),
    list(text = edit(3, "-10.5 2 1"), message = "line 3 of the file: a set must be 'score size parent...'"),
    list(text = edit(3, "-12 0"), message = "line 4 of the file: variable 'a' has this parent set twice"),
    list(text = c(good, "-1 0"), message = "line 9 of the file: the file goes on after its 3 variables' blocks"),
    list(text = edit(4, "NaN 0"), message = "line 4 of the file: the score 'NaN' is not a finite number"),
    list(text = edit(4, "Inf 0"), message = "line 4 of the file: the score 'Inf' is not a finite number"),
    list(text = edit(4, "x 0"), message = "line 4 of the file: the score 'x' is not a finite number"),
    list(text = edit(1, "0"), message = "line 1 of the file: the first line must be the number of variables"),
    list(text = edit(1, "4"), message = "the file ends after 3 of its 4 variables' blocks"),
    list(text = good[1:6], message = "the file ends after 2 of its 3 variables' blocks"),
    list(text = good[1:3], message = "line 2 of the file: the block announces 2 sets but the file ends after 1"),
    list(text = character(0), message = "the file is empty"),
    list(text = edit(5, "1 0"), message = "line 5 of the file: a block must start with 'id count'")
  )
  for (case in cases)
    expect_error(read(case$text), case$message, fixed = TRUE, label = case$message, class = "norsvik_error")
  for (names in list(NULL, c("a", "", "c")))
    expect_error(readJkl(textConnection(good), names),
                 "the file names its variables by ids 0 to 2: `names` must give the 3",
                 fixed = TRUE, class = "norsvik_error")
})

test_that("a named cache file needs no names and is read as names, even when they look like ids", {
  file <- tempfile(fileext = ".jkl")
  on.exit(unlink(file))
  for (columns in list(c("2", "1", "10"), c("1", "0", "2"))) {
    data <- networkData(80, 5)[c("a", "b", "c")]
    names(data) <- columns
    scores <- localScores(data, 2)
    writeJkl(scores, file, names = TRUE)
    # Names that are the ids 0 to 2 need `names`, the others do not.
    backs <- list(readJkl(file, names(data)))
    if (!setequal(columns, 0:2)) {
      backs <- c(backs, list(readJkl(file)))
      expect_error(readJkl(file, c("x", "y", "z")),
                   "the file names its variables ('2', '1', '10')", fixed = TRUE, class = "norsvik_error")
    }
    for (back in backs) {
      expect_identical(back$target, scores$target)
      expect_identical(back$parents, scores$parents)
    }
  }
  # Read as names, the network scores as the data say.
  net <- learnNetwork(backs[[1]])
  expect_equal(net$score, sum(familyScores(data, net)), tolerance = 1e-12)
  expect_error(writeJkl(scores, file), "write it with names = TRUE", fixed = TRUE, class = "norsvik_error")
  # Ids in their own order read back either way.
  names(data) <- c("0", "1", "2")
  scores <- localScores(data, 2)
  writeJkl(scores, file)
  expect_identical(readJkl(file, names(data))$parents, scores$parents)
})

test_that("cache files that announce more than they hold, or are not text, are refused", {
  file <- tempfile(fileext = ".jkl")
  on.exit(unlink(file))
  read <- function(lines, names = c("a", "b")) {
    writeLines(lines, file)
    readJkl(file, names)
  }
  cases <- list(
    list(text = "2147483647", message = "the file ends after 0 of its 2147483647 variables' blocks"),
    list(text = "99999999999", message = "line 1 of the file: the number of variables 99,999,999,999 is more than 2,147,483,647"),
    list(text = c("2", "0 2147483647"), message = "line 2 of the file: the block announces 2,147,483,647 sets but the file ends after 0"),
    list(text = c("1", "0 1", "-1 2147483647"), message = "line 3 of the file: a set must be 'score size parent...'", names = "a"),
    list(text = c("1", "0 1", "-1 99999999999 0"), message = "line 3 of the file: a set must be 'score size parent...'", names = "a")
  )
  for (case in cases)
    expect_error(read(case$text, if (length(case) > 2L) case$names else c("a", "b")),
                 case$message, fixed = TRUE, label = case$message, class = "norsvik_error")
  writeBin(as.raw(c(0x32, 0x0a, 0x00, 0x01, 0x0a)), file)
  expect_error(readJkl(file, "a"), "`file` is not a text file (it holds zero bytes)",
               fixed = TRUE, class = "norsvik_error")
  writeBin(as.raw(c(0x32, 0x0a, 0xff, 0xfe, 0x0a)), file)
  if (l10n_info()$`UTF-8`)
    expect_error(readJkl(file, "a"), "`file` is not a text file (line 2 holds bytes",
                 fixed = TRUE, class = "norsvik_error")
  cache <- localScores(networkData(40, 2)[c("a", "b")], 1)
  expect_error(writeJkl(cache, file.path(tempfile(), "none", "x.jkl")),
               "`file` could not be written: cannot open file", fixed = TRUE, class = "norsvik_error")
  expect_error(readJkl(file.path(tempfile(), "none.jkl")), "`file` could not be read",
               fixed = TRUE, class = "norsvik_error")
  expect_error(readJkl(tempdir()), "is a folder", fixed = TRUE, class = "norsvik_error")
})

test_that("cache files read the same whatever their line endings and blank lines", {
  file <- tempfile(fileext = ".jkl")
  on.exit(unlink(file))
  cache <- localScores(networkData(60, 3)[c("a", "b", "c")], 2)
  writeJkl(cache, file)
  want <- readJkl(file, c("a", "b", "c"))
  lines <- readLines(file)
  for (end in c("\r\n", "\r", "\n\n  \t\n")) {
    writeBin(charToRaw(paste0(lines, end, collapse = "")), file)
    expect_identical(readJkl(file, c("a", "b", "c")), want, label = deparse(end))
  }
  # A connection reads as the file does.
  expect_identical(readJkl(textConnection(lines), c("a", "b", "c")), want)
})

test_that("numbers of any length, a byte-order mark and compressed files read as R reads them", {
  good <- c("2", "0 2", "-10.5 1 1", "-12 0", "1 1", "-20 0")
  want <- readJkl(textConnection(good), c("a", "b"))
  # Scores as R's own reader takes them, however many characters they
  # hold; a count may carry leading zeros.
  long <- c(paste0("-10.5", strrep("0", 100)), paste0("-0.", strrep("0", 80), "105e82"),
            paste0("-", strrep("9", 70), "e-69"), "-0x1.5p3")
  for (score in long) {
    text <- replace(good, 3, paste(score, "1 1"))
    text[2] <- paste0("0 ", strrep("0", 80), "2")
    back <- readJkl(textConnection(text), c("a", "b"))
    expect_identical(back$logMargLik[back$size == 1L], as.numeric(score), label = score)
  }
  expectReadBack(readJkl(textConnection(replace(good, 3, paste(long[1], "1 1"))), c("a", "b")),
                 want)
  for (score in c(strrep("9", 400), paste0(long[1], "x")))
    expect_error(readJkl(textConnection(replace(good, 3, paste(score, "1 1"))), c("a", "b")),
                 sprintf("line 3 of the file: the score '%s' is not a finite number", score),
                 fixed = TRUE, class = "norsvik_error_file")

  file <- tempfile(fileext = ".jkl")
  on.exit(unlink(paste0(file, c("", ".bom", ".gz", ".bz2", ".xz"))))
  writeLines(good, file)
  bytes <- readBin(file, "raw", file.size(file))
  writeBin(c(as.raw(c(0xef, 0xbb, 0xbf)), bytes), paste0(file, ".bom"))
  expect_identical(readJkl(paste0(file, ".bom"), c("a", "b")), want)
  expect_identical(readJkl(textConnection(c(paste0("\ufeff", good[1]), good[-1])),
                           c("a", "b")), want)
  # Compressed by R's own writers; a damaged one is an error.
  writers <- list(gz = gzfile, bz2 = bzfile, xz = xzfile)
  for (ext in names(writers)) {
    path <- paste0(file, ".", ext)
    con <- writers[[ext]](path, "w")
    writeLines(good, con)
    close(con)
    expect_identical(readJkl(path, c("a", "b")), want, label = ext)
  }
  path <- paste0(file, ".gz")
  packed <- readBin(path, "raw", file.size(path))
  writeBin(packed[seq_len(length(packed) - 8L)], path)
  expect_error(readJkl(path, c("a", "b")), "`file` could not be decompressed",
               fixed = TRUE, class = "norsvik_error_file")
})

test_that("writeJkl replaces a file whole and writes compressed by the name's ending", {
  dir <- tempfile("jkl")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  cache <- localScores(networkData(60, 3)[c("a", "b", "c")], 2)
  file <- file.path(dir, "cache.jkl")
  writeLines(strrep("x", 1e5), file)
  writeJkl(cache, file)
  lines <- readLines(file)
  expect_identical(readJkl(file, c("a", "b", "c")), readJkl(textConnection(lines), c("a", "b", "c")))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "cache.jkl")
  # The formats' magic numbers, and R's reader reads the same lines.
  magic <- list(gz = as.raw(c(0x1f, 0x8b)), bz2 = charToRaw("BZh"),
                xz = as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00)))
  for (ext in names(magic)) {
    path <- paste0(file, ".", ext)
    writeJkl(cache, path)
    expect_identical(readBin(path, "raw", length(magic[[ext]])), magic[[ext]], label = ext)
    expect_identical(readLines(path), lines, label = ext)
    expect_identical(readJkl(path, c("a", "b", "c")), readJkl(file, c("a", "b", "c")))
  }
  skip_on_os("windows")
  # A file's permissions and a link stay as they were.
  Sys.chmod(file, "600")
  writeJkl(cache, file)
  expect_identical(format(file.mode(file)), "600")
  link <- file.path(dir, "link.jkl")
  skip_if_not(file.symlink(file, link))
  writeJkl(localScores(networkData(60, 3)[c("a", "b", "c")], 0), link)
  expect_identical(Sys.readlink(link), file)
  expect_length(readLines(file), 1L + 3L * 2L)
  expect_error(writeJkl(cache, dir), "is a folder", fixed = TRUE, class = "norsvik_error_file")
  # Renaming would ignore a file's permissions: one that may not be
  # written is not replaced.
  Sys.chmod(file, "444")
  skip_if(file.access(file, 2L) == 0L, "this user may write any file")
  expect_error(writeJkl(cache, file), "is not writable", fixed = TRUE,
               class = "norsvik_error_file")
  expect_length(readLines(file), 1L + 3L * 2L)
})

test_that("a device is written in place, and a write to a full one is an error", {
  skip_if_not(file.exists("/dev/full") && file.exists("/dev/null"))
  cache <- localScores(networkData(40, 2)[c("a", "b")], 1)
  expect_error(writeJkl(cache, "/dev/full"),
               "`file` could not be written in full: Problem closing connection",
               fixed = TRUE, class = "norsvik_error_file")
  writeJkl(cache, "/dev/null")
  expect_identical(file.size("/dev/null"), 0)
  # A connection that writeJkl() opens, it closes, and sees the failure.
  con <- suppressWarnings(file("/dev/full"))
  expect_error(writeJkl(cache, con), "`file` could not be written in full",
               fixed = TRUE, class = "norsvik_error_file")
  expect_error(writeJkl(cache, 3), "`file` must be one path, or a connection",
               fixed = TRUE, class = "norsvik_error_argument")
})

test_that("a write that fails is an error and leaves the file it was to replace", {
  # A child that may write files of 8 blocks at most (whose writes past
  # them fail) fails to write a larger cache beside the old file.
  skip_on_os("windows")
  sh <- Sys.which("sh")
  skip_if(sh == "", "sh is not installed")
  big <- richCache(12, 150, 1)
  dir <- childFolder()
  target <- file.path(dir, "target.jkl")
  writeJkl(big, target)
  expect_gt(file.size(target), 8 * 1024)
  writeLines("old", target)
  saveRDS(big, file.path(dir, "cache.rds"))
  script <- file.path(dir, "run.R")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "library(Norsvik)",
               sprintf("cache <- readRDS(%s)", deparse(file.path(dir, "cache.rds"))),
               sprintf(paste("got <- tryCatch({writeJkl(cache, %s); 'written'},",
                             "norsvik_error_file = conditionMessage)"), deparse(target)),
               sprintf("writeLines(got, %s)", deparse(file.path(dir, "result")))), script)
  command <- sprintf("trap '' XFSZ; ulimit -f 8 && exec %s --vanilla %s",
                     shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script))
  system2(sh, c("-c", shQuote(command)), stdout = file.path(dir, "log"),
          stderr = file.path(dir, "log"))
  got <- childResult(dir, "result")
  expect_match(got[1], "^`file` could not be written in full: .*; '.*target.jkl' is left as it was$")
  expect_identical(readLines(target), "old")
  expect_setequal(list.files(dir), c("cache.rds", "log", "result", "run.R", "target.jkl"))
  expect_length(list.files(dir, all.files = TRUE, no.. = TRUE), 5L)
})

test_that("a file's fields come back by name: lines, widths and spans", {
  bytes <- charToRaw("2\n\n0 1\r\n-1.5 0\n")
  split <- .Call(Norsvik:::.splitFields, bytes)
  expect_named(split, c("lineNo", "width", "start", "length", "nul", "badLine"))
  # Counted by hand: lines 1, 3 and 4 hold fields, 1, 2 and 2 of them.
  expect_identical(split$lineNo, c(1L, 3L, 4L))
  expect_identical(split$width, c(1L, 2L, 2L))
  expect_identical(split$start, c(0L, 3L, 5L, 8L, 13L))  # "\r\n" ends line 3 at 6 and 7
  expect_identical(split$length, c(1L, 1L, 1L, 4L, 1L))
  expect_false(split$nul)
  expect_identical(split$badLine, 0L)
})

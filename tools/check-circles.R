# Pairs of R files that use each other's definitions. Each file of R/
# should build only on files before it in a reading order (a file of one
# job uses the helpers below it, never the other way), so a pair that uses
# each other's top-level names is a circle to cut.
#
#   Rscript tools/check-circles.R [R folder]
#
# prints each pair with the names used each way and exits with status 1
# when there is one. tests/testthat/test-house.R runs it on the package's
# sources; sourcing this file defines the functions without running them
# (when `checkCirclesMain` is FALSE).

# The names a top-level expression defines: `name <- value`, `name =
# value` and `assign("name", ...)`.
definedNames <- function(expr) {
  if (!is.call(expr)) return(character(0))
  head <- expr[[1L]]
  if (identical(head, quote(`<-`)) || identical(head, quote(`=`)) ||
        identical(head, quote(`<<-`))) {
    target <- expr[[2L]]
    if (is.symbol(target)) return(as.character(target))
    if (is.character(target) && length(target) == 1L) return(target)
  }
  if (identical(head, quote(assign)) && length(expr) >= 2L && is.character(expr[[2L]]))
    return(expr[[2L]])
  character(0)
}

# The names an expression binds for itself: function arguments, the
# targets of assignments within it and the variables of for loops. A
# symbol of one of them is a local, not a use of another file's name.
localNames <- function(expr) {
  out <- character(0)
  walk <- function(e) {
    if (!is.call(e)) return()
    head <- e[[1L]]
    if (identical(head, quote(`function`))) {
      out <<- c(out, names(e[[2L]]))
    } else if (identical(head, quote(`for`))) {
      out <<- c(out, as.character(e[[2L]]))
    } else if (identical(head, quote(`<-`)) || identical(head, quote(`=`)) ||
                 identical(head, quote(`<<-`))) {
      target <- e[[2L]]
      # names(x) <- v binds nothing new; x itself is the local.
      while (is.call(target)) target <- target[[2L]]
      if (is.symbol(target) || is.character(target)) out <<- c(out, as.character(target))
    }
    for (i in seq_along(e)) {
      part <- e[[i]]
      if (!missing(part) && is.call(part)) walk(part)
    }
    if (identical(head, quote(`function`)))
      for (d in as.list(e[[2L]])) if (!missing(d) && is.call(d)) walk(d)
  }
  walk(expr)
  unique(out)
}

# The symbols an expression reads, leaving out what follows `$` and `@`
# (a field's name, not a variable) and the expression's own locals.
usedNames <- function(expr) {
  out <- character(0)
  walk <- function(e) {
    if (is.symbol(e)) {
      name <- as.character(e)
      if (nzchar(name)) out <<- c(out, name)
      return()
    }
    if (!is.call(e)) return()
    head <- e[[1L]]
    if (identical(head, quote(`$`)) || identical(head, quote(`@`))) {
      walk(e[[2L]])
      return()
    }
    if (identical(head, quote(`function`))) {
      for (d in as.list(e[[2L]])) if (!missing(d)) walk(d)
      walk(e[[3L]])
      return()
    }
    for (i in seq_along(e)) {
      part <- e[[i]]
      if (!missing(part)) walk(part)
    }
  }
  walk(expr)
  setdiff(unique(out), localNames(expr))
}

# Per file (named by its base name): the names it defines and those it uses.
fileNames <- function(files) {
  lapply(stats::setNames(files, basename(files)), function(f) {
    exprs <- parse(f, keep.source = FALSE)
    defined <- unique(unlist(lapply(exprs, definedNames)))
    used <- unique(unlist(lapply(exprs, function(e) {
      # A definition's value: the name it defines is no use of it.
      if (length(definedNames(e))) usedNames(e[[3L]]) else usedNames(e)
    })))
    list(defined = defined, used = used)
  })
}

# A data frame of the pairs of files that use each other's definitions:
# file a, file b, the names of b that a uses and those of a that b uses.
findCircles <- function(folder) {
  files <- sort(list.files(folder, pattern = "[.][Rr]$", full.names = TRUE))
  names <- fileNames(files)
  out <- data.frame(a = character(0), b = character(0), aUses = character(0),
                    bUses = character(0), stringsAsFactors = FALSE)
  keys <- names(names)
  for (i in seq_along(keys)) for (j in seq_along(keys)) {
    if (j <= i) next
    a <- names[[i]]
    b <- names[[j]]
    aUses <- intersect(a$used, setdiff(b$defined, a$defined))
    bUses <- intersect(b$used, setdiff(a$defined, b$defined))
    if (length(aUses) && length(bUses))
      out[nrow(out) + 1L, ] <- list(keys[i], keys[j], paste(sort(aUses), collapse = ", "),
                                    paste(sort(bUses), collapse = ", "))
  }
  out
}

if (!exists("checkCirclesMain") || isTRUE(checkCirclesMain)) {
  args <- commandArgs(trailingOnly = TRUE)
  folder <- if (length(args)) args[[1L]] else "R"
  circles <- findCircles(folder)
  if (nrow(circles) == 0L) {
    cat(sprintf("no circles between the R files of %s\n", folder))
  } else {
    for (k in seq_len(nrow(circles)))
      cat(sprintf("%s and %s use each other: %s uses %s; %s uses %s\n",
                  circles$a[k], circles$b[k], circles$a[k], circles$aUses[k],
                  circles$b[k], circles$bUses[k]))
    quit(status = 1L)
  }
}

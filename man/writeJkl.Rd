\name{writeJkl}
\alias{writeJkl}
\alias{readJkl}
\title{Write and read a parent-set cache in the solvers' format}
\description{
  Writes the result of \code{\link{localScores}} in the plain text format
  that exact structure learners read (GOBNILP, BLIP, URLearning,
  BBMarkov), and reads such a file back.
}
\usage{
writeJkl(scores, file, names = FALSE)

readJkl(file, names, score = c("bdeu", "bds", "k2", "bic", "aic"))
}
\arguments{
  \item{scores}{a \code{"localScores"} object.}
  \item{file}{a file name or connection. A name ending in \code{.gz},
    \code{.bz2} or \code{.xz} is written compressed so (as
    \code{\link{gzfile}}, \code{\link{bzfile}} and \code{\link{xzfile}}
    write); a file compressed by gzip, bzip2 or xz is read decompressed,
    whatever its name.}
  \item{names}{for \code{writeJkl}, \code{TRUE} to write column names
    instead of 0-based positions (names may not hold spaces); for
    \code{readJkl}, the data's column names. A file that names its
    variables by ids 0 to \eqn{N - 1} needs them, in column order; a file
    that names them by column names does not, and when they are given the
    result's variables follow their order.}
  \item{score}{the score the file's numbers are (the format does not say,
    and solvers read the numbers alone): recorded in the result, which
    \code{print()} names and \code{\link{learnNetwork}} learns under.
    BDeu by default; give the cache's own, \code{attr(scores, "score")},
    to read back what \code{writeJkl} wrote.}
}
\details{
  The first line is the number of variables \eqn{N}. For each variable
  comes a line \code{id count}, then one line per kept set,
  \code{score size parent1 parent2 ...}, best first. Variables are written
  by their 0-based position among the data's columns, or by name with
  \code{names = TRUE}. Every column gets its block, so that ids are the
  data's positions: a column that was not a target gets the empty set
  alone, with its score. Scores carry 17 significant digits, so they read
  back as the same doubles.

  \code{writeJkl} writes a file in full or not at all: it writes a copy
  beside the file (a hidden \code{.part} file in the same folder) and
  renames it onto the file once it is complete and closed, so a write
  that fails (a full disk, a size limit) is an error of class
  \code{"norsvik_error_file"} and leaves an existing file as it was. The
  new file keeps the old one's permissions, and a link to a file stays a
  link. A path that is not a regular file, such as a device or a named
  pipe, is written in place, and a write or close that fails there is the
  same error. A file that cannot be written beside (its folder is not
  writable, the file is) is written in place too. A connection that is
  not open is opened, written and closed, and a write or close that fails
  is the same error; one that is open is written and left open, so a
  failure that only its closing reports is seen where it is closed.

  \code{readJkl} reads either form, strictly: a file whose block ids are
  0 to \eqn{N - 1} is read as ids, unless \code{names} are those same
  numbers (columns named \code{"0"}, \code{"1"}, ...), when it is read as
  names; any other file is read as names. For the same reason
  \code{writeJkl} writes such columns, when they are not in their own
  order, only with \code{names = TRUE}. Every count, id,
  parent and score is checked, and a file that is truncated, goes on past
  its last block, gives a variable two blocks or the same set twice,
  lists a parent twice or among its own parents, holds a score that is
  not a finite number, or announces more variables or sets than its lines
  can hold is an error naming its line; a score is read as R reads a
  number (\code{\link{as.numeric}}), with any number of digits; every announced size is checked
  against the file before anything is made for it. A file that is not
  text (zero bytes, or bytes that are not characters in this session's
  encoding) and a path that cannot be read or written are errors that say
  so; a UTF-8 byte-order mark at its start is skipped. The file does not say
  how many sets were candidates or scored, so those counts are \code{NA}
  (and \code{print()} leaves them out); every block becomes a target.

  A network's score is the sum of one score a node, so
  \code{\link{learnNetwork}} refuses a cache (read or made by hand) whose
  scores could sum beyond \eqn{10^{300}}{1e300} in size: when the number
  of variables times the largest score in size is larger, the error (of
  class \code{"norsvik_error_cache"}) names that score and its set. Scores
  from data are nowhere near it. \code{readJkl} reads such scores as they
  are.
}
\value{\code{writeJkl} returns \code{scores} invisibly; \code{readJkl} a
  \code{"localScores"} object.}
\seealso{\code{\link{localScores}}.}
\examples{
scores <- localScores(warpbreaks[c("wool", "tension")], maxParents = 1)
file <- tempfile(fileext = ".jkl")
writeJkl(scores, file)
readLines(file)
back <- readJkl(file, c("wool", "tension"))
identical(back$logMargLik, scores$logMargLik)
writeJkl(scores, file, names = TRUE)
readJkl(file)  # the names are in the file
packed <- tempfile(fileext = ".jkl.gz")
writeJkl(scores, packed, names = TRUE)  # gzip-compressed
identical(readJkl(packed), readJkl(file))
}
\keyword{file}
\concept{Bayesian networks}

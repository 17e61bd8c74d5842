\name{Norsvik-package}
\alias{Norsvik-package}
\alias{Norsvik}
\docType{package}
\title{Exact and anytime learning of Bayesian networks from categorical data}
\description{
  Learns the Bayesian network that maximises the BDeu score of
  categorical data (\code{\link{learnNetwork}}): exactly, with a proof of
  optimality, where it can (dynamic programming over subsets, A* over
  orders, and a branch and bound on the cluster relaxation), and by an
  anytime search over orders where it cannot, at any number of variables,
  always returning a proved bound on how far the network may be from the
  best (its gap, in percent of the score). Networks print, plot and
  convert to bnlearn's \code{"bn"} objects.

  Beneath the learner: the cache of candidate parent sets that exact
  learners start from (\code{\link{localScores}}, written and read as the
  solvers' jkl files by \code{\link{writeJkl}} and \code{\link{readJkl}});
  the scores of whole networks (\code{\link{familyScores}}); and the family
  score itself, the log marginal likelihood of a categorical variable
  given others under a symmetric Dirichlet prior
  (\code{\link{logMargLik}}), with a ranking of candidate parent sets
  (\code{\link{rankParents}}), from data frames or tables of counts. The
  compiled entry point \code{\link{findLogMargLik}} is also callable
  through \code{.C}, and the table functions \code{tabulate} and
  \code{collapse} from compiled code through the installed header
  \file{Norsvik.h}.
}
\section{Errors}{
  Errors raised by the R functions carry the classes
  \code{"norsvik_error"} and one of \code{"norsvik_error_argument"} (an
  argument is wrong), \code{"norsvik_error_data"} (the data cannot be
  scored as they are), \code{"norsvik_error_size"} (the work or its memory
  would be too large), \code{"norsvik_error_cache"} (a cache of parent
  sets is malformed), \code{"norsvik_error_file"} (a solvers' file is
  malformed or cannot be read) and \code{"norsvik_error_cluster"} (a
  worker failed or cannot be reached), so that
  \code{tryCatch(..., norsvik_error_data = function(e) ...)} catches one
  kind. Errors found by the compiled code behind the R functions carry the
  same classes; those of the \code{.C} entry \code{findLogMargLik} are
  plain errors.
}
\section{Warnings}{
  A learner that stops before it proves its answer still returns it, with
  a warning of class \code{"norsvik_warning"} and one of
  \code{"norsvik_warning_interrupt"} (an interrupt),
  \code{"norsvik_warning_time"} (a time limit, also for
  \code{\link{bootStrength}} samples) and \code{"norsvik_warning_memory"}
  (\code{memoryLimit}, or memory the system refused), so that
  \code{withCallingHandlers(..., norsvik_warning_time = function(w)
  invokeRestart("muffleWarning"))} quiets one kind. When the default of
  \code{\link{localScores}} restricts each target to ranked candidate
  parents it says so in a message of class
  \code{"norsvik_message_candidates"}.
}
\references{
  Buntine, W. (1991). Theory refinement on Bayesian networks. In
  \emph{Proceedings of the Seventh Conference on Uncertainty in Artificial
  Intelligence}, 52--60.

  Heckerman, D., Geiger, D. and Chickering, D. M. (1995). Learning Bayesian
  networks: the combination of knowledge and statistical data.
  \emph{Machine Learning}, \bold{20}, 197--243.

  de Campos, C. P. and Ji, Q. (2011). Efficient structure learning of
  Bayesian networks using constraints. \emph{Journal of Machine Learning
  Research}, \bold{12}, 663--689.
}
\examples{
# Learn the best network of Titanic's four variables, proved optimal,
# and draw it.
net <- learnNetwork(Titanic)
net
plot(net)

# Titanic is a table of counts: it is scored as the passengers it counts.
logMargLik(Survived ~ Sex, data = Titanic)

# The same people as one row each.
counts <- as.data.frame(Titanic)
passengers <- counts[rep(seq_len(nrow(counts)), counts$Freq), ]
logMargLik(Survived ~ Sex, data = passengers)
\donttest{
# A network of 27 variables, proved optimal in a few seconds.
if (requireNamespace("bnlearn", quietly = TRUE)) {
  data(insurance, package = "bnlearn")
  plot(learnNetwork(insurance))
}
}
}
\concept{Bayesian networks}
\concept{BDeu}
\keyword{models}

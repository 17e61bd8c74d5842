\name{logMargLik}
\alias{logMargLik}
\alias{logMargLik.data.frame}
\alias{logMargLik.list}
\alias{logMargLik.formula}
\alias{logMargLik.default}
\alias{logMargLik.table}
\alias{logMargLik.array}
\title{Log marginal likelihood of a categorical variable given others}
\description{
  The Bayesian-network family score: the log marginal likelihood of one
  categorical variable given the variables it is conditioned on, under a
  symmetric Dirichlet prior.
}
\usage{
logMargLik(x, ...)

\method{logMargLik}{data.frame}(x, alpha = 1, ...)

\method{logMargLik}{list}(x, alpha = 1, ...)

\method{logMargLik}{table}(x, alpha = 1, ...)

\method{logMargLik}{array}(x, alpha = 1, ...)

\method{logMargLik}{formula}(x, data, alpha = 1, ...)
}
\arguments{
  \item{x}{a data frame or a list of equal-length columns, whose last
    column is the variable explained and whose other columns, in order, the
    ones it is conditioned on; a table of counts (a \code{table},
    \code{xtabs} or array of whole counts with named dimnames), whose last
    dimension is explained by the others; or a formula \code{y ~ a + b} (\code{y ~ 1}
    for \code{y} alone), whose right side names columns of \code{data}
    without transformations.}
  \item{data}{with a formula, the data frame, list or table of counts the
    variables come from; variables of a table that the formula does not
    name are summed out.}
  \item{alpha}{the total weight of the Dirichlet prior: one finite number
    greater than 0.}
  \item{\dots}{nothing: any other argument is an error.}
}
\details{
  Columns must have known levels: a factor has its levels (including levels
  that never occur), a logical column the two levels \code{FALSE} and
  \code{TRUE}, a character column its sorted distinct values. Numeric,
  integer and other columns are refused: convert them with
  \code{\link{factor}}. Missing values are refused too: the error names the
  column and the first row that has one.

  A formula names plain columns: \code{y ~ a + b}, or \code{y ~ 1} for
  \code{y} alone. It may not use \code{.}, transformations or
  interactions, name a column twice or put \code{y} among its own parents;
  \code{data} may not hold two columns under a name the formula uses.
  Arguments a method does not take (a misspelt \code{alpha}, or
  \code{subset}) are an error, not ignored.

  Let the full contingency table of all the variables have \eqn{N} cells
  with counts \eqn{n_c}, and the table of the conditioning variables alone
  (the explained variable summed out) \eqn{M} cells with counts \eqn{m_k}.
  The score is
  \deqn{\sum_c [\log\Gamma(n_c + \alpha/N) - \log\Gamma(\alpha/N)]
      - \sum_k [\log\Gamma(m_k + \alpha/M) - \log\Gamma(\alpha/M)],}{
      sum_c [lgamma(n_c + alpha/N) - lgamma(alpha/N)]
      - sum_k [lgamma(m_k + alpha/M) - lgamma(alpha/M)],}
  the log of the ratio of the Dirichlet-multinomial marginal likelihoods of
  the two tables, each with the prior weight \code{alpha} spread evenly over
  its cells (the BDeu score). With a single column, \eqn{M = 1} and the
  score is that variable's Dirichlet-multinomial log marginal likelihood.

  Only observed cells contribute (an empty cell's term is exactly 0), and
  each difference of log-gamma values is evaluated without cancellation,
  so the score is accurate to about \eqn{10^{-15}}{1e-15} relative whatever
  the size of the table. Small tables are counted densely; once the table
  has more than \eqn{\max(128, rows)}{max(128, rows)}
  cells only the observed cells are kept, so time and memory follow the
  number of rows rather than the product of the level counts, up to
  \eqn{2^{62}}{2^62} cells. Long calls can be interrupted.

  A table of counts is scored from its counts, as the observations it
  counts would be, one row each. A data frame of counts, such as
  \code{as.data.frame(Titanic)}, is not: each of its rows is one
  observation to \code{logMargLik}, whatever its \code{Freq} column says.
  Turn it back into a table first: \code{xtabs(Freq ~ ., data = frame)}.
}
\value{One number, the log marginal likelihood.}
\seealso{\code{\link{rankParents}} to compare parent sets. The compiled
  entry point \code{findLogMargLik}, called through \code{.C}, keeps a
  fixed order of evaluation that loses digits on tables of more than about
  \eqn{10^5}{1e5} cells; \code{logMargLik} does not.}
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
passengers <- as.data.frame(Titanic)
passengers <- passengers[rep(seq_len(nrow(passengers)), passengers$Freq),
                         c("Class", "Sex", "Age", "Survived")]
logMargLik(Survived ~ Class + Sex, data = passengers)
logMargLik(passengers[c("Class", "Sex", "Survived")])  # the same
logMargLik(Survived ~ 1, data = passengers, alpha = 10)

# The same from the table of counts, without expanding it.
logMargLik(Survived ~ Class + Sex, data = Titanic)
logMargLik(Titanic)  # Survived given Class, Sex and Age

# A log Bayes factor: does wool type help explain tension?
logMargLik(tension ~ wool, data = warpbreaks) -
  logMargLik(tension ~ 1, data = warpbreaks)
}
\concept{Bayesian networks}
\concept{BDeu}
\keyword{models}

# Learning a car insurance network of 27 variables exactly, beside
# bnlearn's tabu search on the same data and score.
library(Norsvik)
if (!requireNamespace("bnlearn", quietly = TRUE))
  stop("this demo compares with bnlearn: install.packages(\"bnlearn\")")
data("insurance", package = "bnlearn", envir = environment())
cat(sprintf("insurance: %d rows of %d categorical variables\n\n",
            nrow(insurance), ncol(insurance)))

# The best network of up to 3 parents per node under the BDeu score
# (imaginary sample size 1), proved optimal.
exact <- learnNetwork(insurance, maxParents = 3, alpha = 1)
print(exact)

# bnlearn's tabu search with the same score and parent limit.
tabuTime <- system.time(
  tabu <- bnlearn::tabu(insurance, score = "bde", iss = 1, maxp = 3))[["elapsed"]]
tabuScore <- bnlearn::score(tabu, insurance, type = "bde", iss = 1)

arcsOf <- function(parents) paste(unlist(parents), rep(names(parents), lengths(parents)),
                                  sep = " -> ")
tabuParents <- lapply(tabu$nodes, function(n) n$parents)
results <- data.frame(
  learner = c("Norsvik learnNetwork(), exact", "bnlearn tabu()"),
  logMargLik = sprintf("%.2f", c(exact$score, tabuScore)),
  seconds = sprintf("%.1f", c(exact$seconds, tabuTime)),
  arcs = c(length(arcsOf(exact$parents)), nrow(bnlearn::arcs(tabu))),
  optimal = c(if (exact$optimal) "proved" else "not proved", "not known"))
cat("\n")
print(results, row.names = FALSE, right = FALSE)
cat(sprintf(paste("\nThe exact network scores %.2f higher (its data e^%.0f times",
                  "more likely); %d of its arcs are not in tabu's network.\n"),
            exact$score - tabuScore, exact$score - tabuScore,
            length(setdiff(arcsOf(exact$parents), arcsOf(tabuParents)))))

# The plot, with the differences between the two networks' equivalence
# classes: an arc that tabu reverses where either network could be
# reversed without changing its score is the same arc.
png <- Sys.getenv("NORSVIK_DEMO_PNG", file.path(tempdir(), "insurance-network.png"))
grDevices::png(png, width = 1600, height = 1100, res = 130)
lay <- plot(exact, highlight = tabu, highlightName = "tabu()",
            main = "insurance: the optimal network beside tabu()'s")
invisible(grDevices::dev.off())
kinds <- table(factor(lay$arcs$difference, c("only here", "only there", "direction")))
cat(sprintf(paste("Between the equivalence classes: %d arcs only in the exact network,",
                  "%d only in tabu's, %d whose compelled direction differs.\n"),
            kinds[["only here"]], kinds[["only there"]], kinds[["direction"]]))
cat(sprintf("The network's plot is in %s\n", png))

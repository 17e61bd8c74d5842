# Interrupts at random points of cluster calls: 50 in all, a quarter each
# of a search over orders (learnNetwork(), 70 nodes) and a cache build
# (localScores(), 40 columns of 5,000 rows), each with SIGINT sent to the
# calling process alone or to its whole process group (its two PSOCK
# workers too, as a terminal's Ctrl-C). The point is a random share of a
# whole call's CPU ticks (the caller's and its workers'); after each, the
# same call on the same workers must give the serial result. A round
# that gives no result within 120 s counts as a hang. Run from the
# repository with the package installed in .lib:
#   R_LIBS=$PWD/.lib Rscript bench/cluster-interrupts.R
# Prints one line per kind and the totals; writes
# bench/cluster-interrupts.csv.
library(Norsvik)
test_path <- function(...) file.path("tests", "testthat", ...)
source(test_path("helper-child.R"))
plan <- list(list("learn", FALSE, 13L), list("learn", TRUE, 12L),
             list("cache", FALSE, 13L), list("cache", TRUE, 12L))
rows <- NULL
for (p in plan) {
  got <- interruptRounds(p[[1]], p[[3]], group = p[[2]], seed = 2027, size = "large")
  got$kind <- p[[1]]
  got$signal <- if (p[[2]]) "group" else "caller"
  rows <- rbind(rows, got)
  cat(sprintf("%s, SIGINT to the %s: %d interrupts, %d returned a network, %d raised the interrupt, %d finished first, %d hung, %d left the cluster usable\n",
              p[[1]], got$signal[1L], nrow(got), sum(got$outcome == "network"),
              sum(got$outcome == "interrupt"), sum(got$outcome == "finished"),
              sum(got$hang), sum(got$usable)))
}
learn <- rows$kind == "learn"
cat(sprintf("total: %d interrupts; searches: %d of %d returned a network (%d finished first); %d hung; %d left the cluster usable\n",
            nrow(rows), sum(rows$outcome[learn] == "network"), sum(learn),
            sum(rows$outcome[learn] == "finished"), sum(rows$hang), sum(rows$usable)))
utils::write.csv(rows[setdiff(names(rows), "folder")], "bench/cluster-interrupts.csv",
                 row.names = FALSE)

# Which of Class, Sex and Age best explain who survived the Titanic?
library(Norsvik)

# One row per person aboard, from base R's 4-way table of counts.
counts <- as.data.frame(Titanic)
passengers <- counts[rep(seq_len(nrow(counts)), counts$Freq),
                     c("Class", "Sex", "Age", "Survived")]
rownames(passengers) <- NULL
cat(sprintf("%d people aboard; variables: %s\n\n", nrow(passengers),
            paste(names(passengers), collapse = ", ")))

ranked <- rankParents(passengers, "Survived", maxParents = 3, alpha = 1)
shown <- ranked
shown$parents[shown$parents == ""] <- "(none)"
shown$logMargLik <- sprintf("%.2f", shown$logMargLik)
shown$logBayesFactor <- sprintf("%.2f", shown$logBayesFactor)
names(shown) <- c("parents of Survived", "size", "log marginal likelihood",
                  "log Bayes factor vs none")
print(shown, row.names = FALSE, right = FALSE)

best <- ranked[1, ]
second <- ranked[2, ]
cat(sprintf(paste0("\nBest: Survived given %s; its data are e^%.1f times more ",
                   "likely than with no parents, and e^%.1f times more than ",
                   "with the runner-up (%s).\n"),
            best$parents, best$logBayesFactor,
            best$logMargLik - second$logMargLik, second$parents))

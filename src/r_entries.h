// The front end's .Call entries, called from R. They are exported by
// name beside the three functions of Norsvik.h, but they are not part of
// that C interface.
#ifndef NORSVIK_R_ENTRIES_H
#define NORSVIK_R_ENTRIES_H

#define R_NO_REMAP
#include <Rinternals.h>

#include "Norsvik.h"  // NORSVIK_EXPORT

extern "C" {

// The family score of columns[vars] (1-based; NULL: every column, in
// order), the last one explained, accurately and at any table size.
//   columns  list of factors, read in place (codes 1..number of levels)
//   vars     integer column numbers, or NULL; or many sets, each scored
//            (a list of such vectors, or an integer matrix, a set per
//            column), returning a double per set
//   alpha    one double, the prior weight
//   method   integer: 0 chooses the table, 1 forces it dense, 2 sparse
// Returns one double, or NULL when a chosen column is not a factor (for R
// to encode). A bad code or argument is an R error naming the column.
NORSVIK_EXPORT SEXP scoreColumns(SEXP columns, SEXP vars, SEXP alpha,
                                 SEXP method);

// The same score from a count table as R holds it (an integer, logical or
// double array, first dimension fastest): the family of its dimensions at
// (1-based, the target last), the others summed out. Its counts are
// checked (the error names the table as arg says) and only its non-zero
// cells are read into the family's table. Returns one double.
NORSVIK_EXPORT SEXP scoreTable(SEXP table, SEXP at, SEXP alpha, SEXP arg);

// The family scores beside BDeu: kind 1 (BDs), 2 (K2), 3 (BIC) or 4 (AIC)
// of each set of factor columns (a list of 1-based column vectors, or an
// integer matrix, a set per column, the target last), alpha the prior
// weight of BDs. Returns a double per set, or NULL when a column used is
// not a factor (for R to encode).
NORSVIK_EXPORT SEXP scoreColumnsAs(SEXP columns, SEXP sets, SEXP kind, SEXP alpha);

// The cache of parent sets (cache_builder.h). Every entry takes the
// columns (factors), the targets (1-based column numbers), maxParents,
// alpha and rules (NULL: none; else an integer matrix, a row per column
// and a column per target: 0 a free arc into the target, 1 a forbidden
// one, 2 a required one). Only sets without forbidden parents and with
// every required one are candidates, and a set is kept when it scores
// strictly higher than all its candidate subsets. skipUnkept (TRUE
// normally) skips the supersets of a set whose table bounds every
// superset's score below the best score at or below it: none of them can
// be kept.
//
// cacheBuild: every parent set of at most maxParents other columns of each
// target, scored and pruned. Returns list(target, parents, score, stats)
// by name: a row per kept set, and a matrix of candidate, scored and kept
// counts per target. progress (TRUE) draws a bar on the console as the joint
// sets are counted, with the time spent and an estimate of the time left.
NORSVIK_EXPORT SEXP cacheBuild(SEXP columns, SEXP targets, SEXP maxParents,
                              SEXP alpha, SEXP rules, SEXP skipUnkept,
                              SEXP progress);
// cachePart: part = c(i, n) scores only the i-th of n runs of the joint
// sets and returns list(index, scores, flags, cells) by name for the sets
// it scored (1-based positions among every target's sets, and each family's
// observed cells), the sets below the largest size first; of the largest,
// only those not beaten by a subset the part knows of: its own and, in
// smallScores (NULL, or a double matrix, a row per column and a column per
// target), the empty and one-parent families' scores (each target's own
// row its empty set; -Inf where not known).
NORSVIK_EXPORT SEXP cachePart(SEXP columns, SEXP targets, SEXP maxParents,
                              SEXP alpha, SEXP rules, SEXP part, SEXP smallScores);
// cacheMerge: the parts merged into merged = list(scores, flags, cells)
// over all positions (the others 0), pruned in place into cacheBuild's
// result: a largest candidate set no part sent back is scored and not
// kept.
NORSVIK_EXPORT SEXP cacheMerge(SEXP columns, SEXP targets, SEXP maxParents,
                               SEXP alpha, SEXP rules, SEXP skipUnkept,
                               SEXP merged);

// keptOverSubsets: the builder's keep rule for sets scored elsewhere, one
// size at a time: score per set (-Inf for one not scored), drops a double
// matrix with a column per set of the 0-based positions in lowerBest of
// its candidate subsets one smaller, lowerBest each of those subsets' best
// score at or below it. Returns list(kept, best): whether each set scores
// strictly higher than all its candidate subsets, and its best (its score
// when kept, else its subsets' best).
NORSVIK_EXPORT SEXP keptOverSubsets(SEXP score, SEXP drops, SEXP lowerBest);

// The white-space separated fields of a file's bytes (lines ending at \n,
// \r\n or \r): list(lineNo, width, start, length, nul, badLine) by name, the
// number and field count of each line with fields, each field's span
// (0-based start, length), whether a zero byte occurs and the first line
// holding bytes that are not UTF-8 (0 for none). A UTF-8 byte-order mark
// at the start is skipped.
NORSVIK_EXPORT SEXP splitFields(SEXP bytes);
// Of the fields numbered idx (1-based) among fields = list(start, length):
// their text (UTF-8), their numbers (NA where the whole field is not one;
// with whole, only digits; of any length) and their positions in table
// (NA if absent).
NORSVIK_EXPORT SEXP fieldText(SEXP bytes, SEXP fields, SEXP idx);
NORSVIK_EXPORT SEXP fieldNumbers(SEXP bytes, SEXP fields, SEXP idx, SEXP whole);
NORSVIK_EXPORT SEXP fieldMatch(SEXP bytes, SEXP fields, SEXP idx, SEXP table);
// What path (one string, ~ expanded) names, by stat() through links: 0
// nothing, 1 a regular file, 2 a folder, 3 anything else (a device, a
// pipe, a socket).
NORSVIK_EXPORT SEXP fileKind(SEXP path);

// A model string such as "[A][B|A][C|A:B]" as a named list of parent
// vectors, one per node in the order written; NULL for a string this
// reader leaves to R (white space, bytes past ASCII, or malformed).
NORSVIK_EXPORT SEXP parseModel(SEXP model);
// One cycle of a network, nodes 1..n, where node v has nParents[v]
// parents, listed node after node in parent: an integer vector of nodes,
// each one's parent before it (see findGraphCycle), or integer(0).
NORSVIK_EXPORT SEXP networkCycle(SEXP nParents, SEXP parent);
// The strongly connected components of the same graph, numbered from 1 in
// topological order: one per node.
NORSVIK_EXPORT SEXP graphComponents(SEXP nParents, SEXP parent);

// Network learning over a cache of parent sets on nNodes (<= 64) nodes:
// per set its node (0-based, sets grouped by node and best first), size,
// parents (0-based, laid end to end) and score. timeLimit is in seconds
// (Inf: none); progress prints the best score and bound now and then.
//
// Iterated local search over orders from each column of orders (0-based
// node orders, one seed each). Returns list(order, score, choice,
// restarts, timedOut, interrupted): the best order, its score, each node's
// chosen set (1-based index into the sets) and the restarts run. An
// interrupt stops the search as the time limit does. Any number of nodes:
// past 64, or when wide is TRUE, the sets are held as parent lists.
NORSVIK_EXPORT SEXP searchNetworkOrders(SEXP nNodes, SEXP node, SEXP size,
                                        SEXP parents, SEXP score, SEXP orders,
                                        SEXP seeds, SEXP patience,
                                        SEXP timeLimit, SEXP progress,
                                        SEXP wide);
// The best network, by dynamic programming over subsets (method 1) or
// A* over orders (2, its pattern databases over groups of groupSize nodes)
// pruned by the incumbent order's network and kept within maxBytes.
// Returns list(order, choice, bound, proved, expanded, timedOut,
// interrupted); when not proved, the order is the incumbent's.
NORSVIK_EXPORT SEXP exactNetwork(SEXP nNodes, SEXP node, SEXP size,
                                 SEXP parents, SEXP score, SEXP method,
                                 SEXP groupSize, SEXP incumbent,
                                 SEXP timeLimit, SEXP maxBytes,
                                 SEXP progress);
// An upper bound on the best network's score from the cluster constraints
// (dual ascent over their linear relaxation, then up to `rounds` rounds of
// that relaxation solved and cut again, until it reaches the incumbent
// score, -Inf for none), starting from a pool of cuts (raw, 8 bytes a
// cluster; each cut's k; the basis that left them, or none), without the
// sets flagged dead (NULL for none). The pool's general rows (flagged in
// poolGeneral) have their coefficients, a byte a set, one row after
// another in poolCoef. Returns list(bound, cuts, timedOut, interrupted,
// share, masks, needs, basic, with, general, coef): share is the last
// relaxation's solution per set, masks, needs, basic, general and coef its
// pool of cuts and basis, and with each set's bound on the networks that
// take it. A stopped run's bound is proved all the same. everyNeed (TRUE
// or FALSE): the relaxation takes the violated cuts of every k a round,
// rather than of the least k that has some.
NORSVIK_EXPORT SEXP clusterBound(SEXP nNodes, SEXP node, SEXP size,
                                 SEXP parents, SEXP score, SEXP incumbent,
                                 SEXP rounds, SEXP timeLimit, SEXP progress,
                                 SEXP poolMasks, SEXP poolNeeds, SEXP poolBasic,
                                 SEXP poolGeneral, SEXP poolCoef, SEXP dead,
                                 SEXP everyNeed);

// The learners' limits and the tolerance between scores
// (learn_kernels.h, tolerance.h), for R to take once when the package
// loads: list(tie, maxMaskNodes, subsetBytes, maxSubsetNodes, tableBits,
// lpCuts, warmSetsPerRow).
NORSVIK_EXPORT SEXP learnConstants();

// Takes an interrupt that is pending (an R error of class "interrupt").
NORSVIK_EXPORT SEXP takeInterrupt();

// Blocks SIGINT (hold TRUE) or unblocks it (FALSE) in this process; a
// signal that came while blocked is delivered on unblocking. Returns
// whether it was blocked before. Does nothing on Windows.
NORSVIK_EXPORT SEXP holdInterrupts(SEXP hold);

}

#endif

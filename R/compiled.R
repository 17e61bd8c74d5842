# The compiled code's limits and its tolerance between scores, taken once
# when the package loads (src/learn_kernels.h, src/tolerance.h define each
# with its reason), so that R's choices between the methods agree with
# what the compiled code does:
#   tie             scores within this share of each other are the same
#   maxMaskNodes    nodes the order-graph methods and the cluster bound take
#                   (parent sets as 64-bit masks); past them the branch and
#                   bound bounds groups of at most this many
#   subsetBytes     memory of each subset of the dynamic programming
#   maxSubsetNodes  the most nodes the dynamic programming indexes
#   tableBits       the most nodes a node's sets may hold for the dynamic
#                   programming to find its best sets in a table
#   lpCuts          the relaxation's room for cuts
#   warmSetsPerRow  sets a row of the relaxation above which it starts from
#                   its parent's basis
compiled <- new.env(parent = emptyenv())

.onLoad <- function(libname, pkgname)
  list2env(.Call(.learnConstants), envir = compiled)

# The one tolerance: a score above tieAbove(s) beats s.
tieAbove <- function(score) score + compiled$tie * (1 + abs(score))

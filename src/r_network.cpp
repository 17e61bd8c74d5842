// The .Call entries of networks: a model string read into nodes and parents,
// and a cycle and the strongly connected components of a graph given by
// its parents.
#include <climits>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "r_entries.h"
#include "net_kernels.h"
#include "host.h"
#include "r_arguments.h"

// Returns a list with one character vector of parents per node, named by node, or NULL for any
// input it does not take, so the caller must check for NULL before using the result.
extern "C" SEXP parseModel(SEXP model) {
  if (TYPEOF(model) != STRSXP || XLENGTH(model) != 1 ||
      STRING_ELT(model, 0) == NA_STRING)
    return R_NilValue;
  SEXP text = STRING_ELT(model, 0);
  const char *s = CHAR(text);
  R_xlen_t length = XLENGTH(text);
  if (length > INT_MAX / 2) return R_NilValue;
  int n = (int)length;
  // White space and bytes past ASCII are for the R reader.
  for (int i = 0; i < n; ++i) {
    // Read as unsigned, since a plain char may be signed and a byte past ASCII would then compare
    // as negative.
    unsigned char c = (unsigned char)s[i];
    if (c >= 0x80 || c == ' ' || (c >= '\t' && c <= '\r')) return R_NilValue;
  }
  norsvik::NameSpan *names =
      (norsvik::NameSpan *)R_alloc(n / 2 + 1, sizeof(norsvik::NameSpan));
  int *first = (int *)R_alloc(n / 3 + 2, sizeof(int));
  int nNodes = norsvik::splitModelString(s, n, names, first);
  if (nNodes < 0) return R_NilValue;
  SEXP parents = PROTECT(Rf_allocVector(VECSXP, nNodes));
  SEXP nodes = PROTECT(Rf_allocVector(STRSXP, nNodes));
  for (int i = 0; i < nNodes; ++i) {
    // Node i owns the spans from first[i] up to first[i + 1]: its own name, then its parents. With
    // first = {0, 1, 3}, node 1 is named by span 1 and has 3 - 1 - 1 = 1 parent, span 2.
    const norsvik::NameSpan &node = names[first[i]];
    SET_STRING_ELT(nodes, i, Rf_mkCharLen(s + node.from, node.length));
    int k = first[i + 1] - first[i] - 1;
    SEXP p = Rf_allocVector(STRSXP, k);
    // Stored before it is filled: p is protected only through parents, and Rf_mkCharLen below may
    // trigger a collection.
    SET_VECTOR_ELT(parents, i, p);
    for (int j = 0; j < k; ++j) {
      const norsvik::NameSpan &name = names[first[i] + 1 + j];
      SET_STRING_ELT(p, j, Rf_mkCharLen(s + name.from, name.length));
    }
  }
  Rf_setAttrib(parents, R_NamesSymbol, nodes);
  UNPROTECT(2);
  return parents;
}

namespace {

// A graph from R: node v's parents are the next nParents[v] entries of
// parent, 1-based; read 0-based into first and zeroBased.
int readGraph(SEXP nParents, SEXP parent, int **first, int **zeroBased) {
  norsvik::requireArgument(norsvik::isVectorOf(nParents, INTSXP) &&
                               norsvik::isVectorOf(parent, INTSXP),
                           "nParents and parent must be integer vectors");
  R_xlen_t nNodes = XLENGTH(nParents), nArcs = XLENGTH(parent);
  if (nNodes > INT_MAX / 8 || nArcs > INT_MAX / 2)
    norsvik::fail(norsvik::ErrorKind::kSize, "the network is too large");
  *first = (int *)R_alloc(nNodes + 1, sizeof(int));
  *zeroBased = (int *)R_alloc(nArcs > 0 ? nArcs : 1, sizeof(int));
  int *f = *first;
  f[0] = 0;
  for (R_xlen_t v = 0; v < nNodes; ++v) {
    int k = INTEGER(nParents)[v];
    // Compared with the arcs still left, not after adding, so the running sum can neither overflow
    // nor pass nArcs.
    if (k == NA_INTEGER || k < 0 || k > nArcs - f[v])
      norsvik::fail(norsvik::ErrorKind::kArgument, "nParents must count the arcs of parent");
    f[v + 1] = f[v] + k;
  }
  // The loop rules out a sum that is too large; this catches arcs left over that belong to no
  // node.
  if (f[nNodes] != nArcs)
    norsvik::fail(norsvik::ErrorKind::kArgument, "nParents must count the arcs of parent");
  for (R_xlen_t a = 0; a < nArcs; ++a) {
    int p = INTEGER(parent)[a];
    if (p == NA_INTEGER || p < 1 || p > nNodes)
      norsvik::fail(norsvik::ErrorKind::kArgument, "parent must hold node numbers from 1 to %d",
                   (int)nNodes);
    (*zeroBased)[a] = p - 1;
  }
  return (int)nNodes;
}

}  // namespace

extern "C" SEXP networkCycle(SEXP nParents, SEXP parent) {
  int *first, *zeroBased;
  int nNodes = readGraph(nParents, parent, &first, &zeroBased);
  // The cast makes the sum in R_xlen_t; first[nNodes] is the number of arcs.
  int *work = (int *)R_alloc(4 * (R_xlen_t)nNodes + 1 + first[nNodes], sizeof(int));
  int *cycle = (int *)R_alloc(nNodes > 0 ? nNodes : 1, sizeof(int));
  int n = norsvik::findGraphCycle(nNodes, first, zeroBased, work, cycle);
  SEXP result = PROTECT(Rf_allocVector(INTSXP, n));
  // Back to R's 1-based node numbers; n = 0 gives an empty vector.
  for (int i = 0; i < n; ++i) INTEGER(result)[i] = cycle[i] + 1;
  UNPROTECT(1);
  return result;
}

extern "C" SEXP graphComponents(SEXP nParents, SEXP parent) {
  int *first, *zeroBased;
  int nNodes = readGraph(nParents, parent, &first, &zeroBased);
  int *work = (int *)R_alloc(5 * (R_xlen_t)nNodes + 1, sizeof(int));
  SEXP result = PROTECT(Rf_allocVector(INTSXP, nNodes));
  // The kernel writes its component numbers straight into the result, which the loop then shifts
  // up by one in place.
  norsvik::strongComponents(nNodes, first, zeroBased, work, INTEGER(result));
  for (int i = 0; i < nNodes; ++i) ++INTEGER(result)[i];
  UNPROTECT(1);
  return result;
}

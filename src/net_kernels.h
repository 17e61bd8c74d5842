// Kernels of networks: a network's text and graph over plain
// arrays, knowing nothing of R.
#ifndef NORSVIK_NETWORK_KERNELS_H
#define NORSVIK_NETWORK_KERNELS_H

namespace norsvik {

// A name within a text: text[from .. from + length - 1].
struct NameSpan {
  int from, length;
};

// Splits a model string "[A][B|A][C|A:B]" of n bytes (without white
// space) into names: node i is names[first[i]], its parents
// names[first[i] + 1 .. first[i + 1] - 1]. A name is one or more bytes
// other than '[', ']', '|' and ':'. Returns the number of nodes, or -1
// when the text is not nodes in brackets. names needs room for n / 2 + 1
// spans, first for n / 3 + 2.
int splitModelString(const char *text, int n, NameSpan *names, int *first);

// One cycle of the graph of nNodes nodes where node v's parents are
// parent[first[v] .. first[v + 1] - 1] (0-based, each below nNodes):
// nodes whose parents are all placed are placed, until none is left to
// place; from the first node not placed, its first parent not placed is
// followed until a node repeats. Writes that cycle to cycle, each node's
// parent before it, and returns its length (0: the graph is acyclic).
// work needs 4 * nNodes + 1 + first[nNodes] ints.
int findGraphCycle(int nNodes, const int *first, const int *parent,
                   int *work, int *cycle);

// The strongly connected components of the same graph, numbered from 0
// in topological order (a component's parents' components before it):
// component[v] for each node. Returns their number. work needs 5 * nNodes
// ints.
int strongComponents(int nNodes, const int *first, const int *parent,
                     int *work, int *component);

}  // namespace norsvik

#endif

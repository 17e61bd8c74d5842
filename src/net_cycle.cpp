// A cycle of a network's graph, found by placing the nodes whose parents
// are placed and walking up from what is left.
#include "net_kernels.h"

namespace norsvik {

int findGraphCycle(int nNodes, const int *first, const int *parent,
                   int *work, int *cycle) {
  int nArcs = first[nNodes];
  int *waiting = work;                // parents not yet placed; -1 placed
  int *ready = waiting + nNodes;      // placed, not yet released
  int *childFirst = ready + nNodes;   // nNodes + 1
  int *child = childFirst + nNodes + 1;
  int *inWalk = child + nArcs;        // position in the walk, or -1
  for (int v = 0; v <= nNodes; ++v) childFirst[v] = 0;
  for (int a = 0; a < nArcs; ++a) ++childFirst[parent[a] + 1];
  for (int v = 0; v < nNodes; ++v) childFirst[v + 1] += childFirst[v];
  for (int v = 0; v < nNodes; ++v) inWalk[v] = childFirst[v];
  for (int v = 0; v < nNodes; ++v)
    for (int a = first[v]; a < first[v + 1]; ++a) child[inWalk[parent[a]]++] = v;

  int nReady = 0;
  for (int v = 0; v < nNodes; ++v) {
    waiting[v] = first[v + 1] - first[v];
    if (waiting[v] == 0) {
      waiting[v] = -1;
      ready[nReady++] = v;
    }
  }
  for (int r = 0; r < nReady; ++r) {
    int p = ready[r];
    for (int a = childFirst[p]; a < childFirst[p + 1]; ++a)
      if (--waiting[child[a]] == 0) {
        waiting[child[a]] = -1;
        ready[nReady++] = child[a];
      }
  }
  if (nReady == nNodes) return 0;

  // Every node left has a parent left.
  for (int v = 0; v < nNodes; ++v) inWalk[v] = -1;
  int *walk = ready, length = 0, at = 0;
  while (waiting[at] < 0) ++at;
  for (;;) {
    inWalk[at] = length;
    walk[length++] = at;
    int up = -1;
    for (int a = first[at]; a < first[at + 1] && up < 0; ++a)
      if (waiting[parent[a]] >= 0) up = parent[a];
    if (inWalk[up] >= 0) {
      int n = 0;
      for (int k = length - 1; k >= inWalk[up]; --k) cycle[n++] = walk[k];
      return n;
    }
    at = up;
  }
}

}  // namespace norsvik

namespace norsvik {

// Tarjan's algorithm, iterative, along parent arcs: a component is closed
// once every component it reaches (its ancestors) is, so they come out in
// topological order.
int strongComponents(int nNodes, const int *first, const int *parent,
                     int *work, int *component) {
  int *index = work;               // visit number, -1 unvisited
  int *low = index + nNodes;
  int *next = low + nNodes;        // the next arc to follow
  int *stack = next + nNodes;      // nodes of open components
  int *path = stack + nNodes;      // the depth-first path
  unsigned nStack = 0, nPath = 0;
  int visits = 0, nComponents = 0;
  for (int v = 0; v < nNodes; ++v) {
    index[v] = -1;
    component[v] = -1;
  }
  for (int root = 0; root < nNodes; ++root) {
    if (index[root] >= 0) continue;
    path[nPath++] = root;
    index[root] = low[root] = visits++;
    next[root] = first[root];
    stack[nStack++] = root;
    while (nPath) {
      int v = path[nPath - 1];
      if (next[v] < first[v + 1]) {
        int u = parent[next[v]++];
        if (index[u] < 0) {
          index[u] = low[u] = visits++;
          next[u] = first[u];
          stack[nStack++] = u;
          path[nPath++] = u;
        } else if (component[u] < 0 && index[u] < low[v]) {
          low[v] = index[u];
        }
        continue;
      }
      --nPath;
      if (nPath && low[v] < low[path[nPath - 1]])
        low[path[nPath - 1]] = low[v];
      if (low[v] == index[v]) {
        int u;
        do {
          u = stack[--nStack];
          component[u] = nComponents;
        } while (u != v);
        ++nComponents;
      }
    }
  }
  return nComponents;
}

}  // namespace norsvik

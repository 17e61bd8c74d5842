// The search over orders in its steps (learn_kernels.h declares the
// search itself, orderScore and searchOrders, in learn_order_search.cpp):
// the frontiers that give a node's best set among the nodes before a
// position, the climb by insertion moves (learn_order_moves.cpp) and the
// moves in the space of networks that polish a climb's network
// (learn_order_network.cpp). The climb and the order repair are templates
// over the two frontiers, instantiated for both where they are defined.
#ifndef NORSVIK_LEARN_ORDER_H
#define NORSVIK_LEARN_ORDER_H

#include <cmath>

#include "learn_kernels.h"

namespace norsvik {
namespace orders {

// What the search asks of the nodes before each position of an order:
// node u's best set among the nodes at positions below q, with `plus` and
// without `minus` (-1: none). Nodes are placed one position at a time from
// the first (place), and clear forgets them all.
//
// Up to 64 nodes, the nodes before each position as a mask.
struct MaskFrontier {
  Mask *before;  // n + 1
  void clear() { before[0] = 0; }
  void place(int v, int p) { before[p + 1] = before[p] | (Mask)1 << v; }
  int best(const Sets &sets, int u, int q, int plus, int minus) const {
    Mask allowed = before[q];
    if (plus >= 0) allowed |= (Mask)1 << plus;
    if (minus >= 0) allowed &= ~((Mask)1 << minus);
    return bestSetWithin(sets, u, allowed);
  }
};

// Any number of nodes: each node's position, past the end until placed.
struct PositionFrontier {
  int *pos;
  int n;
  int *events;  // room for the search's 2 n positions
  void clear() {
    for (int v = 0; v < n; ++v) pos[v] = n;
  }
  void place(int v, int p) { pos[v] = p; }
  int best(const Sets &sets, int u, int q, int plus, int minus) const {
    return bestSetWithinPositions(sets, u, pos, q, plus, minus);
  }
};

// The score of node u's best set as the frontier allows it, -Inf when it
// has none.
template <class F>
inline double setScore(const Sets &sets, const F &f, int u, int q, int plus,
                       int minus) {
  int k = f.best(sets, u, q, plus, minus);
  return k < 0 ? -INFINITY : sets.node[u].scores[k];
}

// Moves in the space of networks: the order search's network polished by
// giving one node at a time its best set whose parents are none of its
// descendants, which keeps the network acyclic and reaches sets that no
// single insertion reaches (a parent later in the order but not below the
// node). The network's arcs are kept as parent and child lists.
struct Network {
  int *choice;                // each node's set
  int *parentFirst, *parent;  // the chosen sets' parents, by node
  int *childFirst, *child;    // and the same arcs by parent
  int *stack;                 // n
  unsigned char *mark;        // n, zero between uses
  int *next;                  // n, the depth-first walk's next parent
};

// Insertion moves, the best for each node in turn, while one improves;
// returns the order's score (learn_order_moves.cpp).
template <class F>
double climb(const Sets &sets, int *order, double *score, F &f,
             const Control &control, bool *stopped);

// Makes `order` one in which every node has a set among the nodes before
// it (learn_order_moves.cpp); false when no such order exists.
template <class F>
bool repairOrder(const Sets &sets, int *order, int *placed, F &f,
                 unsigned char *done);

// Room for a network of the sets' nodes, from R_alloc
// (learn_order_network.cpp).
Network networkFor(const Sets &sets);

// Each node in turn takes its best set among its non-descendants while
// one gains; returns the network's new total.
double polishNetwork(const Sets &sets, Network *g, double total);

// An order in which every node follows its parents in g.
void orderOfNetwork(const Sets &sets, Network *g, int *order, int *placed);

}  // namespace orders
}  // namespace norsvik

#endif

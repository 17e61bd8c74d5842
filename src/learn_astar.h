// The pattern databases that bound A* over the order graph
// (learn_astar_orders.cpp): the nodes cut into groups of at most
// kMaxGroup, and for each group every subset Q of it left to place with
// the best it could score if the nodes outside the group were all placed
// already:
//   pd(Q) = max over i in Q of  best set of i within V \ Q  +  pd(Q \ i)
// (i placed first among Q). Relaxing the other groups only raises it, so
// h(S) = sum over groups of pd(group \ S) bounds the completion from above
// and the bound is consistent (additive pattern databases, Yuan and Malone
// 2012); unlike the plain sum of each node's best set, it sees the cycles
// within a group.
#ifndef NORSVIK_LEARN_ASTAR_H
#define NORSVIK_LEARN_ASTAR_H

#include <cstdint>

#include "learn_kernels.h"

namespace norsvik {
namespace astar {

const int kMaxGroup = 24;

struct Group {
  int size;
  int member[kMaxGroup];
  std::uint32_t local[8][256];  // a global mask byte as a group subset
  double *pd;                   // 2^size entries
};

struct Patterns {
  int nGroups;
  Group *groups;
  double bytes;  // what the tables take
};

// A mask of nodes as a subset of the group's members.
inline std::uint32_t localOf(const Group &grp, Mask m) {
  std::uint32_t q = 0;
  for (int b = 0; b < 8; ++b) q |= grp.local[b][(m >> (8 * b)) & 0xff];
  return q;
}

// The groups, of groupSize nodes (1 to kMaxGroup) but the last.
Patterns makeGroups(const Sets &sets, int groupSize);

// Fills each group's pd; false when control stops it.
bool fillPatterns(const Sets &sets, Patterns *p, const Control &control);

// h(S): the bound on what the nodes outside `placed` can still add.
double bound(const Patterns &p, Mask placed);

}  // namespace astar
}  // namespace norsvik

#endif

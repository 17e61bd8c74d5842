// The one tolerance between scores that different kernels, or different
// orders of the same sums, may round apart: scores within this share of
// each other are the same score. The learners' moves must gain more, a
// bound within it of a network proves that network optimal, and the cache
// builder's pruning and a part's known bests leave this margin (a share of
// the score alone there, as those compare set scores). R's tieAbove()
// (R/learnNetwork.R) is the same rule.
#ifndef NORSVIK_TOLERANCE_H
#define NORSVIK_TOLERANCE_H

#include <cmath>

namespace norsvik {

const double kTie = 1e-12;

inline double tieAbove(double score) {
  return score + kTie * (1 + std::fabs(score));
}

}  // namespace norsvik

#endif

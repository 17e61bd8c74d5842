// The log-gamma sum of a count table.
#include <cmath>

#include "dotc_kernels.h"

namespace norsvik {
namespace {

// lgamma(c + a) evaluated once per distinct count c: a small direct-mapped
// cache keyed by the count, with every empty cell sharing lgamma(a).
struct LgammaCache {
  static const int kSlots = 256;
  int key[kSlots];
  double value[kSlots];
  double a;

  LgammaCache(double a_, double lgammaA) : a(a_) {
    for (int i = 0; i < kSlots; ++i) key[i] = -1;
    key[0] = 0;
    value[0] = lgammaA;  // 0.0 + a is exactly a
  }

  double operator()(int c) {
    unsigned slot = (unsigned)c % kSlots;
    if (key[slot] != c) {
      key[slot] = c;
      value[slot] = std::lgamma((double)c + a);
    }
    return value[slot];
  }
};

}  // namespace

// The sum is still formed cell by cell in ascending order, so the result is
// the same double as the plain loop's.
double sumLgamma(const int *counts, int nCells, double a, double lgammaA) {
  LgammaCache term(a, lgammaA);
  double sum = 0.0;
  for (int j = 0; j < nCells; ++j) sum += term(counts[j]);
  return sum;
}

double sumLgammaCollapse(const int *counts, int nCells, double a,
                         double lgammaA, int *margCounts, int groupSize) {
  LgammaCache term(a, lgammaA);
  double sum = 0.0;
  const int *run = counts;
  for (int k = 0, nGroups = nCells / groupSize; k < nGroups;
       ++k, run += groupSize) {
    int total = margCounts[k];
    for (int i = 0; i < groupSize; ++i) {
      sum += term(run[i]);
      total += run[i];
    }
    margCounts[k] = total;
  }
  return sum;
}

}  // namespace norsvik

// Summing a table over its last variable: runs of consecutive cells.
#include "Norsvik.h"

extern "C" void collapse(const int *counts, int nCells, int *margCounts,
                         int groupSize) {
  if (groupSize <= 0 || nCells <= 0) return;
  int nGroups = nCells / groupSize;  // a short trailing run is left out
  const int *run = counts;
  for (int k = 0; k < nGroups; ++k, run += groupSize) {
    // Unsigned sums wrap instead of overflowing on out-of-range tables.
    unsigned sum = (unsigned)margCounts[k];
    for (int i = 0; i < groupSize; ++i) sum += (unsigned)run[i];
    margCounts[k] = (int)sum;
  }
}

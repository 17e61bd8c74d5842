// Host-facing helpers shared by the exported functions: they allocate from
// R and report failures through Rf_error, which does not return.
#ifndef NORSVIK_HOST_H
#define NORSVIK_HOST_H

namespace norsvik {

// The product of nLevels[from..nVars-1]. Raises an error naming the first
// level count below 1, or saying the product passes 2^31 - 1 cells.
int cellCountOrStop(const int *nLevels, int from, int nVars);

// Counts every observation into counts, with place values from R_alloc.
// Codes must lie in 0..nLevels[k]-1. Variable 0's upper bound is the
// smaller of nLevels[0] (when checkFirstLevel, or when nLevels[0] >= 1) and
// the largest code any table of at most 2^31 - 1 cells could hold. On a bad code, undoes what it added and raises
// an error naming the observation.
// The level counts read must be valid (see checkLevels).
void tabulateOrStop(const int *data, int nRows, int nVars, const int *nLevels,
                    bool checkFirstLevel, int *counts);

}  // namespace norsvik

#endif

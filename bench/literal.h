// A plain transcription of the scoring algorithm, step by step: a modulo
// per element and lgamma on every cell. It is the yardstick the benchmark
// and the native tests compare the library against, bit for bit. It checks
// nothing: arguments must be valid.
#ifndef NORSVIK_LITERAL_H
#define NORSVIK_LITERAL_H

namespace literal {

void tabulate(const int *data, int nRows, int nVars, const int *nLevels,
              int *counts);
void collapse(const int *counts, int nCells, int *margCounts, int groupSize);
void findLogMargLik(const int *data, const int *nRows, const int *nVars,
                    const int *nLevels, const double *alpha,
                    double *logMargLik);

}  // namespace literal

#endif

// The plain transcription as a .C entry, so that R can compare the
// package's scores with it bit for bit.
#include "literal.h"

extern "C" void literalFindLogMargLik(const int *data, const int *nRows,
                                      const int *nVars, const int *nLevels,
                                      const double *alpha,
                                      double *logMargLik) {
  literal::findLogMargLik(data, nRows, nVars, nLevels, alpha, logMargLik);
}

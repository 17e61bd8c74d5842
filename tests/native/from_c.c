/* The public header compiled as C: a C caller scores a sample through it. */
#include "Norsvik.h"

double scoreFromC(void) {
  const int data[] = {0, 0, 0, 1, 1, 1};
  const int nLevels[] = {2, 2};
  const int nRows = 3, nVars = 2;
  const double alpha = 4.0;
  double result = 0.0;
  findLogMargLik(data, &nRows, &nVars, nLevels, &alpha, &result);
  return result;
}

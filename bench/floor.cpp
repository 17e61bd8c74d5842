// The floor of the counting workloads: one streaming pass that sums the
// codes, compiled with -O3 so that it runs at the machine's vector width.
#include <cstddef>

unsigned floorSumCodes(const int *data, std::size_t n) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += (unsigned)data[i];
  return sum;
}

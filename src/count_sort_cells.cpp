// Sorting the cell indices of a sparse table: least significant digit
// radix sort over only the bits the table needs, comparison sort when the
// sample is small.
#include <algorithm>

#include "count_kernels.h"

namespace norsvik {
namespace {

// Limits a pass to 2048 buckets, which keeps the offset table small enough for the stack.
const int kMaxDigitBits = 11;
const std::ptrdiff_t kPollEvery = 1 << 16;
const std::ptrdiff_t kSmallSort = 256;

// Bits needed for cell indices below nCells.
int bitsFor(std::uint64_t nCells) {
  // nCells must be at least 1, as 0 would wrap. 1000 and 1024 cells both take 10 bits, one cell
  // takes none. The test against 64 comes first because a shift by 64 is undefined.
  int bits = 0;
  while (bits < 64 && (nCells - 1) >> bits) ++bits;
  return bits;
}

// The sorted keys end in either buffer, so callers must use the returned pointer; scratch needs
// room for n keys.
template <class Key>
Key *radixSort(Key *keys, Key *scratch, std::ptrdiff_t n, std::uint64_t nCells,
               Poll poll) {
  int bits = bitsFor(nCells);
  if (n <= kSmallSort) {
    std::sort(keys, keys + n);
    return keys;
  }
  // Bits are spread evenly over the fewest passes: 5,000,000 cells need 23 bits, so 3 passes of 8
  // bits with 256 buckets each, not 11, 11 and 1.
  int passes = (bits + kMaxDigitBits - 1) / kMaxDigitBits;
  if (passes == 0) return keys;  // one cell: already sorted
  int width = (bits + passes - 1) / passes;
  Key mask = ((Key)1 << width) - 1;
  std::ptrdiff_t offset[1 << kMaxDigitBits];
  Key *from = keys, *to = scratch;
  for (int p = 0; p < passes; ++p) {
    int shift = p * width;
    std::size_t nBuckets = (std::size_t)1 << width;
    for (std::size_t b = 0; b < nBuckets; ++b) offset[b] = 0;
    for (std::ptrdiff_t start = 0; start < n; start += kPollEvery) {
      std::ptrdiff_t end = std::min(n, start + kPollEvery);
      for (std::ptrdiff_t i = start; i < end; ++i)
        ++offset[(from[i] >> shift) & mask];
      if (poll) poll();
    }
    // Turns bucket sizes into first positions: sizes 3, 0, 2 become 0, 3, 3.
    std::ptrdiff_t at = 0;
    for (std::size_t b = 0; b < nBuckets; ++b) {
      std::ptrdiff_t size = offset[b];
      offset[b] = at;
      at += size;
    }
    // Must run forward: keys with equal digits then keep the order earlier passes gave them, on
    // which the whole sort rests.
    for (std::ptrdiff_t start = 0; start < n; start += kPollEvery) {
      std::ptrdiff_t end = std::min(n, start + kPollEvery);
      for (std::ptrdiff_t i = start; i < end; ++i)
        to[offset[(from[i] >> shift) & mask]++] = from[i];
      if (poll) poll();
    }
    std::swap(from, to);
  }
  // The last swap left the sorted keys in from: scratch after an odd number of passes, keys after
  // an even one.
  return from;
}

}  // namespace

std::uint32_t *sortCells(std::uint32_t *keys, std::uint32_t *scratch,
                         std::ptrdiff_t n, std::uint64_t nCells, Poll poll) {
  return radixSort(keys, scratch, n, nCells, poll);
}

std::uint64_t *sortCells(std::uint64_t *keys, std::uint64_t *scratch,
                         std::ptrdiff_t n, std::uint64_t nCells, Poll poll) {
  return radixSort(keys, scratch, n, nCells, poll);
}

}  // namespace norsvik

// log Gamma(n + a) - log Gamma(a), the log of the rising factorial
// a (a + 1) ... (a + n - 1), accurate where the plain difference of two
// lgamma values cancels: a huge a, or a small n.
#include <cmath>

#include "family_kernels.h"

namespace norsvik {
namespace {

// Up to this many factors the product is formed directly: its rounding
// error is about n units in the last place of the log, and with a < kLargeA
// it stays far from overflow.
const std::int64_t kDirectTerms = 32;
// From here on Stirling's series converges to double precision in the
// seven terms below.
const double kLargeA = 10.0;
// Below this, a * (a + 1) ... could underflow; log(a) is taken apart.
const double kTinyA = 1e-200;

// The remainder of Stirling's series, log Gamma(x) - [(x - 1/2) log x - x +
// log(2 pi) / 2], for x >= kLargeA (Abramowitz and Stegun 6.1.40); the first
// omitted term is below 3e-17 there.
double stirlingTail(double x) {
  double r = 1.0 / x, r2 = r * r;
  return r * (1.0 / 12 +
              r2 * (-1.0 / 360 +
                    r2 * (1.0 / 1260 +
                          r2 * (-1.0 / 1680 +
                                r2 * (1.0 / 1188 +
                                      r2 * (-691.0 / 360360 +
                                            r2 * (1.0 / 156)))))));
}

}  // namespace

double logRising(std::int64_t n, double a) {
  if (n <= 0) return 0.0;
  if (n == 1) return std::log(a);
  double dn = (double)n;
  if (a >= kLargeA) {
    // The difference of the two Stirling expansions, regrouped so that no
    // two large terms are subtracted: (a - 1/2) log(1 + n/a) +
    // n (log(a + n) - 1) + tail(a + n) - tail(a).
    return (a - 0.5) * std::log1p(dn / a) + dn * (std::log(a + dn) - 1.0) +
           (stirlingTail(a + dn) - stirlingTail(a));
  }
  if (n <= kDirectTerms) {
    double product = 1.0;
    for (std::int64_t i = 1; i < n; ++i) product *= a + (double)i;
    if (a < kTinyA) return std::log(a) + std::log(product);
    return std::log(a * product);
  }
  // a < kLargeA and n > kDirectTerms: lgamma(a + n) > 80 outweighs lgamma(a)
  // unless a is tiny, where lgamma(a) ~ -log(a) and the two add.
  return std::lgamma(a + dn) - std::lgamma(a);
}

void initRisingCache(RisingCache *cache, double a) {
  cache->a = a;
  cache->value[0] = 0.0;
  for (int i = 1; i < RisingCache::kSize; ++i) cache->value[i] = NAN;
}

void initRisingPool(RisingPool *pool) {
  pool->next = 0;
  for (int k = 0; k < RisingPool::kSlots; ++k) pool->slot[k].a = NAN;
}

RisingCache *risingCacheFor(RisingPool *pool, double a,
                            const RisingCache *keep) {
  for (int k = 0; k < RisingPool::kSlots; ++k)
    if (pool->slot[k].a == a) return &pool->slot[k];
  if (&pool->slot[pool->next] == keep)
    pool->next = (pool->next + 1) % RisingPool::kSlots;
  RisingCache *cache = &pool->slot[pool->next];
  pool->next = (pool->next + 1) % RisingPool::kSlots;
  initRisingCache(cache, a);
  return cache;
}

}  // namespace norsvik

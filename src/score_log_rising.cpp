// log Gamma(n + a) - log Gamma(a), the log of the rising factorial
// a (a + 1) ... (a + n - 1), accurate where the plain difference of two
// lgamma values cancels: a huge a, or a small n.
#include <cmath>
#include <cstring>

#include "score_kernels.h"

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

namespace {
// A cache's counts: the rows bound the counts of a call's tables, and this
// bounds a cache's room (512 KB).
const std::int64_t kMaxCacheSize = (std::int64_t)1 << 16;
}  // namespace

void initRisingCache(RisingCache *cache, double a, std::int64_t size,
                     double *value, std::uint64_t *known) {
  cache->a = a;
  cache->size = size;
  cache->value = value;
  cache->known = known;
  cache->filled = 0;
  std::memset(known, 0, (std::size_t)((size + 63) / 64) * sizeof *known);
}

double risingPastFilled(RisingCache *cache, std::int64_t n) {
  if (n >= cache->size) return logRising(n, cache->a);
  std::uint64_t &word = cache->known[n >> 6], bit = (std::uint64_t)1 << (n & 63);
  double value = (word & bit) ? cache->value[n] : (cache->value[n] = logRising(n, cache->a));
  word |= bit;
  std::int64_t f = cache->filled;
  while (f < cache->size && (cache->known[f >> 6] >> (f & 63) & 1)) ++f;
  cache->filled = f;
  return value;
}

RisingCache *initSmallRisingCache(SmallRisingCache *small, double a) {
  initRisingCache(&small->cache, a, SmallRisingCache::kSize, small->value,
                  small->known);
  return &small->cache;
}

void initRisingPool(RisingPool *pool, std::int64_t nRows, Allocate allocate) {
  pool->used = pool->next = 0;
  pool->size = nRows < kMaxCacheSize ? (nRows < 1 ? 1 : nRows + 1) : kMaxCacheSize;
  pool->allocate = allocate;
}

RisingCache *risingCacheFor(RisingPool *pool, double a,
                            const RisingCache *keep) {
  for (int k = 0; k < pool->used; ++k)
    if (pool->key[k] == a) return &pool->slot[k];
  RisingCache *cache;
  if (pool->used < RisingPool::kSlots) {
    int k = pool->used++;
    cache = &pool->slot[k];
    pool->key[k] = a;
    std::int64_t size = pool->size;
    initRisingCache(cache, a, size,
                    (double *)pool->allocate((std::size_t)size, sizeof(double)),
                    (std::uint64_t *)pool->allocate((std::size_t)(size + 63) / 64,
                                                    sizeof(std::uint64_t)));
    return cache;
  }
  if (&pool->slot[pool->next] == keep)
    pool->next = (pool->next + 1) % RisingPool::kSlots;
  int k = pool->next;
  pool->next = (pool->next + 1) % RisingPool::kSlots;
  cache = &pool->slot[k];
  pool->key[k] = a;
  initRisingCache(cache, a, cache->size, cache->value, cache->known);
  return cache;
}

void reserveRising(RisingPool *pool, double aFull, double aParents) {
  risingCacheFor(pool, aParents, risingCacheFor(pool, aFull, nullptr));
}

}  // namespace norsvik

// Family scores beside BDeu (see score_kinds.h). Each parent
// configuration j with counts n_jk (m_j in all) adds its terms to two
// compensated sums, its cells' and its own, so that the error does not
// grow with the table:
//   K2    sum_k logRising(n_jk, 1) - logRising(m_j, r)
//   BDs   the same with weights alpha / (r q+) and alpha / q+, q+ the
//         configurations observed (only those get the prior, so the
//         table is read twice: first for q+)
//   BIC, AIC  sum_k n_jk log(n_jk / m_j), every term <= 0, minus the
//         penalty of familyPenalty()
// Configurations never observed add nothing under any of them.
#include "score_kinds.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#define R_NO_REMAP
#include <R_ext/Memory.h>

#include "count_kernels.h"
#include "count_prefix_cache.h"
#include "host.h"

namespace norsvik {
namespace {

// n log(n / m) for 0 < n <= m, to a few units in the last place: the
// ratio is formed exactly enough for log() below one half, and as
// log1p(-(m - n) / m) above it, where log() of a ratio near 1 would lose
// the digits that count; exactly 0 when n = m. With every term of one
// sign, their sum is as accurate as they are.
// Far enough below 1, the ratio's log is also log(n) - log(m) from the
// table of logs, to within 16 units of itself.
inline double cellLogLik(const ScoreRule &rule, std::int64_t n, std::int64_t m) {
  if (n == m) return 0.0;
  double dn = (double)n, dm = (double)m;
  if (m < rule.nLogs) {
    // The table's difference errs by at most a unit of log(m) (the two
    // logs' roundings); taken when it is at least log(m) / 16, so within
    // 16 units of itself: ratios below m^(-1/16), about 3/4 at m = 100.
    double d = rule.logs[n] - rule.logs[m];
    if (-16 * d >= rule.logs[m]) return dn * d;
  } else if (2 * n < m) {
    return dn * std::log(dn / dm);
  }
  return dn * std::log1p(-(double)(m - n) / dm);
}

// One family's terms, a configuration at a time.
struct Tally {
  const ScoreRule *rule;
  int kind, ny;
  RisingCache *cellCache, *configCache;  // K2 with a pool: its two weights
  double aFull, aParents;                // K2, BDs
  AccurateSum cells, configs;
  double pending;  // BIC, AIC: the configuration's cells, as scoreDenseAs sums them
  std::int64_t largest, observed;
};

void startTally(Tally *t, const ScoreRule &rule, int ny, std::int64_t observedConfigs,
                RisingPool *pool) {
  t->rule = &rule;
  t->kind = rule.kind;
  t->ny = ny;
  t->cellCache = t->configCache = nullptr;
  t->cells = AccurateSum{0, 0};
  t->configs = AccurateSum{0, 0};
  t->largest = t->observed = 0;
  t->pending = 0;
  if (rule.kind == kScoreK2) {
    t->aFull = 1.0;
    t->aParents = (double)ny;
    if (pool) {
      t->cellCache = risingCacheFor(pool, t->aFull, nullptr);
      t->configCache = risingCacheFor(pool, t->aParents, t->cellCache);
    }
  } else if (rule.kind == kScoreBds) {
    double q = observedConfigs > 0 ? (double)observedConfigs : 1.0;
    t->aParents = cellShare(rule.alpha, (std::uint64_t)q);
    t->aFull = rule.alpha / (q * ny);
    if (!(t->aFull > 0.0))
      fail(ErrorKind::kArgument,
           "`alpha` = %g spread over %.0f cells leaves each cell 0; use a larger `alpha`",
           rule.alpha, q * ny);
  } else {
    t->aFull = t->aParents = 0.0;
  }
}

inline double rising(RisingCache *cache, std::int64_t n, double a) {
  return cache ? cachedLogRising(cache, n) : logRising(n, a);
}

// One observed cell of the configuration under way.
inline void addCell(Tally *t, std::int64_t n, std::int64_t m) {
  ++t->observed;
  if (t->kind == kScoreBic || t->kind == kScoreAic)
    t->pending += cellLogLik(*t->rule, n, m);
  else
    addTo(&t->cells, rising(t->cellCache, n, t->aFull));
}

// A configuration's own term, once its cells are in.
inline void endConfig(Tally *t, std::int64_t m) {
  if (m > t->largest) t->largest = m;
  if (isPenalized(t->kind)) {
    addTo(&t->cells, t->pending);
    t->pending = 0;
  }
  if (t->kind == kScoreBds || t->kind == kScoreK2)
    addTo(&t->configs, -rising(t->configCache, m, t->aParents));
}

double finish(const Tally &t, const ScoreRule &rule, double nParentCells, TableShape *shape) {
  if (shape) *shape = TableShape{t.largest, t.observed};
  if (isPenalized(rule.kind))
    return (t.cells.sum + t.cells.carry) - familyPenalty(rule, t.ny, nParentCells);
  return (t.cells.sum + t.configs.sum) + (t.cells.carry + t.configs.carry);
}

template <class Cell>
double sortedAs(const ScoreRule &rule, const Cell *cells, std::ptrdiff_t n, int ny,
                double nParentCells, TableShape *shape, RisingPool *pool) {
  const Cell r = (Cell)ny;
  std::int64_t q = 0;
  if (rule.kind == kScoreBds)
    for (std::ptrdiff_t i = 0; i < n; ++i) q += i == 0 || cells[i] / r != cells[i - 1] / r;
  Tally t;
  startTally(&t, rule, ny, q, pool);
  // A configuration's rows lie together: its total first, then its cells.
  std::ptrdiff_t i = 0;
  while (i < n) {
    Cell parent = cells[i] / r;
    std::ptrdiff_t end = i;
    while (end < n && cells[end] / r == parent) ++end;
    std::int64_t m = (std::int64_t)(end - i);
    for (std::ptrdiff_t c = i; c < end;) {
      std::ptrdiff_t next = c;
      while (next < end && cells[next] == cells[c]) ++next;
      addCell(&t, (std::int64_t)(next - c), m);
      c = next;
    }
    endConfig(&t, m);
    i = end;
  }
  return finish(t, rule, nParentCells, shape);
}

}  // namespace

ScoreRule scoreRule(int kind, double alpha, std::int64_t nRows) {
  ScoreRule rule{kind, alpha, nRows, nullptr, 0};
  if (isPenalized(kind) && nRows > 0) {
    const std::int64_t kMostLogs = (std::int64_t)1 << 20;
    std::int64_t n = nRows + 1 < kMostLogs ? nRows + 1 : kMostLogs;
    double *logs = (double *)R_alloc((std::size_t)n, sizeof(double));
    logs[0] = 0.0;
    for (std::int64_t i = 1; i < n; ++i) logs[i] = std::log((double)i);
    rule.logs = logs;
    rule.nLogs = n;
  }
  return rule;
}

double familyPenalty(const ScoreRule &rule, int r, double nParentCells) {
  double weight = rule.kind == kScoreBic ? 0.5 * std::log((double)rule.nRows) : 1.0;
  return weight * ((double)(r - 1) * nParentCells);
}

// Calls visit(at, m) for each configuration of a dense table's parents
// that holds rows: at points to its first cell (the target's cells lie
// stride apart), m counts its rows. Polls every 4,096 outer blocks.
namespace {

template <class Visit>
void forEachObservedConfig(const int *counts, std::int64_t outer, int ny,
                           std::int64_t stride, Visit visit) {
  for (std::int64_t o = 0; o < outer; ++o) {
    for (std::int64_t s = 0; s < stride; ++s) {
      const int *at = counts + o * ny * stride + s;
      std::int64_t m = 0;
      for (int k = 0; k < ny; ++k) m += at[k * stride];
      if (m > 0) visit(at, m);
    }
    if ((o & 4095) == 4095) checkInterrupt();
  }
}

}  // namespace

double scoreDenseAs(const ScoreRule &rule, const int *counts, std::int64_t outer, int ny,
                    std::int64_t stride, TableShape *shape, RisingPool *pool) {
  std::int64_t q = 0;
  if (rule.kind == kScoreBds) {
    for (std::int64_t o = 0; o < outer; ++o)
      for (std::int64_t s = 0; s < stride; ++s) {
        const int *at = counts + o * ny * stride + s;
        bool seen = false;
        for (int k = 0; k < ny && !seen; ++k) seen = at[k * stride] > 0;
        q += seen;
      }
  }
  if (isPenalized(rule.kind)) {
    // A configuration's cells, all of one sign, summed plainly (within
    // ny units), and the configurations in a compensated sum: measured a
    // third faster on alarm's joint tables than a compensated step a cell.
    AccurateSum sum{0, 0};
    std::int64_t largest = 0, observed = 0;
    forEachObservedConfig(counts, outer, ny, stride, [&](const int *at, std::int64_t m) {
      if (m > largest) largest = m;
      double config = 0;
      for (int k = 0; k < ny; ++k) {
        int n = at[k * stride];
        if (n > 0) {
          config += cellLogLik(rule, n, m);
          ++observed;
        }
      }
      addTo(&sum, config);
    });
    if (shape) *shape = TableShape{largest, observed};
    return (sum.sum + sum.carry) - familyPenalty(rule, ny, (double)outer * (double)stride);
  }
  Tally t;
  startTally(&t, rule, ny, q, pool);
  forEachObservedConfig(counts, outer, ny, stride, [&](const int *at, std::int64_t m) {
    for (int k = 0; k < ny; ++k)
      if (at[k * stride] > 0) addCell(&t, at[k * stride], m);
    endConfig(&t, m);
  });
  return finish(t, rule, (double)outer * (double)stride, shape);
}

void fillLogLikTerms(const ScoreRule &rule, const int *counts, std::int64_t nCells,
                     double *terms) {
  // The table of logs covers every count below its size; log(0) is kept
  // 0 there, so an empty cell's term is 0 without a branch.
  const double *logs = rule.logs;
  const std::int64_t nLogs = rule.nLogs;
  for (std::int64_t c = 0; c < nCells; ++c) {
    std::int64_t n = counts[c];
    terms[c] = n < nLogs ? (double)n * logs[n] : (double)n * std::log((double)n);
  }
}

bool scoreSharedAs(const ScoreRule &rule, const CellTotal &total, int ny, double nParentCells,
                   const ParentSum *parents, TableShape *shape, double *score) {
  double penalty = familyPenalty(rule, ny, nParentCells);
  double logLik = 0.0;
  // Every configuration of at most one row is its own cell: the
  // log-likelihood is 0 exactly.
  if (parents->largest > 1) {
    // Both sums are of terms >= 0, so their values are their magnitudes.
    double full = total.sum.sum + total.sum.carry;
    double given = parents->sum.sum + parents->sum.carry;
    logLik = (total.sum.sum - parents->sum.sum) + (total.sum.carry - parents->sum.carry);
    // Each term errs by at most 3 u of itself (the log's rounding and the
    // product's), each compensated sum by the slack of its order and u of
    // itself: 4 u of the magnitudes bounds them all with the slack.
    const double u = 0.5 * DBL_EPSILON;
    double err = 4 * u * (full + given) + total.slack;
    // The exact log-likelihood is at most 0: so is the score's.
    if (logLik > 0) logLik = 0;
    if (!(err <= kSharedRelative * std::fabs(logLik - penalty))) return false;
  }
  if (shape) *shape = TableShape{parents->largest, total.observed};
  *score = logLik - penalty;
  return true;
}

double scoreSortedAs(const ScoreRule &rule, const std::uint32_t *cells, std::ptrdiff_t n,
                     int ny, double nParentCells, TableShape *shape, RisingPool *pool) {
  return sortedAs(rule, cells, n, ny, nParentCells, shape, pool);
}
double scoreSortedAs(const ScoreRule &rule, const std::uint64_t *cells, std::ptrdiff_t n,
                     int ny, double nParentCells, TableShape *shape, RisingPool *pool) {
  return sortedAs(rule, cells, n, ny, nParentCells, shape, pool);
}

double scoreFamilyAs(const ScoreRule &rule, const void *parents, std::uint64_t nParentCells,
                     const int *target, int ny, std::ptrdiff_t nRows, TableShape *shape,
                     FamilyWork *work) {
  std::uint64_t nCells = nParentCells * (std::uint64_t)ny;
  if (shape) *shape = TableShape{0, 0};
  if (nRows == 0) {
    ScoreRule none = rule;
    Tally t;
    startTally(&t, none, ny, 0, nullptr);
    return finish(t, rule, (double)nParentCells, shape);
  }
  bool dense = chooseLayout(kAnyLayout, nCells, nRows) == kDenseLayout;
  int *room = nullptr;
  if (work && dense) room = denseRoom(work, (std::uint32_t)nCells);
  if (work && !dense) sparseRoom(work, nRows);
  RisingPool *pool = work ? &work->pool : nullptr;
  // The pool's caches are made before the mark, so that they outlive the
  // family's tables.
  if (pool && rule.kind == kScoreK2) reserveRising(pool, 1.0, (double)ny);
  if (rule.kind != kScoreK2) pool = nullptr;
  const void *vmax = vmaxget();
  double score;
  if (dense) {
    const std::uint64_t kSpare = 8192;
    int spare[kSpare];
    int *counts = countFromCells((const std::uint32_t *)parents, target, ny, nRows,
                                 (std::uint32_t)nCells, room ? room : spare,
                                 room ? work->denseCells : kSpare);
    score = scoreDenseAs(rule, counts, (std::int64_t)nParentCells, ny, 1, shape, pool);
  } else if (isNarrow(nCells)) {
    std::uint32_t *keys = work ? (std::uint32_t *)work->keys
                               : (std::uint32_t *)R_alloc(nRows, sizeof(std::uint32_t));
    std::uint32_t *tmp = work ? (std::uint32_t *)work->tmp
                              : (std::uint32_t *)R_alloc(nRows, sizeof(std::uint32_t));
    extendCells((const std::uint32_t *)parents, target, ny, nRows, keys);
    std::uint32_t *sorted = sortCells(keys, tmp, nRows, nCells, checkInterrupt);
    score = scoreSortedAs(rule, sorted, nRows, ny, (double)nParentCells, shape, pool);
  } else {
    std::uint64_t *keys = work ? (std::uint64_t *)work->keys
                               : (std::uint64_t *)R_alloc(nRows, sizeof(std::uint64_t));
    std::uint64_t *tmp = work ? (std::uint64_t *)work->tmp
                              : (std::uint64_t *)R_alloc(nRows, sizeof(std::uint64_t));
    if (isNarrow(nParentCells))
      extendCells((const std::uint32_t *)parents, target, ny, nRows, keys);
    else
      extendCells((const std::uint64_t *)parents, target, ny, nRows, keys);
    std::uint64_t *sorted = sortCells(keys, tmp, nRows, nCells, checkInterrupt);
    score = scoreSortedAs(rule, sorted, nRows, ny, (double)nParentCells, shape, pool);
  }
  vmaxset(vmax);
  return score;
}

}  // namespace norsvik

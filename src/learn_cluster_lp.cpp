// The linear relaxation of the cluster constraints, as a dual simplex over
// a dense basis inverse. Primal: maximise the sum of the sets' scores
// times x, where each node's x sum to one and each cut (C, k) is met (the
// x of the sets of C's nodes with fewer than k parents in C sum to >= k,
// a slack taking the excess). Starting from every node's best set, the
// basis is dual feasible, and stays so as cuts come in: a new row enters
// with its slack basic, so each round of cuts is a warm start. The
// relaxation has a few hundred rows and some thousands of columns, so a
// dense inverse (rank-one updates, computed afresh every kRefactor pivots:
// rarely, as it costs the cube of the rows, and the caller's Lagrangian
// proves the bound whatever the drift) is simpler than a factorisation and
// fast enough.
//
// The leaving row is chosen by dual steepest edge where the caller asks
// (CutLp::steepest): the largest infeasibility squared over its row's
// squared norm in the inverse, the norms kept exact at each solve's start
// and updated with each pivot in the same pass that updates the inverse.
// Against the most infeasible row it halves the time of a cold relaxation's
// rounds and, at equal time, leaves a lower bound (alarm at 20,000 rows:
// -217,277 after 12.9 s against -216,990; hailfinder -987,558 after 10.6 s
// against about -986,500).
#include "learn_cluster_lp.h"

#include <cmath>
#include <utility>

#include <R.h>

namespace norsvik {
namespace {

const int kRefactor = 2048;
const int kPivotsPerPoll = 32;
const double kPrimalTol = 1e-9;
const double kPivotTol = 1e-9;
const double kDualTol = 1e-9;
// A row's squared norm is never taken below this: the update can round a
// small one to zero or below.
const double kLeastWeight = 1e-12;

double costOf(const CutLp &lp, int j) {
  if (j >= lp.nSets) return 0;
  int i = lp.nodeOf[j];
  return lp.sets->node[i].scores[j - lp.first[i]];
}

// v . A_j, column j of the constraints.
double dotColumn(const CutLp &lp, const double *v, int j) {
  if (j >= lp.nSets) return -v[lp.n + (j - lp.nSets)];
  int i = lp.nodeOf[j];
  Mask m = setMask(lp, j);
  double s = v[i];
  const int *mine = lp.cutsOf + (std::size_t)i * lp.maxCuts;
  for (int q = 0; q < lp.nCutsOf[i]; ++q) {
    int c = coefficientOf(lp, mine[q], j, m);
    if (c) s += c * v[lp.n + mine[q]];
  }
  return s;
}

// out = Binv A_j.
void solveColumn(const CutLp &lp, int j, double *out) {
  int m = lp.m;
  for (int r = 0; r < m; ++r) out[r] = 0;
  auto add = [&](int k, double v) {
    for (int r = 0; r < m; ++r) out[r] += v * rowOf(lp, r)[k];
  };
  if (j >= lp.nSets) {
    add(lp.n + (j - lp.nSets), -1);
    return;
  }
  int i = lp.nodeOf[j];
  Mask mask = setMask(lp, j);
  add(i, 1);
  const int *mine = lp.cutsOf + (std::size_t)i * lp.maxCuts;
  for (int q = 0; q < lp.nCutsOf[i]; ++q) {
    int c = coefficientOf(lp, mine[q], j, mask);
    if (c) add(lp.n + mine[q], c);
  }
}

// The basis inverse afresh by Gauss-Jordan with partial pivoting, and the
// basic values from it. False (the old inverse kept) when singular.
bool refactor(CutLp *lp, double *scratch, bool avx2) {
  int m = lp->m, stride = lp->n + lp->maxCuts;
  // scratch: the basis, then the identity beside it is binv itself.
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < m; ++c) scratch[(std::size_t)r * stride + c] = 0;
  for (int c = 0; c < m; ++c) {
    int j = lp->basic[c];
    if (j >= lp->nSets) {
      scratch[(std::size_t)(lp->n + (j - lp->nSets)) * stride + c] = -1;
      continue;
    }
    int i = lp->nodeOf[j];
    Mask mask = setMask(*lp, j);
    scratch[(std::size_t)i * stride + c] = 1;
    const int *mine = lp->cutsOf + (std::size_t)i * lp->maxCuts;
    for (int q = 0; q < lp->nCutsOf[i]; ++q) {
      int a = coefficientOf(*lp, mine[q], j, mask);
      if (a) scratch[(std::size_t)(lp->n + mine[q]) * stride + c] = a;
    }
  }
  // The identity beside it becomes the inverse; binv is kept until the
  // elimination succeeds.
  double *id = scratch + (std::size_t)stride * stride;
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < m; ++c) id[(std::size_t)r * stride + c] = r == c;
  for (int c = 0; c < m; ++c) {
    int p = c;
    double big = std::fabs(scratch[(std::size_t)c * stride + c]);
    for (int r = c + 1; r < m; ++r) {
      double v = std::fabs(scratch[(std::size_t)r * stride + c]);
      if (v > big) {
        big = v;
        p = r;
      }
    }
    if (big < 1e-12) return false;
    if (p != c)
      for (int k = 0; k < m; ++k) {
        std::swap(scratch[(std::size_t)p * stride + k], scratch[(std::size_t)c * stride + k]);
        std::swap(id[(std::size_t)p * stride + k], id[(std::size_t)c * stride + k]);
      }
    double piv = scratch[(std::size_t)c * stride + c];
    for (int k = 0; k < m; ++k) {
      scratch[(std::size_t)c * stride + k] /= piv;
      id[(std::size_t)c * stride + k] /= piv;
    }
    for (int r = 0; r < m; ++r) {
      if (r == c) continue;
      double f = scratch[(std::size_t)r * stride + c];
      if (f == 0) continue;
      // The basis's columns before c are zero in row c by now: its row
      // goes on from c.
      subtractScaled(scratch + (std::size_t)r * stride + c, scratch + (std::size_t)c * stride + c,
                     f, m - c, avx2);
      subtractScaled(id + (std::size_t)r * stride, id + (std::size_t)c * stride, f, m, avx2);
    }
  }
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < m; ++c) rowOf(*lp, r)[c] = id[(std::size_t)r * stride + c];
  // x_B = Binv b: b is 1 in a node's row and k in a cut's.
  for (int r = 0; r < m; ++r) {
    double s = 0;
    const double *b = rowOf(*lp, r);
    for (int c = 0; c < m; ++c) s += b[c] * (c < lp->n ? 1 : lp->need[c - lp->n]);
    lp->xb[r] = s;
  }
  lp->pivots = 0;
  return true;
}

// Each row's squared norm in the inverse: the steepest-edge weights.
void computeWeights(const CutLp &lp, double *weight) {
  for (int q = 0; q < lp.m; ++q) {
    const double *b = rowOf(lp, q);
    double sum = 0;
    for (int k = 0; k < lp.m; ++k) sum += b[k] * b[k];
    weight[q] = sum > kLeastWeight ? sum : kLeastWeight;
  }
}

void computeDuals(CutLp *lp) {
  int m = lp->m;
  for (int k = 0; k < m; ++k) lp->y[k] = 0;
  for (int r = 0; r < m; ++r) {
    double c = costOf(*lp, lp->basic[r]);
    if (c == 0) continue;
    const double *b = rowOf(*lp, r);
    for (int k = 0; k < m; ++k) lp->y[k] += c * b[k];
  }
  int columns = lp->nSets + (lp->m - lp->n);
  for (int j = 0; j < columns; ++j)
    lp->d[j] = lp->row[j] >= 0 ? 0 : costOf(*lp, j) - dotColumn(*lp, lp->y, j);
}

}  // namespace

void initCutLp(CutLp *lp, const Sets &sets, const int *first, int maxCuts,
               const unsigned char *dead) {
  int n = sets.n;
  lp->sets = &sets;
  lp->dead = dead;
  lp->n = n;
  lp->nSets = first[n];
  lp->first = first;
  lp->maxCuts = maxCuts;
  lp->m = n;
  int columns = lp->nSets + maxCuts, stride = n + maxCuts;
  lp->nodeOf = (int *)R_alloc(lp->nSets, sizeof(int));
  for (int i = 0; i < n; ++i)
    for (int k = first[i]; k < first[i + 1]; ++k) lp->nodeOf[k] = i;
  lp->cut = (Mask *)R_alloc(maxCuts, sizeof(Mask));
  lp->need = (int *)R_alloc(maxCuts, sizeof(int));
  lp->general = (const GeneralRow **)R_alloc(maxCuts, sizeof(GeneralRow *));
  lp->cutsOf = (int *)R_alloc((std::size_t)n * maxCuts, sizeof(int));
  lp->nCutsOf = (int *)R_alloc(n, sizeof(int));
  lp->cutColumns = (int **)R_alloc(maxCuts, sizeof(int *));
  lp->nCutColumns = (int *)R_alloc(maxCuts, sizeof(int));
  lp->cutWeights = (double **)R_alloc(maxCuts, sizeof(double *));
  lp->weightStore = (double **)R_alloc(maxCuts, sizeof(double *));
  lp->columnRoom = (int *)R_alloc(maxCuts, sizeof(int));
  lp->weightRoom = (int *)R_alloc(maxCuts, sizeof(int));
  for (int k = 0; k < maxCuts; ++k) {
    lp->cutColumns[k] = nullptr;
    lp->cutWeights[k] = lp->weightStore[k] = nullptr;
    lp->columnRoom[k] = lp->weightRoom[k] = 0;
  }
  lp->basic = (int *)R_alloc(stride, sizeof(int));
  lp->row = (int *)R_alloc(columns, sizeof(int));
  lp->binv = (double *)R_alloc((std::size_t)stride * stride, sizeof(double));
  lp->xb = (double *)R_alloc(stride, sizeof(double));
  lp->y = (double *)R_alloc(stride, sizeof(double));
  lp->nonzero = (int *)R_alloc(stride, sizeof(int));
  lp->w = (double *)R_alloc(stride, sizeof(double));
  lp->turned = (double *)R_alloc(stride, sizeof(double));
  lp->d = (double *)R_alloc(columns, sizeof(double));
  lp->alpha = (double *)R_alloc(columns, sizeof(double));
  for (int j = 0; j < columns; ++j) lp->row[j] = -1;
  for (int i = 0; i < n; ++i) {
    lp->nCutsOf[i] = 0;
    int best = first[i];  // the best set alive
    while (dead && dead[best] && best + 1 < first[i + 1]) ++best;
    lp->basic[i] = best;
    lp->row[best] = i;
    lp->xb[i] = 1;
    double *b = rowOf(*lp, i);
    for (int k = 0; k < n; ++k) b[k] = i == k;
  }
  lp->pivots = 0;
  lp->steepest = true;
}

namespace {

bool solveCutLpIn(CutLp *lp, int maxIterations, const Control &control);

bool setBasisIn(CutLp *lp, const int *basic) {
  int m = lp->m, columns = lp->nSets + (m - lp->n), stride = lp->n + lp->maxCuts;
  int *was = (int *)R_alloc(m, sizeof(int));
  for (int r = 0; r < m; ++r) {
    if (basic[r] < 0 || basic[r] >= columns) return false;
    was[r] = lp->basic[r];
  }
  for (int r = 0; r < m; ++r) lp->row[was[r]] = -1;
  bool unique = true;
  for (int r = 0; r < m; ++r) {
    if (lp->row[basic[r]] >= 0) unique = false;
    lp->basic[r] = basic[r];
    lp->row[basic[r]] = r;
  }
  double *scratch = (double *)R_alloc((std::size_t)2 * stride * stride, sizeof(double));
  if (unique && refactor(lp, scratch, lpHasAvx2())) return true;
  for (int r = 0; r < m; ++r) lp->row[lp->basic[r]] = -1;
  for (int r = 0; r < m; ++r) {
    lp->basic[r] = was[r];
    lp->row[was[r]] = r;
  }
  return false;
}

}  // namespace

// The scratch of a basis taken, or of a solve (a refactoring takes twice
// the inverse's room), goes when it returns: a relaxation solves once a
// round, and R_alloc's blocks would otherwise stay until the call ends.
bool setBasis(CutLp *lp, const int *basic) {
  const void *mark = vmaxget();
  bool taken = setBasisIn(lp, basic);
  vmaxset(mark);
  return taken;
}

bool solveCutLp(CutLp *lp, int maxIterations, const Control &control) {
  const void *mark = vmaxget();
  bool solved = solveCutLpIn(lp, maxIterations, control);
  vmaxset(mark);
  return solved;
}

namespace {

bool solveCutLpIn(CutLp *lp, int maxIterations, const Control &control) {
  int stride = lp->n + lp->maxCuts;
  double *scratch = nullptr;
  bool fresh = true;
  double *weight = (double *)R_alloc(stride, sizeof(double));
  bool steep = lp->steepest;
  bool avx2 = lpHasAvx2();
  if (steep) computeWeights(*lp, weight);
  else for (int q = 0; q < stride; ++q) weight[q] = 1;
  for (int iteration = 0; iteration < maxIterations; ++iteration) {
    if (iteration % kPivotsPerPoll == kPivotsPerPoll - 1 &&
        !control.keepGoing(control.context, NAN, NAN))
      return false;
    if (lp->pivots >= kRefactor) {
      if (!scratch)
        scratch = (double *)R_alloc((std::size_t)2 * stride * stride, sizeof(double));
      if (!refactor(lp, scratch, avx2)) return false;
      fresh = true;
      if (steep) computeWeights(*lp, weight);
    }
    int m = lp->m;
    // Leaving row: of the negative basic values, or dead columns off zero
    // either way, the steepest. A dead column above zero must leave
    // downwards (its row is taken with its sign turned, so that the same
    // ratio test serves); one below zero, which other pivots can leave
    // there, leaves upwards as any negative value does.
    int r = -1;
    double steepest = 0;
    for (int q = 0; q < m; ++q) {
      int j = lp->basic[q];
      double off = lp->dead && j < lp->nSets && lp->dead[j] ? std::fabs(lp->xb[q]) : -lp->xb[q];
      if (off > kPrimalTol && off * off > steepest * weight[q]) {
        steepest = off * off / weight[q];
        r = q;
      }
    }
    // The duals afresh at the start and with each new inverse; between,
    // each pivot updates them by its step along the leaving row.
    if (fresh) {
      computeDuals(lp);
      fresh = false;
    }
    if (r < 0) return true;
    const double *rho = rowOf(*lp, r);
    if (lp->xb[r] > 0) {  // a dead column's row
      for (int k = 0; k < m; ++k) lp->turned[k] = -rho[k];
      rho = lp->turned;
    }
    int columns = lp->nSets + (m - lp->n);
    // Harris's ratio test: the largest step that keeps every reduced cost
    // within the tolerance, then the largest pivot within that step.
    // The row rho A, summed row by row over the nonzeros of rho: a row of
    // the inverse is mostly zeros.
    for (int i = 0; i < lp->n; ++i) {
      double v = rho[i];
      for (int j = lp->first[i]; j < lp->first[i + 1]; ++j) lp->alpha[j] = v;
    }
    for (int k = 0; k < m - lp->n; ++k) {
      double v = rho[lp->n + k];
      lp->alpha[lp->nSets + k] = -v;
      if (v == 0) continue;
      const int *cols = lp->cutColumns[k];
      // A general row's coefficients as doubles beside its columns, read
      // in order: this loop is a quarter of a child's time on hailfinder at
      // 20,000 rows (zero-half rows span whole nodes), and a byte gathered
      // and converted per entry was part of that.
      if (const double *weights = lp->cutWeights[k])
        for (int q = 0; q < lp->nCutColumns[k]; ++q) lp->alpha[cols[q]] += v * weights[q];
      else
        for (int q = 0; q < lp->nCutColumns[k]; ++q) lp->alpha[cols[q]] += v;
    }
    double limit = INFINITY;
    for (int j = 0; j < columns; ++j) {
      if (lp->row[j] >= 0 || (lp->dead && j < lp->nSets && lp->dead[j])) {
        lp->alpha[j] = 0;
        continue;
      }
      double a = lp->alpha[j];
      if (a < -kPivotTol) {
        double dj = lp->d[j] < 0 ? lp->d[j] : 0;
        double t = (dj - kDualTol) / a;
        if (t < limit) limit = t;
      }
    }
    if (limit == INFINITY) return false;  // no way to mend this row
    int enter = -1;
    double biggest = 0;
    for (int j = 0; j < columns; ++j) {
      double a = lp->alpha[j];
      if (lp->row[j] >= 0 || !(a < -kPivotTol)) continue;
      double dj = lp->d[j] < 0 ? lp->d[j] : 0;
      if (dj / a <= limit && -a > biggest) {
        biggest = -a;
        enter = j;
      }
    }
    if (enter < 0) return false;
    solveColumn(*lp, enter, lp->w);
    double pivot = lp->w[r];
    if (std::fabs(pivot) < kPivotTol) return false;
    // y' = y + t rho and d' = d - t alpha, t = d_q / alpha_q: the entering
    // column's reduced cost becomes zero, the leaving one's -t.
    double step = (lp->d[enter] < 0 ? lp->d[enter] : 0) / lp->alpha[enter];
    for (int k = 0; k < m; ++k) lp->y[k] += step * rho[k];
    for (int j = 0; j < columns; ++j)
      if (lp->row[j] < 0) lp->d[j] -= step * lp->alpha[j];
    lp->d[enter] = 0;
    lp->d[lp->basic[r]] = -step;
    double theta = lp->xb[r] / pivot;
    for (int q = 0; q < m; ++q) lp->xb[q] -= theta * lp->w[q];
    lp->xb[r] = theta;
    double *pr = rowOf(*lp, r);
    // The pivot row's nonzeros, which alone change the other rows.
    int nonzero = 0;
    for (int k = 0; k < m; ++k) {
      pr[k] /= pivot;
      if (pr[k] != 0) lp->nonzero[nonzero++] = k;
    }
    // A pivot row of more than a quarter nonzeros is updated whole.
    bool dense = nonzero > m / 4;
    // Row q becomes b - f p, p the pivot row scaled: its squared norm
    // |b|^2 - 2 f (b . p) + f^2 |p|^2.
    double pivotWeight = weight[r] / (pivot * pivot);
    if (steep) weight[r] = pivotWeight > kLeastWeight ? pivotWeight : kLeastWeight;
    for (int q = 0; q < m; ++q) {
      if (q == r || lp->w[q] == 0) continue;
      double f = lp->w[q];
      double *b = rowOf(*lp, q);
      if (!steep) {
        if (dense) subtractScaled(b, pr, f, m, avx2);
        else for (int e = 0; e < nonzero; ++e) b[lp->nonzero[e]] -= f * pr[lp->nonzero[e]];
        continue;
      }
      // Four sums of the dot product, so that its additions do not wait on
      // one another: the update is the simplex's inner loop (alarm at
      // 20,000 rows: 300 rounds of the relaxation in 6.5 s rather than
      // 7.4 s). The weights only choose the leaving row, so their
      // rounding need not match one sum's.
      double dot0 = 0, dot1 = 0, dot2 = 0, dot3 = 0;
      const int *nz = lp->nonzero;
      int e = 0;
      for (; e + 4 <= nonzero; e += 4) {
        int k0 = nz[e], k1 = nz[e + 1], k2 = nz[e + 2], k3 = nz[e + 3];
        double p0 = pr[k0], p1 = pr[k1], p2 = pr[k2], p3 = pr[k3];
        double b0 = b[k0], b1 = b[k1], b2 = b[k2], b3 = b[k3];
        dot0 += b0 * p0;
        dot1 += b1 * p1;
        dot2 += b2 * p2;
        dot3 += b3 * p3;
        b[k0] = b0 - f * p0;
        b[k1] = b1 - f * p1;
        b[k2] = b2 - f * p2;
        b[k3] = b3 - f * p3;
      }
      for (; e < nonzero; ++e) {
        int k = nz[e];
        dot0 += b[k] * pr[k];
        b[k] -= f * pr[k];
      }
      double dot = (dot0 + dot1) + (dot2 + dot3);
      double updated = weight[q] - 2 * f * dot + f * f * pivotWeight;
      weight[q] = updated > kLeastWeight ? updated : kLeastWeight;
    }
    lp->row[lp->basic[r]] = -1;
    lp->basic[r] = enter;
    lp->row[enter] = r;
    ++lp->pivots;
  }
  return false;
}

}  // namespace

void cutLpDuals(const CutLp &lp, double *lambda, double *reducedCost) {
  // y: computed by the last solve, whose final step computed the duals.
  for (int k = 0; k < lp.m - lp.n; ++k) {
    double l = -lp.y[lp.n + k];
    lambda[k] = l > 0 ? l : 0;
  }
  for (int j = 0; j < lp.nSets; ++j) {
    double rc = -lp.d[j];
    reducedCost[j] = rc > 0 ? rc : 0;
  }
}

}  // namespace norsvik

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
// A cut whose slack is basic at zero still binds (the vertex is
// degenerate): without it a child problem of the branch and bound lost
// the cut and its bound stayed a hair above the network (insurance at
// 5,000 rows: 1,675 problems unproved where 5 prove it).
const double kShedSlack = 1e-6;

double *rowOf(const CutLp &lp, int r) {
  return lp.binv + (std::size_t)r * (lp.n + lp.maxCuts);
}

Mask setMask(const CutLp &lp, int j) {
  int i = lp.nodeOf[j];
  return lp.sets->node[i].masks[j - lp.first[i]];
}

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
bool refactor(CutLp *lp, double *scratch) {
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
      for (int k = 0; k < m; ++k) {
        scratch[(std::size_t)r * stride + k] -= f * scratch[(std::size_t)c * stride + k];
        id[(std::size_t)r * stride + k] -= f * id[(std::size_t)c * stride + k];
      }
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
}

namespace {

// A new row (a cut, or a general row) whose nodes are those of c, its
// slack basic.
bool addRow(CutLp *lp, Mask c, int need, const GeneralRow *general) {
  int k = lp->m - lp->n;
  if (k >= lp->maxCuts) return false;
  lp->cut[k] = c;
  lp->need[k] = need;
  lp->general[k] = general;
  int leaving = 0;
  for (Mask rest = c; rest; rest &= rest - 1) {
    int i = __builtin_ctzll(rest);
    lp->cutsOf[(std::size_t)i * lp->maxCuts + lp->nCutsOf[i]++] = k;
    for (int j = lp->first[i]; j < lp->first[i + 1]; ++j)
      leaving += coefficientOf(*lp, k, j, setMask(*lp, j)) != 0;
  }
  // The row's set columns, for pricing a row of the inverse.
  int *columns = (int *)R_alloc(leaving > 0 ? leaving : 1, sizeof(int));
  leaving = 0;
  for (Mask rest = c; rest; rest &= rest - 1) {
    int i = __builtin_ctzll(rest);
    for (int j = lp->first[i]; j < lp->first[i + 1]; ++j)
      if (coefficientOf(*lp, k, j, setMask(*lp, j))) columns[leaving++] = j;
  }
  lp->cutColumns[k] = columns;
  lp->nCutColumns[k] = leaving;
  int m = lp->m;
  // The new row of the inverse: the cut's entries in the basic columns
  // times the inverse, and -1 for its own slack.
  double *fresh = rowOf(*lp, m);
  for (int q = 0; q <= m; ++q) fresh[q] = 0;
  double value = -need;
  for (int r = 0; r < m; ++r) {
    int j = lp->basic[r];
    if (j >= lp->nSets) continue;
    int i = lp->nodeOf[j];
    if (!((c >> i) & 1)) continue;
    int a = coefficientOf(*lp, k, j, setMask(*lp, j));
    if (!a) continue;
    const double *b = rowOf(*lp, r);
    for (int q = 0; q < m; ++q) fresh[q] += a * b[q];
    value += a * lp->xb[r];
  }
  fresh[m] = -1;
  for (int r = 0; r < m; ++r) rowOf(*lp, r)[m] = 0;
  int slack = lp->nSets + k;
  lp->basic[m] = slack;
  lp->row[slack] = m;
  lp->xb[m] = value;
  lp->m = m + 1;
  return true;
}

}  // namespace

bool addCut(CutLp *lp, Mask c, int need) { return addRow(lp, c, need, nullptr); }

bool addGeneralRow(CutLp *lp, Mask touched, int rhs, const GeneralRow *row) {
  return addRow(lp, touched, rhs, row);
}

int dropSlackCuts(CutLp *lp) {
  int n = lp->n, m = lp->m, cuts = m - n;
  int *renumbered = (int *)R_alloc(cuts > 0 ? cuts : 1, sizeof(int));  // -1: dropped
  int kept = 0;
  for (int k = 0; k < cuts; ++k) {
    int r = lp->row[lp->nSets + k];
    renumbered[k] = r >= 0 && lp->xb[r] > kShedSlack ? -1 : kept++;
  }
  if (kept == cuts) return 0;
  // The basis less a slack and its cut's row has for inverse the old one
  // less that slack's row and the cut's column. Rows and columns only move
  // down, so the inverse is compacted in place.
  int to = 0;
  for (int r = 0; r < m; ++r) {
    int j = lp->basic[r];
    bool slack = j >= lp->nSets;
    if (slack && renumbered[j - lp->nSets] < 0) continue;
    const double *from = rowOf(*lp, r);
    double *into = rowOf(*lp, to);
    for (int c = 0, c2 = 0; c < m; ++c)
      if (c < n || renumbered[c - n] >= 0) into[c2++] = from[c];
    lp->basic[to] = slack ? lp->nSets + renumbered[j - lp->nSets] : j;
    lp->xb[to++] = lp->xb[r];
  }
  for (int k = 0; k < cuts; ++k) {
    lp->row[lp->nSets + k] = -1;
    int q = renumbered[k];
    if (q < 0) continue;
    lp->cut[q] = lp->cut[k];
    lp->need[q] = lp->need[k];
    lp->general[q] = lp->general[k];
    lp->cutColumns[q] = lp->cutColumns[k];
    lp->nCutColumns[q] = lp->nCutColumns[k];
  }
  lp->m = to;
  for (int r = 0; r < to; ++r) lp->row[lp->basic[r]] = r;
  for (int i = 0; i < n; ++i) lp->nCutsOf[i] = 0;
  for (int k = 0; k < kept; ++k)
    for (Mask rest = lp->cut[k]; rest; rest &= rest - 1) {
      int i = __builtin_ctzll(rest);
      lp->cutsOf[(std::size_t)i * lp->maxCuts + lp->nCutsOf[i]++] = k;
    }
  return cuts - kept;
}

bool setBasis(CutLp *lp, const int *basic) {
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
  if (unique && refactor(lp, scratch)) return true;
  for (int r = 0; r < m; ++r) lp->row[lp->basic[r]] = -1;
  for (int r = 0; r < m; ++r) {
    lp->basic[r] = was[r];
    lp->row[was[r]] = r;
  }
  return false;
}

bool solveCutLp(CutLp *lp, int maxIterations, const Control &control) {
  int stride = lp->n + lp->maxCuts;
  double *scratch = nullptr;
  bool fresh = true;
  for (int iteration = 0; iteration < maxIterations; ++iteration) {
    if (iteration % kPivotsPerPoll == kPivotsPerPoll - 1 &&
        !control.keepGoing(control.context, NAN, NAN))
      return false;
    if (lp->pivots >= kRefactor) {
      if (!scratch)
        scratch = (double *)R_alloc((std::size_t)2 * stride * stride, sizeof(double));
      if (!refactor(lp, scratch)) return false;
      fresh = true;
    }
    int m = lp->m;
    // Leaving row: the most negative basic value, or a dead column above
    // zero, which must leave downwards: its row is taken with its sign
    // turned, so that the same ratio test serves.
    int r = -1;
    double worst = kPrimalTol;
    for (int q = 0; q < m; ++q) {
      int j = lp->basic[q];
      double off = lp->dead && j < lp->nSets && lp->dead[j] ? lp->xb[q] : -lp->xb[q];
      if (off > worst) {
        worst = off;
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
      const GeneralRow *g = lp->general[k];
      if (g)
        for (int q = 0; q < lp->nCutColumns[k]; ++q)
          lp->alpha[cols[q]] += v * g->coef[cols[q]];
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
    for (int q = 0; q < m; ++q) {
      if (q == r || lp->w[q] == 0) continue;
      double f = lp->w[q];
      double *b = rowOf(*lp, q);
      for (int e = 0; e < nonzero; ++e) b[lp->nonzero[e]] -= f * pr[lp->nonzero[e]];
    }
    lp->row[lp->basic[r]] = -1;
    lp->basic[r] = enter;
    lp->row[enter] = r;
    ++lp->pivots;
  }
  return false;
}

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

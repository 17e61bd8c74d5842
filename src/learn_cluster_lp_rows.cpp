// The relaxation's rows as cuts come and go: a new cut or general row
// enters with its slack basic and its row of the inverse computed from
// the basic columns (learn_cluster_lp.cpp's simplex then mends the basic
// values it leaves negative); the cuts whose slack is basic above zero
// leave, with their rows and columns of the inverse.
#include "learn_cluster_lp.h"

#include <R.h>

namespace norsvik {
namespace {

// A cut whose slack is basic at zero still binds (the vertex is
// degenerate): without it a child problem of the branch and bound lost
// the cut and its bound stayed a hair above the network (insurance at
// 5,000 rows: 1,675 problems unproved where 5 prove it).
const double kShedSlack = 1e-6;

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
  // The row's set columns, for pricing a row of the inverse, in its slot's
  // buffer, which grows by doubling.
  int room = leaving > 0 ? leaving : 1;
  if (lp->columnRoom[k] < room) {
    int doubled = 2 * lp->columnRoom[k] < lp->nSets ? 2 * lp->columnRoom[k] : lp->nSets;
    room = room > doubled ? room : doubled;
    lp->cutColumns[k] = (int *)R_alloc(room, sizeof(int));
    lp->columnRoom[k] = room;
  }
  int *columns = lp->cutColumns[k];
  leaving = 0;
  for (Mask rest = c; rest; rest &= rest - 1) {
    int i = __builtin_ctzll(rest);
    for (int j = lp->first[i]; j < lp->first[i + 1]; ++j)
      if (coefficientOf(*lp, k, j, setMask(*lp, j))) columns[leaving++] = j;
  }
  double *weights = nullptr;
  if (general) {
    if (lp->weightRoom[k] < lp->columnRoom[k]) {
      lp->weightStore[k] = (double *)R_alloc(lp->columnRoom[k], sizeof(double));
      lp->weightRoom[k] = lp->columnRoom[k];
    }
    weights = lp->weightStore[k];
    for (int q = 0; q < leaving; ++q) weights[q] = general->coef[columns[q]];
  }
  lp->nCutColumns[k] = leaving;
  lp->cutWeights[k] = weights;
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

namespace {

template <typename T>
void swapSlots(T *a, int p, int q) {
  T t = a[p];
  a[p] = a[q];
  a[q] = t;
}

int dropSlackCutsIn(CutLp *lp, int *renumbered) {
  int n = lp->n, m = lp->m, cuts = m - n;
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
    if (q == k) continue;
    lp->cut[q] = lp->cut[k];
    lp->need[q] = lp->need[k];
    lp->general[q] = lp->general[k];
    lp->nCutColumns[q] = lp->nCutColumns[k];
    // Slot q's buffers are free (its cut went, or moved down with its
    // own): the two slots trade, so that no buffer is lost or shared.
    swapSlots(lp->cutColumns, q, k);
    swapSlots(lp->columnRoom, q, k);
    swapSlots(lp->weightStore, q, k);
    swapSlots(lp->weightRoom, q, k);
    lp->cutWeights[q] = lp->cutWeights[k] ? lp->weightStore[q] : nullptr;
    lp->cutWeights[k] = nullptr;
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

}  // namespace

int dropSlackCuts(CutLp *lp) {
  const void *mark = vmaxget();
  int cuts = lp->m - lp->n;
  int dropped = dropSlackCutsIn(lp, (int *)R_alloc(cuts > 0 ? cuts : 1, sizeof(int)));
  vmaxset(mark);
  return dropped;
}

}  // namespace norsvik

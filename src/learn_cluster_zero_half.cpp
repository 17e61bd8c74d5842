// Zero-half cuts for the cluster relaxation. At the optimum over cluster
// and k-cluster cuts the solution of a real cache is mostly halves: pairs
// of sets at one half each, every cluster met, and no acyclic network
// among them (alarm at 1,000 rows: 36 sets at one half on 18 nodes, root
// gap 0.96 %). Half the sum of some tight rows (the nodes' rows and the
// cluster cuts, with x >= 0 or x <= 1 for the sets of odd total), rounded
// up, is a row that every acyclic network meets and that such a solution
// violates whenever the rows' slacks and the odd sets' distances from an
// integer sum to less than one. Which rows to sum is linear algebra over
// GF(2): the odd sets of the fractional solution are eliminated one at a
// time, dearest first, and each combination of odd right-hand side and
// small cost is a cut. Measured before building it (the cuts of one
// round added to alarm's root over the LP of its cluster cuts): the gap
// at 1,000 rows went from 0.96 % to 0.75 %, and to 0.66 % after a second
// round.
#include <cmath>
#include <cstdint>
#include <cstring>

#include <R.h>

#include "learn_cluster.h"

namespace norsvik {
namespace cluster {
namespace {

// A share within this of 0 or 1 is integral (the simplex's rounding).
const double kIntegral = 1e-6;
// Cuts violated by less than this are not worth a row.
const double kLeastViolation = 1e-4;
// Coefficients are kept a byte a set.
const int kLargestCoefficient = 255;
// Combinations are gathered up to this many times the cuts wanted, the
// cheapest kept.
const int kCandidatesPerCut = 4;

typedef std::uint64_t Word;

inline bool bitOf(const Word *w, int b) { return (w[b >> 6] >> (b & 63)) & 1; }
inline void flip(Word *w, int b) { w[b >> 6] ^= (Word)1 << (b & 63); }

struct Elimination {
  int rows, oddWords, usedWords;
  Word *odd;    // per row, its coefficients' parities on the fractional sets
  Word *used;   // per row, the base rows summed in it
  int *rhs;     // per row, the parity of its right-hand side
  const double *slack;  // per base row
  const double *cost;   // per fractional set, its distance from an integer
  int nFractional;
};

Word *oddOf(const Elimination &e, int r) { return e.odd + (std::size_t)r * e.oddWords; }
Word *usedOf(const Elimination &e, int r) { return e.used + (std::size_t)r * e.usedWords; }

// What the combination in row r falls short of violating by: the slacks
// of its rows and the distances of its odd sets. A cut when below one.
double costOf(const Elimination &e, int r) {
  double c = 0;
  const Word *u = usedOf(e, r);
  for (int w = 0; w < e.usedWords; ++w)
    for (Word rest = u[w]; rest; rest &= rest - 1) c += e.slack[w * 64 + __builtin_ctzll(rest)];
  const Word *o = oddOf(e, r);
  for (int w = 0; w < e.oddWords; ++w)
    for (Word rest = o[w]; rest; rest &= rest - 1) c += e.cost[w * 64 + __builtin_ctzll(rest)];
  return c;
}

struct Candidates {
  int n, capacity, words;
  Word *used;
  double *cost;
};

// Keeps the combination of row r when it is cheap enough and new, in
// place of the dearest once the room is full.
void offer(const Elimination &e, int r, Candidates *c) {
  if (!e.rhs[r]) return;
  double cost = costOf(e, r);
  if (cost >= 1 - 2 * kLeastViolation) return;
  const Word *u = usedOf(e, r);
  for (int q = 0; q < c->n; ++q)
    if (!std::memcmp(c->used + (std::size_t)q * c->words, u, c->words * sizeof(Word))) return;
  int at = c->n;
  if (at == c->capacity) {
    at = 0;
    for (int q = 1; q < c->n; ++q)
      if (c->cost[q] > c->cost[at]) at = q;
    if (c->cost[at] <= cost) return;
  } else {
    ++c->n;
  }
  std::memcpy(c->used + (std::size_t)at * c->words, u, c->words * sizeof(Word));
  c->cost[at] = cost;
}

bool sameRow(const GeneralRow &a, int rhsA, const GeneralRow &b, int rhsB, int nSets) {
  return rhsA == rhsB && !std::memcmp(a.coef, b.coef, nSets);
}

int zeroHalfCutsIn(const CutLp &lp, int most, Cuts *out, RowStore *store,
                   const CutArchive *archive) {
  out->n = 0;
  int n = lp.n, nSets = lp.nSets, cuts = lp.m - lp.n;
  if (nSets == 0 || most <= 0) return 0;
  double *x = (double *)R_alloc(nSets, sizeof(double));
  for (int j = 0; j < nSets; ++j) x[j] = 0;
  for (int r = 0; r < lp.m; ++r) {
    int j = lp.basic[r];
    if (j < nSets) x[j] = lp.xb[r] < 0 ? 0 : lp.xb[r] > 1 ? 1 : lp.xb[r];
  }
  // The fractional sets, numbered; a set above one half takes x <= 1 when
  // its total is odd (which turns the right-hand side's parity), one below
  // takes x >= 0.
  int *fractional = (int *)R_alloc(nSets, sizeof(int));
  double *cost = (double *)R_alloc(nSets, sizeof(double));
  int nFractional = 0;
  for (int j = 0; j < nSets; ++j) {
    fractional[j] = -1;
    if (x[j] > kIntegral && x[j] < 1 - kIntegral) {
      cost[nFractional] = x[j] < 0.5 ? x[j] : 1 - x[j];
      fractional[j] = nFractional++;
    }
  }
  if (nFractional == 0) return 0;
  // The base rows: every node's, the cluster cuts of slack below one, and
  // those of the archive (numbered after the relaxation's cuts) that are
  // not in the relaxation.
  int kept = archive ? archive->n : 0;
  int *base = (int *)R_alloc(n + cuts + kept, sizeof(int));
  double *slack = (double *)R_alloc(n + cuts + kept, sizeof(double));
  int rows = 0;
  for (int i = 0; i < n; ++i) {
    base[rows] = i;
    slack[rows++] = 0;
  }
  for (int k = 0; k < cuts; ++k) {
    if (lp.general[k]) continue;
    int r = lp.row[nSets + k];
    double s = r >= 0 && lp.xb[r] > 0 ? lp.xb[r] : 0;
    if (s >= 1 - 2 * kLeastViolation) continue;
    base[rows] = n + k;
    slack[rows++] = s;
  }
  // The sets the solution takes in part: no other set changes a row's
  // parity or cost.
  int *support = (int *)R_alloc(nSets, sizeof(int));
  int nSupport = 0;
  for (int j = 0; j < nSets; ++j)
    if (x[j] > 0) support[nSupport++] = j;
  auto inArchived = [&](int a, int j) {
    Mask c = archive->mask[a];
    return ((c >> lp.nodeOf[j]) & 1) && counts(setMask(lp, j), c, archive->need[a]);
  };
  for (int a = 0; a < kept; ++a) {
    if (isCut(lp, archive->mask[a], archive->need[a])) continue;
    double s = -archive->need[a];
    for (int q = 0; q < nSupport; ++q)
      if (inArchived(a, support[q])) s += x[support[q]];
    if (s >= 1 - 2 * kLeastViolation) continue;
    base[rows] = n + cuts + a;
    slack[rows++] = s > 0 ? s : 0;
  }
  Elimination e;
  e.rows = rows;
  e.oddWords = (nFractional + 63) / 64;
  e.usedWords = (rows + 63) / 64;
  e.odd = (Word *)R_alloc((std::size_t)rows * e.oddWords, sizeof(Word));
  e.used = (Word *)R_alloc((std::size_t)rows * e.usedWords, sizeof(Word));
  e.rhs = (int *)R_alloc(rows, sizeof(int));
  e.slack = slack;
  e.cost = cost;
  e.nFractional = nFractional;
  std::memset(e.odd, 0, (std::size_t)rows * e.oddWords * sizeof(Word));
  std::memset(e.used, 0, (std::size_t)rows * e.usedWords * sizeof(Word));
  for (int r = 0; r < rows; ++r) {
    flip(usedOf(e, r), r);
    int parity;
    auto take = [&](int j) {
      if (fractional[j] >= 0) flip(oddOf(e, r), fractional[j]);
      if (x[j] > 0.5) parity ^= 1;
    };
    if (base[r] < n) {
      parity = 1;
      for (int j = lp.first[base[r]]; j < lp.first[base[r] + 1]; ++j) take(j);
    } else if (base[r] < n + cuts) {
      int k = base[r] - n;
      parity = lp.need[k] & 1;
      for (int q = 0; q < lp.nCutColumns[k]; ++q) take(lp.cutColumns[k][q]);
    } else {
      int a = base[r] - n - cuts;
      parity = archive->need[a] & 1;
      for (int q = 0; q < nSupport; ++q)
        if (inArchived(a, support[q])) take(support[q]);
    }
    e.rhs[r] = parity;
  }
  Candidates c;
  c.n = 0;
  c.capacity = kCandidatesPerCut * most;
  c.words = e.usedWords;
  c.used = (Word *)R_alloc((std::size_t)c.capacity * c.words, sizeof(Word));
  c.cost = (double *)R_alloc(c.capacity, sizeof(double));
  for (int r = 0; r < rows; ++r) offer(e, r, &c);
  // Gauss-Jordan over GF(2), the dearest fractional sets first: each
  // pivot (the cheapest row that holds the set odd) clears it from the
  // other rows, and every row it changes is offered again.
  int *byCost = (int *)R_alloc(nFractional, sizeof(int));
  for (int f = 0; f < nFractional; ++f) byCost[f] = f;
  for (int a = 1; a < nFractional; ++a)  // insertion sort: they are few
    for (int b = a; b > 0 && cost[byCost[b]] > cost[byCost[b - 1]]; --b) {
      int t = byCost[b];
      byCost[b] = byCost[b - 1];
      byCost[b - 1] = t;
    }
  unsigned char *pivoted = (unsigned char *)R_alloc(rows, 1);
  std::memset(pivoted, 0, rows);
  for (int step = 0; step < nFractional; ++step) {
    int f = byCost[step], pivot = -1;
    double cheapest = INFINITY;
    for (int r = 0; r < rows; ++r)
      if (!pivoted[r] && bitOf(oddOf(e, r), f)) {
        double s = costOf(e, r);
        if (s < cheapest) {
          cheapest = s;
          pivot = r;
        }
      }
    if (pivot < 0) continue;
    pivoted[pivot] = 1;
    const Word *po = oddOf(e, pivot), *pu = usedOf(e, pivot);
    for (int r = 0; r < rows; ++r) {
      if (r == pivot || !bitOf(oddOf(e, r), f)) continue;
      Word *o = oddOf(e, r), *u = usedOf(e, r);
      for (int w = 0; w < e.oddWords; ++w) o[w] ^= po[w];
      for (int w = 0; w < e.usedWords; ++w) u[w] ^= pu[w];
      e.rhs[r] ^= e.rhs[pivot];
      offer(e, r, &c);
    }
  }
  // The cheapest combinations as cuts: each set's total over the rows
  // summed, halved and rounded as its side says.
  int *order = (int *)R_alloc(c.n > 0 ? c.n : 1, sizeof(int));
  for (int q = 0; q < c.n; ++q) order[q] = q;
  for (int a = 1; a < c.n; ++a)
    for (int b = a; b > 0 && c.cost[order[b]] < c.cost[order[b - 1]]; --b) {
      int t = order[b];
      order[b] = order[b - 1];
      order[b - 1] = t;
    }
  int *total = (int *)R_alloc(nSets, sizeof(int));
  unsigned char *coef = (unsigned char *)R_alloc(nSets, 1);
  for (int q = 0; q < c.n && out->n < most && out->n < out->capacity && store->nSpare > 0;
       ++q) {
    const Word *u = c.used + (std::size_t)order[q] * c.words;
    for (int j = 0; j < nSets; ++j) total[j] = 0;
    long beta = 0;
    for (int w = 0; w < c.words; ++w)
      for (Word rest = u[w]; rest; rest &= rest - 1) {
        int b = base[w * 64 + __builtin_ctzll(rest)];
        if (b < n) {
          for (int j = lp.first[b]; j < lp.first[b + 1]; ++j) ++total[j];
          beta += 1;
        } else if (b < n + cuts) {
          int k = b - n;
          for (int p = 0; p < lp.nCutColumns[k]; ++p) ++total[lp.cutColumns[k][p]];
          beta += lp.need[k];
        } else {
          int a = b - n - cuts;
          for (int j = 0; j < nSets; ++j)
            if (inArchived(a, j)) ++total[j];
          beta += archive->need[a];
        }
      }
    Mask touched = 0;
    int largest = 0;
    double lhs = 0;
    bool fits = true;
    for (int j = 0; j < nSets && fits; ++j) {
      int t = total[j], a;
      if (t & 1) {
        if (x[j] > 0.5) {
          a = (t - 1) / 2;
          beta -= 1;
        } else {
          a = (t + 1) / 2;
        }
      } else {
        a = t / 2;
      }
      if (a > kLargestCoefficient) fits = false;
      coef[j] = (unsigned char)a;
      if (a) {
        touched |= (Mask)1 << lp.nodeOf[j];
        if (a > largest) largest = a;
        lhs += a * x[j];
      }
    }
    // An even sum has nothing to round; a right-hand side of zero or
    // less is met by every solution.
    if (!fits || !(beta & 1) || beta <= 0) continue;
    int rhs = (int)((beta + 1) / 2);
    if (rhs - lhs < kLeastViolation) continue;
    GeneralRow candidate{coef, largest};
    bool known = false;
    for (int k = 0; k < cuts && !known; ++k)
      known = lp.general[k] && sameRow(*lp.general[k], lp.need[k], candidate, rhs, nSets);
    for (int p = 0; p < out->n && !known; ++p)
      known = sameRow(*out->general[p], out->need[p], candidate, rhs, nSets);
    if (known) continue;
    int at = store->spare[--store->nSpare];
    GeneralRow *row = store->made[at];
    std::memcpy(store->coefOf[at], coef, nSets);
    row->largest = largest;
    out->mask[out->n] = touched;
    out->need[out->n] = rhs;
    out->lambda[out->n] = 0;
    out->general[out->n++] = row;
  }
  return out->n;
}

}  // namespace

RowStore rowStoreOfRoom(int nSets, int capacity) {
  RowStore s;
  s.nSets = nSets;
  s.capacity = capacity;
  s.made = (GeneralRow **)R_alloc(capacity, sizeof(GeneralRow *));
  s.coefOf = (unsigned char **)R_alloc(capacity, sizeof(unsigned char *));
  s.spare = (int *)R_alloc(capacity, sizeof(int));
  s.nMade = s.nSpare = 0;
  return s;
}

void reclaimRows(RowStore *store, const CutLp &lp, int count) {
  // A row is held by at most the relaxation's few hundred cuts, and this
  // runs once a round where the round's solve costs far more.
  store->nSpare = 0;
  for (int at = 0; at < store->nMade; ++at) {
    bool held = false;
    for (int k = 0; k < lp.m - lp.n && !held; ++k) held = lp.general[k] == store->made[at];
    if (!held) store->spare[store->nSpare++] = at;
  }
  while (store->nSpare < count && store->nMade < store->capacity) {
    int at = store->nMade++;
    store->coefOf[at] = (unsigned char *)R_alloc(store->nSets > 0 ? store->nSets : 1, 1);
    GeneralRow *row = (GeneralRow *)R_alloc(1, sizeof(GeneralRow));
    row->coef = store->coefOf[at];
    row->largest = 0;
    store->made[at] = row;
    store->spare[store->nSpare++] = at;
  }
}

// The search's scratch goes when it returns; the cuts are rows of the
// store, made before.
int zeroHalfCuts(const CutLp &lp, int most, Cuts *out, RowStore *store,
                 const CutArchive *archive) {
  const void *mark = vmaxget();
  int found = zeroHalfCutsIn(lp, most, out, store, archive);
  vmaxset(mark);
  return found;
}

CutArchive cutArchiveOfRoom(int capacity) {
  CutArchive a;
  a.n = a.next = 0;
  a.capacity = capacity;
  a.mask = (Mask *)R_alloc(capacity > 0 ? capacity : 1, sizeof(Mask));
  a.need = (int *)R_alloc(capacity > 0 ? capacity : 1, sizeof(int));
  return a;
}

void archiveSlackCuts(CutArchive *archive, const CutLp &lp) {
  if (archive->capacity <= 0) return;
  for (int k = 0; k < lp.m - lp.n; ++k) {
    if (lp.general[k]) continue;
    int r = lp.row[lp.nSets + k];
    if (r < 0 || lp.xb[r] <= 0) continue;
    bool known = false;
    for (int a = 0; a < archive->n && !known; ++a)
      known = archive->mask[a] == lp.cut[k] && archive->need[a] == lp.need[k];
    if (known) continue;
    int at = archive->n < archive->capacity ? archive->n++ : archive->next;
    if (archive->n == archive->capacity) archive->next = (at + 1) % archive->capacity;
    archive->mask[at] = lp.cut[k];
    archive->need[at] = lp.need[k];
  }
}

}  // namespace cluster
}  // namespace norsvik

// The pattern databases of A* (learn_astar.h): the groups and their
// tables.
#include <cmath>
#include <cstring>

#include <R.h>

#include "learn_astar.h"

namespace norsvik {
namespace astar {

// Groups grown greedily so that nodes that lose most without each other
// as parents share a group: w(i, j) is what i's best score drops when j
// may not be its parent, plus the same for j. Arcs cut between groups are
// what the bound relaxes.
Patterns makeGroups(const Sets &sets, int groupSize) {
  Patterns p;
  p.bytes = 0;
  int n = sets.n;
  Mask all = n == 64 ? ~(Mask)0 : ((Mask)1 << n) - 1;
  double *w = (double *)R_alloc((std::size_t)n * n, sizeof(double));
  for (int i = 0; i < n * n; ++i) w[i] = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == j) continue;
      int k = bestSetWithin(sets, i, all & ~((Mask)1 << j));
      double loss = k < 0 ? 1e300 : sets.best[i] - sets.node[i].scores[k];
      w[i * n + j] += loss;
      w[j * n + i] += loss;
    }
  // Groups as large as allowed (bounds are tighter the fewer arcs they
  // cut), the last taking what is left.
  p.nGroups = (n + groupSize - 1) / groupSize;
  p.groups = (Group *)R_alloc(p.nGroups, sizeof(Group));
  bool *taken = (bool *)R_alloc(n, sizeof(bool));
  for (int i = 0; i < n; ++i) taken[i] = false;
  int left = n;
  for (int g = 0; g < p.nGroups; ++g) {
    Group &grp = p.groups[g];
    int size = left < groupSize ? left : groupSize;
    grp.size = 0;
    while (grp.size < size) {
      int pick = -1;
      double top = -1;
      for (int i = 0; i < n; ++i) {
        if (taken[i]) continue;
        double tie = 0;
        for (int m = 0; m < grp.size; ++m) tie += w[i * n + grp.member[m]];
        if (grp.size == 0)
          for (int j = 0; j < n; ++j) tie += taken[j] ? 0 : w[i * n + j];
        if (tie > top) {
          top = tie;
          pick = i;
        }
      }
      taken[pick] = true;
      grp.member[grp.size++] = pick;
    }
    left -= size;
    std::memset(grp.local, 0, sizeof grp.local);
    for (int b = 0; b < 8; ++b)
      for (int v = 0; v < 256; ++v)
        for (int m = 0; m < grp.size; ++m) {
          int node = grp.member[m];
          if (node / 8 == b && ((v >> (node % 8)) & 1))
            grp.local[b][v] |= 1u << m;
        }
  }
  return p;
}

namespace {

// Within a group only the parents inside it can rule a set out, so each
// member keeps, best first, the sets that no better set's parents within
// the group are a subset of: the first of those without a parent in Q is
// the best within V \ Q, the same set as bestSetWithin finds. The list
// ends at the first set with no parent in the group.
struct Firsts {
  int count;
  std::uint32_t *inside;  // the parents within the group, as group bits
  double *score;
};

Firsts firstsOf(const Group &grp, const NodeSets &ns) {
  Firsts f;
  f.count = 0;
  f.inside = (std::uint32_t *)R_alloc(ns.count, sizeof(std::uint32_t));
  f.score = (double *)R_alloc(ns.count, sizeof(double));
  for (int k = 0; k < ns.count; ++k) {
    std::uint32_t q = localOf(grp, ns.masks[k]);
    bool covered = false;
    for (int e = 0; e < f.count && !covered; ++e)
      covered = (f.inside[e] & ~q) == 0;
    if (covered) continue;
    f.inside[f.count] = q;
    f.score[f.count++] = ns.scores[k];
    if (q == 0) break;
  }
  return f;
}

// A member's firsts as bit rows, for finding the first without a parent
// in Q by AND rather than by a scan: row b holds the entries without group
// node b, over words of 64 entries. Q's low byte is looked up in `low`
// (the AND over its nodes' rows, for each of its 256 values); its other
// nodes' AND is found once for each block of 256 Q that share them.
struct FirstRows {
  int words;
  Mask *without;  // [b][w]
  Mask *low;      // [v][w]
};

FirstRows rowsOf(const Firsts &f, int size) {
  FirstRows r;
  r.words = (f.count + 63) / 64;
  int words = r.words > 0 ? r.words : 1;
  r.without = (Mask *)R_alloc((std::size_t)size * words, sizeof(Mask));
  r.low = (Mask *)R_alloc((std::size_t)256 * words, sizeof(Mask));
  for (int b = 0; b < size; ++b)
    for (int w = 0; w < r.words; ++w) {
      Mask x = 0;
      for (int e = 64 * w; e < f.count && e < 64 * (w + 1); ++e)
        if (!((f.inside[e] >> b) & 1)) x |= (Mask)1 << (e - 64 * w);
      r.without[(std::size_t)b * words + w] = x;
    }
  for (int v = 0; v < 256; ++v)
    for (int w = 0; w < r.words; ++w) {
      Mask x = w + 1 < r.words || f.count % 64 == 0 ? ~(Mask)0
                                                     : ((Mask)1 << (f.count % 64)) - 1;
      for (int b = 0; b < 8 && b < size; ++b)
        if ((v >> b) & 1) x &= r.without[(std::size_t)b * words + w];
      r.low[(std::size_t)v * words + w] = x;
    }
  return r;
}

// The better of `top` and what member m adds to `before` with its first
// entry without a parent in Q, Q's low byte being v and its other nodes'
// rows ANDed in `high`.
inline double offer(const Firsts &f, const FirstRows &r, const Mask *high,
                    std::uint32_t v, double before, double top) {
  const Mask *low = r.low + (std::size_t)v * r.words;
  for (int w = 0; w < r.words; ++w) {
    Mask x = high[w] & low[w];
    if (x) {
      double value = f.score[64 * w + __builtin_ctzll(x)] + before;
      return value > top ? value : top;
    }
  }
  return top;
}

}  // namespace

bool fillPatterns(const Sets &sets, Patterns *p, const Control &control) {
  for (int g = 0; g < p->nGroups; ++g) {
    Group &grp = p->groups[g];
    std::uint32_t nSub = 1u << grp.size;
    grp.pd = (double *)R_alloc(nSub, sizeof(double));
    p->bytes += (double)nSub * sizeof(double);
    Firsts firsts[kMaxGroup];
    FirstRows rows[kMaxGroup];
    Mask *high[kMaxGroup];  // per member, the block's AND over Q's other nodes
    for (int m = 0; m < grp.size; ++m) {
      firsts[m] = firstsOf(grp, sets.node[grp.member[m]]);
      rows[m] = rowsOf(firsts[m], grp.size);
      high[m] = (Mask *)R_alloc(rows[m].words > 0 ? rows[m].words : 1, sizeof(Mask));
    }
    grp.pd[0] = 0;
    std::uint32_t blockSize = nSub < 256 ? nSub : 256;
    for (std::uint32_t base = 0; base < nSub; base += blockSize) {
      if ((base & 0xffff) == 0 && base && !control.keepGoing(control.context, NAN, NAN))
        return false;
      for (int m = 0; m < grp.size; ++m) {
        const FirstRows &r = rows[m];
        for (int w = 0; w < r.words; ++w) high[m][w] = ~(Mask)0;
        for (std::uint32_t rest = base; rest; rest &= rest - 1) {
          const Mask *row = r.without + (std::size_t)__builtin_ctz(rest) * r.words;
          for (int w = 0; w < r.words; ++w) high[m][w] &= row[w];
        }
      }
      // The members in the block's high bits first, each over the whole
      // block: what Q less that member scores lies in an earlier block,
      // 256 in a row. Then the low members, Q by Q, from entries of this
      // block already filled.
      double top[256];
      for (std::uint32_t v = 0; v < blockSize; ++v) top[v] = -INFINITY;
      for (std::uint32_t rest = base; rest; rest &= rest - 1) {
        int m = __builtin_ctz(rest);
        const Firsts &f = firsts[m];
        if (f.count == 0) continue;
        const FirstRows &r = rows[m];
        const double *before = grp.pd + (base & ~(1u << m));
        for (std::uint32_t v = 0; v < blockSize; ++v) {
          // Only a set better than the best so far matters; the first set
          // is the member's best.
          if (!(f.score[0] + before[v] > top[v])) continue;
          top[v] = offer(f, r, high[m], v, before[v], top[v]);
        }
      }
      for (std::uint32_t v = base ? 0 : 1; v < blockSize; ++v) {
        std::uint32_t Q = base + v;
        double best = top[v];
        for (std::uint32_t rest = v; rest; rest &= rest - 1) {
          int m = __builtin_ctz(rest);
          const Firsts &f = firsts[m];
          double before = grp.pd[Q & ~(1u << m)];
          if (f.count == 0 || !(f.score[0] + before > best)) continue;
          best = offer(f, rows[m], high[m], v, before, best);
        }
        grp.pd[Q] = best;
      }
    }
  }
  return true;
}

double bound(const Patterns &p, Mask placed) {
  double h = 0;
  for (int g = 0; g < p.nGroups; ++g) {
    const Group &grp = p.groups[g];
    std::uint32_t full = (1u << grp.size) - 1;
    h += grp.pd[full & ~localOf(grp, placed)];
  }
  return h;
}

}  // namespace astar
}  // namespace norsvik

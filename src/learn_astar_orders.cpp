// The best network by A* over the order graph (Yuan and Malone, 2013): a
// state is the set S of nodes placed first, g(S) the best score of a
// network on S, and a move places one more node with its best set within
// S. The bound h on what the other nodes can still add comes from pattern
// databases: the nodes are cut into groups of at most 24, and for each
// group every subset Q of it left to place gets, by dynamic programming
// over that group alone, the best it could score if the nodes outside the
// group were all placed already:
//   pd(Q) = max over i in Q of  best set of i within V \ Q  +  pd(Q \ i)
// (i placed first among Q). Relaxing the other groups only raises it, so
// h(S) = sum over groups of pd(group \ S) bounds the completion from above
// and the bound is consistent (additive pattern databases, Yuan and Malone
// 2012); unlike the plain sum of each node's best set, it sees the cycles
// within a group. Why this and not the alternatives: dynamic programming
// over all subsets needs 2^n states and branch and bound over orders
// re-explores shared prefixes, while A* with this bound visits only the
// subsets that can still beat the best network found by the order search,
// each once; its frontier's top bounds the optimum at any time.
#include <cmath>
#include <cstring>

#include <R.h>

#include "learn_kernels.h"

namespace norsvik {
namespace {

const int kMaxGroup = 24;
const int kExpansionsPerPoll = 4096;

struct Group {
  int size;
  int member[kMaxGroup];
  std::uint32_t local[8][256];  // a global mask byte as a group subset
  double *pd;                   // 2^size entries
};

struct Entry {
  Mask key;
  double g;  // NaN: empty slot
  int last;
  int closed;
};

struct Frontier {
  double f, g;
  Mask key;
};

struct Search {
  const Sets *sets;
  int nGroups;
  Group *groups;
  Entry *table;
  std::uint64_t capacity, used;
  Frontier *heap;
  std::uint64_t heapSize, heapCapacity;
  double bytes, maxBytes;
};

std::uint32_t localOf(const Group &grp, Mask m) {
  std::uint32_t q = 0;
  for (int b = 0; b < 8; ++b) q |= grp.local[b][(m >> (8 * b)) & 0xff];
  return q;
}

// Groups grown greedily so that nodes that lose most without each other
// as parents share a group: w(i, j) is what i's best score drops when j
// may not be its parent, plus the same for j. Arcs cut between groups are
// what the bound relaxes.
void makeGroups(Search *s, int groupSize) {
  const Sets &sets = *s->sets;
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
  s->nGroups = (n + groupSize - 1) / groupSize;
  s->groups = (Group *)R_alloc(s->nGroups, sizeof(Group));
  bool *taken = (bool *)R_alloc(n, sizeof(bool));
  for (int i = 0; i < n; ++i) taken[i] = false;
  int left = n;
  for (int g = 0; g < s->nGroups; ++g) {
    Group &grp = s->groups[g];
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
}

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

bool fillPatterns(Search *s, const Control &control) {
  const Sets &sets = *s->sets;
  for (int g = 0; g < s->nGroups; ++g) {
    Group &grp = s->groups[g];
    std::uint32_t nSub = 1u << grp.size;
    grp.pd = (double *)R_alloc(nSub, sizeof(double));
    s->bytes += (double)nSub * sizeof(double);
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

double bound(const Search &s, Mask placed) {
  double h = 0;
  for (int g = 0; g < s.nGroups; ++g) {
    const Group &grp = s.groups[g];
    std::uint32_t full = (1u << grp.size) - 1;
    h += grp.pd[full & ~localOf(grp, placed)];
  }
  return h;
}

inline std::uint64_t hashOf(Mask key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  return key;
}

Entry *slotOf(Entry *table, std::uint64_t capacity, Mask key) {
  std::uint64_t at = hashOf(key) & (capacity - 1);
  while (!std::isnan(table[at].g) && table[at].key != key)
    at = (at + 1) & (capacity - 1);
  return table + at;
}

Entry *newTable(Search *s, std::uint64_t capacity) {
  Entry *t = (Entry *)R_alloc(capacity, sizeof(Entry));
  for (std::uint64_t i = 0; i < capacity; ++i) t[i].g = NAN;
  s->bytes += (double)capacity * sizeof(Entry);
  return t;
}

// false when the memory allowed would be exceeded.
bool growTable(Search *s) {
  std::uint64_t capacity = s->capacity * 2;
  if (s->bytes + (double)capacity * sizeof(Entry) > s->maxBytes) return false;
  Entry *t = newTable(s, capacity);
  for (std::uint64_t i = 0; i < s->capacity; ++i)
    if (!std::isnan(s->table[i].g))
      *slotOf(t, capacity, s->table[i].key) = s->table[i];
  s->table = t;
  s->capacity = capacity;
  return true;
}

bool push(Search *s, Frontier x) {
  if (s->heapSize == s->heapCapacity) {
    std::uint64_t capacity = s->heapCapacity * 2;
    if (s->bytes + (double)capacity * sizeof(Frontier) > s->maxBytes)
      return false;
    Frontier *h = (Frontier *)R_alloc(capacity, sizeof(Frontier));
    s->bytes += (double)capacity * sizeof(Frontier);
    std::memcpy(h, s->heap, s->heapSize * sizeof(Frontier));
    s->heap = h;
    s->heapCapacity = capacity;
  }
  std::uint64_t at = s->heapSize++;
  while (at > 0) {
    std::uint64_t up = (at - 1) / 2;
    if (s->heap[up].f >= x.f) break;
    s->heap[at] = s->heap[up];
    at = up;
  }
  s->heap[at] = x;
  return true;
}

Frontier pop(Search *s) {
  Frontier top = s->heap[0];
  Frontier x = s->heap[--s->heapSize];
  std::uint64_t at = 0, n = s->heapSize;
  for (;;) {
    std::uint64_t c = 2 * at + 1;
    if (c >= n) break;
    if (c + 1 < n && s->heap[c + 1].f > s->heap[c].f) ++c;
    if (s->heap[c].f <= x.f) break;
    s->heap[at] = s->heap[c];
    at = c;
  }
  if (n > 0) s->heap[at] = x;
  return top;
}

// Each node's `without` rows ANDed ahead by nibbles of the nodes: entry
// [w][c][v] is the AND, over word w, of the rows of the nodes 4c + b for
// the bits b of v. The best set within S is then the first set bit of an
// AND of one entry per nibble that holds nodes outside S, at most n / 4,
// where the plain rows take one per node outside: a state's successors
// look this up once each, and on Soybean it was most of A*'s time.
struct NibbleRows {
  int words, chunks;
  Mask last;  // the valid bits of the last word
  Mask *rows;
};

NibbleRows nibblesOf(const NodeSets &ns, int n) {
  NibbleRows r;
  r.words = ns.words;
  r.chunks = (n + 3) / 4;
  r.last = ns.count % 64 == 0 ? ~(Mask)0 : ((Mask)1 << (ns.count % 64)) - 1;
  std::size_t cells = (std::size_t)r.words * r.chunks * 16;
  r.rows = (Mask *)R_alloc(cells ? cells : 1, sizeof(Mask));
  for (int w = 0; w < r.words; ++w)
    for (int c = 0; c < r.chunks; ++c) {
      Mask *at = r.rows + ((std::size_t)w * r.chunks + c) * 16;
      for (int v = 0; v < 16; ++v) {
        Mask x = ~(Mask)0;
        for (int b = 0; b < 4; ++b) {
          int j = 4 * c + b;
          if (j < n && ((v >> b) & 1) && ((ns.held >> j) & 1))
            x &= ns.without[(std::size_t)j * ns.words + w];
        }
        at[v] = x;
      }
    }
  return r;
}

// The first set within `allowed`, as bestSetWithin finds it.
inline int firstWithin(const NibbleRows &r, const NodeSets &ns, Mask allowed) {
  Mask outside = ~allowed & ns.held;
  int nUsed = 0, chunk[16], value[16];
  for (int c = 0; c < r.chunks; ++c) {
    int v = (int)((outside >> (4 * c)) & 15);
    if (v) {
      chunk[nUsed] = c;
      value[nUsed++] = v;
    }
  }
  const Mask *row = r.rows;
  std::size_t stride = (std::size_t)r.chunks * 16;
  for (int w = 0; w < r.words; ++w, row += stride) {
    Mask acc = w + 1 < r.words ? ~(Mask)0 : r.last;
    for (int u = 0; u < nUsed; ++u) acc &= row[chunk[u] * 16 + value[u]];
    if (acc) return w * 64 + __builtin_ctzll(acc);
  }
  return -1;
}

}  // namespace

double exactByAstar(const Sets &sets, int *order, double incumbent,
                    int groupSize, double maxBytes, double *boundOut,
                    double *expanded, const Control &control) {
  int n = sets.n;
  Mask all = n == 64 ? ~(Mask)0 : ((Mask)1 << n) - 1;
  Search s;
  s.sets = &sets;
  s.bytes = 0;
  s.maxBytes = maxBytes;
  *expanded = 0;
  makeGroups(&s, groupSize < 1 ? 1 : groupSize > kMaxGroup ? kMaxGroup : groupSize);
  // Each node's group and its bit there; room for what each group has
  // left of the state being expanded.
  int *groupOf = (int *)R_alloc(n, sizeof(int));
  std::uint32_t *memberBit = (std::uint32_t *)R_alloc(n, sizeof(std::uint32_t));
  for (int q = 0; q < s.nGroups; ++q)
    for (int m = 0; m < s.groups[q].size; ++m) {
      groupOf[s.groups[q].member[m]] = q;
      memberBit[s.groups[q].member[m]] = 1u << m;
    }
  std::uint32_t *left = (std::uint32_t *)R_alloc(s.nGroups, sizeof(std::uint32_t));
  double *leftPd = (double *)R_alloc(s.nGroups, sizeof(double));
  if (!fillPatterns(&s, control)) {
    *boundOut = NAN;
    return -INFINITY;
  }
  double floor = incumbent == -INFINITY
                     ? -INFINITY
                     : tieAbove(incumbent);
  double h0 = bound(s, 0);
  *boundOut = h0;
  if (!(h0 > floor)) {
    *boundOut = h0 < incumbent ? incumbent : h0;
    return -INFINITY;  // the incumbent is proved: nothing can beat it
  }
  // The nibble rows take 16 n / 4 rows a node where the plain take n.
  for (int i = 0; i < n; ++i)
    s.bytes += (double)sets.node[i].words * ((n + 3) / 4) * 16 * sizeof(Mask);
  s.capacity = 1 << 16;
  s.used = 0;
  s.table = newTable(&s, s.capacity);
  s.heapCapacity = 1 << 16;
  s.heapSize = 0;
  s.heap = (Frontier *)R_alloc(s.heapCapacity, sizeof(Frontier));
  s.bytes += (double)s.heapCapacity * sizeof(Frontier);
  if (s.bytes > s.maxBytes) {
    *boundOut = h0;  // not even the first tables fit
    return -INFINITY;
  }
  NibbleRows *nibbles = (NibbleRows *)R_alloc(n, sizeof(NibbleRows));
  for (int i = 0; i < n; ++i) nibbles[i] = nibblesOf(sets.node[i], n);
  Entry *start = slotOf(s.table, s.capacity, 0);
  *start = Entry{0, 0.0, -1, 0};
  s.used = 1;
  push(&s, Frontier{h0, 0.0, 0});

  int sincePoll = 0;
  while (s.heapSize > 0) {
    Frontier top = s.heap[0];
    if (++sincePoll == kExpansionsPerPoll) {
      sincePoll = 0;
      if (!control.keepGoing(control.context, incumbent, top.f)) {
        *boundOut = top.f;
        return -INFINITY;
      }
    }
    pop(&s);
    Entry *e = slotOf(s.table, s.capacity, top.key);
    if (e->closed || e->g != top.g) continue;  // expanded, or a stale copy
    if (top.key == all) {
      for (int p = n - 1; p >= 0; --p) {
        order[p] = e->last;
        e = slotOf(s.table, s.capacity, e->key & ~((Mask)1 << e->last));
      }
      *boundOut = top.f;
      return top.g;
    }
    e->closed = 1;
    *expanded += 1;
    Mask placed = top.key;
    double g = top.g;
    // What each group has left once S is placed, and each successor's
    // entry in its own group's patterns, fetched ahead all at once: each
    // is a miss in tables far larger than the cache, and together they
    // overlap. The other groups' entries are S's own.
    for (int q = 0; q < s.nGroups; ++q) {
      const Group &grp = s.groups[q];
      left[q] = ((1u << grp.size) - 1) & ~localOf(grp, placed);
      leftPd[q] = grp.pd[left[q]];
    }
    Mask open = all & ~placed;
    for (Mask rest = open; rest; rest &= rest - 1) {
      int i = __builtin_ctzll(rest);
      __builtin_prefetch(s.groups[groupOf[i]].pd + (left[groupOf[i]] & ~memberBit[i]));
    }
    // A successor that could not beat the floor with the node's best set
    // of all is passed over before its best set within S is looked for
    // (the sums round the same way up, so none that would pass is lost).
    int nNext = 0, nextNode[64];
    double nextG[64], nextF[64];
    for (Mask rest = open; rest; rest &= rest - 1) {
      int i = __builtin_ctzll(rest);
      double h = 0;
      for (int q = 0; q < s.nGroups; ++q)
        h += q == groupOf[i] ? s.groups[q].pd[left[q] & ~memberBit[i]] : leftPd[q];
      const NodeSets &ns = sets.node[i];
      if (ns.count == 0 || !(g + ns.scores[0] + h > floor)) continue;
      int k = firstWithin(nibbles[i], ns, placed);
      if (k < 0) continue;
      double gNext = g + ns.scores[k];
      double f = gNext + h;
      if (!(f > floor)) continue;
      nextNode[nNext] = i;
      nextG[nNext] = gNext;
      nextF[nNext++] = f;
      __builtin_prefetch(s.table + (hashOf(placed | ((Mask)1 << i)) & (s.capacity - 1)));
    }
    for (int q = 0; q < nNext; ++q) {
      int i = nextNode[q];
      Mask next = placed | ((Mask)1 << i);
      double gNext = nextG[q];
      double f = nextF[q];
      if (2 * (s.used + 1) > s.capacity && !growTable(&s)) {
        *boundOut = top.f;
        return -INFINITY;
      }
      Entry *x = slotOf(s.table, s.capacity, next);
      if (!std::isnan(x->g)) {
        if (x->closed || gNext <= x->g) continue;
      } else {
        ++s.used;
        x->key = next;
        x->closed = 0;
      }
      x->g = gNext;
      x->last = i;
      if (!push(&s, Frontier{f, gNext, next})) {
        *boundOut = top.f;
        return -INFINITY;
      }
    }
  }
  // Nothing beats the incumbent.
  *boundOut = incumbent;
  return -INFINITY;
}

}  // namespace norsvik

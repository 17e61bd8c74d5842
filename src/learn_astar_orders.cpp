// The best network by A* over the order graph (Yuan and Malone, 2013): a
// state is the set S of nodes placed first, g(S) the best score of a
// network on S, and a move places one more node with its best set within
// S. The bound h on what the other nodes can still add comes from the
// pattern databases of learn_astar.h. Why this and not the alternatives:
// dynamic programming over all subsets needs 2^n states and branch and
// bound over orders re-explores shared prefixes, while A* with this bound
// visits only the subsets that can still beat the best network found by
// the order search, each once; its frontier's top bounds the optimum at
// any time.
#include <cmath>
#include <cstring>

#include <R.h>

#include "learn_astar.h"

namespace norsvik {
namespace {

using astar::Group;
using astar::localOf;
const int kExpansionsPerPoll = 4096;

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

// The frontier in bands of f below the root's: the band being expanded
// is a heap, the lower ones lists of chunks, heaped only when their turn
// comes. A successor's f is at most its state's (the bound is
// consistent), so pushes go to the band in hand or below, and the heap
// stays the size of a band, in the cache, where one heap of all the
// frontier missed the cache at most of its levels (a fifth of Soybean's
// time).
const int kBands = 1024;
const int kChunk = 256;

struct Chunk {
  Chunk *next;
  int count;
  Frontier item[kChunk];
};

struct Search {
  astar::Patterns pat;
  Entry *table;
  std::uint64_t capacity, used;
  Frontier *heap;
  std::uint64_t heapSize, heapCapacity;
  // Band b holds f in (top - (b + 1) width, top - b width]; a single band
  // without a finite floor.
  double top, width;
  int nBands, band;
  Chunk **bands;  // each band's chunks, the last filled first
  Chunk *spare;   // chunks of bands already heaped
  double bytes, maxBytes;
};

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

int bandOf(const Search &s, double f) {
  if (s.nBands == 1) return 0;
  double d = (s.top - f) / s.width;
  if (!(d > 0)) return 0;
  return d < s.nBands - 1 ? (int)d : s.nBands - 1;
}

bool heapPush(Search *s, Frontier x);

// Into the heap when its band is the one in hand (or above it, by the
// rounding of f), else onto its band's chunks; false when the memory
// allowed would be exceeded.
bool push(Search *s, Frontier x) {
  int b = bandOf(*s, x.f);
  if (b <= s->band) return heapPush(s, x);
  Chunk *c = s->bands[b];
  if (!c || c->count == kChunk) {
    Chunk *fresh = s->spare;
    if (fresh) {
      s->spare = fresh->next;
    } else {
      if (s->bytes + sizeof(Chunk) > s->maxBytes) return false;
      fresh = (Chunk *)R_alloc(1, sizeof(Chunk));
      s->bytes += sizeof(Chunk);
    }
    fresh->next = c;
    fresh->count = 0;
    s->bands[b] = c = fresh;
  }
  c->item[c->count++] = x;
  return true;
}

// The highest f on the frontier: the heap's top, or where a band was being
// heaped, the most of what is left of it and below.
double frontierTop(const Search &s) {
  double most = s.heapSize > 0 ? s.heap[0].f : -INFINITY;
  for (int b = s.band; b < s.nBands; ++b)
    for (const Chunk *c = s.bands[b]; c; c = c->next)
      for (int k = 0; k < c->count; ++k)
        if (c->item[k].f > most) most = c->item[k].f;
  return most;
}

// With the heap empty, the next band that holds states into it; false when
// none does or the memory allowed would be exceeded (*full).
bool nextBand(Search *s, bool *full) {
  *full = false;
  while (s->heapSize == 0 && s->band + 1 < s->nBands) {
    Chunk *c = s->bands[++s->band];
    while (c) {
      for (; c->count > 0; --c->count)
        if (!heapPush(s, c->item[c->count - 1])) {
          *full = true;
          return false;
        }
      Chunk *next = c->next;
      s->bands[s->band] = next;
      c->next = s->spare;
      s->spare = c;
      c = next;
    }
  }
  return s->heapSize > 0;
}

bool heapPush(Search *s, Frontier x) {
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
// [c][v][w] is the AND, over word w, of the rows of the nodes 4c + b for
// the bits b of v. The best set within S is then the first set bit of an
// AND of one entry per nibble that holds nodes outside S, at most n / 4,
// where the plain rows take one per node outside: a state's successors
// look this up once each, and on Soybean it was most of A*'s time. The
// words of an entry are a run of memory, which the cache fetches ahead as
// a scan goes on through them (13 words a scan on average on Soybean at 4
// parents; laid out word by word, each word's entries were lines of their
// own, and A* took 10.4 s rather than 7.3 s).
struct NibbleRows {
  int words, nibbles;  // nibbles: groups of four nodes, (n + 3) / 4
  Mask last;  // the valid bits of the last word
  Mask *rows;
};

NibbleRows nibblesOf(const NodeSets &ns, int n) {
  NibbleRows r;
  r.words = ns.words;
  r.nibbles = (n + 3) / 4;
  r.last = ns.count % 64 == 0 ? ~(Mask)0 : ((Mask)1 << (ns.count % 64)) - 1;
  std::size_t cells = (std::size_t)r.words * r.nibbles * 16;
  r.rows = (Mask *)R_alloc(cells ? cells : 1, sizeof(Mask));
  for (int c = 0; c < r.nibbles; ++c)
    for (int v = 0; v < 16; ++v) {
      Mask *at = r.rows + ((std::size_t)c * 16 + v) * r.words;
      for (int w = 0; w < r.words; ++w) {
        Mask x = ~(Mask)0;
        for (int b = 0; b < 4; ++b) {
          int j = 4 * c + b;
          if (j < n && ((v >> b) & 1) && ((ns.held >> j) & 1))
            x &= ns.without[(std::size_t)j * ns.words + w];
        }
        at[w] = x;
      }
    }
  return r;
}

// The first set within `allowed`, as bestSetWithin finds it, or -1 when
// it could not take a state of g and bound h above the floor: the sets
// are best first, so the scan ends at the first word whose best set could
// not (the sums round the same way, so no set that would is passed over).
inline int firstWithin(const NibbleRows &r, const NodeSets &ns, Mask allowed,
                       double g, double h, double floor) {
  Mask outside = ~allowed & ns.held;
  int nUsed = 0;
  const Mask *row[16];
  for (int c = 0; c < r.nibbles; ++c) {
    int v = (int)((outside >> (4 * c)) & 15);
    if (v) row[nUsed++] = r.rows + ((std::size_t)c * 16 + v) * r.words;
  }
  for (int w = 0; w < r.words; ++w) {
    if (!(g + ns.scores[64 * w] + h > floor)) return -1;
    Mask acc = w + 1 < r.words ? ~(Mask)0 : r.last;
    for (int u = 0; u < nUsed; ++u) acc &= row[u][w];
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
  s.bytes = 0;
  s.maxBytes = maxBytes;
  *expanded = 0;
  s.pat = astar::makeGroups(sets, groupSize < 1 ? 1 : groupSize > astar::kMaxGroup
                                                  ? astar::kMaxGroup : groupSize);
  // Each node's group and its bit there; room for what each group has
  // left of the state being expanded.
  int *groupOf = (int *)R_alloc(n, sizeof(int));
  std::uint32_t *memberBit = (std::uint32_t *)R_alloc(n, sizeof(std::uint32_t));
  for (int q = 0; q < s.pat.nGroups; ++q)
    for (int m = 0; m < s.pat.groups[q].size; ++m) {
      groupOf[s.pat.groups[q].member[m]] = q;
      memberBit[s.pat.groups[q].member[m]] = 1u << m;
    }
  std::uint32_t *left = (std::uint32_t *)R_alloc(s.pat.nGroups, sizeof(std::uint32_t));
  double *leftPd = (double *)R_alloc(s.pat.nGroups, sizeof(double));
  bool filled = astar::fillPatterns(sets, &s.pat, control);
  s.bytes += s.pat.bytes;
  if (!filled) {
    *boundOut = NAN;
    return -INFINITY;
  }
  double floor = incumbent == -INFINITY
                     ? -INFINITY
                     : tieAbove(incumbent);
  double h0 = astar::bound(s.pat, 0);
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
  s.top = h0;
  s.width = (h0 - floor) / kBands;
  s.nBands = std::isfinite(s.width) && s.width > 0 ? kBands : 1;
  s.band = 0;
  s.bands = (Chunk **)R_alloc(s.nBands, sizeof(Chunk *));
  for (int b = 0; b < s.nBands; ++b) s.bands[b] = nullptr;
  s.spare = nullptr;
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
  for (;;) {
    bool full = false;
    if (s.heapSize == 0 && !nextBand(&s, &full)) {
      if (!full) break;
      *boundOut = frontierTop(s);
      return -INFINITY;
    }
    Frontier top = s.heap[0];
    if (++sincePoll == kExpansionsPerPoll) {
      sincePoll = 0;
      if (!control.keepGoing(control.context, incumbent, top.f)) {
        *boundOut = top.f;
        return -INFINITY;
      }
    }
    pop(&s);
    // The next state's slot, fetched while this one is expanded.
    if (s.heapSize > 0)
      __builtin_prefetch(s.table + (hashOf(s.heap[0].key) & (s.capacity - 1)));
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
    for (int q = 0; q < s.pat.nGroups; ++q) {
      const Group &grp = s.pat.groups[q];
      left[q] = ((1u << grp.size) - 1) & ~localOf(grp, placed);
      leftPd[q] = grp.pd[left[q]];
    }
    // A node whose best set of all lies within S goes next, alone: moving
    // it to the front of any order of the rest leaves its score the best
    // and only adds to the others' predecessors, so some best network
    // from S places it first. The states that order its ties differently
    // go (Soybean at 3 parents: 4.5 million states expanded, not 9.5
    // million, in 6.5 s rather than 13.1 s; at 4 parents 10.6 s rather
    // than 21.5 s).
    Mask open = all & ~placed;
    for (Mask rest = open; rest; rest &= rest - 1) {
      int i = __builtin_ctzll(rest);
      const NodeSets &ns = sets.node[i];
      if (ns.count > 0 && (ns.masks[0] & ~placed) == 0) {
        open = (Mask)1 << i;
        break;
      }
    }
    for (Mask rest = open; rest; rest &= rest - 1) {
      int i = __builtin_ctzll(rest);
      __builtin_prefetch(s.pat.groups[groupOf[i]].pd + (left[groupOf[i]] & ~memberBit[i]));
    }
    // A successor's best set within S is looked for only among the sets
    // that could take it above the floor (firstWithin).
    int nNext = 0, nextNode[64];
    double nextG[64], nextF[64];
    for (Mask rest = open; rest; rest &= rest - 1) {
      int i = __builtin_ctzll(rest);
      double h = 0;
      for (int q = 0; q < s.pat.nGroups; ++q)
        h += q == groupOf[i] ? s.pat.groups[q].pd[left[q] & ~memberBit[i]] : leftPd[q];
      const NodeSets &ns = sets.node[i];
      if (ns.count == 0) continue;
      int k = firstWithin(nibbles[i], ns, placed, g, h, floor);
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

// The cut relaxation's simplex when it sheds cuts: R reaches that only on
// caches whose relaxation fills its room (hailfinder, in seconds), so it is
// checked here against the same rows solved afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#define R_NO_REMAP
#include <R.h>

#include "learn_cluster.h"
#include "learn_cluster_lp.h"
#include "learn_kernels.h"
#include "standin_host.h"

namespace {

bool keepGoing(void *, double, double) { return true; }

// The flat lists that makeSets reads, filled node by node from a seeded
// generator.
struct SetLists {
  std::vector<int> node, at{0}, parents;
  std::vector<double> scores;
  std::uint32_t seed = 0;
  std::uint32_t next() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  }
  // A random parent of node i, of n.
  int parentOf(int i, int n) {
    int p = (int)(next() % (n - 1));
    return p >= i ? p + 1 : p;
  }
  void endSet(int i, double score) {
    node.push_back(i);
    at.push_back((int)parents.size());
    scores.push_back(score);
  }
  norsvik::Sets made(int n) {
    return norsvik::makeSets(n, false, (int)node.size(), node.data(), at.data(),
                             parents.data(), scores.data());
  }
};

// Random parent sets of up to three parents a node, best first, the empty
// set last and worst, so that every node has a set.
struct RandomSets : SetLists {
  norsvik::Sets sets(int n, int perNode, std::uint32_t from) {
    seed = from;
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < perNode; ++k) {
        int size = 1 + (int)(next() % 3);
        norsvik::Mask taken = 0;
        for (int s = 0; s < size; ++s) {
          int p = parentOf(i, n);
          if ((taken >> p) & 1) continue;
          taken |= (norsvik::Mask)1 << p;
          parents.push_back(p);
        }
        endSet(i, -10.0 - k - (next() % 1000) / 1000.0);
      }
      endSet(i, -10.0 - perNode - 5);
    }
    return made(n);
  }
};

double objective(const norsvik::CutLp &lp) {
  double z = 0;
  for (int r = 0; r < lp.m; ++r) {
    int j = lp.basic[r];
    if (j >= lp.nSets) continue;
    int i = lp.nodeOf[j];
    z += lp.sets->node[i].scores[j - lp.first[i]] * lp.xb[r];
  }
  return z;
}

}  // namespace

TEST(CutRelaxation, SheddingSlackCutsKeepsTheBindingOnesTheOptimumAndTheInverse) {
  RandomSets random;
  const int n = 12, room = 200;
  standin::Outcome out = standin::call([&] {
    norsvik::Sets sets = random.sets(n, 6, 7u);
    std::vector<int> first(n + 1, 0);
    for (int i = 0; i < n; ++i) first[i + 1] = first[i] + sets.node[i].count;
    norsvik::Control control{keepGoing, nullptr};
    // Every pair and triple of consecutive nodes, and some wider clusters:
    // many of them slack at the optimum.
    norsvik::CutLp lp;
    norsvik::initCutLp(&lp, sets, first.data(), room);
    std::vector<std::pair<norsvik::Mask, int>> cuts;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) cuts.push_back({((norsvik::Mask)1 << i) | ((norsvik::Mask)1 << j), 1});
    for (int i = 0; i + 2 < n; ++i) cuts.push_back({(norsvik::Mask)7 << i, 2});
    for (const auto &c : cuts) ASSERT_TRUE(norsvik::addCut(&lp, c.first, c.second));
    ASSERT_TRUE(norsvik::solveCutLp(&lp, 100000, control));
    // A binding cut added again: its copy's slack is basic at zero (the
    // vertex is degenerate), and it binds as much, so both stay.
    int binding = -1;
    for (int k = 0; k < lp.m - lp.n && binding < 0; ++k)
      if (lp.row[lp.nSets + k] < 0) binding = k;
    ASSERT_GE(binding, 0);
    norsvik::Mask twice = lp.cut[binding];
    int twiceNeed = lp.need[binding];
    ASSERT_TRUE(norsvik::addCut(&lp, twice, twiceNeed));
    ASSERT_TRUE(norsvik::solveCutLp(&lp, 100000, control));
    double before = objective(lp);
    int had = lp.m - lp.n;
    int dropped = norsvik::dropSlackCuts(&lp);
    ASSERT_GT(dropped, 0);
    EXPECT_EQ(lp.m - lp.n, had - dropped);
    int copies = 0;
    for (int k = 0; k < lp.m - lp.n; ++k) copies += lp.cut[k] == twice && lp.need[k] == twiceNeed;
    EXPECT_EQ(copies, 2);
    EXPECT_NEAR(objective(lp), before, 1e-9 * std::fabs(before));
    // The kept rows under the kept basis, factorised afresh: the same
    // inverse and values.
    norsvik::CutLp fresh;
    norsvik::initCutLp(&fresh, sets, first.data(), room);
    for (int k = 0; k < lp.m - lp.n; ++k) norsvik::addCut(&fresh, lp.cut[k], lp.need[k]);
    ASSERT_TRUE(norsvik::setBasis(&fresh, lp.basic));
    int stride = n + room;
    for (int r = 0; r < lp.m; ++r) {
      EXPECT_NEAR(lp.xb[r], fresh.xb[r], 1e-9);
      for (int c = 0; c < lp.m; ++c)
        EXPECT_NEAR(lp.binv[(std::size_t)r * stride + c], fresh.binv[(std::size_t)r * stride + c],
                    1e-9);
    }
    // Still optimal, and with the wider clusters added to both, the two
    // solve to the same optimum.
    ASSERT_TRUE(norsvik::solveCutLp(&lp, 100000, control));
    EXPECT_NEAR(objective(lp), before, 1e-9 * std::fabs(before));
    for (int size = 3; size <= n; ++size)
      for (int start = 0; start + size <= n; start += 2) {
        norsvik::Mask c = (((norsvik::Mask)1 << size) - 1) << start;
        ASSERT_TRUE(norsvik::addCut(&lp, c, 1));
        ASSERT_TRUE(norsvik::addCut(&fresh, c, 1));
      }
    ASSERT_TRUE(norsvik::solveCutLp(&lp, 100000, control));
    ASSERT_TRUE(norsvik::solveCutLp(&fresh, 100000, control));
    EXPECT_NEAR(objective(lp), objective(fresh), 1e-9 * std::fabs(before));
    EXPECT_LE(objective(lp), before + 1e-9 * std::fabs(before));
  });
  EXPECT_FALSE(out.stopped) << out.message;
}

// The row update's paths (AVX2 where the processor has it, SSE2, the
// plain loop for what is left) give the plain loop's values bit for bit,
// signed zeros included; R reaches only the one path its processor takes.
TEST(CutRelaxation, RowUpdateGivesThePlainLoopsValuesOnEveryPath) {
  std::uint32_t seed = 7;
  auto uniform = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (double)(seed >> 8) / (1 << 24) - 0.5;
  };
  for (int m : {0, 1, 2, 3, 4, 5, 7, 17, 64, 101}) {
    std::vector<double> b(m), p(m);
    for (int k = 0; k < m; ++k) {
      b[k] = k % 5 == 0 ? -0.0 : uniform();
      p[k] = k % 3 == 0 ? 0.0 : uniform();
    }
    double f = uniform() * 3;
    std::vector<double> plain = b;
    for (int k = 0; k < m; ++k) plain[k] -= f * p[k];
    for (bool avx2 : {false, true}) {
      if (avx2 && !norsvik::lpHasAvx2()) continue;
      std::vector<double> got = b;
      norsvik::subtractScaled(got.data(), p.data(), f, m, avx2);
      for (int k = 0; k < m; ++k) {
        EXPECT_EQ(got[k], plain[k]) << "m " << m << " k " << k << " avx2 " << avx2;
        EXPECT_EQ(std::signbit(got[k]), std::signbit(plain[k]));
      }
    }
  }
}

// Distinct sets of one to three parents, each scoring 10 a parent above
// the empty set with a few whole numbers of noise, best first: as in caches
// pruned from data, few sets have a better subset, and the relaxation goes
// on finding cuts for a hundred rounds and more.
struct RichSets : SetLists {
  norsvik::Sets sets(int n, int perNode, std::uint32_t from) {
    seed = from;
    for (int i = 0; i < n; ++i) {
      std::vector<norsvik::Mask> masks(1, 0);
      for (int tries = 0; tries < 3 * perNode && (int)masks.size() < perNode; ++tries) {
        norsvik::Mask m = 0;
        for (int size = 1 + (int)(next() % 3); __builtin_popcountll(m) < size;)
          m |= (norsvik::Mask)1 << parentOf(i, n);
        if (std::find(masks.begin(), masks.end(), m) == masks.end()) masks.push_back(m);
      }
      std::vector<std::pair<double, norsvik::Mask>> scored;
      for (norsvik::Mask m : masks)
        scored.push_back({-60.0 + 10 * __builtin_popcountll(m) + (double)(next() % 7), m});
      std::stable_sort(scored.begin(), scored.end(),
                       [](const std::pair<double, norsvik::Mask> &a,
                          const std::pair<double, norsvik::Mask> &b) { return a.first > b.first; });
      for (const auto &sm : scored) {
        for (norsvik::Mask rest = sm.second; rest; rest &= rest - 1)
          parents.push_back(__builtin_ctzll(rest));
        endSet(i, sm.first);
      }
    }
    return made(n);
  }
};

TEST(CutRelaxation, MoreRoundsHoldNoMoreThanTheirRowsNeed) {
  // R_alloc's blocks live until the call returns. Each round's scratch
  // (a refactoring's alone is twice the inverse) and the zero-half rows
  // that went slack stayed there, so that on these 2,784 sets 50 rounds
  // held 122 MB where 25 held 85, at the same bound and fewer rows. The
  // stand-in counts the bytes held, so this does not depend on the machine.
  auto peakAfter = [](int rounds) {
    RichSets r;
    norsvik::Control control{keepGoing, nullptr};
    int cuts = 0;
    standin::Outcome out = standin::call([&] {
      norsvik::Sets sets = r.sets(12, 400, 8u);
      norsvik::clusterBound(sets, -INFINITY, rounds, &cuts, control, nullptr, nullptr,
                            nullptr, nullptr, true);
    });
    EXPECT_FALSE(out.stopped);
    return (double)standin::peakBytes();
  };
  double short_ = peakAfter(25), long_ = peakAfter(50);
  EXPECT_LT(long_, 1.25 * short_) << long_ / 1e6 << " MB after 50 rounds, " << short_ / 1e6
                                   << " MB after 25";
}

// Zero-half cuts summed from cluster cuts that the relaxation no longer
// holds (those it shed as slack, kept aside): R reaches them only where a
// relaxation sheds, past hundreds of cuts, on caches too large to list
// their networks. Here the relaxation holds the cluster cuts of pairs and
// triples, the shed ones are the wider clusters and the k-cluster cuts,
// and every cut found is checked against every acyclic network of six
// nodes (on these twelve caches, 121 cuts with the shed rows, 5 without).
TEST(ZeroHalfCuts, CutsFromShedRowsKeepEveryAcyclicNetwork) {
  const int n = 6;
  int withArchive = 0, without = 0;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    RandomSets random;
    standin::Outcome out = standin::call([&] {
      norsvik::Sets sets = random.sets(n, 4, seed);
      std::vector<int> first(n + 1, 0);
      for (int i = 0; i < n; ++i) first[i + 1] = first[i] + sets.node[i].count;
      int nSets = first[n];
      norsvik::Control control{keepGoing, nullptr};
      norsvik::CutLp lp;
      norsvik::initCutLp(&lp, sets, first.data(), 200);
      for (norsvik::Mask c = 1; c < ((norsvik::Mask)1 << n); ++c) {
        int size = __builtin_popcountll(c);
        if (size == 2 || size == 3) {
          ASSERT_TRUE(norsvik::addCut(&lp, c, 1));
        }
      }
      ASSERT_TRUE(norsvik::solveCutLp(&lp, 100000, control));
      norsvik::cluster::CutArchive archive = norsvik::cluster::cutArchiveOfRoom(64);
      for (norsvik::Mask c = 1; c < ((norsvik::Mask)1 << n) && archive.n < archive.capacity; ++c)
        for (int need = 1; need < __builtin_popcountll(c) && archive.n < archive.capacity;
             ++need)
          if (__builtin_popcountll(c) >= 4 || need >= 2) {
            archive.mask[archive.n] = c;
            archive.need[archive.n++] = need;
          }
      for (bool useArchive : {false, true}) {
        norsvik::cluster::Cuts found = norsvik::cluster::cutsOfRoom(64);
        norsvik::cluster::RowStore store = norsvik::cluster::rowStoreOfRoom(nSets, 64);
        norsvik::cluster::reclaimRows(&store, lp, 64);
        norsvik::cluster::CutArchive none = norsvik::cluster::cutArchiveOfRoom(0);
        int k = norsvik::cluster::zeroHalfCuts(lp, 64, &found, &store,
                                               useArchive ? &archive : &none);
        (useArchive ? withArchive : without) += k;
        // Every choice of a set a node that is acyclic meets every cut.
        std::vector<int> pick(n, 0);
        for (;;) {
          norsvik::Mask left = ((norsvik::Mask)1 << n) - 1;
          for (bool removed = true; removed && left;) {
            removed = false;
            for (int i = 0; i < n; ++i)
              if (((left >> i) & 1) &&
                  !(sets.node[i].masks[pick[i]] & left)) {
                left &= ~((norsvik::Mask)1 << i);
                removed = true;
              }
          }
          if (!left)
            for (int q = 0; q < k; ++q) {
              int lhs = 0;
              for (int i = 0; i < n; ++i) lhs += found.general[q]->coef[first[i] + pick[i]];
              ASSERT_GE(lhs, found.need[q]) << "seed " << seed << ", cut " << q;
            }
          int i = 0;
          while (i < n && ++pick[i] == sets.node[i].count) pick[i++] = 0;
          if (i == n) break;
        }
      }
    });
    EXPECT_FALSE(out.stopped) << out.message;
  }
  // The shed rows are summed: they give cuts that the relaxation's own
  // rows do not.
  EXPECT_GT(withArchive, without);
}

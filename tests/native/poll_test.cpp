// Every kernel loop that polls for interrupts: it polls as often as its
// work says, and a poll that leaves (as R's interrupt does, by longjmp)
// stops it at once; the learners ask their control and stop when told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#define R_NO_REMAP
#include <R.h>

#include "score_kernels.h"
#include "learn_kernels.h"
#include "standin_host.h"

namespace {

// The poll's state: calls so far, and the call that leaves (0: none).
int polls = 0;
int leaveAt = 0;

void countingPoll() {
  ++polls;
  if (polls == leaveAt) Rf_error("interrupted");
}

struct PollCase {
  const char *name;
  int atLeast;  // polls the work must make, from its size
  std::function<void()> run;
};

const std::ptrdiff_t kRows = 5 * 32 * norsvik::kChunkRows + 100;

std::vector<PollCase> cases() {
  static std::vector<int> a(kRows), b(kRows);
  static std::vector<std::uint32_t> keys(kRows), scratch(kRows), sorted(kRows);
  static std::vector<std::uint64_t> wide(kRows), wideScratch(kRows);
  static std::vector<int> table(1 << 20, 1), dense(1 << 14);
  static std::vector<norsvik::CellCount> counted(3 << 20);
  static std::vector<double> countTable(3 << 20, 1.0);
  static const int levels[2] = {4, 3}, dims[2] = {3 << 10, 1 << 10},
                   at[2] = {1, 0};
  for (std::ptrdiff_t r = 0; r < kRows; ++r) {
    a[r] = 1 + (int)(r % 4);
    b[r] = 1 + (int)((r / 7) % 3);
    keys[r] = (std::uint32_t)((r * 2654435761u) % 1000003u);
    wide[r] = keys[r] * 4096ull;
    sorted[r] = (std::uint32_t)r;
  }
  static const int *cols[2] = {a.data(), b.data()};
  return {
      {"dense chunk reader", 5,
       [] {
         std::fill(dense.begin(), dense.end(), 0);
         norsvik::CommonCell common;
         norsvik::readDenseChunks(cols, levels, 2, kRows, dense.data(), 12,
                                  &common, countingPoll);
       }},
      {"sparse chunk reader", 5,
       [] {
         norsvik::readSparseChunks(cols, levels, 2, kRows, keys.data(),
                                   countingPoll);
       }},
      {"sort, 32-bit", 2 * (int)(kRows >> 16),
       [] {
         norsvik::sortCells(keys.data(), scratch.data(), kRows, 1000003,
                            countingPoll);
       }},
      {"sort, 64-bit", 3 * (int)(kRows >> 16),
       [] {
         norsvik::sortCells(wide.data(), wideScratch.data(), kRows,
                            1000003ull * 4096, countingPoll);
       }},
      {"dense sum", 15,
       [] {
         norsvik::scoreDenseTable(table.data(), 1 << 18, 4, 0.1, 0.4,
                                  countingPoll);
       }},
      {"sparse sum", (int)(kRows >> 16),
       [] {
         norsvik::scoreSortedCells(sorted.data(), kRows, 3, 0.1, 0.3,
                                   countingPoll);
       }},
      {"count table check", 3,
       [] {
         std::int64_t nonzero;
         norsvik::checkTableCounts(countTable.data(), 3 << 20, &nonzero,
                                   countingPoll);
       }},
      {"count table cells", 3,
       [] {
         norsvik::tableFamilyCells(countTable.data(), dims, 2, at, 2,
                                   counted.data(), countingPoll);
       }},
  };
}

TEST(Polling, EveryLoopPollsAndStopsAtTheFirstPollThatLeaves) {
  for (const PollCase &c : cases()) {
    SCOPED_TRACE(c.name);
    polls = 0;
    leaveAt = 0;
    standin::Outcome whole = standin::call(c.run);
    ASSERT_FALSE(whole.stopped);
    int made = polls;
    EXPECT_GE(made, c.atLeast);
    for (int n : {1, made}) {
      polls = 0;
      leaveAt = n;
      standin::Outcome out = standin::call(c.run);
      EXPECT_TRUE(out.stopped) << "leaving at poll " << n;
      EXPECT_EQ(polls, n);
      EXPECT_EQ(out.message, "interrupted");
    }
  }
  leaveAt = 0;
}

}  // namespace

// The learners' loops ask the caller whether to go on; one that says no
// after N questions stops them there, with nothing proved.
namespace {

int questions = 0;
int stopAfter = 0;

bool countingControl(void *, double, double) {
  return ++questions < stopAfter || stopAfter == 0;
}

// n nodes whose sets are the empty one and every single other node, all
// better than nothing, so that every order and subset is worth a look; as
// masks, or wide (parent lists). Crowded: each node's best set is all the
// others, which A* can place only last (it places a node whose best set is
// already placed at once, and would finish the chain within a poll).
struct ChainSets {
  std::vector<int> node, at, parents;
  std::vector<double> scores;
  norsvik::Sets sets(int n, bool wide, bool crowded = false) {
    node.clear();
    at.assign(1, 0);
    parents.clear();
    scores.clear();
    for (int i = 0; i < n; ++i) {
      if (crowded) {
        for (int j = 0; j < n; ++j)
          if (j != i) parents.push_back(j);
        node.push_back(i);
        at.push_back((int)parents.size());
        scores.push_back(-9.0);
      }
      // Best first, as the door hands them over: the empty set is worst.
      std::vector<std::pair<double, int>> mine;
      for (int j = 0; j < n; ++j)
        if (j != i) mine.push_back({-10.0 - ((i * 7 + j * 3) % 5), j});
      std::stable_sort(mine.begin(), mine.end(),
                       [](const std::pair<double, int> &a,
                          const std::pair<double, int> &b) { return a.first > b.first; });
      for (const auto &m : mine) {
        node.push_back(i);
        parents.push_back(m.second);
        at.push_back((int)parents.size());
        scores.push_back(m.first);
      }
      node.push_back(i);
      at.push_back((int)parents.size());
      scores.push_back(-20.0);
    }
    return norsvik::makeSets(n, wide, (int)node.size(), node.data(), at.data(),
                             parents.data(), scores.data());
  }
};

}  // namespace

TEST(Polling, LearnersStopWhenTheirControlSaysSo) {
  ChainSets chain;
  const int n = 18;
  struct Learner {
    const char *name;
    std::function<double(const norsvik::Sets &, int *, const norsvik::Control &)> run;
    bool wide;
    bool crowded;
  };
  auto search = [](const norsvik::Sets &sets, int *order, const norsvik::Control &c) {
    norsvik::searchOrders(sets, order, 7, 50, c);
    return -INFINITY;
  };
  std::vector<Learner> learners = {
      {"search over orders", search, false, false},
      {"search over orders, wide sets", search, true, false},
      {"subsets",
       [](const norsvik::Sets &sets, int *order, const norsvik::Control &c) {
         double bound;
         return norsvik::exactBySubsets(sets, order, &bound, 0, c);
       }, false, false},
      {"A*",
       [](const norsvik::Sets &sets, int *order, const norsvik::Control &c) {
         double bound, expanded;
         return norsvik::exactByAstar(sets, order, -INFINITY, 4, 1e9, &bound,
                                      &expanded, c);
       }, false, true},
  };
  for (const Learner &learner : learners) {
    SCOPED_TRACE(learner.name);
    standin::Outcome out = standin::call([&] {
      norsvik::Sets sets = chain.sets(n, learner.wide, learner.crowded);
      int order[n];
      for (int p = 0; p < n; ++p) order[p] = p;
      norsvik::Control control{countingControl, nullptr};
      questions = 0;
      stopAfter = 0;
      learner.run(sets, order, control);
      int asked = questions;
      EXPECT_GE(asked, 2);
      questions = 0;
      stopAfter = 2;
      double got = learner.run(sets, order, control);
      EXPECT_EQ(questions, 2);
      EXPECT_EQ(got, -INFINITY);
    });
    EXPECT_FALSE(out.stopped);
  }
}

TEST(Polling, TheClusterBoundStoppedEarlyIsWeakerButStillABound) {
  ChainSets chain;
  const int n = 18;
  standin::Outcome out = standin::call([&] {
    norsvik::Sets sets = chain.sets(n, false);
    norsvik::Control control{countingControl, nullptr};
    questions = 0;
    stopAfter = 0;
    int cuts = 0;
    double full = norsvik::clusterBound(sets, -INFINITY, 100, &cuts, control);
    EXPECT_GE(questions, 1);
    EXPECT_GT(cuts, 0);
    // Each node's best set forms cycles here, so the cuts lower the bound
    // below the sum of the best sets.
    double sumBest = 0;
    for (int i = 0; i < n; ++i) sumBest += sets.best[i];
    EXPECT_LT(full, sumBest);
    questions = 0;
    stopAfter = 1;
    int none = -1;
    double stopped = norsvik::clusterBound(sets, -INFINITY, 100, &none, control);
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(none, 0);
    EXPECT_GE(stopped, full);
    EXPECT_GE(stopped, sumBest);
    // Stopped at any question within the relaxation's rounds, the bound
    // lies between the ascent's alone and the whole run's.
    questions = 0;
    stopAfter = 0;
    double ascent = norsvik::clusterBound(sets, -INFINITY, 0, &none, control);
    int askedByAscent = questions;
    questions = 0;
    norsvik::clusterBound(sets, -INFINITY, 100, &none, control);
    int asked = questions;
    EXPECT_GT(asked, askedByAscent);
    for (int k = 2; k < asked; ++k) {
      questions = 0;
      stopAfter = k;
      double part = norsvik::clusterBound(sets, -INFINITY, 100, &none, control);
      EXPECT_EQ(questions, k);
      EXPECT_GE(part, full);
      EXPECT_LE(part, ascent);
    }
  });
  EXPECT_FALSE(out.stopped);
}

TEST(Polling, TheClusterBoundWithoutSomeSetsStartsWarmFromItsParentsPool) {
  ChainSets chain;
  const int n = 30;
  const int room = 1024;
  std::vector<norsvik::Mask> masks(room), parentMasks(room);
  std::vector<int> needs(room), parentNeeds(room), basic(n + room), parentBasic(n + room);
  std::vector<const norsvik::GeneralRow *> general(room), parentGeneral(room);
  std::vector<unsigned char> dead;
  std::vector<double> share;
  standin::Outcome out = standin::call([&] {
    norsvik::Sets sets = chain.sets(n, false);
    norsvik::Control control{countingControl, nullptr};
    questions = 0;
    stopAfter = 0;
    int cuts = 0;
    norsvik::CutPool parent{0,           room, parentMasks.data(), parentNeeds.data(),
                            parentGeneral.data(), parentBasic.data(), 0};
    double root = norsvik::clusterBound(sets, -INFINITY, 100, &cuts, control, nullptr, &parent);
    ASSERT_GT(parent.n, 0);
    ASSERT_EQ(parent.nBasic, n + parent.n);
    // Every third node loses its best set, which the parent's basis holds.
    int total = 0;
    for (int i = 0; i < n; ++i) total += sets.node[i].count;
    dead.assign(total, 0);
    share.assign(total, -1);
    for (int i = 0, at = 0; i < n; at += sets.node[i].count, ++i)
      if (i % 3 == 0) dead[at] = 1;
    // Sets enough a row for the warm start (8 a row of the relaxation).
    ASSERT_GE(total, 8 * (n + parent.n));
    auto fromParent = [&] {
      std::copy(parentMasks.begin(), parentMasks.end(), masks.begin());
      std::copy(parentNeeds.begin(), parentNeeds.end(), needs.begin());
      std::copy(parentBasic.begin(), parentBasic.end(), basic.begin());
      std::copy(parentGeneral.begin(), parentGeneral.end(), general.begin());
      return norsvik::CutPool{parent.n,     room,         masks.data(), needs.data(),
                              general.data(), basic.data(), parent.nBasic};
    };
    double cold = norsvik::clusterBound(sets, -INFINITY, 100, &cuts, control, nullptr,
                                        nullptr, dead.data());
    norsvik::CutPool pool = fromParent();
    questions = 0;
    double warm = norsvik::clusterBound(sets, -INFINITY, 100, &cuts, control, share.data(),
                                        &pool, dead.data());
    int asked = questions;
    EXPECT_NEAR(warm, cold, 1e-9 * std::fabs(cold));
    EXPECT_LE(warm, root + 1e-9 * std::fabs(root));
    // The solution takes no dead set, and each node's shares sum to one.
    for (int i = 0, at = 0; i < n; at += sets.node[i].count, ++i) {
      double sum = 0;
      for (int k = 0; k < sets.node[i].count; ++k) {
        if (dead[at + k]) {
          EXPECT_LT(share[at + k], 1e-9);
        }
        sum += share[at + k];
      }
      EXPECT_NEAR(sum, 1, 1e-9);
    }
    // Stopped at any question, the warm run's bound is weaker than its
    // whole run's, never stronger.
    for (int k = 1; k < asked; ++k) {
      norsvik::CutPool again = fromParent();
      questions = 0;
      stopAfter = k;
      double part = norsvik::clusterBound(sets, -INFINITY, 100, &cuts, control, nullptr,
                                          &again, dead.data());
      EXPECT_EQ(questions, k);
      EXPECT_GE(part, warm - 1e-9 * std::fabs(warm));
    }
  });
  EXPECT_FALSE(out.stopped);
}

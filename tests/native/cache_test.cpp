// The cache builder under the stand-in host: its kept sets against family
// scores found one by one from the counts, an interrupt at every poll, and
// the kinds of its errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#define R_NO_REMAP
#include <R.h>

#include "cache_builder.h"
#include "standin_host.h"

namespace {

using norsvik::cache::CacheBuild;

// The two slots of room the builder holds, from malloc.
struct Rooms {
  void *slot[2] = {nullptr, nullptr};
  ~Rooms() {
    std::free(slot[0]);
    std::free(slot[1]);
  }
};

void *holdRoom(void *context, int slot, std::size_t bytes) {
  Rooms *rooms = static_cast<Rooms *>(context);
  std::free(rooms->slot[slot]);
  rooms->slot[slot] = bytes > 0 ? std::malloc(bytes) : nullptr;
  return rooms->slot[slot];
}

struct Data {
  int nColumns;
  std::ptrdiff_t nRows;
  std::vector<int> lev;
  std::vector<std::vector<int>> codes;  // 1-based
  std::vector<const int *> columns;
};

// Columns that depend on the one before, so that some sets are kept.
Data makeData(int nColumns, std::ptrdiff_t nRows, std::uint32_t seed) {
  Data d{nColumns, nRows, {}, {}, {}};
  std::uint32_t x = seed;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int j = 0; j < nColumns; ++j) {
    d.lev.push_back(2 + j % 3);
    std::vector<int> c(nRows);
    for (std::ptrdiff_t r = 0; r < nRows; ++r) {
      int v = (int)(next() % d.lev[j]);
      if (j > 0 && next() % 3 != 0) v = (d.codes[j - 1][r] - 1) % d.lev[j];
      c[r] = v + 1;
    }
    d.codes.push_back(c);
  }
  for (auto &c : d.codes) d.columns.push_back(c.data());
  return d;
}

void setUp(CacheBuild *build, Data &d, int maxSize, std::vector<int> &targets,
           Rooms *rooms) {
  standin::refuseAllocation(0);
  build->nColumns = d.nColumns;
  build->nTargets = (int)targets.size();
  build->maxSize = maxSize;
  build->nRows = d.nRows;
  build->alpha = 1;
  build->scoreKind = norsvik::kScoreBdeu;
  build->codes = d.columns.data();
  build->lev = d.lev.data();
  build->targetColumn = targets.data();
  build->rule = nullptr;
  build->host = {rooms, holdRoom, nullptr};
}

// The family score from its counts, in long double: the sum over parent
// configurations of lgamma(a_j) - lgamma(a_j + m_j) plus, over cells,
// lgamma(a_jk + n_jk) - lgamma(a_jk).
double familyScore(const Data &d, int y, const std::vector<int> &parents, double alpha) {
  std::map<std::int64_t, std::vector<std::int64_t>> counts;
  std::int64_t q = 1;
  for (int p : parents) q *= d.lev[p];
  for (std::ptrdiff_t r = 0; r < d.nRows; ++r) {
    std::int64_t j = 0;
    for (int p : parents) j = j * d.lev[p] + d.codes[p][r] - 1;
    auto &row = counts[j];
    if (row.empty()) row.assign(d.lev[y], 0);
    ++row[d.codes[y][r] - 1];
  }
  long double aj = (long double)alpha / q, ajk = aj / d.lev[y], total = 0;
  for (auto &entry : counts) {
    std::int64_t m = 0;
    for (std::int64_t n : entry.second) {
      m += n;
      if (n > 0) total += std::lgamma(ajk + n) - std::lgamma(ajk);
    }
    total += std::lgamma(aj) - std::lgamma(aj + m);
  }
  return (double)total;
}

struct Kept {
  int target;
  std::vector<int> parents;
  double score;
};

std::vector<Kept> runSerial(Data &d, int maxSize, bool skip) {
  std::vector<int> targets;
  for (int j = 0; j < d.nColumns; ++j) targets.push_back(j);
  std::vector<Kept> kept;
  Rooms rooms;
  standin::Outcome out = standin::call([&] {
    CacheBuild build;
    setUp(&build, d, maxSize, targets, &rooms);
    norsvik::cache::initCacheBuild(&build, true);
    norsvik::cache::buildSerial(build, skip);
    norsvik::cache::KeptSets sets;
    norsvik::cache::keptSets(build, &sets);
    for (std::int64_t i = 0; i < sets.n; ++i) {
      Kept k{sets.target[i] - 1, {}, sets.score[i]};
      for (int q = 0; q < sets.size[i]; ++q)
        k.parents.push_back(sets.parents[sets.start[i] + q] - 1);
      kept.push_back(k);
    }
  });
  EXPECT_FALSE(out.stopped) << out.message;
  return kept;
}

TEST(CacheBuilder, KeepsExactlyTheSetsThatBeatEverySubset) {
  for (std::uint32_t seed : {7u, 91u}) {
    Data d = makeData(6, 400, seed);
    const int maxSize = 3;
    std::vector<Kept> kept = runSerial(d, maxSize, true);
    // Each kept set's score, and which sets a search over every subset keeps.
    std::map<std::pair<int, std::vector<int>>, double> got;
    for (const Kept &k : kept) {
      EXPECT_NEAR(k.score, familyScore(d, k.target, k.parents, 1),
                  1e-9 * std::fabs(k.score));
      got[{k.target, k.parents}] = k.score;
    }
    int expected = 0;
    for (int y = 0; y < d.nColumns; ++y) {
      std::vector<int> others;
      for (int j = 0; j < d.nColumns; ++j)
        if (j != y) others.push_back(j);
      int n = (int)others.size();
      std::map<unsigned, double> score;
      for (unsigned m = 0; m < (1u << n); ++m) {
        if (__builtin_popcount(m) > maxSize) continue;
        std::vector<int> parents;
        for (int b = 0; b < n; ++b)
          if (m >> b & 1) parents.push_back(others[b]);
        score[m] = familyScore(d, y, parents, 1);
      }
      for (auto &entry : score) {
        bool beats = true;
        for (auto &sub : score)
          if (sub.first != entry.first && (sub.first & ~entry.first) == 0)
            beats = beats && entry.second > sub.second + 1e-9 * std::fabs(sub.second);
        std::vector<int> parents;
        for (int b = 0; b < n; ++b)
          if (entry.first >> b & 1) parents.push_back(others[b]);
        bool isKept = got.count({y, parents}) > 0;
        if (beats) {
          ++expected;
          EXPECT_TRUE(isKept) << "target " << y << ", set " << entry.first;
        }
      }
    }
    EXPECT_EQ((int)kept.size(), expected);
    // Skipping what cannot be kept keeps the same sets, to the bit.
    std::vector<Kept> full = runSerial(d, maxSize, false);
    ASSERT_EQ(full.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(full[i].target, kept[i].target);
      EXPECT_EQ(full[i].parents, kept[i].parents);
      EXPECT_EQ(full[i].score, kept[i].score);
    }
  }
}

int polls = 0, leaveAt = 0;
void countingPoll() {
  if (++polls == leaveAt) Rf_error("interrupted");
}

TEST(CacheBuilder, StopsAtEveryPoll) {
  Data d = makeData(6, 3000, 5);
  std::vector<int> targets = {0, 1, 2, 3, 4, 5};
  auto run = [&](int at) {
    polls = 0;
    leaveAt = at;
    Rooms rooms;
    return standin::call([&] {
      CacheBuild build;
      setUp(&build, d, 3, targets, &rooms);
      norsvik::cache::initCacheBuild(&build, true);
      norsvik::cache::buildSerial(build, true);
    });
  };
  standin::onInterruptPoll(countingPoll);
  ASSERT_FALSE(run(0).stopped);
  int total = polls;
  EXPECT_GE(total, 56);  // at least one poll per joint set of 1 to 4 columns
  for (int at = 1; at <= total; ++at) {
    standin::Outcome out = run(at);
    EXPECT_TRUE(out.stopped) << "poll " << at;
    EXPECT_EQ(out.message, "interrupted");
    EXPECT_EQ(polls, at);
  }
  standin::onInterruptPoll(nullptr);
}

TEST(CacheBuilder, ErrorsCarryTheirKind) {
  struct Case {
    const char *name;
    int nColumns, maxSize, levels;
    std::vector<int> targets;
    norsvik::ErrorKind kind;
  };
  std::vector<Case> cases = {
      {"a joint table past 2^62 cells", 4, 3, 1 << 16, {0}, norsvik::ErrorKind::kSize},
      {"a target given twice", 3, 1, 2, {1, 1}, norsvik::ErrorKind::kArgument},
      {"a target outside the columns", 3, 1, 2, {3}, norsvik::ErrorKind::kArgument},
      {"63 parents", 64, 63, 2, {0}, norsvik::ErrorKind::kArgument},
  };
  for (const Case &c : cases) {
    Data d{c.nColumns, 10, std::vector<int>(c.nColumns, c.levels), {}, {}};
    for (int j = 0; j < c.nColumns; ++j) d.codes.push_back(std::vector<int>(10, 1));
    for (auto &col : d.codes) d.columns.push_back(col.data());
    std::vector<int> targets = c.targets;
    Rooms rooms;
    standin::Outcome out = standin::call([&] {
      CacheBuild build;
      setUp(&build, d, c.maxSize, targets, &rooms);
      norsvik::cache::initCacheBuild(&build, true);
      norsvik::cache::buildSerial(build, true);
    });
    EXPECT_TRUE(out.stopped) << c.name;
    EXPECT_EQ(out.kind, (int)c.kind) << c.name << ": " << out.message;
  }
}

}  // namespace

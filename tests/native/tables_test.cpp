// The table functions and the entry point against the stand-in host: what
// R cannot produce (refused allocations, direct calls from compiled code)
// and a randomized comparison with the plain transcription in bench/.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Norsvik.h"
#include "standin_host.h"
#include "literal.h"

extern "C" double scoreFromC(void);

namespace {

using Ints = std::vector<int>;

Ints zeros(int n) { return Ints(n, 0); }

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

void expectSameDouble(double want, double got) {
  if (std::isnan(want))
    EXPECT_TRUE(std::isnan(got)) << got;
  else
    EXPECT_EQ(bits(want), bits(got)) << want << " vs " << got;
}

standin::Outcome tabulateCall(const Ints &data, int nRows, const Ints &nLevels,
                              Ints &counts) {
  return standin::call([&] {
    tabulate(data.data(), nRows, (int)nLevels.size(), nLevels.data(),
             counts.data());
  });
}

struct TabulateCase {
  const char *name;
  Ints nLevels, data;
  int nRows;
  Ints before, after;
};

TEST(Tabulate, CountsEachObservationIntoItsCell) {
  Ints last24 = zeros(24);
  last24[0] = 1;
  last24[23] = 1;
  const TabulateCase cases[] = {
      {"no rows", {2, 3}, {}, 0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {"negative rows", {2, 3}, {}, -4, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {"one variable", {3}, {0, 2, 2, 1, 2}, 5, zeros(3), {1, 1, 3}},
      {"place values 3, 1", {2, 3}, {1, 2, 0, 0, 1, 0}, 3, zeros(6),
       {1, 0, 0, 1, 0, 1}},
      {"place values 12, 4, 1", {2, 3, 4}, {1, 2, 3, 0, 0, 0}, 2, zeros(24),
       last24},
      {"adds to a table that is not empty", {2, 3}, {1, 2, 0, 0, 1, 0}, 3,
       {5, 6, 7, 8, 9, 10}, {6, 6, 7, 9, 9, 11}},
      {"nLevels[0] is garbage", {INT_MIN, 3}, {1, 2, 0, 0, 1, 0}, 3, zeros(6),
       {1, 0, 0, 1, 0, 1}},
      {"nine variables", {2, 2, 2, 2, 2, 2, 2, 2, 2},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 2, zeros(512),
       [] { Ints t = zeros(512); t[511] = 1; t[1] = 1; return t; }()},
  };
  for (const TabulateCase &c : cases) {
    Ints counts = c.before;
    standin::Outcome out = tabulateCall(c.data, c.nRows, c.nLevels, counts);
    EXPECT_FALSE(out.stopped) << c.name << ": " << out.message;
    EXPECT_EQ(c.after, counts) << c.name;
  }
}

TEST(Tabulate, TwoSamplesAccumulate) {
  Ints counts = zeros(6);
  Ints nLevels = {2, 3};
  tabulateCall({1, 2, 0, 0}, 2, nLevels, counts);
  tabulateCall({1, 0, 1, 2}, 2, nLevels, counts);
  EXPECT_EQ((Ints{1, 0, 0, 1, 0, 2}), counts);
}

TEST(Tabulate, NothingToDoTouchesNothing) {
  Ints counts = {4, 4};
  for (int nVars : {0, -3}) {
    standin::Outcome out = standin::call(
        [&] { tabulate(nullptr, 5, nVars, nullptr, counts.data()); });
    EXPECT_FALSE(out.stopped);
    EXPECT_EQ(0, standin::allocations());
  }
  EXPECT_EQ((Ints{4, 4}), counts);
}

struct ErrorCase {
  const char *name;
  Ints nLevels, data;
  int nRows;
  std::string message;
};

TEST(Tabulate, BadInputStopsAndLeavesCountsAsTheyWere) {
  const ErrorCase cases[] = {
      {"level count 0", {2, 0, 3}, {0, 0, 0}, 1,
       "level count of variable 2 is 0; every variable needs at least 1 level"},
      {"later levels overflow", {1, 65536, 32768}, {0, 0, 0}, 1,
       "the level counts of variables 2..3 multiply to more than 2147483647 "
       "cells"},
      {"code at the level count", {2, 3}, {1, 2, 0, 1, 1, 3}, 3,
       "observation 3, variable 2: code 3 is outside 0..2"},
      {"NA code", {2, 3}, {1, 2, 0, INT_MIN}, 2,
       "observation 2, variable 2: code NA is outside 0..2"},
      {"negative first code", {2, 3}, {1, 2, -1, 0}, 2,
       "observation 2, variable 1: code -1 is outside 0..1"},
      {"negative first code, no first level count", {0, 3}, {1, 2, -1, 0}, 2,
       "observation 2, variable 1: code -1 is negative"},
      {"first code past any table", {0, 1000}, {0, 5, 2147483, 0}, 2,
       "observation 2, variable 1: code 2147483 is too large for any table of "
       "at most 2147483647 cells"},
      {"first code that only 2^31 cells could hold", {-5, 2},
       {0, 1, 1073741823, 0}, 2,
       "observation 2, variable 1: code 1073741823 is too large for any table "
       "of at most 2147483647 cells"},
      // A first level count bounds the first code, so nothing is written
      // past a table of nLevels[0] * ... cells.
      {"first code at nLevels[0]", {2, 2}, {0, 1, 2, 0}, 2,
       "observation 2, variable 1: code 2 is outside 0..1"},
      {"first code far past nLevels[0]", {2, 2}, {100000000, 0}, 1,
       "observation 1, variable 1: code 100000000 is outside 0..1"},
      {"first code past a first level count too large for any table",
       {3000000, 1000}, {0, 0, 2147483, 0}, 2,
       "observation 2, variable 1: code 2147483 is too large for any table of "
       "at most 2147483647 cells"},
  };
  for (const ErrorCase &c : cases) {
    Ints counts = {7, 8, 9, 10, 11, 12};
    counts.resize(1000, 3);
    Ints before = counts;
    standin::Outcome out = tabulateCall(c.data, c.nRows, c.nLevels, counts);
    EXPECT_TRUE(out.stopped) << c.name;
    EXPECT_EQ(c.message, out.message) << c.name;
    EXPECT_EQ(before, counts) << c.name;
  }
}

struct CollapseCase {
  const char *name;
  Ints counts;
  int groupSize;
  Ints before, after;
};

TEST(Collapse, SumsRunsOfConsecutiveCells) {
  const CollapseCase cases[] = {
      {"runs of 3", {1, 0, 2, 3, 1, 0}, 3, {0, 0}, {3, 4}},
      {"adds to what it holds", {1, 0, 2, 3, 1, 0}, 3, {10, 20}, {13, 24}},
      {"one run", {1, 0, 2, 3, 1, 0}, 6, {1}, {8}},
      {"runs of 1", {1, 0, 2, 3}, 1, {1, 1, 1, 1}, {2, 1, 3, 4}},
      {"no cells", {}, 2, {5}, {5}},
      {"trailing short run left out", {1, 1, 1, 1, 1, 1, 9}, 3, {0, 0}, {3, 3}},
      {"group size 0", {1, 2}, 0, {5}, {5}},
      {"negative group size", {1, 2}, -2, {5}, {5}},
  };
  for (const CollapseCase &c : cases) {
    Ints marg = c.before;
    collapse(c.counts.data(), (int)c.counts.size(), marg.data(), c.groupSize);
    EXPECT_EQ(c.after, marg) << c.name;
  }
}

TEST(FindLogMargLik, RefusedAllocationsStopWithTheirMessage) {
  Ints data = {0, 0, 0, 1, 1, 1};
  Ints nLevels = {2, 2};
  int nRows = 3, nVars = 2;
  double alpha = 4.0;
  const struct {
    int refuse;
    const char *message;
  } cases[] = {
      {1, "Memory allocation error"},   // the full table
      {2, "Memory allocation error."},  // the place values
      {3, "Memory allocation error."},  // the collapsed table
  };
  for (const auto &c : cases) {
    double slot = 123.5;
    standin::refuseAllocation(c.refuse);
    standin::Outcome out = standin::call([&] {
      findLogMargLik(data.data(), &nRows, &nVars, nLevels.data(), &alpha,
                     &slot);
    });
    standin::refuseAllocation(0);
    EXPECT_TRUE(out.stopped) << c.refuse;
    EXPECT_EQ(c.message, out.message) << c.refuse;
    EXPECT_EQ(123.5, slot) << c.refuse;
  }
  double slot = 0;
  standin::call([&] {
    findLogMargLik(data.data(), &nRows, &nVars, nLevels.data(), &alpha, &slot);
  });
  EXPECT_EQ(3, standin::allocations());
  EXPECT_EQ(-std::log(12.0), slot);
}

TEST(Header, ServesCCallers) {
  double score = 0;
  standin::Outcome out = standin::call([&] { score = scoreFromC(); });
  EXPECT_FALSE(out.stopped) << out.message;
  EXPECT_DOUBLE_EQ(-std::log(12.0), score);
}

TEST(Tabulate, RefusedPlaceValuesStopBeforeCounting) {
  Ints counts = {1, 2, 3, 4, 5, 6};
  standin::refuseAllocation(1);
  standin::Outcome out = tabulateCall({1, 2}, 1, {2, 3}, counts);
  standin::refuseAllocation(0);
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ("Memory allocation error.", out.message);
  EXPECT_EQ((Ints{1, 2, 3, 4, 5, 6}), counts);
}

// Long samples take the vectorised counter (2, 4 or 8 variables, blocks of
// 64 rows) with a scalar tail; a spoilt code anywhere must still be found,
// named and undone, and first codes past 2^15 must be counted exactly.
TEST(Tabulate, VectorAndScalarPathsAgree) {
  std::mt19937 rng(5);
  for (int nVars : {1, 2, 3, 4, 8}) {
    for (int nRows : {3, 64, 65, 131, 1000}) {
      for (bool wideFirst : {false, true}) {
        Ints nLevels(nVars);
        for (int &l : nLevels) l = wideFirst ? 2 : 1 + (int)(rng() % 5);
        if (wideFirst) nLevels[0] = 40000;
        Ints data((size_t)nRows * nVars);
        for (size_t i = 0; i < data.size(); ++i)
          data[i] = (int)(rng() % (unsigned)nLevels[i % nVars]);
        int nCells = 1;
        for (int l : nLevels) nCells *= l;
        Ints want(nCells, 1), got(nCells, 1);
        standin::call([&] {
          literal::tabulate(data.data(), nRows, nVars, nLevels.data(),
                            want.data());
        });
        EXPECT_FALSE(tabulateCall(data, nRows, nLevels, got).stopped);
        EXPECT_EQ(want, got) << nVars << " x " << nRows;

        size_t spoilt = rng() % data.size();
        data[spoilt] = spoilt % 2 ? -5 : INT_MIN;
        Ints before = got;
        standin::Outcome out = tabulateCall(data, nRows, nLevels, got);
        std::string where = "observation " + std::to_string(spoilt / nVars + 1) +
                            ", variable " + std::to_string(spoilt % nVars + 1);
        EXPECT_EQ(where, out.message.substr(0, where.size()));
        EXPECT_EQ(before, got);
      }
    }
  }
}

// One random argument set: sizes that are valid or not, and codes of which
// at most one is spoilt.
struct Args {
  int nVars = 1, nRows = 0;
  Ints nLevels, data;
  double alpha = 1;
  bool firstCodeAtLimit = false;  // a code tabulate may not be given
};

Args randomArgs(std::mt19937 &rng) {
  auto pick = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  Args a;
  int shape = pick(0, 99);
  a.nVars = shape < 80 ? pick(1, 6) : shape < 90 ? pick(7, 11) : pick(-1, 0);
  int n = a.nVars > 0 ? a.nVars : 0;
  for (int k = 0; k < n; ++k) a.nLevels.push_back(pick(1, a.nVars > 6 ? 2 : 5));
  if (n > 0 && pick(0, 29) == 0) a.nLevels[pick(0, n - 1)] = pick(-2, 0);
  if (n > 2 && pick(0, 29) == 0) a.nLevels[1] = a.nLevels[2] = 70000;
  a.nRows = pick(0, 19) == 0 ? pick(-3, -1) : pick(0, 40);
  for (int r = 0; r < a.nRows; ++r)
    for (int k = 0; k < n; ++k) a.data.push_back(pick(0, std::max(a.nLevels[k], 1) - 1));
  if (!a.data.empty() && pick(0, 4) == 0) {
    int i = pick(0, (int)a.data.size() - 1);
    int k = i % n;
    long long later = 1;
    for (int j = 1; j < n; ++j) later *= std::max(a.nLevels[j], 1);
    int kind = pick(0, 3);
    if (kind == 0) a.data[i] = -1;
    if (kind == 1) a.data[i] = INT_MIN;
    if (kind == 2) {
      a.data[i] = a.nLevels[k];
      a.firstCodeAtLimit = k == 0;
    }
    if (kind == 3) {
      a.data[i] = INT_MAX;
      a.firstCodeAtLimit = k == 0 && later == 1;
    }
  }
  a.alpha = pick(0, 49) == 0 ? 0.0 : std::uniform_real_distribution<double>(0.05, 20)(rng);
  return a;
}

// What the entry point must say of a, or "" if a is valid.
std::string expectedError(const Args &a) {
  if (a.nVars < 1) return "nVars is " + std::to_string(a.nVars) + "; at least 1 variable is needed";
  long long cells = 1;
  for (int k = 0; k < a.nVars; ++k)
    if (a.nLevels[k] < 1)
      return "level count of variable " + std::to_string(k + 1) + " is " +
             std::to_string(a.nLevels[k]) + "; every variable needs at least 1 level";
  for (int k = 0; k < a.nVars; ++k) cells = std::min(cells * a.nLevels[k], 1LL << 40);
  if (cells > INT_MAX) return "the level counts multiply to more than 2147483647 cells";
  for (int r = 0; r < a.nRows; ++r)
    for (int k = 0; k < a.nVars; ++k) {
      int x = a.data[(size_t)r * a.nVars + k];
      if (x < 0 || x >= a.nLevels[k])
        return "observation " + std::to_string(r + 1) + ", variable " +
               std::to_string(k + 1) + ": code " +
               (x == INT_MIN ? std::string("NA") : std::to_string(x)) +
               " is outside 0.." + std::to_string(a.nLevels[k] - 1);
    }
  return "";
}

TEST(Randomized, MatchesThePlainTranscription) {
  std::mt19937 rng(20261221);
  int valid = 0, invalid = 0;
  for (int iter = 0; iter < 4000; ++iter) {
    Args a = randomArgs(rng);
    std::string want = expectedError(a);
    double slot = -99.0;
    standin::Outcome got = standin::call([&] {
      findLogMargLik(a.data.data(), &a.nRows, &a.nVars, a.nLevels.data(),
                     &a.alpha, &slot);
    });
    ASSERT_EQ(!want.empty(), got.stopped) << iter << ": " << got.message;
    if (got.stopped) {
      ++invalid;
      EXPECT_EQ(want, got.message) << iter;
      EXPECT_EQ(-99.0, slot) << iter;
      continue;
    }
    ++valid;
    double ref = 0;
    int rows = a.nRows > 0 ? a.nRows : 0;
    standin::call([&] {
      literal::findLogMargLik(a.data.data(), &rows, &a.nVars, a.nLevels.data(),
                              &a.alpha, &ref);
    });
    expectSameDouble(ref, slot);

    // tabulate and collapse on tables that already hold counts.
    int nCells = 1;
    for (int l : a.nLevels) nCells *= l;
    std::uniform_int_distribution<int> fill(0, 100);
    Ints counts(nCells), want1;
    for (int &c : counts) c = fill(rng);
    want1 = counts;
    standin::call([&] {
      literal::tabulate(a.data.data(), rows, a.nVars, a.nLevels.data(),
                        want1.data());
    });
    Ints got1 = counts;
    tabulateCall(a.data, a.nRows, a.nLevels, got1);
    EXPECT_EQ(want1, got1) << iter;

    int group = a.nLevels[a.nVars - 1];
    Ints marg(nCells / group);
    for (int &c : marg) c = fill(rng);
    Ints want2 = marg, got2 = marg;
    literal::collapse(got1.data(), nCells, want2.data(), group);
    collapse(got1.data(), nCells, got2.data(), group);
    EXPECT_EQ(want2, got2) << iter;
  }
  EXPECT_GT(valid, 1000);
  EXPECT_GT(invalid, 500);
}

TEST(Randomized, TabulateRejectsWhatItCanSee) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 3000; ++iter) {
    Args a = randomArgs(rng);
    if (a.nVars < 1 || a.nRows < 1 || a.firstCodeAtLimit) continue;
    bool levelsBad = false;
    long long later = 1;
    for (int k = 1; k < a.nVars; ++k) {
      levelsBad |= a.nLevels[k] < 1;
      later = std::min(later * std::max(a.nLevels[k], 1), 1LL << 40);
    }
    bool sizesBad = levelsBad || later > INT_MAX;
    // Valid sizes need room for the whole table; bad ones stop first.
    if (!sizesBad && (a.nLevels[0] < 1 || later * a.nLevels[0] > INT_MAX)) continue;
    bool codesBad = false;
    for (size_t i = 0; i < a.data.size(); ++i) {
      int k = (int)(i % a.nVars);
      codesBad |= a.data[i] < 0 || (k > 0 && a.data[i] >= a.nLevels[k]) ||
                  (k == 0 && a.nLevels[0] >= 1 && a.data[i] >= a.nLevels[0]) ||
                  (k == 0 && a.data[i] == INT_MAX);
    }
    Ints counts(sizesBad ? 8 : (size_t)later * a.nLevels[0], 5);
    Ints before = counts;
    standin::Outcome out = tabulateCall(a.data, a.nRows, a.nLevels, counts);
    EXPECT_EQ(sizesBad || codesBad, out.stopped) << iter << ": " << out.message;
    if (out.stopped) {
      EXPECT_EQ(before, counts) << iter;
    }
  }
}

}  // namespace

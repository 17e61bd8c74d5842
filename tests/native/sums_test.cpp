// A joint table's one total against each target's own compensated sum:
// terms of any size and sign, which real data never gives, so that the
// orders' sums differ in their last bits and some exact scores lie on a
// rounding boundary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "score_kernels.h"

namespace {

using norsvik::AccurateSum;
using norsvik::CellTotal;
using norsvik::ParentSum;
using norsvik::TableShape;

std::uint64_t bitsOf(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The score of target p of the table, from its own order's sum.
double orderedScore(const std::vector<int> &counts, const std::vector<double> &terms,
                    const std::vector<int> &levels, int p, const ParentSum &parents) {
  int k = (int)levels.size();
  std::vector<double> room(norsvik::jointSumRoom(k, (std::int64_t)counts.size()));
  std::vector<AccurateSum> sums(k);
  bool wanted[8] = {false};
  wanted[p] = true;
  std::int64_t observed = norsvik::sumJointTargets(counts.data(), terms.data(), k,
                                                   levels.data(), wanted, room.data(),
                                                   sums.data());
  TableShape shape;
  return norsvik::scoreFromSums(sums[p], observed, levels[p], &parents, &shape);
}

TEST(CellTotal, SettlesAScoreOnlyAsEveryOrderRoundsIt) {
  std::mt19937_64 rng(12);
  std::uniform_int_distribution<int> level(2, 5), power(0, 56), coin(0, 3);
  std::uniform_real_distribution<double> unit(-1, 1);
  int settled = 0, refused = 0, split = 0;
  for (int t = 0; t < 3000; ++t) {
    std::vector<int> levels(2 + t % 3);
    std::int64_t nCells = 1;
    for (int &l : levels) nCells *= (l = level(rng));
    std::vector<int> counts(nCells);
    std::vector<double> terms(nCells);
    // Terms up to 2^56 times the score, the parents' sum cancelling
    // their total: the targets' orders then round their sums apart.
    double big = std::ldexp(1.0, power(rng)), naive = 0;
    for (std::int64_t c = 0; c < nCells; ++c) {
      counts[c] = coin(rng) == 0 ? 0 : 1 + coin(rng);
      if (counts[c]) naive += terms[c] = (coin(rng) ? big : 1.0) * unit(rng);
    }
    ParentSum parents{{naive + unit(rng), 0.0}, 2, 1};
    parents.sum.carry = std::ldexp(unit(rng), -60);
    CellTotal total = norsvik::totalCellTerms(counts.data(), terms.data(), nCells);
    std::vector<double> want(levels.size());
    for (int p = 0; p < (int)levels.size(); ++p) {
      want[p] = orderedScore(counts, terms, levels, p, parents);
      split += bitsOf(want[p]) != bitsOf(want[0]);
      double got;
      TableShape shape;
      if (!norsvik::scoreFromTotal(total, levels[p], &parents, &shape, &got)) {
        ++refused;
        continue;
      }
      ++settled;
      ASSERT_EQ(bitsOf(want[p]), bitsOf(got)) << "table " << t << ", target " << p << ": "
                                              << want[p] << " vs " << got;
      EXPECT_EQ(total.observed, shape.cells);
    }
  }
  // Both ways are taken, and some targets' own sums round differently.
  EXPECT_GT(settled, 1000);
  EXPECT_GT(refused, 100);
  EXPECT_GT(split, 10);
}

TEST(CellTotal, RefusesAnExactScoreOnAMidpoint) {
  std::vector<int> levels{2}, counts{1, 1};
  ParentSum parents{{0.0, 0.0}, 2, 1};
  double got = 7;
  TableShape shape;
  // 1 + 2^-53 lies halfway between 1 and the next double.
  std::vector<double> terms{1.0, std::ldexp(1.0, -53)};
  CellTotal total = norsvik::totalCellTerms(counts.data(), terms.data(), 2);
  EXPECT_FALSE(norsvik::scoreFromTotal(total, 2, &parents, &shape, &got));
  EXPECT_EQ(7, got);
  terms[1] = std::ldexp(1.0, -51);
  total = norsvik::totalCellTerms(counts.data(), terms.data(), 2);
  ASSERT_TRUE(norsvik::scoreFromTotal(total, 2, &parents, &shape, &got));
  EXPECT_EQ(1 + std::ldexp(1.0, -51), got);
  EXPECT_EQ(bitsOf(orderedScore(counts, terms, levels, 0, parents)), bitsOf(got));
  // A saturated table scores by its cells alone.
  parents.largest = 1;
  ASSERT_TRUE(norsvik::scoreFromTotal(total, 2, &parents, &shape, &got));
  EXPECT_EQ(-std::log(2.0), got);
}

}  // namespace

// Every kernel loop that polls for interrupts: it polls as often as its
// work says, and a poll that leaves (as R's interrupt does, by longjmp)
// stops it at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#define R_NO_REMAP
#include <R.h>

#include "family_kernels.h"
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
         norsvik::readDenseChunks(cols, levels, 2, kRows, dense.data(), 12,
                                  countingPoll);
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

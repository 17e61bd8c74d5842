// Kernel benchmark: the library against the plain transcription (literal)
// and a streaming sum of the codes (floor), on the stand-in host, outside
// R. Each workload prints CSV rows:
//   workload,variant,param,seconds,runs,identical,hostBytes,peakRssKb
// and the program exits 1 if any result differs from literal's.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Norsvik.h"
#include "standin_host.h"
#include "literal.h"

// Defined in bench/floor.cpp with no header shared between them, so the two signatures must be
// kept equal by hand.
unsigned floorSumCodes(const int *data, std::size_t n);

namespace {

// Codes lie one observation after another: variable k of observation i is data[i * nVars + k].
// nLevels holds nVars entries.
struct Sample {
  int nRows, nVars;
  std::vector<int> nLevels, data;
  double alpha;
};

// The same seed gives the same codes, since mt19937's sequence is fixed by the standard. Level
// counts must be at least 1, as each is a divisor; zero rows give an empty sample.
Sample makeSample(int nRows, const std::vector<int> &nLevels, double alpha,
                  unsigned seed) {
  Sample s{nRows, (int)nLevels.size(), nLevels, {}, alpha};
  std::mt19937 rng(seed);
  s.data.resize((size_t)nRows * s.nVars);
  // The remainder picks the variable: with 4 variables, element 6 is variable 2 of observation 1.
  for (size_t i = 0; i < s.data.size(); ++i)
    s.data[i] = (int)(rng() % (unsigned)nLevels[i % s.nVars]);
  return s;
}

double score(const Sample &s, bool useLiteral) {
  double out = 0;
  standin::call([&] {
    if (useLiteral)
      literal::findLogMargLik(s.data.data(), &s.nRows, &s.nVars,
                              s.nLevels.data(), &s.alpha, &out);
    else
      findLogMargLik(s.data.data(), &s.nRows, &s.nVars, s.nLevels.data(),
                     &s.alpha, &out);
  });
  return out;
}


// Stricter than == in telling 0.0 from -0.0, and looser in that two NaNs match whatever their
// payloads.
bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b);
}

// The steady clock cannot be set back, so differences between two readings are never negative.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Sorts its own copy, leaving the caller's times in run order. Seven values give the fourth
// smallest, four the mean of the second and third; v must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A high-water mark of the whole process: it never falls, so a later row includes the peak of
// everything run before it.
long peakRssKb() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Once false it stays false; main turns it into the exit status.
bool allIdentical = true;
// The volatile store makes the floor's sum an observable result, so the compiler cannot drop the
// timed call.
volatile unsigned sink;

// Times literal, the library and (optionally) the floor, interleaved, and
// prints one row per variant.
void compare(const char *workload, const std::string &param, const Sample &s,
             int runs, bool withFloor) {
  std::vector<double> tLit, tLib, tFloor;
  double lit = 0, lib = 0;
  // Each round times the variants back to back, so a slow spell of the machine tends to hit them
  // all rather than one.
  for (int r = 0; r < runs; ++r) {
    double t0 = now();
    lit = score(s, true);
    double t1 = now();
    lib = score(s, false);
    double t2 = now();
    if (withFloor) sink = floorSumCodes(s.data.data(), s.data.size());
    double t3 = now();
    tLit.push_back(t1 - t0);
    tLib.push_back(t2 - t1);
    tFloor.push_back(t3 - t2);
  }
  bool same = sameBits(lit, lib);
  allIdentical = allIdentical && same;
  long long cells = 1;
  for (int l : s.nLevels) cells *= l;
  // Worked out from the shape, not measured: 4-byte ints for the joint table, its margin and one
  // multiplier per variable. Four variables of 3 levels give 4 * (81 + 27 + 4) = 448.
  long long bytes = 4 * (cells + cells / s.nLevels.back() + s.nVars);
  long rss = peakRssKb();
  std::printf("%s,literal,%s,%.6g,%d,%d,%lld,%ld\n", workload, param.c_str(),
              median(tLit), runs, same, bytes, rss);
  std::printf("%s,norsvik,%s,%.6g,%d,%d,%lld,%ld\n", workload, param.c_str(),
              median(tLib), runs, same, bytes, rss);
  if (withFloor)
    std::printf("%s,floor,%s,%.6g,%d,1,0,%ld\n", workload, param.c_str(),
                median(tFloor), runs, rss);
  if (!same)
    std::fprintf(stderr, "%s %s: library %.17g, literal %.17g\n", workload,
                 param.c_str(), lib, lit);
}

// The fixed seed repeats the same shapes on each call: 1 to 9 variables of 1 to 5 levels, 0 to
// 2999 rows, so empty samples and single-level variables can occur. The order of the draws is part
// of that sequence.
void randomShapes(int count) {
  std::mt19937 rng(99);
  int differ = 0;
  for (int i = 0; i < count; ++i) {
    int nVars = 1 + rng() % 9;
    std::vector<int> nLevels(nVars);
    for (int &l : nLevels) l = 1 + rng() % 5;
    int nRows = rng() % 3000;
    double alpha = 0.01 + (rng() % 10000) / 500.0;
    Sample s = makeSample(nRows, nLevels, alpha, rng());
    if (!sameBits(score(s, true), score(s, false))) ++differ;
  }
  allIdentical = allIdentical && differ == 0;
  std::printf("shapes,norsvik,%d,0,1,%d,0,%ld\n", count, differ == 0,
              peakRssKb());
}

}  // namespace

int main(int argc, char **argv) {
  std::string what = argc > 1 ? argv[1] : "";
  int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  if (what == "tall") {
    compare("tall", "2e6x4x3", makeSample(2000000, {3, 3, 3, 3}, 1.0, 1), runs,
            true);
  } else if (what == "wide") {
    // 4^11 = 4194304 cells for 20000 rows, so nearly all cells stay empty and the work per cell
    // dominates.
    compare("wide", "2e4x11x4",
            makeSample(20000, std::vector<int>(11, 4), 1.0, 2), runs, false);
  } else if (what == "cells") {
    // Rows stay at 10000 while the table grows from 10^2 to 10^7 cells.
    for (int k = 2; k <= 7; ++k)
      compare("cells", std::to_string(k),
              makeSample(10000, std::vector<int>(k, 10), 1.0, 3 + k), runs,
              false);
  } else if (what == "rows") {
    // The reverse of the cells workload: the table stays at 81 cells while the rows grow from 10^3
    // to 10^7.
    for (int k = 3; k <= 7; ++k) {
      int n = 1;
      for (int j = 0; j < k; ++j) n *= 10;
      compare("rows", std::to_string(k), makeSample(n, {3, 3, 3, 3}, 1.0, k),
              runs, true);
    }
  } else if (what == "shapes") {
    randomShapes(1000);
  } else {
    std::fprintf(stderr, "usage: kernels tall|wide|cells|rows|shapes [runs]\n");
    return 2;
  }
  return allIdentical ? 0 : 1;
}

// The ordered sum against the plain chain, bit for bit, on sequences made to
// break it: ties on the grid, binade crossings inside tiles and on tile
// boundaries, sums rounding up onto a power of two, first terms from 0,
// zeros, terms below half a grid step, many interleaved streams and
// chromaticity-like data, over several tile splits and thread counts.
#include "separation/fast/ordered_sum.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/separation/chain_terms.h"

namespace {

using chain_terms::GridOf;
using chain_terms::TermNearTheGrid;
using highlights::fast::ComposeCounts;
using highlights::fast::OrderedSums;
using highlights::fast::SumInOrder;

struct Term {
  int32_t stream;
  double value;
};

struct Sequence {
  int32_t streams = 1;
  std::vector<Term> terms;
};

std::vector<double> PlainChain(const Sequence& sequence) {
  std::vector<double> sums(static_cast<size_t>(sequence.streams), 0.0);
  for (const Term& term : sequence.terms) sums[static_cast<size_t>(term.stream)] += term.value;
  return sums;
}

// Tile t holds the terms [bounds[t], bounds[t + 1]).
using TileBounds = std::vector<size_t>;

TileBounds EvenTiles(size_t termCount, size_t tileSize) {
  TileBounds bounds{0};
  while (bounds.back() < termCount) bounds.push_back(std::min(termCount, bounds.back() + tileSize));
  if (bounds.size() == 1) bounds.push_back(0);  // one empty tile
  return bounds;
}

// Tiles of random sizes from 0 to 2 * meanSize, empty ones included.
TileBounds RaggedTiles(size_t termCount, size_t meanSize, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<size_t> size(0, 2 * meanSize);
  TileBounds bounds{0};
  while (bounds.back() < termCount)
    bounds.push_back(std::min(termCount, bounds.back() + size(random)));
  bounds.push_back(termCount);
  return bounds;
}

ComposeCounts SplitSum(const Sequence& sequence, const TileBounds& bounds, int threads,
                       std::vector<double>& sums) {
  OrderedSums ordered(bounds.size() - 1, sequence.streams);
  sums.assign(static_cast<size_t>(sequence.streams), -1.0);
  auto replay = [&](size_t tile, auto&& sink) {
    for (size_t i = bounds[tile]; i < bounds[tile + 1]; ++i) {
      sink(sequence.terms[i].stream, sequence.terms[i].value);
    }
  };
  tbb::task_arena arena(threads);
  return arena.execute([&] { return SumInOrder(ordered, replay, sums.data()); });
}

void ExpectSameBits(const std::vector<double>& expected, const std::vector<double>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t s = 0; s < expected.size(); ++s) {
    EXPECT_EQ(std::bit_cast<uint64_t>(expected[s]), std::bit_cast<uint64_t>(actual[s]))
        << "stream " << s << ": chain " << expected[s] << ", split " << actual[s];
  }
}

// Every split below, at 1, 2, 3 and 8 threads. Splits with too many
// (tile, stream) entries for a test's memory are left out.
void ExpectChainBits(const Sequence& sequence) {
  const std::vector<double> expected = PlainChain(sequence);
  const size_t n = sequence.terms.size();
  std::vector<std::pair<std::string, TileBounds>> splits;
  for (size_t size : {1, 2, 3, 8, 64, 1000, 4096}) {
    splits.emplace_back("tiles of " + std::to_string(size), EvenTiles(n, size));
  }
  splits.emplace_back("one tile", EvenTiles(n, n + 1));
  splits.emplace_back("ragged tiles", RaggedTiles(n, 50, n));
  std::vector<double> sums;
  for (const auto& [name, bounds] : splits) {
    if ((bounds.size() - 1) * static_cast<size_t>(sequence.streams) > 300000) continue;
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(name + ", " + std::to_string(threads) + " threads");
      SplitSum(sequence, bounds, threads, sums);
      ExpectSameBits(expected, sums);
    }
  }
}

// Chromaticity-like terms: a smallest and a largest share of three positive
// samples, two streams per label.
Sequence ChromaticityLike(int32_t labels, size_t pixels, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int32_t> label(0, labels - 1);
  std::uniform_real_distribution<double> sample(0.0, 255.0);
  Sequence sequence;
  sequence.streams = 2 * labels;
  for (size_t p = 0; p < pixels; ++p) {
    const double a = sample(random) + 0.25, b = sample(random) + 0.25, c = sample(random) + 0.25;
    const double total = c + (b + a);
    const double ca = a / total, cb = b / total, cc = (1.0 - ca) - cb;
    const int32_t k = label(random);
    sequence.terms.push_back({2 * k, std::min({ca, cb, cc})});
    sequence.terms.push_back({2 * k + 1, std::max({ca, cb, cc})});
  }
  return sequence;
}

TEST(OrderedSum, TiesOnTheGridFollowTheRunningSumsParity) {
  // Two streams from 1 and from 2^20; most terms are ordinary, some are exact
  // half steps (or odd multiples of one) of the stream's grid, whose rounding
  // depends on the parity of the running sum.
  std::mt19937_64 random(7);
  Sequence sequence;
  sequence.streams = 2;
  const double starts[2] = {1.0, 0x1p20};
  for (int32_t s = 0; s < 2; ++s) sequence.terms.push_back({s, starts[s]});
  for (int i = 0; i < 6000; ++i) {
    const int32_t s = i % 2;
    sequence.terms.push_back(
        {s, TermNearTheGrid(GridOf(starts[s]), {0.02, 0.02, 0.01, 0.01}, random)});
  }
  ExpectChainBits(sequence);
}

TEST(OrderedSum, BinadeCrossingsInsideTilesAndOnTileBoundaries) {
  // Ones make the sum reach every power of two exactly at term 2^k, which
  // is a tile boundary for tiles of 1, 2, 8, 64 and 4096 terms; the second
  // stream crosses binades at arbitrary places with rounding terms.
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Sequence sequence;
  sequence.streams = 2;
  for (int i = 0; i < 9000; ++i) {
    sequence.terms.push_back({0, 1.0});
    sequence.terms.push_back({1, unit(random) * 3.0});
  }
  ExpectChainBits(sequence);
}

TEST(OrderedSum, SumsRoundingOntoAPowerOfTwo) {
  // Repeatedly a term whose exact sum lies a quarter step below 2^e, so the
  // chain rounds up onto 2^e, or three quarters below, so it stays one step
  // under; ordinary terms in between.
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Sequence sequence;
  double chain = 0.0;
  auto add = [&](double term) {
    sequence.terms.push_back({0, term});
    chain += term;
  };
  add(1.0);
  for (int i = 0; i < 4000; ++i) {
    if (i % 50 == 49) {
      int e = 0;
      std::frexp(chain, &e);
      const double u = GridOf(chain);
      const double gap = std::ldexp(1.0, e) - chain;  // a multiple of u
      add(gap - ((i / 50) % 2 == 0 ? 0.25 : 0.75) * u);
    } else {
      add(unit(random) * 0.01 * chain / 64.0);
    }
  }
  ExpectChainBits(sequence);
}

TEST(OrderedSum, FirstTermsFromZeroSubnormalAndTiny) {
  Sequence sequence;
  sequence.streams = 3;
  const double denormMin = std::numeric_limits<double>::denorm_min();
  // Stream 0: zeros, then subnormals, then the smallest normals and up.
  for (int i = 0; i < 300; ++i) sequence.terms.push_back({0, 0.0});
  for (int i = 0; i < 500; ++i) sequence.terms.push_back({0, denormMin * (i % 7)});
  for (int i = 0; i < 2000; ++i) sequence.terms.push_back({0, std::ldexp(1.0 + i % 5, -1030 + i)});
  // Stream 1: tiny terms around 2^-970, near the finest grid the fast route
  // takes, then chromaticity-sized ones.
  for (int i = 0; i < 3000; ++i)
    sequence.terms.push_back({1, std::ldexp(1.0 + (i % 13) / 8.0, -975)});
  for (int i = 0; i < 3000; ++i) sequence.terms.push_back({1, 0.1 + (i % 17) / 40.0});
  // Stream 2: one huge first term, then small ones.
  sequence.terms.push_back({2, 0x1p900});
  for (int i = 0; i < 3000; ++i)
    sequence.terms.push_back({2, std::ldexp(1.0 + i % 3, 846 + i % 9)});
  ExpectChainBits(sequence);
}

TEST(OrderedSum, ZerosAndTilesWithoutTerms) {
  // Long runs of +0 and -0 (whole tiles of them), a stream that never gets a
  // term, and one that only starts late.
  Sequence sequence;
  sequence.streams = 4;
  for (int i = 0; i < 5000; ++i) sequence.terms.push_back({0, 0.0});
  for (int i = 0; i < 5000; ++i) {
    sequence.terms.push_back({0, i % 300 < 150 ? 0.0 : 0.3 + (i % 7) / 10.0});
    sequence.terms.push_back({1, i % 2 == 0 ? -0.0 : 0.0});
    if (i > 4000) sequence.terms.push_back({3, 0.7});
  }
  ExpectChainBits(sequence);
}

TEST(OrderedSum, TermsBelowAndJustAboveHalfAGridStep) {
  // From 2^20 (grid 2^-32): terms that each round to nothing, terms a hair
  // above half a step that each round up, and exact half steps among them.
  Sequence sequence;
  sequence.streams = 2;
  const double u = 0x1p-32;
  sequence.terms.push_back({0, 0x1p20});
  sequence.terms.push_back({1, 0x1p20 + 3 * u});
  for (int i = 0; i < 8000; ++i) {
    sequence.terms.push_back({0, 1e-11});
    const double above = (0.5 + 0x1p-40) * u;
    sequence.terms.push_back({1, i % 997 == 0 ? 0.5 * u : above});
  }
  ExpectChainBits(sequence);
}

TEST(OrderedSum, ManyInterleavedStreams) {
  // 101 labels, two streams each, labels drawn at random per pixel.
  ExpectChainBits(ChromaticityLike(101, 25000, 17));
}

TEST(OrderedSum, ChromaticityLikeData) { ExpectChainBits(ChromaticityLike(3, 100000, 19)); }

TEST(OrderedSum, TermsOutsideTheIntendedDomainStillFollowTheChain) {
  // Negative terms, an infinity and a NaN: the route for them is the plain
  // one, and the bits still match.
  std::mt19937_64 random(23);
  std::uniform_real_distribution<double> unit(-0.5, 1.0);
  Sequence sequence;
  sequence.streams = 3;
  for (int i = 0; i < 6000; ++i) {
    sequence.terms.push_back({0, unit(random)});
    sequence.terms.push_back({1, i == 3000 ? std::numeric_limits<double>::infinity() : 0.5});
    sequence.terms.push_back({2, i == 4000 ? std::numeric_limits<double>::quiet_NaN() : 0.25});
  }
  ExpectChainBits(sequence);
}

TEST(OrderedSum, CrossingsInsideTilesRarelyNeedAReplay) {
  // On chromaticity-like data most (tile, stream) pieces, including those
  // where the sum crosses into the next binade, compose without replaying:
  // the first tile of each stream is added plainly, few others are.
  const Sequence sequence = ChromaticityLike(3, 400000, 29);
  std::vector<double> sums;
  const ComposeCounts counts = SplitSum(sequence, EvenTiles(sequence.terms.size(), 8192), 2, sums);
  ExpectSameBits(PlainChain(sequence), sums);
  EXPECT_EQ(counts.nonEmptyEntries, 98u * 6u);
  EXPECT_LE(counts.replayedEntries, 6u + 2u);  // the first tiles, and hardly more
}

}  // namespace

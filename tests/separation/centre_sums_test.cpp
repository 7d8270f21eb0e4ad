// The centre-sum kernel of every instruction set against the plain chain,
// bit for bit, on pictures made to leave its grid: ties on the running sum's
// grid, binade crossings, sums rounding up onto a power of two, terms that
// are negative, not numbers, infinite, huge or tiny, labels that change
// inside a vector or are left out, and sums carried over from earlier calls;
// and the centre sums of a whole picture on one chain and by tiles.
#include "separation/fast/centre_sums.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "separation/fast/kernels/kernels.h"
#include "separation/fast/label_lines.h"
#include "separation/separation_pass.h"
#include "tests/separation/chain_terms.h"

namespace {

using chain_terms::GridOf;
using chain_terms::TermNearTheGrid;
using highlights::fast::CentreSums;
using highlights::fast::CentreSumStorage;
using highlights::fast::SumCentresInPixelOrder;
using highlights::fast::kernels::KernelsFor;
using highlights::fast::kernels::KernelTable;

// The labels the pictures below use; the sums have room for every label.
constexpr int32_t kMostLabels = 8;

using Sums = CentreSums;

struct Picture {
  int32_t clusterCount = 1;
  std::vector<uint8_t> labels;
  std::vector<double> minChroma, maxChroma;
  Sums start{};  // what the sums hold before the first pixel

  void Add(uint8_t label, double min, double max) {
    labels.push_back(label);
    minChroma.push_back(min);
    maxChroma.push_back(max);
  }
};

Sums PlainChain(const Picture& picture, size_t begin, size_t end, Sums sums) {
  for (size_t p = begin; p < end; ++p) {
    const int32_t k = picture.labels[p];
    if (k < 1 || k > picture.clusterCount) continue;
    sums.minChroma[k] += picture.minChroma[p];
    sums.maxChroma[k] += picture.maxChroma[p];
    ++sums.members[k];
  }
  return sums;
}

// A picture of label 1 alone whose two terms are term(chain, i) for pixel
// i, where chain is the plain chain's sum before it.
template <typename Term>
Picture OneLabelChain(int pixels, const Term& term) {
  Picture picture;
  double chain = 0.0;
  for (int i = 0; i < pixels; ++i) {
    const double t = term(chain, i);
    picture.Add(1, t, t);
    chain += t;
  }
  return picture;
}

// Terms from 1.0 with exact half steps (and odd multiples of one) of the
// running sum's grid among ordinary ones: their rounding depends on the
// parity of the sum.
Picture TiesOnTheGrid() {
  std::mt19937_64 random(3);
  return OneLabelChain(5000, [&](double chain, int i) {
    return i == 0 ? 1.0 : TermNearTheGrid(GridOf(chain), {0.3, 0.1, 0.0, 0.05}, random);
  });
}

// Ones take the sums onto every power of two exactly; the second label's
// terms cross binades at arbitrary places.
Picture BinadeCrossings() {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> unit(0.0, 3.0);
  Picture picture;
  picture.clusterCount = 2;
  for (int i = 0; i < 6000; ++i) {
    if (i % 40 < 20) {
      picture.Add(1, 1.0, 0.5);
    } else {
      picture.Add(2, unit(random), unit(random));
    }
  }
  return picture;
}

// A term whose exact sum lies a quarter step below 2^e every so often, so
// the chain rounds up onto 2^e; ordinary terms between.
Picture RoundingOntoAPowerOfTwo() {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  return OneLabelChain(4000, [&](double chain, int i) {
    if (chain == 0.0) return unit(random);
    if (i % 50 != 49) return unit(random) * 0.01 * chain / 64.0;
    int e = 0;
    std::frexp(chain, &e);
    return (std::ldexp(1.0, e) - chain) - 0.25 * GridOf(chain);
  });
}

// Chromaticity-like terms with the odd term that has no place on a grid.
Picture TermsOffTheGrid() {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double odd[] = {-0.25,
                        -0.0,
                        0.0,
                        std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        1e300,
                        std::numeric_limits<double>::denorm_min(),
                        1e-310};
  Picture picture;
  for (int i = 0; i < 3000; ++i) {
    const double min = 0.1 + 0.2 * unit(random), max = 0.4 + 0.5 * unit(random);
    if (i % 97 == 96) {
      const double term = odd[(i / 97) % 8];
      picture.Add(1, i % 2 == 0 ? term : min, i % 2 == 0 ? max : term);
    } else {
      picture.Add(1, min, max);
    }
  }
  return picture;
}

// Labels 0 .. 5 with three clusters (4 and 5 are left out, their sums
// untouched), in runs of random length from 1 to 40, and some pixels
// between them unlabelled.
Picture MixedLabels() {
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> label(0, 5), run(1, 40);
  Picture picture;
  picture.clusterCount = 3;
  picture.start.minChroma[4] = picture.start.maxChroma[4] = 1.0;
  picture.start.minChroma[5] = picture.start.maxChroma[5] = 2.0;
  while (picture.labels.size() < 8000) {
    const uint8_t k = static_cast<uint8_t>(label(random));
    for (int i = run(random); i > 0; --i) {
      picture.Add(unit(random) < 0.3 ? 0 : k, 0.1 + 0.2 * unit(random), 0.4 + 0.5 * unit(random));
    }
  }
  return picture;
}

// Sums carried over from before: one far below the grid's binades, one at
// the top of them that the terms take off it, and one that is a power of
// two, whose first term is a tiny negative one and whose others are 0: the
// chain goes down into the binade below, with its finer grid, and stays.
Picture CarriedSums() {
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Picture picture;
  picture.clusterCount = 3;
  picture.start.minChroma[1] = 0x1p-1000;
  picture.start.maxChroma[1] = 0x1p-1070;
  picture.start.minChroma[2] = 0x1.fffffffffffffp899;
  picture.start.maxChroma[2] = 0x1p899;
  picture.start.minChroma[3] = 16384.0;
  picture.start.maxChroma[3] = 23456.789;
  picture.start.members[3] = 40000;
  for (int i = 0; i < 3000; ++i) {
    const uint8_t k = static_cast<uint8_t>(1 + (i / 64) % 3);
    const double scale = k == 2 ? 0x1p850 : 1.0;
    const double min = k != 3 ? scale * unit(random) : i == 128 ? -0x1.8p-40 : 0.0;
    picture.Add(k, min, scale * unit(random));
  }
  return picture;
}

struct Case {
  const char* name;
  std::function<Picture()> make;
};

void ExpectSameSums(const Sums& expected, const Sums& actual) {
  for (int32_t k = 1; k <= kMostLabels; ++k) {
    EXPECT_EQ(std::bit_cast<uint64_t>(expected.minChroma[k]),
              std::bit_cast<uint64_t>(actual.minChroma[k]))
        << "label " << k << ": chain " << expected.minChroma[k] << ", kernel "
        << actual.minChroma[k];
    EXPECT_EQ(std::bit_cast<uint64_t>(expected.maxChroma[k]),
              std::bit_cast<uint64_t>(actual.maxChroma[k]))
        << "label " << k << ": chain " << expected.maxChroma[k] << ", kernel "
        << actual.maxChroma[k];
    EXPECT_EQ(expected.members[k], actual.members[k]) << "label " << k;
  }
}

TEST(CentreSumsKernel, GivesThePlainChainsBits) {
  const Case cases[] = {{"ties on the grid", TiesOnTheGrid},
                        {"binade crossings", BinadeCrossings},
                        {"rounding onto a power of two", RoundingOntoAPowerOfTwo},
                        {"terms off the grid", TermsOffTheGrid},
                        {"mixed labels", MixedLabels},
                        {"carried sums", CarriedSums}};
  for (const Case& c : cases) {
    const Picture picture = c.make();
    const size_t n = picture.labels.size();
    for (const highlights::InstructionSet set : highlights::SupportedInstructionSets()) {
      const KernelTable& kernels = *KernelsFor(set);
      // From several first pixels (so that vectors start at different
      // places) and in pieces of several sizes, each call going on from the
      // sums the one before left.
      for (const size_t first : {0, 3}) {
        for (const size_t piece : {n, size_t{1000}, size_t{37}}) {
          SCOPED_TRACE(std::string(c.name) + ", " + kernels.name + ", from pixel " +
                       std::to_string(first) + ", pieces of " + std::to_string(piece));
          Sums sums = picture.start;
          for (size_t begin = first; begin < n; begin += piece) {
            const size_t count = std::min(piece, n - begin);
            kernels.centreSums({&picture.minChroma[begin], &picture.maxChroma[begin],
                                &picture.labels[begin], count},
                               picture.clusterCount,
                               {sums.minChroma, sums.maxChroma, sums.members});
          }
          ExpectSameSums(PlainChain(picture, first, n, picture.start), sums);
        }
      }
    }
  }
}

// The pictures above that start from zero, by tiles small enough that
// each has some tens of them: every tile's grid rounding, the tiles whose
// sums leave the grid and the composition meet the same faults as the
// kernel does in one chain.
TEST(CentreSums, TilesOfPicturesThatLeaveTheGridGiveThePlainChainsBits) {
  const Case cases[] = {{"ties on the grid", TiesOnTheGrid},
                        {"binade crossings", BinadeCrossings},
                        {"rounding onto a power of two", RoundingOntoAPowerOfTwo},
                        {"terms off the grid", TermsOffTheGrid},
                        {"mixed labels", MixedLabels}};
  constexpr size_t kSmallTile = 2 * highlights::fast::kLineLabels;
  for (const Case& c : cases) {
    Picture picture = c.make();
    picture.start = Sums{};
    const size_t n = picture.labels.size();
    const Sums expected = PlainChain(picture, 0, n, Sums{});
    for (const int threads : {3, 10}) {
      tbb::task_arena arena(threads);
      auto storage = std::make_unique<CentreSumStorage>(n, kSmallTile);
      for (const highlights::InstructionSet set : highlights::SupportedInstructionSets()) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads, " +
                     highlights::InstructionSetName(set));
        Sums sums;
        arena.execute([&] {
          SumCentresInPixelOrder(picture.minChroma.data(), picture.maxChroma.data(),
                                 picture.labels.data(), n, picture.clusterCount, *storage,
                                 *KernelsFor(set), sums);
        });
        ExpectSameSums(expected, sums);
      }
    }
  }
}

TEST(CentreSums, OneChainAndTilesGiveThePlainChainsBits) {
  // Enough pixels for two tiles a thread on 9 and 10 threads, which take the
  // tiles (fewer threads take one chain); labels 1 .. 3 in runs, unlabelled
  // pixels and a left-out label between them.
  const size_t pixels = 20 * CentreSumStorage::kTilePixels + 777;
  std::mt19937_64 random(19);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> label(0, 4), run(1, 300);
  Picture picture;
  picture.clusterCount = 3;
  while (picture.labels.size() < pixels) {
    const uint8_t k = static_cast<uint8_t>(label(random));
    for (int i = run(random); i > 0 && picture.labels.size() < pixels; --i) {
      picture.Add(k, 0.1 + 0.2 * unit(random), 0.4 + 0.5 * unit(random));
    }
  }
  const Sums expected = PlainChain(picture, 0, pixels, Sums{});
  for (const int threads : {1, 3, 9, 10}) {
    tbb::task_arena arena(threads);
    auto storage = std::make_unique<CentreSumStorage>(pixels);
    for (const highlights::InstructionSet set : highlights::SupportedInstructionSets()) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + highlights::InstructionSetName(set));
      Sums sums;
      arena.execute([&] {
        SumCentresInPixelOrder(picture.minChroma.data(), picture.maxChroma.data(),
                               picture.labels.data(), pixels, picture.clusterCount, *storage,
                               *KernelsFor(set), sums);
      });
      ExpectSameSums(expected, sums);
    }
  }
}

}  // namespace

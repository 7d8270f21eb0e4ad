// The sequential steps of the ordered sum and the per-tile set-up; the proof
// that the composition gives the plain chain's bits is in ordered_sum.h.
#include "separation/fast/ordered_sum.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

namespace highlights::fast {
namespace {

// Half the width of the band around a binade boundary, relative to it. The
// estimates differ from the exact running sums by far less than this for any
// sum of up to 2^26 terms, so the exact crossing falls inside the band.
constexpr double kBandHalfWidth = 0x1p-26;

constexpr size_t kDoublesPerCacheLine = 8;

// 2^k for a normal power of two, -1022 <= k <= 1023, from its bits (exact,
// as ldexp(1.0, k) is, without a call). The exponents below are e - 1, e,
// 53 - e and e - 53 for e in [kMinExponent, kMaxExponent + 1].
double PowerOfTwo(int k) { return std::bit_cast<double>(static_cast<uint64_t>(1023 + k) << 52); }
static_assert(OrderedSums::kMinExponent - 53 >= -1022 && 53 - OrderedSums::kMinExponent <= 1023 &&
              OrderedSums::kMaxExponent + 1 <= 1023);

}  // namespace

OrderedSums::OrderedSums(size_t tileCount, int32_t streamCount)
    : tileCount_(tileCount),
      streamCount_(streamCount),
      estimateStride_((static_cast<size_t>(streamCount) + kDoublesPerCacheLine - 1) /
                      kDoublesPerCacheLine * kDoublesPerCacheLine),
      estimates_(tileCount * estimateStride_, 0.0),
      entries_(tileCount * static_cast<size_t>(streamCount)),
      startOfTile_(static_cast<size_t>(streamCount), 0.0),
      replaying_(static_cast<size_t>(streamCount), 0) {}

void OrderedSums::BeginEstimates(size_t tile) {
  double* row = &estimates_[tile * estimateStride_];
  std::fill(row, row + streamCount_, 0.0);
}

void OrderedSums::Plan() {
  std::fill(startOfTile_.begin(), startOfTile_.end(), 0.0);
  for (size_t t = 0; t < tileCount_; ++t) {
    double* row = &estimates_[t * estimateStride_];
    for (size_t s = 0; s < startOfTile_.size(); ++s) {
      const double tileEstimate = row[s];
      row[s] = startOfTile_[s];  // from here on, the estimated sum before the tile
      startOfTile_[s] += tileEstimate;
    }
  }
}

void OrderedSums::BeginRounding(size_t tile) {
  const size_t streams = static_cast<size_t>(streamCount_);
  const double* starts = &estimates_[tile * estimateStride_];
  Entry* row = &entries_[tile * streams];
  for (size_t s = 0; s < streams; ++s) {
    Entry& entry = row[s];
    entry = Entry{};
    const double start = starts[s];
    // From 0 and from sums too small for the grids, the entry is added plainly.
    if (!(start > 0.0 && start < std::numeric_limits<double>::infinity())) continue;
    // start in [2^(e-1), 2^e): a normal double of biased exponent b lies in
    // [2^(b-1023), 2^(b-1022)); a subnormal one (b = 0) gives an e below
    // the grids', as its own is.
    const int e = static_cast<int>(std::bit_cast<uint64_t>(start) >> 52) - 1022;
    if (e < kMinExponent || e > kMaxExponent) continue;
    const double boundary = PowerOfTwo(e);
    entry.exponent = e;
    entry.scaleBelow = PowerOfTwo(53 - e);
    entry.bandLow = boundary * (1.0 - kBandHalfWidth);
    entry.bandHigh = boundary * (1.0 + kBandHalfWidth);
    entry.running = start;
  }
}

double OrderedSums::WholeTileScale(size_t tile, int32_t stream) const {
  const size_t s = static_cast<size_t>(stream);
  const Entry& entry = entries_[tile * static_cast<size_t>(streamCount_) + s];
  if (entry.scaleBelow == 0.0) return 0.0;
  // After Plan, a row holds the estimated sum before its tile; the one after
  // the last tile is the estimated total.
  const double after =
      tile + 1 < tileCount_ ? estimates_[(tile + 1) * estimateStride_ + s] : startOfTile_[s];
  return after < entry.bandLow ? entry.scaleBelow : 0.0;
}

void OrderedSums::SetWholeTile(size_t tile, int32_t stream, const uint64_t k[2], uint32_t terms) {
  Entry& entry = entries_[tile * static_cast<size_t>(streamCount_) + static_cast<size_t>(stream)];
  entry.below.k[0] = k[0];
  entry.below.k[1] = k[1];
  entry.below.terms = terms;
  entry.terms = terms;
}

namespace {

// Adds a segment rounded on the grid of binade e to sum, if sum lies in that
// binade and the result stays below 2^e.
bool AddSegment(const uint64_t k[2], uint32_t terms, int e, double& sum) {
  if (terms == 0) return true;
  if (!(sum >= PowerOfTwo(e - 1) && sum < PowerOfTwo(e))) return false;
  constexpr uint64_t kLimit = uint64_t{1} << 53;
  const uint64_t start = static_cast<uint64_t>(sum * PowerOfTwo(53 - e));  // in [2^52, 2^53)
  const uint64_t added = k[start & 1];
  if (added >= kLimit - start) return false;
  sum = static_cast<double>(start + added) * PowerOfTwo(e - 53);
  return true;
}

}  // namespace

bool OrderedSums::ComposeEntry(const Entry& entry, double& sum) {
  if (entry.scaleBelow == 0.0 || entry.bandCount > kBandCapacity) return false;
  double s = sum;
  if (!AddSegment(entry.below.k, entry.below.terms, entry.exponent, s)) {
    return false;
  }
  for (uint32_t i = 0; i < entry.bandCount; ++i) s += entry.band[i];
  if (!AddSegment(entry.above.k, entry.above.terms, entry.exponent + 1, s)) {
    return false;
  }
  sum = s;
  return true;
}

}  // namespace highlights::fast

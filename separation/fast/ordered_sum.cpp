// The sequential steps of the ordered sum and the per-tile set-up; the proof
// that the composition gives the plain chain's bits is in ordered_sum.h.
#include "separation/fast/ordered_sum.h"

#include <algorithm>
#include <limits>

namespace highlights::fast {
namespace {

// Half the width of the band around a binade boundary, relative to it. The
// estimates differ from the exact running sums by far less than this for any
// sum of up to 2^26 terms, so the exact crossing falls inside the band.
constexpr double kBandHalfWidth = 0x1p-26;

constexpr size_t kDoublesPerCacheLine = 8;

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
    int e = 0;
    std::frexp(start, &e);  // start in [2^(e-1), 2^e)
    if (e < kMinExponent || e > kMaxExponent) continue;
    const double boundary = std::ldexp(1.0, e);
    entry.exponent = e;
    entry.scaleBelow = std::ldexp(1.0, 53 - e);
    entry.bandLow = boundary * (1.0 - kBandHalfWidth);
    entry.bandHigh = boundary * (1.0 + kBandHalfWidth);
    entry.running = start;
  }
}

namespace {

// Adds a segment rounded on the grid of binade e to sum, if sum lies in that
// binade and the result stays below 2^e.
bool AddSegment(const uint64_t k[2], uint32_t terms, int e, double& sum) {
  if (terms == 0) return true;
  if (!(sum >= std::ldexp(1.0, e - 1) && sum < std::ldexp(1.0, e))) return false;
  constexpr uint64_t kLimit = uint64_t{1} << 53;
  const uint64_t start = static_cast<uint64_t>(sum * std::ldexp(1.0, 53 - e));  // in [2^52, 2^53)
  const uint64_t added = k[start & 1];
  if (added >= kLimit - start) return false;
  sum = static_cast<double>(start + added) * std::ldexp(1.0, e - 53);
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

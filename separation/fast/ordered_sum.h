// Sums of doubles in a fixed order, computed over tiles in parallel and
// composed on one thread, with exactly the bits of the plain chain
//   s = ((0 + x1) + x2) + ... + xn
// for every stream of terms, every tile split and every thread count.
//
// Why it is exact. Let e be an exponent, u = 2^(e-53) and S a double in
// [2^(e-1), 2^e). Every double in [2^(e-1), 2^e] is a multiple of u and every
// multiple of u there is a double, so S is a multiple of u.
//
// Lemma. Let x >= 0 be a double with S + x < 2^e (exact sum). S + x lies in
// [2^(e-1), 2^e), whose neighbouring representable values are multiples of u
// (2^e included), so round-to-nearest returns the multiple of u nearest to
// S + x. Since Q = S/u is an integer, the fractional part of (S + x)/u is that
// of y = x/u. If y is not an integer plus one half, fl(S + x) = S + u*r with
// r = round(y). If y = m + 1/2 (a tie), the two candidates are S + u*m and
// S + u*(m + 1), and the even one is taken: a value in [2^(e-1), 2^e] is
// M * 2^k with an integer significand M whose parity is that of value/u
// (for 2^e, M = 2^52 and 2^e/u = 2^53, both even). So the new quotient is
// Q + m rounded up to even, which depends only on the parity of Q.
//
// A segment. Take consecutive terms x_1..x_L, all >= 0, and let the quotients
// run Q_0 = S/u, Q_j = Q_(j-1) + r_j (no tie) or Q_(j-1) + m_j rounded up to
// even (tie). Claim: if Q_L < 2^53, the chain from S over the segment gives
// u * Q_L. Induction over the partial chains c_j = u*Q_j, which lie in
// [2^(e-1), 2^e): if c_(j-1) + x_j < 2^e the lemma gives c_j exactly;
// otherwise y_j >= n for the integer n = 2^53 - Q_(j-1), so r_j >= n (and m_j >= n
// for a tie), Q_j >= 2^53, and as every step adds >= 0 the final Q_L >= 2^53,
// contradicting the test. So every step is the lemma's and stays below 2^e.
// The parity of Q_0 is known only when the tiles are composed, so a segment
// keeps K_p = Q_L - Q_0 for both parities p of Q_0: the two agree until the
// first tie.
//
// The arithmetic is exact:
// - y = x * 2^(53-e) is a product with a power of two, exact unless it
//   overflows or underflows. The exponents used lie in [kMinExponent,
//   kMaxExponent + 1], so 2^(53-e) and 2^(e-53) are normal doubles. If the
//   product underflows, the exact x/u is below 2^-1022, so both it and the
//   computed y round to 0 and neither is a tie. If it overflows, y = inf,
//   which is capped (below).
// - r = nearbyint(y) is an integer nearest y (the rounding mode is never
//   changed). y - r is exact (Sterbenz: for y >= 1/2, r lies in [y/2, 2y]; for
//   y < 1/2, r = 0), so |y - r| == 1/2 detects exactly the ties; for a tie,
//   y < 2^52 and m = floor(y) is exact.
// - A non-tie r is capped at 2^53 before it is added (a NaN or a negative r is
//   capped too; a negative tie takes that route as well), and each K_p
//   saturates at 2^53, so the unsigned sums never overflow (each addition
//   stays below 2^54). A capped or saturated K_p makes the test fail, so a
//   passing test saw only true roundings, all >= 0.
// - Q_0 = S * 2^(53-e) is an integer in [2^52, 2^53), exact; Q_0 + K_p < 2^53
//   is an exact integer test, and (Q_0 + K_p) * u is exact (an integer below
//   2^53 times a power of two, landing in [2^(e-1), 2^e)).
//
// A failing test is always safe: the composer then adds that tile's terms of
// that stream plainly, from the exact sum before the tile. The first tile of
// a stream (its sum starts at 0), sums below 2^(kMinExponent-1), tiles whose
// sum crosses two binade boundaries, overfull bands and tiles whose estimate
// is off take that route. So the result is the plain chain's for any input;
// terms >= 0 (chromaticities, say) are what makes the fast route apply.
//
// Each tile's terms of a stream form up to three consecutive segments: terms
// whose estimated running sum after them stays below a narrow band around the
// next power of two 2^e (rounded on the grid of binade e), the few terms
// whose estimated sum before or after them lies in the band or that jump over
// it (kept and added plainly), and terms whose estimated sum before them is
// above it (rounded on the grid of binade e + 1). The split comes from estimates only; each segment
// is checked as above, so a wrong estimate costs a replay, never a bit.
//
// Call pattern (each step ends before the next begins):
//   OrderedSums sums(tileCount, streamCount);          // before the clock
//   1. every tile, any thread, any order of tiles:
//        sums.BeginEstimates(t); for each term (s, x) of tile t: sums.Estimate(t, s, x);
//   2. one thread: sums.Plan();
//   3. every tile, any thread, the tile's terms in their order:
//        sums.BeginRounding(t);  for each term (s, x) of tile t: sums.Round(t, s, x);
//   4. one thread: sums.Compose(replay, out);
// where replay(t, sink) calls sink(stream, term) for the terms of tile t in
// order (the same terms as in step 3), and out has streamCount doubles. Step 1
// may run fused into an earlier pass over the data; SumInOrder runs all four
// steps with oneTBB over the tiles, calling replay for steps 1 and 3 too.
// A centre sum is two streams per label, 2k (min) and 2k + 1 (max).
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace highlights::fast {

// How much of the composition took the plain route.
struct ComposeCounts {
  size_t nonEmptyEntries = 0;  // (tile, stream) pairs holding at least one term
  size_t replayedEntries = 0;  // of those, the ones added plainly
  size_t replayedTiles = 0;    // tiles replayed for at least one stream
};

class OrderedSums {
 public:
  // Binades whose grid the fast route uses: sums in [2^(e-1), 2^e).
  static constexpr int kMinExponent = -960;
  static constexpr int kMaxExponent = 1000;
  // Terms kept per (tile, stream) in the band around a binade boundary.
  static constexpr uint32_t kBandCapacity = 4;

  // Allocates everything the four steps use.
  OrderedSums(size_t tileCount, int32_t streamCount);

  size_t TileCount() const { return tileCount_; }
  int32_t StreamCount() const { return streamCount_; }

  // Step 1: an estimate of each stream's sum over tile t (any order).
  void BeginEstimates(size_t tile);
  void Estimate(size_t tile, int32_t stream, double term) {
    estimates_[tile * estimateStride_ + static_cast<size_t>(stream)] += term;
  }

  // Step 2: the estimated sum before each tile, per stream.
  void Plan();

  // Step 3: the tile's terms in order, rounded on the grid of the estimated
  // binade.
  void BeginRounding(size_t tile);
  void Round(size_t tile, int32_t stream, double term) {
    Entry& entry = entries_[tile * static_cast<size_t>(streamCount_) + static_cast<size_t>(stream)];
    ++entry.terms;
    if (entry.scaleBelow == 0.0) return;  // this entry is added plainly
    // A term whose sum before or after it lies in the band, or that jumps
    // over the band, is kept: the exact crossing of 2^e may be there.
    const double before = entry.running;
    entry.running += term;
    if (entry.stage == kBelowBand && entry.running >= entry.bandLow) entry.stage = kInBand;
    if (entry.stage == kInBand && before >= entry.bandHigh) entry.stage = kAboveBand;
    switch (entry.stage) {
      case kBelowBand:
        RoundOnto(term, entry.scaleBelow, entry.below);
        break;
      case kInBand:
        if (entry.bandCount < kBandCapacity) entry.band[entry.bandCount] = term;
        ++entry.bandCount;
        break;
      default:
        RoundOnto(term, 0.5 * entry.scaleBelow, entry.above);
        break;
    }
  }

  // Step 3 for a whole (tile, stream) at once, after BeginRounding(t), for
  // a stream whose estimated running sum stays below the band through the
  // tile: the scale 2^(53-e) of the grid on which all of its terms go, or
  // 0 when the stream takes Round. SetWholeTile then stands for its Round
  // calls, with the sums of its terms rounded on that grid as RoundOnto
  // rounds them (K_p for both parities, not saturated: a sum of 2^53 or more
  // fails the composition either way) and their count. Like any segment's,
  // the choice is checked when the tiles are composed.
  double WholeTileScale(size_t tile, int32_t stream) const;
  void SetWholeTile(size_t tile, int32_t stream, const uint64_t k[2], uint32_t terms);

  // The row of step 1's estimates of tile t, one per stream, for adding to
  // them in bulk as Estimate does.
  double* EstimatesOfTile(size_t tile) { return &estimates_[tile * estimateStride_]; }

  // Step 4, one thread: the exact sums, tile after tile in order. This is the
  // sequential part of the sum; the replays it makes are plain additions.
  template <typename Replay>
  ComposeCounts Compose(Replay&& replay, double* sums);

 private:
  enum Stage : uint8_t { kBelowBand, kInBand, kAboveBand };

  // The rounded terms of one segment on one grid.
  struct Segment {
    uint64_t k[2] = {0, 0};  // K_p for a starting quotient of parity p, saturated at 2^53
    uint32_t terms = 0;      // terms in the segment
  };

  struct alignas(64) Entry {
    double running = 0.0;     // estimated running sum
    double scaleBelow = 0.0;  // 2^(53-e), or 0 for a plainly added entry
    double bandLow = 0.0;     // the band around 2^e
    double bandHigh = 0.0;
    double band[kBandCapacity] = {};  // the terms in the band, in order
    Segment below;                    // on the grid of binade e
    Segment above;                    // on the grid of binade e + 1
    uint32_t terms = 0;               // all terms of the stream in the tile
    uint32_t bandCount = 0;
    int32_t exponent = 0;  // e
    Stage stage = kBelowBand;
  };

  static constexpr uint64_t kTwoTo53 = uint64_t{1} << 53;

  static uint64_t Saturated(uint64_t k) { return k < kTwoTo53 ? k : kTwoTo53; }

  static void RoundOnto(double term, double scale, Segment& segment) {
    const double y = term * scale;
    const double r = std::nearbyint(y);
    if (y > 0.0 && std::fabs(y - r) == 0.5) {
      // A tie: the quotient moves to the even one of Q + m and Q + m + 1.
      const uint64_t m = static_cast<uint64_t>(std::floor(y));
      for (uint64_t p = 0; p < 2; ++p) {
        segment.k[p] = Saturated(segment.k[p] + m + ((p + segment.k[p] + m) & 1));
      }
    } else {
      const double capped = (r >= 0.0 && r < kTwoTo53) ? r : static_cast<double>(kTwoTo53);
      const uint64_t rounded = static_cast<uint64_t>(capped);
      segment.k[0] = Saturated(segment.k[0] + rounded);
      segment.k[1] = Saturated(segment.k[1] + rounded);
    }
    ++segment.terms;
  }

  // Adds an entry's segments to sum; false (sum unspecified) if a check fails.
  static bool ComposeEntry(const Entry& entry, double& sum);

  size_t tileCount_;
  int32_t streamCount_;
  size_t estimateStride_;  // doubles per tile, a whole number of cache lines
  std::vector<double> estimates_;
  std::vector<Entry> entries_;
  std::vector<double> startOfTile_;  // per stream, reused by Plan
  std::vector<uint8_t> replaying_;   // per stream, reused by Compose
};

template <typename Replay>
ComposeCounts OrderedSums::Compose(Replay&& replay, double* sums) {
  ComposeCounts counts;
  const size_t streams = static_cast<size_t>(streamCount_);
  for (size_t s = 0; s < streams; ++s) sums[s] = 0.0;
  for (size_t t = 0; t < tileCount_; ++t) {
    const Entry* row = &entries_[t * streams];
    bool anyReplay = false;
    for (size_t s = 0; s < streams; ++s) {
      replaying_[s] = 0;
      if (row[s].terms == 0) continue;
      ++counts.nonEmptyEntries;
      double sum = sums[s];
      if (ComposeEntry(row[s], sum)) {
        sums[s] = sum;
      } else {
        replaying_[s] = 1;
        anyReplay = true;
        ++counts.replayedEntries;
      }
    }
    if (!anyReplay) continue;
    ++counts.replayedTiles;
    // The plain chain, in the tile's order, for the streams that failed.
    replay(t, [&](int32_t stream, double term) {
      if (replaying_[static_cast<size_t>(stream)] != 0) sums[stream] += term;
    });
  }
  return counts;
}

// All four steps: steps 1 and 3 in parallel over the tiles with oneTBB (in the
// caller's task arena), steps 2 and 4 on the calling thread.
template <typename Replay>
ComposeCounts SumInOrder(OrderedSums& sums, Replay&& replay, double* out) {
  const tbb::blocked_range<size_t> tiles(0, sums.TileCount());
  tbb::parallel_for(tiles, [&](const tbb::blocked_range<size_t>& range) {
    for (size_t t = range.begin(); t != range.end(); ++t) {
      sums.BeginEstimates(t);
      replay(t, [&](int32_t stream, double term) { sums.Estimate(t, stream, term); });
    }
  });
  sums.Plan();
  tbb::parallel_for(tiles, [&](const tbb::blocked_range<size_t>& range) {
    for (size_t t = range.begin(); t != range.end(); ++t) {
      sums.BeginRounding(t);
      replay(t, [&](int32_t stream, double term) { sums.Round(t, stream, term); });
    }
  });
  return sums.Compose(replay, out);
}

}  // namespace highlights::fast

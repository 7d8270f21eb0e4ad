// A small direct-mapped cache from a colour to what one step of the gentle
// pass worked out for it. A picture repeats its colours close together, so
// most pixels find theirs here instead of being worked out again; what a
// pixel gets never depends on whether it was found, only how fast.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace highlights::gentle {

class ColourCache {
 public:
  ColourCache() { keys_.fill(kNoKey); }

  // The colour at `rgb` as one number, the cache's key.
  static uint32_t KeyOf(const uint8_t* rgb) {
    return static_cast<uint32_t>(rgb[0]) | static_cast<uint32_t>(rgb[1]) << 8 |
           static_cast<uint32_t>(rgb[2]) << 16;
  }

  // The same key, for a colour that is not the last of the picture: one
  // load of four bytes, the fourth that of the next pixel.
  static uint32_t KeyBefore(const uint8_t* rgb) {
    if constexpr (std::endian::native != std::endian::little) return KeyOf(rgb);
    uint32_t four;
    std::memcpy(&four, rgb, 4);
    return four & 0xffffffu;
  }

  // The value for the colour at `rgb`, whose key is `key`, from
  // `compute(rgb)` when not cached.
  template <typename Compute>
  uint32_t Get(uint32_t key, const uint8_t* rgb, Compute compute) {
    const uint32_t slot = (key * 2654435761u) >> (32 - kBits);
    if (keys_[slot] != key) {
      keys_[slot] = key;
      values_[slot] = compute(rgb);
    }
    return values_[slot];
  }

  static constexpr uint32_t kNoKey = 0xffffffffu;  // no colour has this key

 private:
  static constexpr int kBits = 12;
  std::array<uint32_t, 1u << kBits> keys_;
  std::array<uint32_t, 1u << kBits> values_{};
};

}  // namespace highlights::gentle

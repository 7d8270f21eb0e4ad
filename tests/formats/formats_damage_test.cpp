// Damaged and hostile files: cut short, a flipped byte, checksums that do
// not match, offsets past the end, and headers that claim more pixels than
// the separation accepts (refused before any pixel memory is taken).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tests/formats/formats_test_support.h"
#include "tests/support/test_support.h"

namespace {

using namespace formats_test;
using namespace formats_fixture;
using fmt::FormatError;

void StoreBE32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
void StoreLE(Bytes& bytes, size_t at, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The offset of a PNG chunk's data, found by walking the chunks.
size_t PngChunk(const Bytes& png, const char* type) {
  for (size_t at = 8; at + 8 <= png.size();) {
    const uint32_t length =
        uint32_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at + 8;
    at += 12 + length;
  }
  return 0;
}

// Rewrites a PNG chunk's checksum after its data was edited.
void FixPngCrc(Bytes& png, size_t data) {
  const uint32_t length =
      uint32_t{png[data - 8]} << 24 | png[data - 7] << 16 | png[data - 6] << 8 | png[data - 5];
  StoreBE32(png, data + length, PngCrc({png.data() + data - 4, length + 4}));
}

Bytes PngClaiming(uint32_t width, uint32_t height) {
  Bytes png = PngBytes(Noise(4, 4, 3, 8));
  const size_t header = PngChunk(png, "IHDR");
  StoreBE32(png, header, width);
  StoreBE32(png, header + 4, height);
  FixPngCrc(png, header);
  return png;
}

// The JPEG with its frame header (SOF0) claiming another size.
Bytes JpegClaiming(uint16_t width, uint16_t height) {
  Bytes jpeg = JpegBytes(Noise(16, 16, 3, 8));
  for (size_t at = 2; at + 9 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {
      jpeg[at + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[at + 6] = static_cast<uint8_t>(height);
      jpeg[at + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[at + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

void SetTiffLong(Bytes& tiff, uint16_t tag, uint32_t value) {
  const size_t entry = TiffEntry(tiff, tag);
  StoreLE(tiff, entry + 2, 4, 2);  // type LONG
  StoreLE(tiff, entry + 8, value, 4);
}

Bytes TiffClaiming(uint32_t width, uint32_t height) {
  Bytes tiff = TiffBytes(Noise(4, 4, 3, 8));
  SetTiffLong(tiff, 256, width);
  SetTiffLong(tiff, 257, height);
  return tiff;
}

// The extended WebP form (a profile forces it) with its canvas size edited.
Bytes WebpClaiming(uint32_t width, uint32_t height) {
  Bytes webp = WebpBytes(Noise(4, 4, 3, 8), {.profile = SampleProfile()});
  StoreLE(webp, 24, width - 1, 3);
  StoreLE(webp, 27, height - 1, 3);
  return webp;
}

Bytes BmpClaiming(int32_t width, int32_t height) {
  Bytes bmp(54 + 12, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  StoreLE(bmp, 10, 54, 4);
  StoreLE(bmp, 14, 40, 4);
  StoreLE(bmp, 18, static_cast<uint32_t>(width), 4);
  StoreLE(bmp, 22, static_cast<uint32_t>(height), 4);
  StoreLE(bmp, 26, 1, 2);
  StoreLE(bmp, 28, 24, 2);
  return bmp;
}

struct HugeCase {
  const char* name;
  Bytes file;
  FormatError error;
};

std::vector<HugeCase> HugeClaims() {
  return {
      {"png 60000x60000", PngClaiming(60000, 60000), FormatError::kTooLarge},
      {"png 70000x1", PngClaiming(70000, 1), FormatError::kTooLarge},
      {"jpeg 60000x60000", JpegClaiming(60000, 60000), FormatError::kTooLarge},
      {"tiff 60000x60000", TiffClaiming(60000, 60000), FormatError::kTooLarge},
      {"tiff 100000x10", TiffClaiming(100000, 10), FormatError::kTooLarge},
      // libwebp itself refuses a canvas that its image does not fill.
      {"webp canvas 60000x60000", WebpClaiming(60000, 60000), FormatError::kDamaged},
      {"bmp 60000x60000", BmpClaiming(60000, 60000), FormatError::kTooLarge},
      {"bmp 60000x-60000", BmpClaiming(60000, -60000), FormatError::kTooLarge},
  };
}

TEST(HugeClaims, AreRefusedFromTheHeader) {
  for (const HugeCase& c : HugeClaims()) {
    const fmt::DecodedImage decoded = fmt::ReadImageBytes(c.file);
    EXPECT_EQ(decoded.status.error, c.error) << c.name << ": " << decoded.status.Describe();
    EXPECT_EQ(decoded.image, nullptr) << c.name;
  }
  EXPECT_EQ(fmt::ReadImageBytes(PngClaiming(60000, 60000)).status.detail, "60000x60000");
}

// In a child whose address space leaves no room for the claimed pixels: a
// refusal from the header passes, an allocation of them would fail as
// "not enough memory", and a crash would show as a signal.
TEST(HugeClaims, CostNoMemory) {
  if (test_support::kAddressSanitizerBuild) GTEST_SKIP() << "the sanitizer reserves terabytes";
  const std::vector<HugeCase> cases = HugeClaims();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
    const rlimit tight{limit, limit};
    if (setrlimit(RLIMIT_AS, &tight) != 0) _exit(3);
    for (const HugeCase& c : cases) {
      if (fmt::ReadImageBytes(c.file).status.error != c.error) _exit(1);
    }
    // Within the limits but beyond the address space: a failure, not a crash.
    if (fmt::ReadImageBytes(PngClaiming(30000, 30000), {.maxPixels = 0}).status.error !=
        FormatError::kNoMemory)
      _exit(2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct DamageCase {
  std::string name;
  Bytes file;
  bool mustFail;  // false where the format has no check that could notice
};

std::vector<DamageCase> Cuts(const std::string& name, const Bytes& file) {
  std::vector<DamageCase> cases;
  for (double fraction : {0.02, 0.25, 0.5, 0.75, 0.95}) {
    const size_t length = std::max<size_t>(17, static_cast<size_t>(file.size() * fraction));
    cases.push_back(
        {name + " cut to " + std::to_string(length) + " of " + std::to_string(file.size()),
         Bytes(file.begin(), file.begin() + static_cast<long>(length)), true});
  }
  return cases;
}

Bytes Flipped(Bytes file, size_t at) {
  file[at] ^= 0x5A;
  return file;
}

std::vector<DamageCase> DamagedFiles() {
  const Picture picture = Noise(64, 48, 3, 8);
  const Bytes png = PngBytes(picture);
  const Bytes jpeg = JpegBytes(picture, {.quality = 90});
  const Bytes tiff = TiffBytes(picture);
  const Bytes deflateTiff = TiffBytes(picture, {.deflate = true});
  const Bytes webp = WebpBytes(picture);
  const Bytes lossyWebp = WebpBytes(picture, {.lossless = false});
  std::vector<DamageCase> cases;
  for (const auto& [name, file] : {std::pair{"png", png},
                                   {"jpeg", jpeg},
                                   {"tiff", tiff},
                                   {"deflate tiff", deflateTiff},
                                   {"webp", webp},
                                   {"lossy webp", lossyWebp}}) {
    for (DamageCase& cut : Cuts(name, file)) cases.push_back(std::move(cut));
  }
  const size_t idat = PngChunk(png, "IDAT");
  cases.push_back({"png with a flipped byte in its image data", Flipped(png, idat + 100), true});
  Bytes badZlib = Flipped(png, idat + 100);
  FixPngCrc(badZlib, idat);
  cases.push_back({"png with broken zlib data under a right checksum", badZlib, true});
  cases.push_back(
      {"png with a flipped byte in its header", Flipped(png, PngChunk(png, "IHDR") + 9), true});
  // JPEG and WebP data carry no checksum: a flipped byte may give other
  // pixels, but must not crash or be taken for a different size.
  cases.push_back({"jpeg with a flipped byte", Flipped(jpeg, jpeg.size() / 2), false});
  cases.push_back({"webp with a flipped byte", Flipped(webp, webp.size() / 2), false});
  cases.push_back(
      {"lossy webp with a flipped byte", Flipped(lossyWebp, lossyWebp.size() / 2), false});
  cases.push_back({"deflate tiff with a flipped byte", Flipped(deflateTiff, 200), false});
  Bytes pastTheEnd = tiff;
  SetTiffLong(pastTheEnd, 273, 0x7FFFFF00u);  // the first strip's offset
  cases.push_back({"tiff whose strip starts past the end", pastTheEnd, true});
  Bytes directoryPastTheEnd = tiff;
  StoreLE(directoryPastTheEnd, 4, static_cast<uint32_t>(tiff.size()) + 1000, 4);
  cases.push_back({"tiff whose directory is past the end", directoryPastTheEnd, true});
  return cases;
}

TEST(DamagedFiles, FailWithTheLibrarysReasonAndLeaveNothing) {
  for (const DamageCase& c : DamagedFiles()) {
    SCOPED_TRACE(c.name);
    const fmt::DecodedImage decoded = fmt::ReadImageBytes(c.file);
    if (decoded.status.ok()) {
      EXPECT_FALSE(c.mustFail) << "decoded";
      EXPECT_EQ(Width(decoded), 64u);
      EXPECT_EQ(Height(decoded), 48u);
      continue;
    }
    EXPECT_EQ(decoded.status.error, FormatError::kDamaged) << decoded.status.Describe();
    EXPECT_FALSE(decoded.status.detail.empty());
    EXPECT_EQ(decoded.image, nullptr);
    EXPECT_TRUE(decoded.notes.empty());
  }
}

TEST(DamagedFiles, ReasonsNameWhatTheLibraryFound) {
  const Bytes jpeg = JpegBytes(Noise(64, 48, 3, 8));
  const fmt::DecodedImage cut = fmt::ReadImageBytes(Bytes(jpeg.begin(), jpeg.end() - 300));
  EXPECT_EQ(cut.status.Describe(), "damaged image data: Premature end of JPEG file");
  Bytes png = PngBytes(Noise(64, 48, 3, 8));
  const fmt::DecodedImage crc = fmt::ReadImageBytes(Flipped(png, PngChunk(png, "IDAT") + 100));
  EXPECT_EQ(crc.status.detail, "invalid chunk checksum");
}

}  // namespace

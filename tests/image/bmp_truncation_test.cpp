// Data cut short at every byte, data that is no BMP at all, and headers
// that claim huge images: each either decodes or fails with one of the
// decoder's messages, and none of it may crash or read past what is there.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image/dib_image.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/test_support.h"

using namespace highlights;

namespace {

using namespace bmp_fixture;

struct CutFixture {
  std::string name;
  Bytes file;
  size_t decodableFrom;  // the shortest prefix that decodes
};

// Stored rows may lack the padding of the last row; RLE streams need
// everything up to their end-of-bitmap code.
CutFixture Stored(std::string name, const BmpFile& file, size_t lastRowPadding) {
  const Bytes bytes = Assemble(file);
  return {std::move(name), bytes, bytes.size() - lastRowPadding};
}

std::vector<CutFixture> CutFixtures() {
  const InfoFields rle4{.width = 8, .height = 2, .bitCount = 4, .compression = BI_RLE4};
  const InfoFields rle8{.width = 6, .height = 2, .bitCount = 8, .compression = BI_RLE8};
  return {
      Stored("OneBit",
             {.header = InfoHeader({.width = 9, .height = 3, .bitCount = 1}),
              .palette = QuadPalette(DistinctColours(2)),
              .pixels = PaddedRows({{0xFF, 0x80}, {0x12, 0x00}, {0xAA, 0x80}})},
             2),
      Stored("FourBitRle",
             {.header = InfoHeader(rle4),
              .palette = QuadPalette(DistinctColours(16)),
              .pixels = RleCodes()
                            .Run(4, 0x12)
                            .Literal4(5, {0x34, 0x56, 0x70})
                            .EndOfLine()
                            .Delta(1, 0)
                            .Run(7, 0xAB)
                            .EndOfBitmap()
                            .bytes()},
             0),
      Stored("EightBitRle",
             {.header = InfoHeader(rle8),
              .palette = QuadPalette(DistinctColours(256)),
              .pixels = RleCodes()
                            .Run(3, 5)
                            .Literal8({1, 2, 3})
                            .EndOfLine()
                            .Delta(2, 0)
                            .Run(4, 9)
                            .EndOfBitmap()
                            .bytes()},
             0),
      Stored("EightBitHeaderless",
             {.withFileHeader = false,
              .header = InfoHeader({.width = 5, .height = 2, .bitCount = 8}),
              .palette = QuadPalette(DistinctColours(256)),
              .pixels = PaddedRows({{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}})},
             3),
      Stored("CoreEightBit",
             {.header = CoreHeader(2, 3, 8),
              .palette = TriplePalette(DistinctColours(256)),
              .pixels = PaddedRows({{1, 2}, {3, 4}, {5, 6}})},
             2),
      Stored("SixteenBitFields",
             {.header = InfoHeader(
                  {.width = 3, .height = 2, .bitCount = 16, .compression = BI_BITFIELDS}),
              .masks = Masks(0xF800, 0x07E0, 0x001F),
              .pixels = PaddedRows({Words16({1, 2, 3}), Words16({0xFFFF, 0x8000, 0x1234})})},
             2),
      Stored("TwentyFourBit",
             {.header = InfoHeader({.width = 3, .height = 2}),
              .pixels = PaddedRows({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}})},
             3),
      Stored("TwentyFourBitTopDown",
             {.header = InfoHeader({.width = 1, .height = -3}),
              .pixels = PaddedRows({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}})},
             1),
      Stored("ThirtyTwoBitPlain",
             {.header = InfoHeader({.width = 2, .height = 2, .bitCount = 32}),
              .pixels = Words32({0x010203, 0x040506, 0x070809, 0x0A0B0C})},
             0),
      Stored(
          "ThirtyTwoBitFieldsInV5Header",
          {.header = InfoHeader(
               {.size = 124, .width = 2, .height = 1, .bitCount = 32, .compression = BI_BITFIELDS},
               Masks(0x00FF0000, 0x0000FF00, 0x000000FF)),
           .pixels = Words32({0x010203, 0x040506})},
          0),
  };
}

void PrintTo(const CutFixture& f, std::ostream* os) { *os << f.name; }

class CutEverywhere : public ::testing::TestWithParam<CutFixture> {};

bool IsDecodeFailureMessage(const char* text) {
  const std::vector<std::string>& known = DecodeFailureMessages();
  return std::find(known.begin(), known.end(), text) != known.end();
}

TEST_P(CutEverywhere, EveryPrefixDecodesWholeOrFailsWithAMessage) {
  const CutFixture& f = GetParam();
  DibImage whole(kFileTypeBmp);
  ASSERT_TRUE(DecodeBytes(f.file, whole)) << whole.lastError;
  const Bytes wholeBlock = BlockOf(whole);

  for (StreamKind kind : {StreamKind::kSeekable, StreamKind::kLengthUnknown}) {
    for (size_t length = 0; length <= f.file.size(); ++length) {
      SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes" +
                   (kind == StreamKind::kSeekable ? "" : ", length unknown"));
      DibImage image(kFileTypeBmp);
      const bool decoded = DecodeBytes(Prefix(f.file, length), image, kind);
      ASSERT_EQ(decoded, length >= f.decodableFrom) << image.lastError;
      if (decoded) {
        // What is missing is only padding, which reads as 0 like the
        // fixture's own.
        ASSERT_EQ(BlockOf(image), wholeBlock);
      } else {
        ASSERT_TRUE(IsDecodeFailureMessage(image.lastError)) << image.lastError;
        ASSERT_EQ(image.dib, nullptr);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CutEverywhere, ::testing::ValuesIn(CutFixtures()),
                         [](const ::testing::TestParamInfo<CutFixture>& info) {
                           return info.param.name;
                         });

struct ForeignData {
  std::string name;
  Bytes bytes;
  const char* message;
};

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void PrintTo(const ForeignData& d, std::ostream* os) { *os << d.name; }

class NotABmp : public ::testing::TestWithParam<ForeignData> {};

TEST_P(NotABmp, FailsWithItsMessage) {
  const ForeignData& d = GetParam();
  DibImage image(2, 2, 8, kFileTypeBmp);
  EXPECT_FALSE(DecodeBytes(d.bytes, image));
  EXPECT_STREQ(image.lastError, d.message);
  EXPECT_EQ(image.dib, nullptr);
}

// Data without "BM" is read as an info header; what fails then depends on
// the bytes that land in its fields (here the bit count, bytes 14 and 15).
INSTANTIATE_TEST_SUITE_P(
    Data, NotABmp,
    ::testing::Values(
        ForeignData{"Empty", {}, "Not a BMP"},
        ForeignData{"FourBytes", {'B', 'M', 1, 2}, "Not a BMP"},
        ForeignData{"ThirteenBytes", Bytes(13, 'B'), "Not a BMP"},
        ForeignData{"FileHeaderOnly", FileHeader(14, 54), "Error reading BMP info"},
        ForeignData{"FileHeaderAndHalfAnInfoHeader",
                    Prefix(Assemble({.header = InfoHeader({})}), 34), "Error reading BMP info"},
        ForeignData{"Text", TextBytes("This is certainly not a bitmap, it is a sentence of text."),
                    "unsupported bit count"},
        ForeignData{"PngStart",
                    {0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0, 0,    0, 0x0D, 'I', 'H',
                     'D',  'R',  0,    0,    0,    0x10, 0,    0,    0, 0x10, 8, 2,    0,   0,
                     0,    0x90, 0x91, 0x68, 0x36, 0,    0,    0,    0, 0,    0, 0,    0,   0},
                    "unsupported bit count"},
        ForeignData{"Zeros", Bytes(100, 0), "unsupported bit count"},
        ForeignData{"AllOnes", Bytes(100, 0xFF), "unsupported bit count"}),
    [](const ::testing::TestParamInfo<ForeignData>& info) { return info.param.name; });

// Address space now in use, from the kernel's own accounting.
size_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// 36000 x 36000 at 24 bits fits the format's sizes (3.9 GB of rows), but
// the file holds 64 bytes of them. With the address space capped far below
// the claimed size, a decoder that allocated first would fail with "Can't
// allocate memory"; the short file must be noticed before that.
TEST(HugeDimensions, AShortFileClaimingAHugeImageAllocatesNothing) {
  if (test_support::kAddressSanitizerBuild) {
    GTEST_SKIP() << "an address-space cap does not mix with the sanitizers' shadow memory";
  }
  const Bytes file =
      Assemble({.header = InfoHeader({.width = 36000, .height = 36000}), .pixels = Bytes(64, 0)});
  const auto decodeUnderACap = [&file] {
    const rlim_t cap = AddressSpaceInUse() + (256u << 20);
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    DibImage image(kFileTypeBmp);
    const bool decoded = DecodeBytes(file, image);
    std::_Exit(!decoded && std::strcmp(image.lastError, "BMP data truncated") == 0 ? 0 : 1);
  };
  EXPECT_EXIT(decodeUnderACap(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

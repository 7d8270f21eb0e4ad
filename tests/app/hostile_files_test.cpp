// Hostile input files run through both executables. Every file either
// separates (exit 0) or fails with a message (exit 1); a failure creates or
// changes no output file, and no file makes the tools crash or spend memory
// its bytes cannot justify.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/bmp_fixture.h"
#include "tests/support/test_support.h"

using namespace highlights;

namespace {

namespace fs = std::filesystem;
using namespace bmp_fixture;
using namespace test_support;

const Bytes kOldDiffuse(100, 0x33);  // an earlier output that a failure must not touch

// The fixed-path tool reads ../images/fruit.bmp and writes into work/, where
// an old Idf.bmp waits.
struct FixedToolRun {
  TempDir root;
  FixedToolRun() {
    fs::create_directories(root.path() / "images");
    fs::create_directories(root.path() / "work");
    WriteFileBytes(root.File("work/Idf.bmp"), kOldDiffuse);
  }
  std::string Input() const { return root.File("images/fruit.bmp"); }
  ProgramResult Run(const std::string& shellPrefix = "") const {
    return RunProgram(root.File("work"), SEPARATE_HIGHLIGHTS_PATH, {}, "\n", shellPrefix);
  }
  bool OutputsUntouched() const {
    return ListDirectory(root.File("work")) == std::vector<std::string>{"Idf.bmp"} &&
           ReadFileBytes(root.File("work/Idf.bmp")) == kOldDiffuse;
  }
};

const char* kFixedToolMessage = "Cannot open image '../images/fruit.bmp'! \n";

// A small picture with highlights: stored 24-bit rows.
BmpFile TwentyFourBitFile() {
  std::vector<Bytes> rows;
  for (int y = 0; y < 3; ++y) {
    Bytes row;
    for (int x = 0; x < 4; ++x) {
      const bool bright = (x + y) % 3 == 0;
      Append(row, {static_cast<uint8_t>(bright ? 240 : 20), static_cast<uint8_t>(bright ? 230 : 60),
                   static_cast<uint8_t>(bright ? 250 : 200)});
    }
    rows.push_back(row);
  }
  return {.header = InfoHeader({.width = 4, .height = 3}), .pixels = PaddedRows(rows)};
}

BmpFile Rle8File() {
  return {.header = InfoHeader(
              {.width = 6, .height = 3, .bitCount = 8, .compression = BI_RLE8, .clrUsed = 4}),
          .palette = QuadPalette(DistinctColours(4)),
          .pixels = RleCodes()
                        .Run(3, 200)
                        .Literal8({1, 2, 3})
                        .EndOfLine()
                        .Delta(2, 1)
                        .Run(4, 9)
                        .EndOfBitmap()
                        .bytes()};
}

struct HostileCase {
  std::string name;
  Bytes bytes;
  bool separates;      // exit 0 with both outputs, else exit 1 and no output
  const char* message;  // the batch tool's message on failure, after the file's name
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

std::vector<HostileCase> HostileCases() {
  // The first bytes of a real PNG (signature, header chunk, the start of
  // the data chunk) and of a real JPEG (start of image, JFIF marker, the
  // start of a quantisation table).
  const Bytes png = {0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0, 0,    0,    0x0D, 'I',
                     'H',  'D',  'R',  0,    0,    0x01, 0x00, 0,    0, 0x01, 0x00, 8,    2,
                     0,    0,    0,    0xD3, 0x10, 0x3F, 0x31, 0,    0, 0x10, 0x00, 'I',  'D',
                     'A',  'T',  0x78, 0x9C, 0xED, 0xC1, 0x01, 0x0D, 0, 0,    0,    0xC2, 0xA0,
                     0xF7, 0x4F, 0x6D, 0x0E, 0x37, 0xA0, 0,    0,    0, 0};
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00, 0x01, 0x01,
                      0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x08,
                      0x06, 0x06, 0x07, 0x06, 0x05, 0x08, 0x07, 0x07, 0x07, 0x09, 0x09, 0x08, 0x0A,
                      0x0C, 0x14, 0x0D, 0x0C, 0x0B, 0x0B, 0x0C, 0x19, 0x12, 0x13, 0x0F, 0x14, 0x1D,
                      0x1A, 0x1F, 0x1E, 0x1D, 0x1A, 0x1C, 0x1C, 0x20, 0x24};
  const BmpFile rle8 = Rle8File();
  return {
      {"Empty", {}, false, "cannot read: not an image format this tool reads"},
      {"PngNamedBmp", png, false, "cannot read: end of stream"},
      {"JpegNamedBmp", jpeg, false, "cannot read: Premature end of JPEG file"},
      {"HeaderClaims60000x60000",
       Assemble({.header = InfoHeader({.width = 60000, .height = 60000})}), false,
       "60000x60000: image too large: width and height must be at most 65535 and 3 x width x "
       "height must fit in 32 bits"},
      {"HeaderClaims36000x36000",
       Assemble({.header = InfoHeader({.width = 36000, .height = 36000}), .pixels = Bytes(64, 7)}),
       false, "36000x36000 is 1296000000 pixels, more than the limit of 250000000 (--max-pixels)"},
      {"HeaderClaims70000x1", Assemble({.header = InfoHeader({.width = 70000, .height = 1})}),
       false,
       "70000x1: image too large: width and height must be at most 65535 and 3 x width x height "
       "must fit in 32 bits"},
      {"NegativeWidth",
       Assemble({.header = InfoHeader({.width = -4, .height = 3}), .pixels = Bytes(48, 1)}), false,
       "cannot read: the header gives a negative width, -4"},
      {"MostNegativeHeight",
       Assemble({.header = InfoHeader({.width = 1, .height = INT32_MIN}), .pixels = Bytes(16, 1)}),
       false,
       "1x2147483648: image too large: width and height must be at most 65535 and 3 x width x "
       "height must fit in 32 bits"},
      {"RleRunsPastEveryEdge",
       Assemble({.header = rle8.header,
                 .palette = rle8.palette,
                 .pixels = RleCodes()
                               .Run(255, 7)
                               .Delta(255, 255)
                               .Run(255, 8)
                               .EndOfLine()
                               .EndOfLine()
                               .EndOfLine()
                               .EndOfLine()
                               .Literal8(Bytes(200, 3))
                               .Delta(0, 255)
                               .Run(255, 9)
                               .EndOfBitmap()
                               .bytes()}),
       true, ""},
      {"RleWithoutEndOfBitmap",
       Assemble({.header = rle8.header,
                 .palette = rle8.palette,
                 .pixels = RleCodes().Run(3, 200).EndOfLine().bytes()}),
       false, "cannot read: BMP data truncated"},
      {"PaletteShorterThanDeclared",
       Assemble({.header = InfoHeader({.width = 2, .height = 2, .bitCount = 8, .clrUsed = 256}),
                 .palette = QuadPalette(DistinctColours(3)),
                 .pixels = PaddedRows({{0, 1}, {2, 1}}),
                 .pixelOffset = 14 + 40 + 3 * 4}),
       true, ""},
  };
}

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, FixedToolSeparatesOrFailsWithoutTouchingOutputs) {
  const HostileCase& c = GetParam();
  FixedToolRun run;
  WriteFileBytes(run.Input(), c.bytes);
  const ProgramResult result = run.Run();
  if (c.separates) {
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ListDirectory(run.root.File("work")),
              (std::vector<std::string>{"Idf.bmp", "Isp.bmp"}));
  } else {
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, kFixedToolMessage);
    EXPECT_TRUE(run.OutputsUntouched());
  }
}

TEST_P(HostileFile, BatchToolSeparatesOrNamesTheReason) {
  const HostileCase& c = GetParam();
  TempDir dir;
  WriteFileBytes(dir.File("in.bmp"), c.bytes);
  const ProgramResult result = RunProgram(dir.path().string(), HIGHLIGHTS_PATH, {"in.bmp"});
  if (c.separates) {
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ListDirectory(dir.path()),
              (std::vector<std::string>{"in.bmp", "in_diffuse.bmp", "in_specular.bmp"}));
  } else {
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, std::string("highlights: in.bmp: ") + c.message + "\n");
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"in.bmp"});
  }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFile, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return info.param.name;
                         });

TEST(HostileFile, DirectoryInPlaceOfTheInput) {
  FixedToolRun run;
  fs::create_directory(run.Input());
  const ProgramResult fixed = run.Run();
  EXPECT_EQ(fixed.exitCode, 1);
  EXPECT_EQ(fixed.out, kFixedToolMessage);
  EXPECT_TRUE(run.OutputsUntouched());

  TempDir dir;
  fs::create_directory(dir.path() / "in.bmp");
  const ProgramResult batch = RunProgram(dir.path().string(), HIGHLIGHTS_PATH, {"in.bmp"});
  EXPECT_EQ(batch.exitCode, 1);
  EXPECT_EQ(batch.err, "highlights: in.bmp: cannot read: is a directory\n");
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"in.bmp"});
}

// Every prefix of a small stored file and a small RLE file: the whole file
// (or the whole file but its last row's padding) separates, anything shorter
// fails with the decoder's reason. The batch tool takes all prefixes in one
// run; a failed file must not stop it.
TEST(HostileFile, EveryTruncationPointThroughBothTools) {
  struct Fixture {
    const char* name;
    Bytes bytes;
    size_t decodableFrom;
  };
  const Bytes stored = Assemble(TwentyFourBitFile());
  const Bytes rle = Assemble(Rle8File());
  for (const Fixture& f :
       {Fixture{"stored", stored, stored.size()}, Fixture{"rle", rle, rle.size()}}) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    std::vector<std::string> inputs;
    for (size_t length = 0; length <= f.bytes.size(); ++length) {
      inputs.push_back("cut" + std::to_string(length) + ".bmp");
      WriteFileBytes(dir.File(inputs.back()), Prefix(f.bytes, length));
    }
    inputs.push_back("--output-dir");
    inputs.push_back("out");
    const ProgramResult batch = RunProgram(dir.path().string(), HIGHLIGHTS_PATH, inputs);
    EXPECT_EQ(batch.exitCode, 1);
    for (size_t length = 0; length <= f.bytes.size(); ++length) {
      const std::string stem = "cut" + std::to_string(length);
      const bool written = fs::exists(dir.path() / "out" / (stem + "_diffuse.bmp"));
      EXPECT_EQ(written, length >= f.decodableFrom) << stem;
      EXPECT_EQ(written, fs::exists(dir.path() / "out" / (stem + "_specular.bmp"))) << stem;
      if (!written) {
        EXPECT_NE(batch.err.find(" " + stem + ".bmp: cannot read: "), std::string::npos) << stem;
      }
    }

    for (size_t length = 0; length <= f.bytes.size(); ++length) {
      FixedToolRun run;
      WriteFileBytes(run.Input(), Prefix(f.bytes, length));
      const ProgramResult fixed = run.Run();
      if (length >= f.decodableFrom) {
        ASSERT_EQ(fixed.exitCode, 0) << length << ": " << fixed.err;
      } else {
        ASSERT_EQ(fixed.exitCode, 1) << length;
        ASSERT_EQ(fixed.out, kFixedToolMessage) << length;
        ASSERT_TRUE(run.OutputsUntouched()) << length;
      }
    }
  }
}

// A header alone must not buy gigabytes: under a 256 MB address-space limit
// a short file that claims 3.9 GB of rows fails for what it is (too short),
// not for lack of memory, also with no pixel limit to refuse it first.
TEST(HostileFile, AHeaderAloneCostsNoMemory) {
  if (kAddressSanitizerBuild) GTEST_SKIP() << "shadow memory needs the address space";
  const Bytes file =
      Assemble({.header = InfoHeader({.width = 36000, .height = 36000}), .pixels = Bytes(64, 7)});
  const std::string limit = "ulimit -v 256000; ";
  FixedToolRun run;
  WriteFileBytes(run.Input(), file);
  const ProgramResult fixed = run.Run(limit);
  EXPECT_EQ(fixed.exitCode, 1);
  EXPECT_EQ(fixed.out, kFixedToolMessage);

  TempDir dir;
  WriteFileBytes(dir.File("in.bmp"), file);
  const ProgramResult batch =
      RunProgram(dir.path().string(), HIGHLIGHTS_PATH, {"in.bmp", "--max-pixels", "0"}, "", limit);
  EXPECT_EQ(batch.exitCode, 1);
  EXPECT_EQ(batch.err, "highlights: in.bmp: cannot read: BMP data truncated\n");
}

}  // namespace

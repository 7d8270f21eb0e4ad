// Hostile and damaged files in every format, through the batch tool. Each
// is refused with its reason, exit status 1 and nothing written, or read
// as the picture it holds, with a note where the read leaves something
// out. Damage is never taken for a picture, and a small file cannot make
// the tool take the memory its header claims: under a lowered address-space
// limit the refusal is the same, and the tool's peak stays far below.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/formats_fixture.h"
#include "tests/support/hostile_files.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace hf = hostile_files;
using hf::Bytes;
using namespace test_support;

constexpr const char* kTooLarge =
    "image too large: width and height must be at most 65535 and 3 x width x height must fit in "
    "32 bits";

struct RefusedCase {
  const char* name;
  std::function<Bytes()> file;
  const char* extension;
  std::vector<std::string> options;
  std::string message;  // what follows "highlights: in.EXT: "
  // For a file whose header claims a large picture: the memory the claim
  // would take, and the address space the tool is given to refuse it in.
  uint64_t claimedBytes = 0;
  long addressSpaceKilobytes = 256 * 1024;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

constexpr uint64_t kMegabyte = uint64_t{1} << 20;

std::vector<RefusedCase> RefusedFiles() {
  const std::string overLimit = "20000x20000 is 400000000 pixels, more than the limit of 250000000 "
                                "(--max-pixels)";
  return {
      // Memory a header claims.
      {"TiffTileFarLargerThanItsPicture", hf::TiffInOneHugeTile, ".tif", {},
       "cannot read: image layout not supported: tiles of 32768x32768 pixels, far larger than a "
       "16x16 picture needs",
       uint64_t{32768} * 32768 * 3},
      {"ProgressiveJpegClaimingMoreThanTheLimit",
       [] { return hf::WithJpegFrameSize(hf::ProgressiveJpegCutAfterFirstScan(64, 64), 20000, 20000); },
       ".jpg", {}, overLimit, uint64_t{20000} * 20000 * 5},
      // A file of several scans takes its buffer of coefficients only when
      // its scans can fill it.
      {"ProgressiveJpegClaimingMoreThanItsFirstScanHolds",
       [] { return hf::WithJpegFrameSize(hf::ProgressiveJpegCutAfterFirstScan(64, 64), 15000, 15000); },
       ".jpg", {},
       "cannot read: its first scan of 10 bytes cannot hold the 3515625 blocks of a 15000x15000 "
       "picture",
       uint64_t{15000} * 15000 * 5},
      {"LargeProgressiveJpegCutAfterItsFirstScan",
       [] { return hf::ProgressiveJpegCutAfterFirstScan(8000, 8000); }, ".jpg", {},
       "cannot read: Premature end of JPEG file", uint64_t{8000} * 8000 * 5},
      {"WebpHeaderOfTheLargestSize", hf::WebpHeaderOfLargestSize, ".webp", {},
       "16383x16383 is 268402689 pixels, more than the limit of 250000000 (--max-pixels)",
       uint64_t{16383} * 16383 * 3},
      {"RleBmpOfEmptyLines", [] { return hf::RleBmpOfEmptyLines(20000, 20000); }, ".bmp", {},
       overLimit, uint64_t{20000} * 20000},
      {"BlankFaxPageTiff", [] { return hf::BlankFaxTiff(20000, 20000); }, ".tif", {}, overLimit,
       uint64_t{20000} * 20000 * 3},
      {"PngClaimingAlphaAboveALoweredLimit", [] { return hf::PngClaimingAlpha(12000, 12000); },
       ".png", {"--max-pixels", "100000000"},
       "12000x12000 is 144000000 pixels, more than the limit of 100000000 (--max-pixels)",
       uint64_t{12000} * 12000 * 4},
      // The header's alpha plane is taken as rows arrive: a claim within
      // the limit that brings no rows commits none of it.
      {"PngClaimingAlphaWithoutRows", [] { return hf::PngClaimingAlpha(12000, 12000); }, ".png",
       {}, "cannot read: IDAT stream too short", uint64_t{12000} * 12000 * 4, 1024 * 1024},
      // A grid whose one tile is an overlay of a canvas some 2 GB large, in
      // a file of 2.5 KB that says the picture is 16x12 (found by the
      // fuzzer).
      {"HeicWhoseTileIsFarLargerThanItsPicture",
       [] {
         return ReadFileBytes(std::string(FUZZ_REGRESSIONS_DIR) +
                              "/heic-overlay-tile-far-larger-than-its-picture.heic");
       },
       ".heic", {},
       "cannot read: image layout not supported: a part of the picture far larger than the "
       "picture: Memory allocation error: Security limit exceeded: Image size 39553x16614 exceeds "
       "the maximum image size 1056x1056",
       uint64_t{39553} * 16614 * 3},
      // A 64x64 picture whose coded stream begins with the parameters of a
      // 16384x16384 frame (those of another file's picture, put before its
      // own): the decoder would take the frame's memory before a pixel.
      {"HeicWhoseFrameIsCodedFarLargerThanItsPicture",
       [] {
         return ReadFileBytes(std::string(FUZZ_REGRESSIONS_DIR) +
                              "/heic-frame-coded-far-larger-than-its-picture.heic");
       },
       ".heic", {},
       "cannot read: image layout not supported: a part of the picture far larger than the "
       "picture: Memory allocation error: Security limit exceeded: Coded image size 16384x16384 "
       "exceeds the maximum image size 1152x1152",
       uint64_t{16384} * 16384 * 3 / 2},
      // A long picture, whose canvas libheif would bound by its side alone.
      {"HeicLongerThanThePixelLimitsSquareAllows",
       [] { return formats_fixture::HeifBytes(formats_fixture::Noise(2100, 64, 3, 8)); }, ".heic",
       {"--max-pixels", "1000000"},
       "cannot read: image layout not supported: a HEIF picture 2100 pixels long, longer than twice "
       "the side of the pixel limit's square (2000)"},
      // Time a file claims.
      {"JpegOfTooManyScans", [] { return hf::JpegOfManyScans(257); }, ".jpg", {},
       "cannot read: image layout not supported: more than 256 scans (encoders write about ten)"},
      // Damage after the last row, and damage a decoder would paper over.
      {"PngWithAWrongLastChecksum", hf::PngWithWrongLastChecksum, ".png", {},
       "cannot read: invalid chunk checksum"},
      {"PngWithoutItsEndChunk", hf::PngWithoutEndChunk, ".png", {},
       "cannot read: end of stream"},
      {"PngCutInItsLastChecksum", hf::PngCutInLastChecksum, ".png", {},
       "cannot read: end of stream"},
      {"PngWithAnUnknownCriticalChunkAfterItsData", hf::PngWithUnknownCriticalChunk, ".png", {},
       "cannot read: unknown critical chunk"},
      {"PngWithADamagedChunkBeforeItsData", hf::PngWithDamagedChunkBeforeData, ".png", {},
       "cannot read: invalid chunk checksum"},
      {"JpegInsideTiffCutShort", hf::TiffWithJpegCutShort, ".tif", {},
       "cannot read: JPEGLib: Premature end of JPEG file"},
      {"FaxPageInsideTiffCutShort", hf::FaxTiffCutShort, ".tif", {},
       "cannot read: Fax4Decode: Premature EOL at line 31 of strip 0 (got 43, expected 64)"},
      {"FaxPageTiffWithoutByteCounts", hf::FaxTiffWithoutByteCounts, ".tif", {},
       "cannot read: the byte counts of its compressed strips or tiles are missing"},
      {"FaxPageTiffOfThreeSamples", hf::FaxTiffOfThreeSamples, ".tif", {},
       "cannot read: a fax page with 3 samples of 1 bit a pixel, where fax compression holds one "
       "of 1 bit"},
      {"PaletteTiffCutInItsColourMap", hf::PaletteTiffCutInItsColourMap, ".tif", {},
       "cannot read: the values of \"ColorMap\" lie past the end of the file"},
      {"ProgressiveJpegCutAfterItsFirstScan",
       [] { return hf::ProgressiveJpegCutAfterFirstScan(640, 480); }, ".jpg", {},
       "cannot read: Premature end of JPEG file"},
      // Reasons that say what is wrong.
      {"TiffWhoseStripStartsPastTheEnd", hf::TiffWithStripPastTheEnd, ".tif", {},
       "cannot read: strip 0 starts past the end of the file"},
      {"BmpWhosePaddedRowsPassFourGigabytes",
       [] { return hf::BmpHeaderClaiming(23859, 60003, 24); }, ".bmp", {},
       std::string("23859x60003, whose bitmap with its rows padded to 4 bytes takes 4295014780 "
                   "bytes: ") +
           kTooLarge},
      {"BmpWhoseStoredRowsPassFourGigabytes",
       [] { return hf::BmpHeaderClaiming(40000, 30000, 32); }, ".bmp", {"--max-pixels", "0"},
       "cannot read: image layout not supported: its 32-bit rows take 4800000000 bytes, more than "
       "32 bits can count"},
  };
}

class RefusedFile : public ::testing::TestWithParam<RefusedCase> {};

// Makes the case's file in a child process: a program started from this
// one begins with this process's peak as its own, so the memory a large
// file takes to make must not be this process's.
void MakeFile(const std::string& path, const RefusedCase& c) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WriteFileBytes(path, c.file());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

ProgramResult RunOn(const TempDir& dir, const RefusedCase& c, const std::string& shellPrefix = "") {
  const std::string input = std::string("in") + c.extension;
  MakeFile(dir.File(input), c);
  std::vector<std::string> arguments = {input};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  return RunProgram(dir.path().string(), HIGHLIGHTS_PATH, arguments, "", shellPrefix);
}

TEST_P(RefusedFile, ExitsWithItsReasonAndWritesNothing) {
  const RefusedCase& c = GetParam();
  TempDir dir;
  const ProgramResult result = RunOn(dir, c);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, std::string("highlights: in") + c.extension + ": " + c.message + "\n");
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{std::string("in") + c.extension});
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFile, ::testing::ValuesIn(RefusedFiles()),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

std::vector<RefusedCase> ClaimingFiles() {
  std::vector<RefusedCase> claiming;
  for (RefusedCase& c : RefusedFiles()) {
    if (c.claimedBytes != 0) claiming.push_back(std::move(c));
  }
  return claiming;
}

class ClaimingFile : public ::testing::TestWithParam<RefusedCase> {};

// The claims in an address space far smaller than they are: the same
// refusal, not a lack of memory, and a peak far below the claim.
TEST_P(ClaimingFile, CostsNoMemory) {
  const RefusedCase& c = GetParam();
  if (kAddressSanitizerBuild) GTEST_SKIP() << "shadow memory needs the address space";
  TempDir dir;
  const ProgramResult result =
      RunOn(dir, c, "ulimit -v " + std::to_string(c.addressSpaceKilobytes) + "; ");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, std::string("highlights: in") + c.extension + ": " + c.message + "\n");
  const uint64_t peakBytes = static_cast<uint64_t>(result.peakKilobytes) * 1024;
  EXPECT_LT(peakBytes, 64 * kMegabyte);
  EXPECT_LT(peakBytes, c.claimedBytes / 8);
}

INSTANTIATE_TEST_SUITE_P(Files, ClaimingFile, ::testing::ValuesIn(ClaimingFiles()),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

// A file read with a note gives the outputs of the picture it is read as.
void ExpectSameOutputs(const TempDir& dir, const std::string& stem, const std::string& model) {
  for (const char* output : {"_diffuse.png", "_specular.png"}) {
    EXPECT_EQ(ReadFileBytes(dir.File(stem + output)), ReadFileBytes(dir.File(model + output)))
        << stem << output;
  }
}

// An animated PNG or WebP is read as its first picture, the one shown
// where the animation is not played, and says so.
TEST(NotedFile, AnAnimationIsReadAsItsFirstPicture) {
  for (const auto& [extension, animation] :
       {std::pair{".png", hf::AnimatedPng()}, std::pair{".webp", hf::AnimatedWebp()}}) {
    SCOPED_TRACE(extension);
    TempDir dir;
    WriteFileBytes(dir.File(std::string("still") + extension), animation.still);
    WriteFileBytes(dir.File(std::string("animated") + extension), animation.animated);
    const ProgramResult result =
        RunProgram(dir.path().string(), HIGHLIGHTS_PATH,
                   {std::string("still") + extension, std::string("animated") + extension,
                    "--format", "png"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, std::string("highlights: [2/2] animated") + extension +
                              ": note: an animation: only its first picture (the one shown "
                              "where it is not played) is read\n");
    ExpectSameOutputs(dir, "animated", "still");
  }
}

// The JPEG library's warnings inside a TIFF fail the read only where
// pixels were lost or made up: stray bytes before a marker change none,
// as in a JPEG file of its own.
TEST(ReadFile, StrayBytesInAJpegInsideATiffChangeNoPixel) {
  TempDir dir;
  const hf::StrayBytes files = hf::JpegTiffWithStrayBytes();
  WriteFileBytes(dir.File("plain.tif"), files.plain);
  WriteFileBytes(dir.File("stray.tif"), files.stray);
  const ProgramResult result = RunProgram(dir.path().string(), HIGHLIGHTS_PATH,
                                          {"plain.tif", "stray.tif", "--format", "png"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ExpectSameOutputs(dir, "stray", "plain");
}

// An EXIF orientation none of 1 to 8 leaves the picture as stored, and
// says so.
TEST(NotedFile, AnUnknownExifOrientationLeavesThePictureAsStored) {
  TempDir dir;
  std::vector<std::string> inputs = {"as_stored.jpg"};
  WriteFileBytes(dir.File("as_stored.jpg"), hf::JpegWithExifOrientation(1));
  for (int orientation : {0, 9, 65535}) {
    inputs.push_back("orientation" + std::to_string(orientation) + ".jpg");
    WriteFileBytes(dir.File(inputs.back()), hf::JpegWithExifOrientation(orientation));
  }
  // One file at a time, so that the notes come in input order.
  std::vector<std::string> arguments = inputs;
  arguments.insert(arguments.end(), {"-j", "1"});
  const ProgramResult result = RunProgram(dir.path().string(), HIGHLIGHTS_PATH, arguments);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::string notes;
  for (size_t i = 1; i < inputs.size(); ++i) {
    notes += "highlights: [" + std::to_string(i + 1) + "/4] " + inputs[i] +
             ": note: the EXIF orientation is none of 1 to 8: the picture is taken as stored\n";
    ExpectSameOutputs(dir, fs::path(inputs[i]).stem().string(), "as_stored");
  }
  EXPECT_EQ(result.err, notes);
}

// The limit refuses only what is above it: a picture of exactly as many
// pixels as it allows is read, and 0 sets no limit.
TEST(PixelLimit, RefusesOnlyPicturesAboveIt) {
  TempDir dir;
  ASSERT_TRUE(WritePictureWithBrightSpots(dir.File("in.bmp"), 40, 30));
  for (const auto& [limit, refused] :
       {std::pair{"1199", true}, std::pair{"1200", false}, std::pair{"0", false}}) {
    SCOPED_TRACE(limit);
    const ProgramResult result = RunProgram(dir.path().string(), HIGHLIGHTS_PATH,
                                            {"in.bmp", "--max-pixels", limit, "-o", "out"});
    EXPECT_EQ(result.exitCode, refused ? 1 : 0) << result.err;
    EXPECT_EQ(result.err, refused ? "highlights: in.bmp: 40x30 is 1200 pixels, more than the limit "
                                    "of 1199 (--max-pixels)\n"
                                  : "");
    fs::remove_all(dir.path() / "out");
  }
}

}  // namespace

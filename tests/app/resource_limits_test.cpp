// Both executables under hostile circumstances: outputs that cannot be
// written, a file-size limit that cuts a write short (a full disk), and an
// address-space limit too low for the working buffers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

// The layout the fixed-path tool expects: input at ../images/fruit.bmp.
struct FixedToolDirs {
  TempDir root;
  FixedToolDirs() {
    fs::create_directories(root.path() / "images");
    fs::create_directories(root.path() / "work");
  }
  std::string Input() const { return root.File("images/fruit.bmp"); }
  std::string Work() const { return root.File("work"); }
  std::string WorkFile(const char* name) const { return root.File(std::string("work/") + name); }
};

// The file-size limit is counted in 512-byte blocks. The shell leaves
// SIGXFSZ as it is: the executables themselves ignore it, so that a write
// past the limit fails with EFBIG instead of killing the process.
std::string FileSizeLimit(int blocks) { return "ulimit -f " + std::to_string(blocks) + "; "; }

// A 160 x 120 picture: its diffuse output (57654 bytes) does not fit under a
// 50 KiB limit, its specular output (20278 bytes) does.
constexpr int kSmallWidth = 160;
constexpr int kSmallHeight = 120;
constexpr int kLimitBlocks = 100;

// The diffuse output does not fit: it is reported with the system's reason,
// and neither output replaces anything (the specular layer, which fits,
// would otherwise sit beside an old diffuse image). No temporary is left.
TEST(FullDisk, FixedToolKeepsTheOldFileAndNamesIt) {
  FixedToolDirs dirs;
  ASSERT_TRUE(WritePictureWithBrightSpots(dirs.Input(), kSmallWidth, kSmallHeight));
  const std::vector<uint8_t> old(1000, 0x5A);
  WriteFileBytes(dirs.WorkFile("Idf.bmp"), old);

  const ProgramResult result =
      RunProgram(dirs.Work(), SEPARATE_HIGHLIGHTS_PATH, {}, "\n", FileSizeLimit(kLimitBlocks));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("Cannot save 'Idf.bmp': File too large"), std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find("Clusters: "), std::string::npos) << result.out;
  EXPECT_EQ(ReadFileBytes(dirs.WorkFile("Idf.bmp")), old);
  EXPECT_EQ(ListDirectory(dirs.Work()), (std::vector<std::string>{"Idf.bmp"}));
}

// The same through the batch tool: the file is a failure (no success line),
// with the system's reason, and both earlier outputs stay as they were.
TEST(FullDisk, BatchToolKeepsTheOldFilesAndNamesIt) {
  TempDir dir;
  ASSERT_TRUE(WritePictureWithBrightSpots(dir.File("in.bmp"), kSmallWidth, kSmallHeight));
  const std::vector<uint8_t> old(1000, 0x5A);
  const std::vector<uint8_t> oldSpecular(10, 0x5B);
  WriteFileBytes(dir.File("in_diffuse.bmp"), old);
  WriteFileBytes(dir.File("in_specular.bmp"), oldSpecular);

  const ProgramResult result =
      RunProgram(dir.path().string(), HIGHLIGHTS_PATH, {"in.bmp"}, "", FileSizeLimit(kLimitBlocks));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("cannot write 'in_diffuse.bmp': File too large"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.out.find("in.bmp:"), std::string::npos) << result.out;
  EXPECT_EQ(ReadFileBytes(dir.File("in_diffuse.bmp")), old);
  EXPECT_EQ(ReadFileBytes(dir.File("in_specular.bmp")), oldSpecular);
  EXPECT_EQ(ListDirectory(dir.path()),
            (std::vector<std::string>{"in.bmp", "in_diffuse.bmp", "in_specular.bmp"}));
}

// A folder that cannot take an output fails the run before any work: the
// input is not even read (here it does not exist, and that goes unsaid).
TEST(UnwritableOutput, MissingDirectoryIsNamedBeforeAnyWork) {
  TempDir dir;
  ASSERT_TRUE(WritePictureWithBrightSpots(dir.File("in.bmp"), 8, 8));
  for (const char* input : {"in.bmp", "missing.bmp"}) {
    const ProgramResult result =
        RunProgram(dir.path().string(), HIGHLIGHTS_PATH,
                   {input, "--diffuse", "gone/d.bmp", "--specular", "s.bmp"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "highlights: cannot write 'gone/d.bmp': No such file or directory\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"in.bmp"});
  }
}

TEST(UnwritableOutput, ReadOnlyDirectoryIsNamed) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  FixedToolDirs dirs;
  ASSERT_TRUE(WritePictureWithBrightSpots(dirs.Input(), 8, 8));
  fs::permissions(dirs.Work(), fs::perms::owner_read | fs::perms::owner_exec);
  const ProgramResult result = RunProgram(dirs.Work(), SEPARATE_HIGHLIGHTS_PATH, {}, "\n");
  fs::permissions(dirs.Work(), fs::perms::owner_all);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("Idf.bmp"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Isp.bmp"), std::string::npos) << result.err;
  EXPECT_TRUE(ListDirectory(dirs.Work()).empty());
}

// 3000 x 2000 pixels load in 18 MB but need about 160 MB with the working
// buffers; under a 120 MB address-space limit the run must fail cleanly. The
// sanitizer build reserves terabytes of shadow memory and cannot run under
// such a limit.
constexpr int kLargeWidth = 3000;
constexpr int kLargeHeight = 2000;
// Every thread of the pass reserves address space for its stack and its
// heap, which would exhaust the limit before the planes do; on one CPU the
// pass has no threads but the caller's.
const std::string kAddressLimit = "ulimit -v 120000; taskset -p -c 0 $$ > /dev/null; ";

TEST(OutOfMemory, FixedToolFailsWithAMessageAndWritesNothing) {
  if (kAddressSanitizerBuild) GTEST_SKIP() << "shadow memory needs the address space";
  FixedToolDirs dirs;
  ASSERT_TRUE(WritePictureWithBrightSpots(dirs.Input(), kLargeWidth, kLargeHeight));
  const ProgramResult result =
      RunProgram(dirs.Work(), SEPARATE_HIGHLIGHTS_PATH, {}, "\n", kAddressLimit);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("not enough memory"), std::string::npos) << result.err;
  EXPECT_TRUE(ListDirectory(dirs.Work()).empty());
}

TEST(OutOfMemory, BatchToolReportsTheFileAndGoesOn) {
  if (kAddressSanitizerBuild) GTEST_SKIP() << "shadow memory needs the address space";
  TempDir dir;
  ASSERT_TRUE(WritePictureWithBrightSpots(dir.File("large.bmp"), kLargeWidth, kLargeHeight));
  ASSERT_TRUE(WritePictureWithBrightSpots(dir.File("small.bmp"), 40, 30));
  const ProgramResult result = RunProgram(dir.path().string(), HIGHLIGHTS_PATH,
                                          {"large.bmp", "small.bmp"}, "", kAddressLimit);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("[1/2] large.bmp: 3000x2000: not enough memory"), std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find("[2/2] small.bmp: highlights "), std::string::npos) << result.out;
  EXPECT_EQ(ListDirectory(dir.path()),
            (std::vector<std::string>{"large.bmp", "small.bmp", "small_diffuse.bmp",
                                      "small_specular.bmp"}));
}

}  // namespace

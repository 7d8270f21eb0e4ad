// The installation, as `make install` and `make install-demo` make it: the
// batch tool, the library and its files by default, the fixed-path demo
// only in its own component; the installed tool runs as the built one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

// `cmake --install` of this build into `prefix`, of one component or of
// every default one.
ProgramResult Install(const TempDir& prefix, const std::string& component = "") {
  std::vector<std::string> arguments{"--install", BUILD_DIR, "--prefix", prefix.path().string()};
  if (!component.empty()) arguments.insert(arguments.end(), {"--component", component});
  return RunProgram(prefix.path().string(), CMAKE_PATH, arguments);
}

// Every file under `folder`, as paths relative to it.
std::vector<std::string> FilesUnder(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(folder).string());
  }
  return files;
}

bool Holds(const std::vector<std::string>& files, const std::string& ending) {
  for (const std::string& file : files) {
    if (file.size() >= ending.size() && file.compare(file.size() - ending.size(), ending.size(),
                                                     ending) == 0) {
      return true;
    }
  }
  return false;
}

// The default installation puts the batch tool on PATH and the library
// beside it, but not the fixed-path demo, whose --help would only say it
// cannot open ../images/fruit.bmp.
TEST(Install, PutsTheToolAndTheLibraryButNotTheDemo) {
  TempDir prefix;
  const ProgramResult install = Install(prefix);
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  EXPECT_EQ(ListDirectory(prefix.path() / "bin"), std::vector<std::string>{"highlights"});
  const std::vector<std::string> files = FilesUnder(prefix.path());
  for (const char* ending : {"include/highlights/highlights.h", "libhighlights.so",
                             "pkgconfig/highlights.pc", "cmake/Highlights/HighlightsConfig.cmake"}) {
    EXPECT_TRUE(Holds(files, ending)) << ending;
  }
}

// The installed tool is the built one: same version line, same outputs.
TEST(Install, TheInstalledToolSeparatesAsTheBuiltOne) {
  TempDir prefix, work;
  ASSERT_EQ(Install(prefix).exitCode, 0);
  const std::string installed = (prefix.path() / "bin" / "highlights").string();
  EXPECT_EQ(RunProgram(work.path().string(), installed, {"--version"}).out,
            RunProgram(work.path().string(), HIGHLIGHTS_PATH, {"--version"}).out);
  ASSERT_TRUE(WritePictureWithBrightSpots(work.File("in.bmp"), 40, 30));
  ASSERT_EQ(RunProgram(work.path().string(), installed, {"-q", "in.bmp", "-o", "installed"}).exitCode,
            0);
  ASSERT_EQ(RunProgram(work.path().string(), HIGHLIGHTS_PATH, {"-q", "in.bmp", "-o", "built"})
                .exitCode,
            0);
  for (const char* name : {"in_diffuse.bmp", "in_specular.bmp"}) {
    EXPECT_EQ(ReadFileBytes(work.File(std::string("installed/") + name)),
              ReadFileBytes(work.File(std::string("built/") + name)))
        << name;
  }
}

// The demo comes only with its own component, and alone.
TEST(Install, TheDemoOnlyWhenAskedFor) {
  TempDir prefix;
  const ProgramResult install = Install(prefix, "demo");
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  EXPECT_EQ(FilesUnder(prefix.path()), std::vector<std::string>{"bin/separate-highlights"});
}

}  // namespace

// The temporary-then-commit writer on its own: nothing under the target's
// name before the commit, both of a pair or neither, and the reasons.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "image/replacing_file.h"
#include "tests/support/test_support.h"

namespace {

using highlights::PendingOutput;
using highlights::TemporaryKind;
using test_support::ListDirectory;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

class PendingOutputKinds : public ::testing::TestWithParam<TemporaryKind> {};

TEST_P(PendingOutputKinds, TheTargetChangesOnlyAtTheCommit) {
  TempDir dir;
  const std::string target = dir.File("out.bmp");
  WriteFileBytes(target, {9, 9});
  {
    PendingOutput output(target, nullptr, GetParam());
    ASSERT_NE(output.stream(), nullptr) << output.Reason();
    ASSERT_EQ(std::fputs("new", output.stream()), 1);
    EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{9, 9}));
    ASSERT_TRUE(output.Commit()) << output.Reason();
  }
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"out.bmp"});

  {  // dropped without a commit: the target stays, the temporary goes
    PendingOutput output(target, nullptr, GetParam());
    std::fputs("lost", output.stream());
  }
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"out.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, PendingOutputKinds,
                         ::testing::Values(TemporaryKind::kUnnamedWherePossible,
                                           TemporaryKind::kNamed));

// One output of a pair fails (here as a full disk would make it): the
// other, complete as it is, replaces nothing either.
TEST(CommitTogether, ReplacesNeitherWhenOneFails) {
  TempDir dir;
  WriteFileBytes(dir.File("d.bmp"), {1});
  WriteFileBytes(dir.File("s.bmp"), {2});
  {
    PendingOutput diffuse(dir.File("d.bmp"));
    PendingOutput specular(dir.File("s.bmp"));
    std::fputs("complete", diffuse.stream());
    specular.Fail(ENOSPC, nullptr);
    PendingOutput* pair[] = {&diffuse, &specular};
    EXPECT_FALSE(highlights::CommitTogether(pair));
    EXPECT_FALSE(diffuse.failed());
    EXPECT_EQ(specular.Reason(), "No space left on device");
  }
  EXPECT_EQ(ReadFileBytes(dir.File("d.bmp")), std::vector<uint8_t>{1});
  EXPECT_EQ(ReadFileBytes(dir.File("s.bmp")), std::vector<uint8_t>{2});
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"d.bmp", "s.bmp"}));
}

TEST(PendingOutputFailures, SayTheSystemsReasonOrTheEncoders) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "taken.bmp");
  PendingOutput directory(dir.File("taken.bmp"));
  EXPECT_EQ(directory.stream(), nullptr);
  EXPECT_EQ(directory.Reason(), "Is a directory");
  PendingOutput noFolder(dir.File("gone/x.bmp"));
  EXPECT_EQ(noFolder.Reason(), "No such file or directory");
  PendingOutput encoder(dir.File("e.bmp"));
  encoder.Fail(0, "No image to encode");
  encoder.Fail(EIO, nullptr);  // the first failure is the one kept
  EXPECT_EQ(encoder.Reason(), "No image to encode");
  EXPECT_FALSE(encoder.Commit());
}

}  // namespace

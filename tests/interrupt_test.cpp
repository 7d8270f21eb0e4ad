// Signals that end the executables (Ctrl-C, SIGTERM, SIGHUP): nothing
// half-written stays visible, an earlier output is untouched, the terminal
// gets its settings back, and the process ends by the signal, which a shell
// shows as 128 + its number. And the key that ends the fixed-path tool's
// wait on a terminal: one key, no Enter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/interrupt_cleanup.h"
#include "image/dib_image.h"
#include "image/replacing_file.h"
#include "tests/child_process.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::ListDirectory;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

struct EndingSignal {
  const char* name;
  int number;
};

void PrintTo(const EndingSignal& s, std::ostream* out) { *out << s.name; }

const auto kEndingSignals =
    ::testing::Values(EndingSignal{"SIGINT", SIGINT}, EndingSignal{"SIGTERM", SIGTERM},
                      EndingSignal{"SIGHUP", SIGHUP});

std::string SignalName(const ::testing::TestParamInfo<EndingSignal>& info) {
  return info.param.name;
}

// A 24-bit picture with a few bright pixels, quick to make at any size.
void WritePicture(const std::string& path, int width, int height) {
  DibImage image(width, height, 24, kFileTypeBmp);
  ASSERT_NE(image.pixels, nullptr);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.pixels + static_cast<size_t>(y) * image.rowStride;
    for (int x = 0; x < width; ++x) {
      const bool bright = (x * 7 + y * 3) % 11 == 0;
      row[3 * x] = bright ? 230 : 20;
      row[3 * x + 1] = bright ? 220 : static_cast<uint8_t>(40 + x % 50);
      row[3 * x + 2] = bright ? 240 : 150;
    }
  }
  ASSERT_TRUE(image.Save(path.c_str(), kFileTypeBmp));
}

// Whether the child has a file open in `folder` other than `input`: an
// output being written (an unnamed temporary shows as "folder/#inode
// (deleted)").
bool WritingInto(ChildProcess& child, const fs::path& folder, const std::string& input) {
  for (const std::string& file : child.OpenFiles()) {
    if (file.rfind(folder.string() + "/", 0) == 0 && file != input) return true;
  }
  return false;
}

class BatchToolInterrupted : public ::testing::TestWithParam<EndingSignal> {};

// The signal comes while the outputs are being written, the moment the
// run has one open. A run too quick to be caught is tried again.
TEST_P(BatchToolInterrupted, WhileWritingLeavesNoTemporaryAndEndsBySignal) {
  TempDir dir;
  WritePicture(dir.File("big.bmp"), 2400, 1800);
  const std::vector<uint8_t> oldDiffuse(100, 0x11);
  WriteFileBytes(dir.File("big_diffuse.bmp"), oldDiffuse);

  for (int attempt = 0; attempt < 5; ++attempt) {
    ChildProcess child(dir.path().string(), HIGHLIGHTS_PATH, {"big.bmp"});
    while (child.Running() && !WritingInto(child, dir.path(), dir.File("big.bmp"))) {
      usleep(200);  // leaves the child the processor on a small machine
    }
    if (!child.Running()) {
      ASSERT_EQ(child.Wait(60), 0) << child.output();
      WriteFileBytes(dir.File("big_diffuse.bmp"), oldDiffuse);
      fs::remove(dir.path() / "big_specular.bmp");
      continue;
    }
    ASSERT_EQ(kill(child.pid(), GetParam().number), 0);
    EXPECT_EQ(child.Wait(60), 128 + GetParam().number) << child.output();
    EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"big.bmp", "big_diffuse.bmp"}));
    EXPECT_EQ(ReadFileBytes(dir.File("big_diffuse.bmp")), oldDiffuse);
    return;
  }
  FAIL() << "the run was never caught writing";
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchToolInterrupted, kEndingSignals, SignalName);

// Several files in work at once, cut while some are being written: no
// temporary stays, and every output that is there is complete (the files
// done before the signal).
TEST(BatchToolInterrupted, WithSeveralFilesAtOnceLeavesOnlyCompleteOutputs) {
  TempDir dir;
  constexpr int kWidth = 1200, kHeight = 900;
  const std::vector<std::string> inputs = {"p0.bmp", "p1.bmp", "p2.bmp",
                                           "p3.bmp", "p4.bmp", "p5.bmp"};
  for (const std::string& input : inputs) WritePicture(dir.File(input), kWidth, kHeight);
  std::vector<std::string> arguments = inputs;
  arguments.insert(arguments.end(), {"--threads", "3", "-o", "out"});
  const size_t diffuseBytes = 54 + size_t{(3 * kWidth + 3) / 4 * 4} * kHeight;
  const size_t specularBytes = 1078 + size_t{(kWidth + 3) / 4 * 4} * kHeight;

  for (int attempt = 0; attempt < 5; ++attempt) {
    fs::remove_all(dir.path() / "out");
    ChildProcess child(dir.path().string(), HIGHLIGHTS_PATH, arguments);
    while (child.Running() && !WritingInto(child, dir.path() / "out", "")) usleep(200);
    if (!child.Running()) {
      ASSERT_EQ(child.Wait(60), 0) << child.output();
      continue;
    }
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.Wait(60), 128 + SIGTERM) << child.output();
    for (const std::string& name : ListDirectory(dir.path() / "out")) {
      const bool diffuse = name.find("_diffuse.bmp") != std::string::npos;
      EXPECT_TRUE(diffuse || name.find("_specular.bmp") != std::string::npos) << name;
      EXPECT_EQ(fs::file_size(dir.path() / "out" / name), diffuse ? diffuseBytes : specularBytes)
          << name;
    }
    return;
  }
  FAIL() << "the run was never caught writing";
}

// The fixed-path tool, cut while it writes: its earlier outputs stay.
TEST(FixedToolInterrupted, WhileWritingKeepsTheEarlierOutputs) {
  TempDir root;
  fs::create_directories(root.path() / "images");
  fs::create_directories(root.path() / "work");
  WritePicture(root.File("images/fruit.bmp"), 2400, 1800);
  const std::vector<uint8_t> oldDiffuse(100, 0x22), oldSpecular(50, 0x33);
  for (int attempt = 0; attempt < 5; ++attempt) {
    WriteFileBytes(root.File("work/Idf.bmp"), oldDiffuse);
    WriteFileBytes(root.File("work/Isp.bmp"), oldSpecular);
    ChildProcess child(root.File("work"), SEPARATE_HIGHLIGHTS_PATH, {});
    while (child.Running() && !WritingInto(child, root.path() / "work", "")) usleep(200);
    if (!child.Running()) {
      ASSERT_EQ(child.Wait(60), 0) << child.output();
      continue;
    }
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.Wait(60), 128 + SIGTERM) << child.output();
    EXPECT_EQ(ListDirectory(root.path() / "work"),
              (std::vector<std::string>{"Idf.bmp", "Isp.bmp"}));
    EXPECT_EQ(ReadFileBytes(root.File("work/Idf.bmp")), oldDiffuse);
    EXPECT_EQ(ReadFileBytes(root.File("work/Isp.bmp")), oldSpecular);
    return;
  }
  FAIL() << "the run was never caught writing";
}

// Where the system has no unnamed temporaries, the named ones beside the
// target are what the handler removes. The fallback is forced here, in a
// child process that installs the executables' own handler.
TEST(InterruptCleanup, RemovesNamedTemporariesAndEndsBySignal) {
  TempDir dir;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGTERM, SIG_DFL);
    static highlights::app::TemporaryRegistry temporaries;
    highlights::app::InstallInterruptCleanup(&temporaries, nullptr);
    highlights::PendingOutput output(dir.File("out.bmp"), &temporaries,
                                     highlights::TemporaryKind::kNamed);
    std::fputs("half a file", output.stream());
    std::fflush(output.stream());
    const std::vector<std::string> files = ListDirectory(dir.path());
    if (files.size() != 1 || files[0].rfind("out.bmp.", 0) != 0) _exit(3);  // not named yet?
    std::raise(SIGTERM);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(ListDirectory(dir.path()).empty());
}

// Threads that keep making, completing and dropping temporaries (named
// ones, and unnamed ones that get a name only to be put in place) while a
// signal comes: the handler, on one thread while the others go on, leaves
// no temporary behind, also one named just before it.
TEST(InterruptCleanup, RemovesTheTemporariesOfEveryThread) {
  TempDir dir;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGTERM, SIG_DFL);
    static highlights::app::TemporaryRegistry temporaries;
    highlights::app::InstallInterruptCleanup(&temporaries, nullptr);
    std::atomic<int> made{0};
    for (int t = 0; t < 4; ++t) {
      std::thread([&, t] {
        for (int n = 0;; ++n) {
          const auto kind = n % 2 == 0 ? highlights::TemporaryKind::kNamed
                                       : highlights::TemporaryKind::kUnnamedWherePossible;
          char name[32];
          std::snprintf(name, sizeof name, "t%d_%d.bmp", t, n % 8);
          highlights::PendingOutput output(dir.File(name), &temporaries, kind);
          if (output.stream() == nullptr) continue;
          std::fputs("some bytes", output.stream());
          if (n % 3 != 0) output.Commit();
          ++made;
        }
      }).detach();
    }
    while (made.load() < 200) usleep(100);
    std::raise(SIGTERM);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  for (const std::string& name : ListDirectory(dir.path())) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

// A pseudo-terminal for the fixed-path tool's standard input, in the
// terminal's ordinary (canonical, echoing) mode.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  void Type(char key) const { ASSERT_EQ(write(master_, &key, 1), 1); }
  // Whether the terminal is in the mode it started in.
  bool Canonical() const {
    termios settings{};
    return tcgetattr(slave_, &settings) == 0 && (settings.c_lflag & ICANON) != 0 &&
           (settings.c_lflag & ECHO) != 0;
  }
  // Waits until the program has switched canonical mode off.
  bool WaitForRawMode() const {
    const auto start = std::chrono::steady_clock::now();
    while (Canonical()) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) return false;
      usleep(1000);
    }
    return true;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// The fixed-path tool's layout: input at ../images/fruit.bmp.
struct FixedToolDirs {
  TempDir root;
  FixedToolDirs() {
    fs::create_directories(root.path() / "images");
    fs::create_directories(root.path() / "work");
    WritePicture(root.File("images/fruit.bmp"), 64, 48);
  }
  std::string Work() const { return root.File("work"); }
};

TEST(FixedToolKey, OneKeyWithoutEnterEndsTheWaitAndTheTerminalIsRestored) {
  FixedToolDirs dirs;
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  ChildProcess child(dirs.Work(), SEPARATE_HIGHLIGHTS_PATH, {}, terminal.slave());
  ASSERT_TRUE(child.WaitForOutput("Press any to exit.", 60)) << child.output();
  ASSERT_TRUE(terminal.WaitForRawMode());
  terminal.Type('k');
  EXPECT_EQ(child.Wait(60), 0) << child.output();
  EXPECT_TRUE(terminal.Canonical());
  EXPECT_EQ(ListDirectory(dirs.Work()), (std::vector<std::string>{"Idf.bmp", "Isp.bmp"}));
}

class FixedToolInterrupted : public ::testing::TestWithParam<EndingSignal> {};

TEST_P(FixedToolInterrupted, DuringTheKeyWaitTheTerminalIsRestored) {
  FixedToolDirs dirs;
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  ChildProcess child(dirs.Work(), SEPARATE_HIGHLIGHTS_PATH, {}, terminal.slave());
  ASSERT_TRUE(child.WaitForOutput("Press any to exit.", 60)) << child.output();
  ASSERT_TRUE(terminal.WaitForRawMode());
  ASSERT_EQ(kill(child.pid(), GetParam().number), 0);
  EXPECT_EQ(child.Wait(60), 128 + GetParam().number) << child.output();
  EXPECT_TRUE(terminal.Canonical());
  EXPECT_EQ(ListDirectory(dirs.Work()), (std::vector<std::string>{"Idf.bmp", "Isp.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, FixedToolInterrupted, kEndingSignals, SignalName);

}  // namespace

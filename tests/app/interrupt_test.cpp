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
#include <functional>
#include <optional>
#include <thread>

#include "app/interrupt_cleanup.h"
#include "image/replacing_file.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace test_support;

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

// Whether the child has a file open in `folder` other than `input`: an
// output being written (an unnamed temporary shows as "folder/#inode
// (deleted)").
bool WritingInto(ChildProcess& child, const fs::path& folder, const std::string& input) {
  for (const std::string& file : child.OpenFiles()) {
    if (file.rfind(folder.string() + "/", 0) == 0 && file != input) return true;
  }
  return false;
}

// A run that is to be cut while it writes its outputs.
struct WritingRun {
  std::string workingDirectory;
  std::string program;
  std::vector<std::string> arguments = {};
  fs::path outputFolder;                  // where the run writes
  std::string input = "";                 // a file open there that is no output
  std::function<void()> prepare = [] {};  // before every try
};

struct CaughtRun {
  bool caught = false;
  int status = -1;  // as a shell shows it
  std::string output;
};

// Starts the run and sends it `signalNumber` the moment it has an output
// open. A run too quick to be caught must succeed, and is tried again, five
// times at the most; a failure is reported here.
CaughtRun SignalWhileWriting(const WritingRun& run, int signalNumber) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    run.prepare();
    ChildProcess child(run.workingDirectory, run.program, run.arguments);
    while (child.Running() && !WritingInto(child, run.outputFolder, run.input)) {
      usleep(200);  // leaves the child the processor on a small machine
    }
    if (!child.Running()) {
      const int status = child.Wait(60);
      if (status == 0) continue;
      ADD_FAILURE() << "an uncaught run ended with " << status << ": " << child.output();
      return {};
    }
    if (kill(child.pid(), signalNumber) != 0) {
      ADD_FAILURE() << "the signal could not be sent";
      return {};
    }
    const int status = child.Wait(60);
    return {true, status, child.output()};
  }
  ADD_FAILURE() << "the run was never caught writing";
  return {};
}

class BatchToolInterrupted : public ::testing::TestWithParam<EndingSignal> {};

// The signal comes while the outputs are being written, the moment the
// run has one open. A run too quick to be caught is tried again.
TEST_P(BatchToolInterrupted, WhileWritingLeavesNoTemporaryAndEndsBySignal) {
  TempDir dir;
  ASSERT_TRUE(WritePictureWithBrightSpots(dir.File("big.bmp"), 2400, 1800));
  const std::vector<uint8_t> oldDiffuse(100, 0x11);
  const CaughtRun run =
      SignalWhileWriting({.workingDirectory = dir.path().string(),
                          .program = HIGHLIGHTS_PATH,
                          .arguments = {"big.bmp"},
                          .outputFolder = dir.path(),
                          .input = dir.File("big.bmp"),
                          .prepare =
                              [&] {
                                WriteFileBytes(dir.File("big_diffuse.bmp"), oldDiffuse);
                                fs::remove(dir.path() / "big_specular.bmp");
                              }},
                         GetParam().number);
  ASSERT_TRUE(run.caught);
  EXPECT_EQ(run.status, 128 + GetParam().number) << run.output;
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"big.bmp", "big_diffuse.bmp"}));
  EXPECT_EQ(ReadFileBytes(dir.File("big_diffuse.bmp")), oldDiffuse);
}

// The signal comes between the two renames that put a picture's outputs in
// place, a moment widened to half a second (the first rename pauses once
// done): it waits until both are in place, so that the outputs are never
// half replaced (a new specular layer beside the old diffuse picture).
TEST_P(BatchToolInterrupted, BetweenTheRenamesWaitsForBoth) {
  if (kAddressSanitizerBuild) GTEST_SKIP() << "the sanitizer's runtime must be loaded first";
  TempDir dir, control;
  ASSERT_TRUE(WritePictureWithBrightSpots(dir.File("in.bmp"), 64, 48));
  const std::vector<uint8_t> oldDiffuse(100, 0x11), oldSpecular(50, 0x22);
  WriteFileBytes(dir.File("in_diffuse.bmp"), oldDiffuse);
  WriteFileBytes(dir.File("in_specular.bmp"), oldSpecular);
  const std::string marker = control.File("renamed");
  setenv("LD_PRELOAD", PAUSING_RENAME_PATH, 1);
  setenv("PAUSING_RENAME_MARKER", marker.c_str(), 1);
  ChildProcess child(dir.path().string(), HIGHLIGHTS_PATH, {"in.bmp"});
  unsetenv("LD_PRELOAD");
  unsetenv("PAUSING_RENAME_MARKER");
  while (child.Running() && !fs::exists(marker)) usleep(200);
  ASSERT_TRUE(fs::exists(marker)) << "the run ended before its first rename: " << child.output();
  ASSERT_EQ(kill(child.pid(), GetParam().number), 0);
  EXPECT_EQ(child.Wait(60), 128 + GetParam().number) << child.output();
  EXPECT_EQ(ListDirectory(dir.path()),
            (std::vector<std::string>{"in.bmp", "in_diffuse.bmp", "in_specular.bmp"}));
  EXPECT_NE(ReadFileBytes(dir.File("in_diffuse.bmp")), oldDiffuse);
  EXPECT_NE(ReadFileBytes(dir.File("in_specular.bmp")), oldSpecular);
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
  for (const std::string& input : inputs)
    ASSERT_TRUE(WritePictureWithBrightSpots(dir.File(input), kWidth, kHeight));
  std::vector<std::string> arguments = inputs;
  arguments.insert(arguments.end(), {"--threads", "3", "-o", "out"});
  const size_t diffuseBytes = 54 + size_t{(3 * kWidth + 3) / 4 * 4} * kHeight;
  const size_t specularBytes = 1078 + size_t{(kWidth + 3) / 4 * 4} * kHeight;

  const CaughtRun run = SignalWhileWriting({.workingDirectory = dir.path().string(),
                                            .program = HIGHLIGHTS_PATH,
                                            .arguments = arguments,
                                            .outputFolder = dir.path() / "out",
                                            .prepare = [&] { fs::remove_all(dir.path() / "out"); }},
                                           SIGTERM);
  ASSERT_TRUE(run.caught);
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.output;
  for (const std::string& name : ListDirectory(dir.path() / "out")) {
    const bool diffuse = name.find("_diffuse.bmp") != std::string::npos;
    EXPECT_TRUE(diffuse || name.find("_specular.bmp") != std::string::npos) << name;
    EXPECT_EQ(fs::file_size(dir.path() / "out" / name), diffuse ? diffuseBytes : specularBytes)
        << name;
  }
}

// The fixed-path tool, cut while it writes: its earlier outputs stay.
TEST(FixedToolInterrupted, WhileWritingKeepsTheEarlierOutputs) {
  TempDir root;
  fs::create_directories(root.path() / "images");
  fs::create_directories(root.path() / "work");
  ASSERT_TRUE(WritePictureWithBrightSpots(root.File("images/fruit.bmp"), 2400, 1800));
  const std::vector<uint8_t> oldDiffuse(100, 0x22), oldSpecular(50, 0x33);
  const CaughtRun run =
      SignalWhileWriting({.workingDirectory = root.File("work"),
                          .program = SEPARATE_HIGHLIGHTS_PATH,
                          .outputFolder = root.path() / "work",
                          .prepare =
                              [&] {
                                WriteFileBytes(root.File("work/Idf.bmp"), oldDiffuse);
                                WriteFileBytes(root.File("work/Isp.bmp"), oldSpecular);
                              }},
                         SIGTERM);
  ASSERT_TRUE(run.caught);
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.output;
  EXPECT_EQ(ListDirectory(root.path() / "work"), (std::vector<std::string>{"Idf.bmp", "Isp.bmp"}));
  EXPECT_EQ(ReadFileBytes(root.File("work/Idf.bmp")), oldDiffuse);
  EXPECT_EQ(ReadFileBytes(root.File("work/Isp.bmp")), oldSpecular);
}

// Runs `body` in a forked child that has the executables' own handler
// installed over `temporaries`. The body ends by raising SIGTERM (in its
// own scope, while what its threads use still lives), and the child must
// end by that signal.
void ExpectHandlerEndsBySigterm(
    const std::function<void(highlights::app::TemporaryRegistry& temporaries)>& body) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGTERM, SIG_DFL);
    static highlights::app::TemporaryRegistry temporaries;
    highlights::app::InstallInterruptCleanup(&temporaries, nullptr);
    body(temporaries);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// Where the system has no unnamed temporaries, the named ones beside the
// target are what the handler removes. The fallback is forced here, in a
// child process that installs the executables' own handler.
TEST(InterruptCleanup, RemovesNamedTemporariesAndEndsBySignal) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(ExpectHandlerEndsBySigterm([&](auto& temporaries) {
    highlights::PendingOutput output(dir.File("out.bmp"), &temporaries,
                                     highlights::TemporaryKind::kNamed);
    std::fputs("half a file", output.stream());
    std::fflush(output.stream());
    const std::vector<std::string> files = ListDirectory(dir.path());
    if (files.size() != 1 || files[0].rfind("out.bmp.", 0) != 0) _exit(3);  // not named yet?
    std::raise(SIGTERM);
  }));
  EXPECT_TRUE(ListDirectory(dir.path()).empty());
}

// Threads that keep making, completing and dropping temporaries (named
// ones, and unnamed ones that get a name only to be put in place) while a
// signal comes: the handler, on one thread while the others go on, leaves
// no temporary behind, also one named just before it.
TEST(InterruptCleanup, RemovesTheTemporariesOfEveryThread) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(ExpectHandlerEndsBySigterm([&](auto& temporaries) {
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
  }));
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
    EXPECT_TRUE(WritePictureWithBrightSpots(root.File("images/fruit.bmp"), 64, 48));
  }
  std::string Work() const { return root.File("work"); }
};

// The fixed-path tool in its layout, with a pseudo-terminal for its input.
struct FixedToolOnTerminal {
  FixedToolDirs dirs;
  PseudoTerminal terminal;
  std::optional<ChildProcess> child;

  // Starts the tool and waits until it waits for its key, the terminal out
  // of canonical mode.
  void StartUntilTheKeyWait() {
    ASSERT_TRUE(terminal.ok());
    child.emplace(dirs.Work(), SEPARATE_HIGHLIGHTS_PATH, std::vector<std::string>{},
                  terminal.slave());
    ASSERT_TRUE(child->WaitForOutput("Press any to exit.", 60)) << child->output();
    ASSERT_TRUE(terminal.WaitForRawMode());
  }
  // The tool ends with `status` (as a shell shows it), the terminal back in
  // its mode and both outputs written.
  void ExpectEndedWith(int status) {
    EXPECT_EQ(child->Wait(60), status) << child->output();
    EXPECT_TRUE(terminal.Canonical());
    EXPECT_EQ(ListDirectory(dirs.Work()), (std::vector<std::string>{"Idf.bmp", "Isp.bmp"}));
  }
};

TEST(FixedToolKey, OneKeyWithoutEnterEndsTheWaitAndTheTerminalIsRestored) {
  FixedToolOnTerminal tool;
  ASSERT_NO_FATAL_FAILURE(tool.StartUntilTheKeyWait());
  tool.terminal.Type('k');
  tool.ExpectEndedWith(0);
}

class FixedToolInterrupted : public ::testing::TestWithParam<EndingSignal> {};

TEST_P(FixedToolInterrupted, DuringTheKeyWaitTheTerminalIsRestored) {
  FixedToolOnTerminal tool;
  ASSERT_NO_FATAL_FAILURE(tool.StartUntilTheKeyWait());
  ASSERT_EQ(kill(tool.child->pid(), GetParam().number), 0);
  tool.ExpectEndedWith(128 + GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(Signals, FixedToolInterrupted, kEndingSignals, SignalName);

}  // namespace

// The batch tool on a terminal, through the real executable on a
// pseudo-terminal: a status line below the files' lines, drawn over itself
// and cleared before the summary or by a signal; none with --quiet (on a
// pipe there is none either: the batch tests check that). A picture is
// neither read from the terminal nor written to it.
#include "app/batch_progress.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using namespace test_support;
using highlights::app::StatusText;

struct TerminalRun {
  int status = -1;     // as a shell shows it: the exit code, or 128 + the signal
  std::string screen;  // everything written to the terminal, both streams
};

// Runs the batch tool in `dir` with its standard output and error on a
// pseudo-terminal, as a user at a terminal does; sends it `signal` once
// `signalAfter` has appeared on the screen, when given.
TerminalRun OnTerminal(const TempDir& dir, const std::vector<std::string>& arguments,
                       const std::string& signalAfter = "", int signal = 0) {
  std::vector<std::string> words = {HIGHLIGHTS_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  TerminalRun run;
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) return run;
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    setenv("TERM", "xterm", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  char buffer[4096];
  bool signalled = signalAfter.empty();
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      run.screen.append(buffer, static_cast<size_t>(got));
      if (!signalled && run.screen.find(signalAfter) != std::string::npos) {
        kill(child, signal);
        signalled = true;
      }
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed its side
    }
  }
  close(terminal);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.status = 128 + WTERMSIG(status);
  // Under ThreadSanitizer the runtime's symbolizer, looking up the frames of
  // a report the suppressions then drop, may say on the terminal that it
  // cannot read a frame's mapping ("[stack]"): not the tool's output.
  const std::string noise = "LLVMSymbolizer: error reading file: No such file or directory\r\n";
  for (size_t at; (at = run.screen.find(noise)) != std::string::npos;) run.screen.erase(at, noise.size());
  return run;
}

constexpr const char* kClearLine = "\r\033[K";

TEST(BatchProgress, ATerminalGetsAStatusLineClearedBeforeTheSummary) {
  TempDir dir;
  std::vector<std::string> inputs;
  for (const char* name : {"p0.bmp", "p1.bmp", "p2.bmp", "p3.bmp", "p4.bmp", "p5.bmp"}) {
    inputs.push_back(name);
    ASSERT_TRUE(WritePictureWithBrightSpots(dir.File(inputs.back()), 64, 48));
  }
  WriteFileBytes(dir.File("bad.bmp"), {'B', 'M', 0, 0});
  inputs.push_back("bad.bmp");
  const TerminalRun run = OnTerminal(dir, inputs);
  EXPECT_EQ(run.status, 1) << run.screen;
  // The status line, drawn from the start with the counts.
  EXPECT_NE(run.screen.find(std::string(kClearLine) + "0/7 done, 0 failed, "), std::string::npos)
      << run.screen;
  EXPECT_NE(run.screen.find("7/7 done, 1 failed, "), std::string::npos) << run.screen;
  // Each file's line and the failure, each below a cleared status line.
  for (size_t i = 0; i < 6; ++i) {
    std::string line = kClearLine;  // built in place: GCC 12 warns falsely on a chain of additions
    line.append("[").append(std::to_string(i + 1)).append("/7] ").append(inputs[i]);
    line.append(": highlights ");
    EXPECT_NE(run.screen.find(line), std::string::npos) << line << run.screen;
  }
  EXPECT_NE(run.screen.find(std::string(kClearLine) + "highlights: [7/7] bad.bmp: cannot read"),
            std::string::npos)
      << run.screen;
  // Cleared for good before the summary, which names the failed file.
  const size_t lastClear = run.screen.rfind(kClearLine);
  ASSERT_NE(lastClear, std::string::npos);
  const std::string after = run.screen.substr(lastClear + 4);
  EXPECT_EQ(after.rfind("6 separated, 1 failed (bad.bmp), ", 0), 0u) << after;
  EXPECT_EQ(after.find(" done, "), std::string::npos) << after;
}

// The batch cut by a signal: the status line does not stay on the screen
// (the handler clears it), whatever the moment. A batch too quick to be
// caught is tried again.
TEST(BatchProgress, ASignalClearsTheStatusLine) {
  TempDir dir;
  std::vector<std::string> arguments = {"-j", "1", "-f", "png", "--png-level", "9", "-o", "out"};
  for (int i = 0; i < 40; ++i) {
    std::string name = "p";  // built in place: GCC 12 warns falsely on a chain of additions
    name.append(std::to_string(i)).append(".bmp");
    arguments.push_back(name);
    ASSERT_TRUE(WritePictureWithBrightSpots(dir.File(arguments.back()), 400, 300));
  }
  TerminalRun run;
  for (int attempt = 0; attempt < 3 && run.status != 128 + SIGINT; ++attempt) {
    run = OnTerminal(dir, arguments, "1/40 done", SIGINT);
  }
  ASSERT_EQ(run.status, 128 + SIGINT) << run.screen;
  const size_t lastClear = run.screen.rfind(kClearLine);
  ASSERT_NE(lastClear, std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find(" done, ", lastClear), std::string::npos) << run.screen;
}

// "-" on a terminal would wait for typing, or print a picture's bytes onto
// it: usage errors, before any work.
TEST(OnATerminal, NoPictureIsReadFromItOrWrittenToIt) {
  TempDir dir;
  ASSERT_TRUE(WritePictureWithBrightSpots(dir.File("in.bmp"), 32, 24));
  const TerminalRun in = OnTerminal(dir, {"-", "--diffuse", "d.png", "--specular", "s.png"});
  EXPECT_EQ(in.status, 2);
  EXPECT_NE(in.screen.find("standard input is a terminal"), std::string::npos) << in.screen;
  const TerminalRun out = OnTerminal(dir, {"in.bmp", "--diffuse", "-", "-f", "png"});
  EXPECT_EQ(out.status, 2);
  EXPECT_NE(out.screen.find("standard output is a terminal"), std::string::npos) << out.screen;
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"in.bmp"});
}

TEST(BatchProgress, QuietOnATerminalShowsNoStatusLine) {
  TempDir dir;
  ASSERT_TRUE(WritePictureWithBrightSpots(dir.File("a.bmp"), 32, 24));
  ASSERT_TRUE(WritePictureWithBrightSpots(dir.File("b.bmp"), 32, 24));
  const TerminalRun run = OnTerminal(dir, {"a.bmp", "b.bmp", "-q"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen, "");
}

// The status line's words: counts, time, and an estimate only while there
// is something to estimate from and something left.
TEST(BatchProgress, StatusTextEstimatesFromTheFilesDone) {
  const struct {
    size_t done, failed, total;
    double seconds;
    const char* text;
  } cases[] = {
      {0, 0, 40, 0.04, "0/40 done, 0 failed, 0.0 s"},
      {10, 1, 40, 5.0, "10/40 done, 1 failed, 5.0 s, about 15 s left"},
      {30, 0, 40, 75.2, "30/40 done, 0 failed, 75 s, about 25 s left"},
      {2, 0, 3, 1.0, "2/3 done, 0 failed, 1.0 s, about 0.5 s left"},
      {40, 2, 40, 80.0, "40/40 done, 2 failed, 80 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusText(c.done, c.failed, c.total, c.seconds), c.text);
  }
}

}  // namespace

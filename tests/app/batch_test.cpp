// The batch tool's own parts: the --threads option and its default, how
// many threads and files a batch runs at once, and the order of its reports.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/batch_runner.h"
#include "app/command_line.h"
#include "common/machine.h"
#include "image/dib_image.h"
#include "image/formats/image_formats.h"
#include "tests/support/formats_fixture.h"
#include "tests/support/test_support.h"

using namespace highlights;

namespace {

using namespace highlights::app;
using highlights::DefaultThreadCount;

struct ThreadsCase {
  const char* name;
  std::vector<std::string> arguments;
  int threads;        // 0: refused
  const char* value;  // the value as the refusal quotes it
};

void PrintTo(const ThreadsCase& c, std::ostream* out) { *out << c.name; }

class ThreadsOption : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(ThreadsOption, TakesWholeNumbersFromOneToTheMost) {
  const ThreadsCase& c = GetParam();
  const ParseResult parsed = ParseCommandLine(c.arguments);
  if (c.threads > 0) {
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.commandLine.threads, c.threads);
  } else {
    EXPECT_EQ(parsed.error, std::string("--threads must be a whole number from 1 to 4096, not '") +
                                c.value + "'");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ThreadsOption,
    ::testing::Values(ThreadsCase{"Short", {"a.bmp", "-j", "3"}, 3, ""},
                      ThreadsCase{"ShortAttached", {"-j12", "a.bmp"}, 12, ""},
                      ThreadsCase{"Grouped", {"-qj2", "a.bmp"}, 2, ""},
                      ThreadsCase{"LongWithEquals", {"a.bmp", "--threads=1"}, 1, ""},
                      ThreadsCase{"TheMost", {"--threads", "4096", "a.bmp"}, 4096, ""},
                      ThreadsCase{"Abbreviated", {"--threa=5", "a.bmp"}, 5, ""},
                      ThreadsCase{"LeadingZeros", {"-j", "007", "a.bmp"}, 7, ""},
                      ThreadsCase{"Zero", {"a.bmp", "-j", "0"}, 0, "0"},
                      ThreadsCase{"Negative", {"a.bmp", "-j", "-2"}, 0, "-2"},
                      ThreadsCase{"Word", {"a.bmp", "--threads=all"}, 0, "all"},
                      ThreadsCase{"Fraction", {"a.bmp", "-j", "1.5"}, 0, "1.5"},
                      ThreadsCase{"Empty", {"a.bmp", "--threads="}, 0, ""},
                      ThreadsCase{"LeadingSpace", {"a.bmp", "-j", " 3"}, 0, " 3"},
                      ThreadsCase{"TrailingSpace", {"a.bmp", "-j", "3 "}, 0, "3 "},
                      ThreadsCase{"Plus", {"a.bmp", "-j", "+3"}, 0, "+3"},
                      ThreadsCase{"Hexadecimal", {"a.bmp", "-j", "0x10"}, 0, "0x10"},
                      ThreadsCase{"OneTooMany", {"a.bmp", "-j", "4097"}, 0, "4097"},
                      ThreadsCase{"Overflowing",
                                  {"a.bmp", "-j", "99999999999999999999"},
                                  0,
                                  "99999999999999999999"}),
    [](const ::testing::TestParamInfo<ThreadsCase>& info) { return std::string(info.param.name); });

TEST(ThreadsOption, NeedsAValueAndDefaultsToTheAffinityMask) {
  EXPECT_EQ(ParseCommandLine({"a.bmp", "--threads"}).error, "option '--threads' needs a value");
  EXPECT_EQ(ParseCommandLine({"a.bmp", "--thr=2"}).error,
            "option '--thr' is ambiguous: --threshold or --threads?");
  const ParseResult parsed = ParseCommandLine({"a.bmp"});
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.commandLine.threads, DefaultThreadCount());
}

// The default is the number of CPUs the process may run on, read afresh:
// a thread of the test narrows its own mask and counts again.
TEST(DefaultThreadCount, FollowsTheAffinityMask) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  EXPECT_EQ(DefaultThreadCount(), static_cast<int>(cpus.size()));
  for (size_t wanted : {size_t{1}, size_t{2}, cpus.size() - 1}) {
    if (wanted < 1 || wanted > cpus.size()) continue;
    int counted = 0;
    std::thread([&] {
      cpu_set_t narrow;
      CPU_ZERO(&narrow);
      for (size_t i = 0; i < wanted; ++i) CPU_SET(cpus[cpus.size() - 1 - i], &narrow);
      if (sched_setaffinity(0, sizeof narrow, &narrow) == 0) counted = DefaultThreadCount();
    }).join();
    EXPECT_EQ(counted, static_cast<int>(wanted));
  }
}

TEST(ThreadsWithinAddressSpace, LeavesRoomForEachThreadsReservations) {
  constexpr uint64_t kMegabyte = uint64_t{1} << 20;
  struct Case {
    int threads;
    uint64_t addressSpace;
    int expected;
  };
  for (const Case& c : {Case{15, UINT64_MAX, 15}, Case{4096, UINT64_MAX, 4096},
                        Case{15, 120'000 * 1024, 1},  // the tests' own ulimit -v
                        Case{15, 1024 * kMegabyte, 5}, Case{3, 65536 * kMegabyte, 3},
                        Case{0, UINT64_MAX, 1}, Case{8, 0, 1}}) {
    EXPECT_EQ(ThreadsWithinAddressSpace(c.threads, c.addressSpace), c.expected)
        << c.threads << " threads in " << c.addressSpace << " bytes";
  }
}

TEST(InFlightLimit, OneFileAlwaysThenAsManyAsFitCountAndBudget) {
  InFlightLimit limit(3, 1000);
  EXPECT_TRUE(limit.MayStart(5000));  // alone, however large
  limit.Started(5000);
  EXPECT_FALSE(limit.MayStart(0));  // the budget is spent already
  limit.Finished(5000);

  limit.Started(400);
  EXPECT_TRUE(limit.MayStart(600));  // exactly the budget
  EXPECT_FALSE(limit.MayStart(601));
  EXPECT_FALSE(limit.MayStart(UINT64_MAX));
  limit.Started(600);
  EXPECT_TRUE(limit.MayStart(0));
  limit.Started(0);
  EXPECT_FALSE(limit.MayStart(0));  // three files: the count is reached
  EXPECT_EQ(limit.files(), 3u);
  EXPECT_EQ(limit.bytes(), 1000u);
  limit.Finished(400);
  EXPECT_TRUE(limit.MayStart(400));

  InFlightLimit unbounded(2, UINT64_MAX);  // sums near the top do not wrap round
  unbounded.Started(UINT64_MAX - 10);
  EXPECT_FALSE(unbounded.MayStart(100));
  EXPECT_TRUE(unbounded.MayStart(10));
}

// What idle workspaces hold counts with the files in work: a file that fits
// only without it may not start (the batch then empties them), and a lone
// file always may once nothing is held.
TEST(InFlightLimit, IdleWorkspacesCountAgainstTheBudget) {
  InFlightLimit limit(3, 1000);
  limit.Idle(700);
  EXPECT_TRUE(limit.MayStart(300));
  EXPECT_FALSE(limit.MayStart(301));
  EXPECT_FALSE(limit.MayStart(5000));  // not even alone while the memory is held
  limit.Idle(0);
  EXPECT_TRUE(limit.MayStart(5000));
  limit.Started(400);
  limit.Idle(500);
  EXPECT_TRUE(limit.MayStart(100));
  EXPECT_FALSE(limit.MayStart(101));
  limit.Idle(UINT64_MAX);  // sums near the top do not wrap round
  EXPECT_FALSE(limit.MayStart(0));
}

// The budget counts a picture by the size its header gives, whatever its
// format, row order and header form: by the separation's 32 bytes a pixel,
// or for a small picture by what its read takes (its reader's working
// memory, a few megabytes whatever the picture's size). A file whose size
// cannot be told counts as a compressed picture of at least 4 pixels a
// byte, and one that claims more than the separation takes (refused from
// its header) as its bytes alone.
TEST(EstimatedPeakBytes, FromTheHeadersPictureSize) {
  namespace fmt = highlights::formats;
  test_support::TempDir dir;
  DibImage image(40, 30, 24, kFileTypeBmp);
  ASSERT_TRUE(image.Save(dir.File("rows.bmp").c_str(), kFileTypeBmp));
  std::vector<uint8_t> bytes = test_support::ReadFileBytes(dir.File("rows.bmp"));
  const uint64_t size = bytes.size();
  const uint64_t smallRead = fmt::EstimatedReadBytes(40, 30);
  EXPECT_GT(smallRead, 32u * 40 * 30);
  EXPECT_EQ(EstimatedPeakBytes(dir.File("rows.bmp")), smallRead + size);

  // Height -30 (rows stored top row first), little-endian at offset 22.
  const uint8_t minusThirty[4] = {0xE2, 0xFF, 0xFF, 0xFF};
  std::copy(minusThirty, minusThirty + 4, bytes.begin() + 22);
  test_support::WriteFileBytes(dir.File("top_down.bmp"), bytes);
  EXPECT_EQ(EstimatedPeakBytes(dir.File("top_down.bmp")), smallRead + size);

  // A 12-byte core header: 16-bit width and height, here 4000 x 3000.
  std::vector<uint8_t> core = {'B', 'M', 0, 0, 0, 0,  0, 0, 0, 0, 26, 0,  0,
                               0,   12,  0, 0, 0, 0xA0, 0x0F, 0xB8, 0x0B, 1, 0,  24, 0};
  test_support::WriteFileBytes(dir.File("core.bmp"), core);
  EXPECT_EQ(EstimatedPeakBytes(dir.File("core.bmp")), 32u * 4000 * 3000 + core.size());

  const std::vector<uint8_t> jpeg =
      formats_fixture::JpegBytes(formats_fixture::Noise(64, 48, 3, 8));
  test_support::WriteFileBytes(dir.File("photo.jpg"), jpeg);
  EXPECT_EQ(EstimatedPeakBytes(dir.File("photo.jpg")),
            fmt::EstimatedReadBytes(64, 48) + jpeg.size());

  std::vector<uint8_t> huge = core;
  huge[18] = huge[19] = huge[20] = huge[21] = 0xFF;  // 65535 x 65535
  test_support::WriteFileBytes(dir.File("huge.bmp"), huge);
  EXPECT_EQ(EstimatedPeakBytes(dir.File("huge.bmp")), huge.size());

  // Counted as 4 x 32 x 10^6 bytes for 4 x 10^6 pixels.
  test_support::WriteFileBytes(dir.File("unknown.jpg"), std::vector<uint8_t>(1000000, 0xFF));
  EXPECT_EQ(EstimatedPeakBytes(dir.File("unknown.jpg")), 4u * 32 * 1000000 + 1000000);
  EXPECT_EQ(EstimatedPeakBytes(dir.File("missing.bmp")), 0u);
}

// What a batch's files did, seen from inside the work.
struct WorkLog {
  std::mutex mutex;
  std::vector<uint64_t> inWork;  // the estimates of the files in work
  size_t mostFiles = 0;
  bool overBudgetWithOthers = false;
  std::vector<int> calls;

  void Begin(size_t index, uint64_t bytes, uint64_t budget) {
    std::lock_guard<std::mutex> lock(mutex);
    inWork.push_back(bytes);
    mostFiles = std::max(mostFiles, inWork.size());
    uint64_t sum = 0;
    for (uint64_t b : inWork) sum += b;
    if (sum > budget && inWork.size() > 1) overBudgetWithOthers = true;
    calls.push_back(static_cast<int>(index));
  }
  void End(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    inWork.erase(std::find(inWork.begin(), inWork.end(), bytes));
  }
};

// Files finish out of turn (the earlier ones take longer) and one is larger
// than the whole budget; every report is handed on once, the failures are
// counted, and what runs at once stays within the limits.
TEST(RunBatch, ReportsEveryFileOnceWithinTheLimits) {
  const std::vector<uint64_t> estimates = {300, 300, 300, 900, 100, 100, 200, 300, 50, 50};
  const uint64_t budget = 700;
  BatchSettings settings;
  settings.threads = 4;
  settings.mostFiles = 3;
  settings.budgetBytes = budget;
  WorkLog log;
  std::vector<std::string> reported;  // under the batch's lock
  const size_t failures = RunBatch(
      estimates.size(), settings, [&](size_t i) { return estimates[i]; },
      [&](size_t i, highlights::SeparationWorkspace&) {
        log.Begin(i, estimates[i], budget);
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * (estimates.size() - i)));
        log.End(estimates[i]);
        FileReport report;
        report.separated = i % 3 != 1;
        report.outputText = std::to_string(i);
        return report;
      },
      [&](size_t i, const FileReport& report) {
        EXPECT_EQ(report.outputText, std::to_string(i));
        reported.push_back(report.outputText + (report.separated ? "" : " failed"));
      });
  EXPECT_EQ(failures, 3u);
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{"0", "1 failed", "2", "3", "4 failed", "5", "6",
                                                "7 failed", "8", "9"}));
  EXPECT_LE(log.mostFiles, 3u);
  EXPECT_FALSE(log.overBudgetWithOthers);
  std::vector<int> sorted = log.calls;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Files the limits allow at once are in work at the same time: each waits
// for all the others to begin (a run of fewer at once would wait forever).
// Three files on two threads run as one round of three.
TEST(RunBatch, RunsFilesAtOnce) {
  for (const size_t files : {size_t{2}, size_t{3}}) {
    const BatchSettings settings{.threads = 2, .mostFiles = 4, .budgetBytes = 200};
    std::mutex mutex;
    std::condition_variable changed;
    size_t begun = 0;
    std::vector<bool> metTheOthers(files, false);
    const size_t failures = RunBatch(
        files, settings, [](size_t) { return uint64_t{50}; },
        [&](size_t i, highlights::SeparationWorkspace&) {
          std::unique_lock<std::mutex> lock(mutex);
          ++begun;
          changed.notify_all();
          metTheOthers[i] =
              changed.wait_for(lock, std::chrono::seconds(30), [&] { return begun == files; });
          FileReport report;
          report.separated = true;
          return report;
        },
        [](size_t, const FileReport&) {});
    EXPECT_EQ(failures, 0u);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(std::count(metTheOthers.begin(), metTheOthers.end(), true),
              static_cast<std::ptrdiff_t>(files))
        << files << " files";
  }
}

// A file done is reported at once, while an earlier one is still in work:
// the first file waits until the second one's report has come.
TEST(RunBatch, ReportsEachFileAsItFinishes) {
  const BatchSettings settings{.threads = 2, .mostFiles = 2, .budgetBytes = 200};
  std::mutex mutex;
  std::condition_variable changed;
  bool secondReported = false;
  bool firstSawIt = false;
  std::vector<size_t> order;
  const size_t failures = RunBatch(
      2, settings, [](size_t) { return uint64_t{50}; },
      [&](size_t i, highlights::SeparationWorkspace&) {
        if (i == 0) {
          std::unique_lock<std::mutex> lock(mutex);
          firstSawIt =
              changed.wait_for(lock, std::chrono::seconds(30), [&] { return secondReported; });
        }
        FileReport report;
        report.separated = true;
        return report;
      },
      [&](size_t i, const FileReport&) {
        order.push_back(i);
        std::lock_guard<std::mutex> lock(mutex);
        if (i == 1) secondReported = true;
        changed.notify_all();
      });
  EXPECT_EQ(failures, 0u);
  EXPECT_TRUE(firstSawIt);
  EXPECT_EQ(order, (std::vector<size_t>{1, 0}));
}

// Rounds as even as whole files allow, none emptier than the others.
TEST(FilesPerRound, SpreadsTheLastRoundOverTheOthers) {
  struct Case {
    size_t files;
    int threads;
    size_t expected;
  };
  for (const Case& c : std::vector<Case>{{0, 15, 15},
                                         {5, 15, 15},
                                         {15, 15, 15},
                                         {16, 15, 16},
                                         {29, 15, 29},
                                         {30, 15, 15},
                                         {31, 15, 16},
                                         {40, 15, 20},
                                         {1000, 15, 16},
                                         {7, 1, 1},
                                         {3, 2, 3},
                                         {4, 0, 1}}) {
    EXPECT_EQ(FilesPerRound(c.files, c.threads), c.expected)
        << c.files << " files on " << c.threads << " threads";
  }
}

}  // namespace

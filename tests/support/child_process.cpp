/*
 * Starts a program with its output tied to a pipe, then gathers that output and the exit status by
 * polling from the caller's thread. The two waiting methods work in short slices: each checks its
 * condition and its deadline, then lets ReadAvailable move what has arrived into one growing
 * string. At end of file the pipe's descriptor becomes -1, and the child's end is recorded once,
 * so its status can be asked for again.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>

namespace test_support {
namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

ChildProcess::ChildProcess(const std::string& workingDirectory, const std::string& program,
                           const std::vector<std::string>& arguments, int inputDescriptor) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return;
  std::vector<std::string> argvStorage{program};
  argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
  // These pointers lead into argvStorage, which must not change between here and execv.
  std::vector<char*> argv;
  for (std::string& argument : argvStorage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    // A blocked mask and ignored signals both survive exec, so whatever the parent had set is
    // undone first.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) std::signal(signalNumber, SIG_DFL);
    const int input = inputDescriptor >= 0 ? inputDescriptor : open("/dev/null", O_RDONLY);
    if (chdir(workingDirectory.c_str()) != 0 || dup2(input, STDIN_FILENO) < 0 ||
        dup2(pipeEnds[1], STDOUT_FILENO) < 0 || dup2(pipeEnds[1], STDERR_FILENO) < 0) {
      _exit(127);
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held this writing end, the pipe would never report end of file.
  close(pipeEnds[1]);
  outputDescriptor_ = pipeEnds[0];
}

ChildProcess::~ChildProcess() {
  // Once reaped, the pid may belong to another process, so it is signalled only before that.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outputDescriptor_ >= 0) close(outputDescriptor_);
}

void ChildProcess::ReadAvailable(int timeoutMilliseconds) {
  if (outputDescriptor_ < 0) return;
  pollfd waiting{outputDescriptor_, POLLIN, 0};
  if (poll(&waiting, 1, timeoutMilliseconds) <= 0) return;
  char buffer[4096];
  const ssize_t got = read(outputDescriptor_, buffer, sizeof buffer);
  if (got > 0) {
    output_.append(buffer, static_cast<size_t>(got));
  } else {
    close(outputDescriptor_);  // the child closed its end
    outputDescriptor_ = -1;
  }
}

bool ChildProcess::WaitForOutput(const std::string& text, double seconds) {
  const auto start = std::chrono::steady_clock::now();
  while (output_.find(text) == std::string::npos) {
    if (outputDescriptor_ < 0 || SecondsSince(start) > seconds) return false;
    ReadAvailable(50);
  }
  return true;
}

bool ChildProcess::Running() {
  if (ended_ || pid_ <= 0) return false;
  int status = 0;
  // waitpid gives 0 while the child runs and its pid only once, so the status is kept. Signal 9
  // gives 137.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  ended_ = true;
  status_ =
      WIFSIGNALED(status) ? 128 + WTERMSIG(status) : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return false;
}

int ChildProcess::Wait(double seconds) {
  const auto start = std::chrono::steady_clock::now();
  while (Running()) {
    if (SecondsSince(start) > seconds) return -1;
    // Draining here keeps the child from blocking on a full pipe.
    ReadAvailable(10);
  }
  while (outputDescriptor_ >= 0) ReadAvailable(100);
  return status_;
}

std::vector<std::string> ChildProcess::OpenFiles() const {
  std::vector<std::string> files;
  std::error_code error;
  const std::filesystem::path folder = "/proc/" + std::to_string(pid_) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code ignored;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ignored);
    if (!ignored) files.push_back(target.string());
  }
  return files;
}

}  // namespace test_support

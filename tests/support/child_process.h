// Running an executable as a child the test can signal and talk to while it
// runs: started with fork and exec (every signal at its default, none
// blocked), standard output and error on one pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

class ChildProcess {
 public:
  // Starts `program` in `workingDirectory`; its standard input is
  // `inputDescriptor` (-1: /dev/null).
  ChildProcess(const std::string& workingDirectory, const std::string& program,
               const std::vector<std::string>& arguments, int inputDescriptor = -1);
  ~ChildProcess();  // kills a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Reads output until it contains `text` or `seconds` pass; true if it came.
  bool WaitForOutput(const std::string& text, double seconds);
  // Waits up to `seconds` for the end; the status as a shell shows it:
  // the exit code, or 128 + N for a process ended by signal N; -1 on a
  // time-out.
  int Wait(double seconds);
  // Whether the child has not ended yet (an ended child is reaped, and
  // Wait then gives its status at once).
  bool Running();
  // Everything read from the output so far.
  const std::string& output() const { return output_; }
  // The files the child has open, as /proc names them.
  std::vector<std::string> OpenFiles() const;

 private:
  void ReadAvailable(int timeoutMilliseconds);

  pid_t pid_ = -1;
  int outputDescriptor_ = -1;
  std::string output_;
  bool ended_ = false;
  int status_ = -1;  // as Wait gives it, once ended
};

}  // namespace test_support

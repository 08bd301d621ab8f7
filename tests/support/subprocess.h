#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tarsel::testing {

// Variables set for the program on top of the test's own environment.
using Environment = std::vector<std::pair<std::string, std::string>>;

struct ProgramResult {
  int exit_code = -1;  // -1 when a signal ended the program
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

// A program under test, started as a subprocess (through the emulator when
// the build targets another machine). Its standard input is /dev/null; its
// standard output and error go to files, so they can be read while it runs.
class RunningProgram {
 public:
  explicit RunningProgram(const std::vector<std::string>& argv,
                          const Environment& env = {});
  ~RunningProgram();  // kills the program if it still runs

  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  std::string Stdout() const;
  std::string Stderr() const;

  // True once standard output holds `text` (at or after byte `from`); false
  // when the timeout passes or the program ends first.
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout,
                     size_t from = 0);

  // Waits for the program to end by itself; kills it after the timeout.
  ProgramResult Wait(std::chrono::milliseconds timeout);

  // Ends the program with `signal` and collects what it wrote.
  ProgramResult Stop(int signal = SIGTERM);

 private:
  bool Reap(bool block);
  ProgramResult Result() const;

  TempDir dir_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Runs a program to its end and collects its exit and output.
ProgramResult RunProgram(
    const std::vector<std::string>& argv, const Environment& env = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// True when programs under test run through an emulator, so that what the
// system shows of the process (/proc/<pid>/cmdline) is the emulator's.
bool UnderEmulator();

// A TCP port that nothing listened on a moment ago.
int PickFreePort();

}  // namespace tarsel::testing

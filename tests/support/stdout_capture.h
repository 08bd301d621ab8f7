#pragma once

#include <chrono>
#include <string>

#include "tests/support/temp_dir.h"

namespace tarsel::testing {

// Sends this process's standard output (fd 1) to a file for the life of the
// object, for tests of code that prints. Output of a test that failed is
// passed on to standard error at the end, so that its gtest messages, which
// went to the file too, are not lost.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();

  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written since the capture began.
  std::string Text() const;

  // True once the text holds `text`; false after `timeout`.
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout) const;

 private:
  TempDir dir_;
  int saved_fd_ = -1;
};

}  // namespace tarsel::testing

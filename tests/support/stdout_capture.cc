/*
 * Redirects file descriptor 1 into a file in a private temporary directory for the object's life,
 * then restores the saved descriptor on destruction. If the test failed, it echoes the captured
 * text to standard error. Text and WaitFor reread that file each time.
 */
#include "tests/support/stdout_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "tests/support/poll.h"

namespace tarsel::testing {
StdoutCapture::StdoutCapture() {
  // Flushing first sends text already buffered by stdio to the real output rather than into the
  // file.
  std::fflush(stdout);
  saved_fd_ = dup(STDOUT_FILENO);
  int fd = open(dir_.File("stdout").c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (saved_fd_ < 0 || fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
    throw std::runtime_error("cannot capture standard output");
  }
  // After dup2, descriptor 1 refers to the file, so the extra descriptor is no longer needed.
  close(fd);
}

StdoutCapture::~StdoutCapture() {
  // Flush before restoring, so that buffered output lands in the file and not on the terminal.
  std::fflush(stdout);
  dup2(saved_fd_, STDOUT_FILENO);
  close(saved_fd_);
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "--- standard output of the failed test:\n%s---\n",
                 Text().c_str());
  }
}

std::string StdoutCapture::Text() const {
  std::fflush(stdout);
  return ReadFile(dir_.File("stdout"));
}

bool StdoutCapture::WaitFor(const std::string& text,
                            std::chrono::milliseconds timeout) const {
  return PollUntil([&] { return Text().find(text) != std::string::npos; },
                   timeout);
}

}  // namespace tarsel::testing

/*
 * Polls a predicate with sleeps until it holds or a steady-clock deadline passes.
 */
#include "tests/support/poll.h"

#include <thread>

namespace tarsel::testing {

bool PollUntil(const std::function<bool()>& done,
               std::chrono::steady_clock::duration timeout,
               std::chrono::steady_clock::duration interval) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // `done` is asked at least once before the deadline is looked at.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace tarsel::testing

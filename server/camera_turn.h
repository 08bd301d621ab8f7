#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Who calls the camera next. The handlers take the camera in turns, one call
// at a time, through `lock` and `unlock` (so `std::lock_guard` takes it). The
// watchdog's stop, once due, is the camera's next call: it goes out as soon
// as the call under way returns, before every handler that waits.
//
// The waits are condition-variable waits on the steady clock: ThreadSanitizer
// sees them (it does not see a timed mutex's steady-clock wait), and a wall
// clock stepped at boot moves no deadline.
class CameraTurn {
 public:
  using Clock = std::chrono::steady_clock;

  CameraTurn() = default;
  CameraTurn(const CameraTurn&) = delete;
  CameraTurn& operator=(const CameraTurn&) = delete;

  // Waits while the camera is busy or a stop is due.
  void lock();
  void unlock();

  // For the watchdog's stop: puts it before every handler and waits until
  // the camera is free, but not past `deadline`. True when the caller now
  // holds the camera (and calls `unlock`); false at the deadline, when the
  // stop keeps its place until it takes the camera or is withdrawn, and once
  // closed.
  bool TakeFirst(Clock::time_point deadline);
  // The stop that waits is no longer due.
  void Withdraw();

  // Ends a `TakeFirst` under way at once, and every later one.
  void Close();

 private:
  std::mutex mutex_;
  // Two, so that a handler's return wakes only who may go next.
  std::condition_variable handler_wake_;
  std::condition_variable stop_wake_;
  bool busy_ = false;      // someone holds the camera
  bool stop_due_ = false;  // the watchdog's stop goes next
  bool closed_ = false;
};

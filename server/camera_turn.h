#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Who calls the camera next. The handlers take the camera in turns, one call
// at a time, through `lock` and `unlock` (so `std::lock_guard` takes it). The
// watchdog's stop, once due, is the camera's next call: it goes out as soon
// as the call under way returns, before every handler that waits.
//
// All waits are condition-variable waits on the steady clock: ThreadSanitizer
// sees them (it does not see a timed mutex's steady-clock wait), and a wall
// clock stepped at boot moves no tick.
class CameraTurn {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Wake {
    kDeadline,     // the deadline came first
    kCameraTaken,  // the watchdog holds the camera; it calls `unlock`
    kClosed,       // `Close` was called
  };

  CameraTurn() = default;
  CameraTurn(const CameraTurn&) = delete;
  CameraTurn& operator=(const CameraTurn&) = delete;

  // Waits while the camera is busy or a stop is due.
  void lock();
  void unlock();

  // The watchdog's wait until `deadline`. With `stop_due`, no handler gets
  // the camera before the watchdog, and the wait ends as soon as the camera
  // is free, with the camera held. The stop keeps its place across a
  // kDeadline until it takes the camera or a wait without `stop_due`
  // withdraws it.
  Wake WatchdogWait(Clock::time_point deadline, bool stop_due);

  // Ends the watchdog's wait under way at once, and every later one.
  void Close();

 private:
  std::mutex mutex_;
  // Two, so that the watchdog is not woken by every handler's call.
  std::condition_variable handler_wake_;
  std::condition_variable watchdog_wake_;
  bool busy_ = false;      // someone holds the camera
  bool stop_due_ = false;  // the watchdog's stop goes next
  bool closed_ = false;
};

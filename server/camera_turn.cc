#include "camera_turn.h"

void CameraTurn::lock() {
  std::unique_lock<std::mutex> lock(mutex_);
  handler_wake_.wait(lock, [this] { return !busy_ && !stop_due_; });
  busy_ = true;
}

void CameraTurn::unlock() {
  std::lock_guard<std::mutex> lock(mutex_);
  busy_ = false;
  if (stop_due_) {
    watchdog_wake_.notify_one();
  } else {
    handler_wake_.notify_all();
  }
}

CameraTurn::Wake CameraTurn::WatchdogWait(Clock::time_point deadline,
                                          bool stop_due) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A stop withdrawn while the camera is free lets the handlers go on.
  if (stop_due_ && !stop_due && !busy_) handler_wake_.notify_all();
  stop_due_ = stop_due;
  const bool woken = watchdog_wake_.wait_until(
      lock, deadline, [&] { return closed_ || (stop_due && !busy_); });
  if (closed_) {
    stop_due_ = false;
    handler_wake_.notify_all();
    return Wake::kClosed;
  }
  if (!woken) return Wake::kDeadline;
  stop_due_ = false;
  busy_ = true;
  return Wake::kCameraTaken;
}

void CameraTurn::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  watchdog_wake_.notify_all();
}

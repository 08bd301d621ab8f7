/*
 * Implements CameraTurn's handoff. One mutex guards busy_, stop_due_ and closed_. Handlers wait on
 * handler_wake_, and the watchdog's stop waits on stop_wake_.
 */
#include "camera_turn.h"

void CameraTurn::lock() {
  std::unique_lock<std::mutex> lock(mutex_);
  handler_wake_.wait(lock, [this] { return !busy_ && !stop_due_; });
  busy_ = true;
}

void CameraTurn::unlock() {
  std::lock_guard<std::mutex> lock(mutex_);
  busy_ = false;
  // While a stop is due, only the stop may go next, so no handler is woken.
  if (stop_due_) {
    stop_wake_.notify_one();
  } else {
    handler_wake_.notify_all();
  }
}

bool CameraTurn::TakeFirst(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return false;
  stop_due_ = true;
  // At the deadline wait_until returns false and stop_due_ stays true, so the stop keeps its
  // place.
  if (!stop_wake_.wait_until(lock, deadline,
                             [this] { return closed_ || !busy_; }) ||
      closed_) {
    return false;
  }
  stop_due_ = false;
  busy_ = true;
  return true;
}

void CameraTurn::Withdraw() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_due_ = false;
  if (!busy_) handler_wake_.notify_all();
}

void CameraTurn::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  stop_due_ = false;
  stop_wake_.notify_all();
  handler_wake_.notify_all();
}

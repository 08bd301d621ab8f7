#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tarsel_ptz_camera_drelo.h"

namespace Ptz {

// The camera behind the stand-in: it keeps the speeds and the light, records
// every call as a line ("set_ptz_ctrl 60 0 0", "set_ptz_aux 0 1",
// "reset_zoom", "reset_position") and can be told to fail members.
//
// From the environment, read when the camera is opened:
//   TARSEL_PTZ_CAMERA_TRACE    file to which "open <ip>" and every call line
//                              are appended, each written at once
//   TARSEL_PTZ_CAMERA_FAIL     comma-separated member names that return -1
//   TARSEL_PTZ_CAMERA_ACCOUNT  "user:password" the camera accepts; with other
//                              credentials every member returns -1
//   TARSEL_PTZ_CAMERA_DELAY    comma-separated "member:milliseconds": how long
//                              each named member takes to answer, as over a
//                              slow network
// Thread-safe. A slow member is recorded when it is called and takes effect
// when it returns; the camera can be read meanwhile.
class SimulatedCamera {
 public:
  SimulatedCamera(std::string ip, std::string credentials);
  ~SimulatedCamera();

  SimulatedCamera(const SimulatedCamera&) = delete;
  SimulatedCamera& operator=(const SimulatedCamera&) = delete;

  // The camera members: record the call, take the member's delay, apply it,
  // answer 0 or -1.
  int SetPtzCtrl(PtzCtrl ctrl);
  int SetPtzAux(PtzAux aux, PtzStatus status);
  int ResetZoom();
  int ResetPosition();

  // The record keeps the latest calls only, so that a camera that runs for
  // days holds bounded memory; the trace file keeps them all.
  static constexpr size_t kRecordedCalls = 10000;

  // The longest delay a member can be given.
  static constexpr std::chrono::milliseconds kMaxDelay{600000};

  struct TimedCall {
    std::string line;
    std::chrono::steady_clock::time_point called_at;
    // Later than `called_at` by the member's delay; the same while a slow
    // call has not returned.
    std::chrono::steady_clock::time_point answered_at;
  };

  // Test interface.
  const std::string& ip() const { return ip_; }
  const std::string& credentials() const { return credentials_; }
  // The latest calls (at most kRecordedCalls), oldest first.
  std::vector<std::string> Calls() const;
  // The same, with the moments each call came in and was answered.
  std::vector<TimedCall> TimedCalls() const;
  // Every call made, also those the record no longer holds.
  size_t call_count() const;
  // True once at least `count` calls were made; false after `timeout`.
  bool WaitForCalls(size_t count, std::chrono::milliseconds timeout) const;
  // `member` is a member's name, such as "set_ptz_ctrl".
  void SetFailing(const std::string& member, bool failing);
  // From the next call on, `member` takes `delay` to answer (zero: none).
  void SetDelay(const std::string& member, std::chrono::milliseconds delay);
  std::chrono::milliseconds Delay(const std::string& member) const;
  PtzCtrl speeds() const;
  bool light_on() const;

 private:
  // Records the call and takes the member's delay, with `lock` (on
  // `mutex_`) released meanwhile; the call's result.
  int Answer(std::unique_lock<std::mutex>& lock, const std::string& member,
             const std::string& line);
  void Trace(const std::string& line);

  const std::string ip_;
  const std::string credentials_;
  bool refused_ = false;
  int trace_fd_ = -1;

  mutable std::mutex mutex_;
  mutable std::condition_variable call_made_;
  std::deque<TimedCall> calls_;
  size_t call_count_ = 0;
  std::set<std::string> failing_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  PtzCtrl speeds_{0, 0, 0};
  bool light_on_ = false;
};

}  // namespace Ptz

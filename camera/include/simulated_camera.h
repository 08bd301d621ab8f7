#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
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
// Thread-safe.
class SimulatedCamera {
 public:
  SimulatedCamera(std::string ip, std::string credentials);
  ~SimulatedCamera();

  SimulatedCamera(const SimulatedCamera&) = delete;
  SimulatedCamera& operator=(const SimulatedCamera&) = delete;

  // The camera members: record the call, apply it, answer 0 or -1.
  int SetPtzCtrl(PtzCtrl ctrl);
  int SetPtzAux(PtzAux aux, PtzStatus status);
  int ResetZoom();
  int ResetPosition();

  // The record keeps the latest calls only, so that a camera that runs for
  // days holds bounded memory; the trace file keeps them all.
  static constexpr size_t kRecordedCalls = 10000;

  // Test interface.
  const std::string& ip() const { return ip_; }
  const std::string& credentials() const { return credentials_; }
  // The latest calls (at most kRecordedCalls), oldest first.
  std::vector<std::string> Calls() const;
  // Every call made, also those the record no longer holds.
  size_t call_count() const;
  // True once at least `count` calls were made; false after `timeout`.
  bool WaitForCalls(size_t count, std::chrono::milliseconds timeout) const;
  // `member` is a member's name, such as "set_ptz_ctrl".
  void SetFailing(const std::string& member, bool failing);
  PtzCtrl speeds() const;
  bool light_on() const;

 private:
  int Finish(const std::string& member, const std::string& line);
  void Trace(const std::string& line);

  const std::string ip_;
  const std::string credentials_;
  bool refused_ = false;
  int trace_fd_ = -1;

  mutable std::mutex mutex_;
  mutable std::condition_variable call_made_;
  std::deque<std::string> calls_;
  size_t call_count_ = 0;
  std::set<std::string> failing_;
  PtzCtrl speeds_{0, 0, 0};
  bool light_on_ = false;
};

}  // namespace Ptz

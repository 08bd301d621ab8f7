#include "simulated_camera.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

namespace Ptz {
namespace {

constexpr char kTraceVariable[] = "TARSEL_PTZ_CAMERA_TRACE";
constexpr char kFailVariable[] = "TARSEL_PTZ_CAMERA_FAIL";
constexpr char kAccountVariable[] = "TARSEL_PTZ_CAMERA_ACCOUNT";

constexpr char kSetPtzCtrl[] = "set_ptz_ctrl";
constexpr char kSetPtzAux[] = "set_ptz_aux";
constexpr char kResetZoom[] = "reset_zoom";
constexpr char kResetPosition[] = "reset_position";

constexpr int kSuccess = 0;
constexpr int kFailure = -1;

bool IsMember(const std::string& name) {
  return name == kSetPtzCtrl || name == kSetPtzAux || name == kResetZoom ||
         name == kResetPosition;
}

std::set<std::string> FailingFromEnvironment() {
  std::set<std::string> failing;
  const char* list = std::getenv(kFailVariable);
  if (list == nullptr) return failing;
  std::istringstream names(list);
  std::string name;
  while (std::getline(names, name, ',')) {
    if (name.empty()) continue;
    if (IsMember(name)) {
      failing.insert(name);
    } else {
      std::fprintf(stderr, "stand-in camera: %s names no member: %s\n",
                   kFailVariable, name.c_str());
    }
  }
  return failing;
}

int OpenTrace() {
  const char* path = std::getenv(kTraceVariable);
  if (path == nullptr || *path == '\0') return -1;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "stand-in camera: cannot open trace file %s: %s\n",
                 path, std::strerror(errno));
  }
  return fd;
}

}  // namespace

SimulatedCamera::SimulatedCamera(std::string ip, std::string credentials)
    : ip_(std::move(ip)),
      credentials_(std::move(credentials)),
      trace_fd_(OpenTrace()),
      failing_(FailingFromEnvironment()) {
  const char* account = std::getenv(kAccountVariable);
  refused_ = account != nullptr && credentials_ != account;
  // The trace names the camera, never the credentials.
  Trace("open " + ip_ + (refused_ ? " refused" : ""));
}

SimulatedCamera::~SimulatedCamera() {
  if (trace_fd_ >= 0) close(trace_fd_);
}

int SimulatedCamera::SetPtzCtrl(PtzCtrl ctrl) {
  std::ostringstream line;
  line << kSetPtzCtrl << ' ' << ctrl.pan << ' ' << ctrl.tilt << ' '
       << ctrl.zoom;
  std::lock_guard<std::mutex> lock(mutex_);
  int result = Finish(kSetPtzCtrl, line.str());
  if (result == kSuccess) speeds_ = ctrl;
  return result;
}

int SimulatedCamera::SetPtzAux(PtzAux aux, PtzStatus status) {
  std::ostringstream line;
  line << kSetPtzAux << ' ' << static_cast<int32_t>(aux) << ' '
       << static_cast<int32_t>(status);
  std::lock_guard<std::mutex> lock(mutex_);
  int result = Finish(kSetPtzAux, line.str());
  // The light is the only auxiliary device this camera has.
  bool known = aux == kPtzAuxLight &&
               (status == kPtzStatusOn || status == kPtzStatusOff);
  if (!known) return kFailure;
  if (result == kSuccess) light_on_ = status == kPtzStatusOn;
  return result;
}

int SimulatedCamera::ResetZoom() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Finish(kResetZoom, kResetZoom);
}

int SimulatedCamera::ResetPosition() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Finish(kResetPosition, kResetPosition);
}

// Called with `mutex_` held.
int SimulatedCamera::Finish(const std::string& member,
                            const std::string& line) {
  calls_.push_back(line);
  if (calls_.size() > kRecordedCalls) calls_.pop_front();
  ++call_count_;
  Trace(line);
  call_made_.notify_all();
  return refused_ || failing_.count(member) > 0 ? kFailure : kSuccess;
}

void SimulatedCamera::Trace(const std::string& line) {
  if (trace_fd_ < 0) return;
  // One write per line: with O_APPEND, lines of several cameras or
  // processes never mix.
  std::string text = line + "\n";
  ssize_t ignored = write(trace_fd_, text.data(), text.size());
  (void)ignored;
}

std::vector<std::string> SimulatedCamera::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {calls_.begin(), calls_.end()};
}

size_t SimulatedCamera::call_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return call_count_;
}

bool SimulatedCamera::WaitForCalls(size_t count,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return call_made_.wait_for(lock, timeout,
                             [&] { return call_count_ >= count; });
}

void SimulatedCamera::SetFailing(const std::string& member, bool failing) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failing) {
    failing_.insert(member);
  } else {
    failing_.erase(member);
  }
}

PtzCtrl SimulatedCamera::speeds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return speeds_;
}

bool SimulatedCamera::light_on() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return light_on_;
}

}  // namespace Ptz

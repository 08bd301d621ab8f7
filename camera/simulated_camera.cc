/*
 * Simulates the camera. Each public member formats its call as a line, takes `mutex_` and hands it
 * to Answer. Answer records the call in a bounded deque, traces it, wakes waiters, fixes the
 * answer from `refused_` and `failing_`, and then sleeps the member's delay with the lock
 * released. The member applies its effect only after a successful Answer. Configuration comes from
 * the environment once, in the constructor; SetFailing and SetDelay change it later, and every
 * reader takes the same mutex and returns copies.
 */
#include "simulated_camera.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

namespace Ptz {
namespace {

constexpr char kTraceVariable[] = "TARSEL_PTZ_CAMERA_TRACE";
constexpr char kFailVariable[] = "TARSEL_PTZ_CAMERA_FAIL";
constexpr char kAccountVariable[] = "TARSEL_PTZ_CAMERA_ACCOUNT";
constexpr char kDelayVariable[] = "TARSEL_PTZ_CAMERA_DELAY";

// These names appear in call lines, in the FAIL and DELAY entries, and as the keys of `failing_`
// and `delays_`.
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

// The non-empty comma-separated entries of an environment variable.
std::vector<std::string> EntriesOf(const char* variable) {
  std::vector<std::string> entries;
  const char* list = std::getenv(variable);
  if (list == nullptr) return entries;
  std::istringstream text(list);
  // Empty entries are skipped, so "reset_zoom,,set_ptz_aux," yields two entries.
  for (std::string entry; std::getline(text, entry, ',');) {
    if (!entry.empty()) entries.push_back(entry);
  }
  return entries;
}

std::set<std::string> FailingFromEnvironment() {
  std::set<std::string> failing;
  for (const std::string& name : EntriesOf(kFailVariable)) {
    // An unknown name is reported and dropped, and the valid names still fail.
    if (IsMember(name)) {
      failing.insert(name);
    } else {
      std::fprintf(stderr, "stand-in camera: %s names no member: %s\n",
                   kFailVariable, name.c_str());
    }
  }
  return failing;
}

// Whole milliseconds from 0 to SimulatedCamera::kMaxDelay, in decimal.
std::optional<std::chrono::milliseconds> ParseDelay(const std::string& text) {
  // Six digits allow at most 999999, so std::stol cannot overflow. "1000000" is rejected here, and
  // "600001" by the bound below.
  constexpr size_t kMaxDigits = 6;
  if (text.empty() || text.size() > kMaxDigits ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const std::chrono::milliseconds delay(std::stol(text));
  if (delay > SimulatedCamera::kMaxDelay) return std::nullopt;
  return delay;
}

// "member:milliseconds,...". A malformed entry leaves every delay out, so
// that a typo never gives the camera only half of what was asked.
std::map<std::string, std::chrono::milliseconds> DelaysFromEnvironment() {
  std::map<std::string, std::chrono::milliseconds> delays;
  for (const std::string& entry : EntriesOf(kDelayVariable)) {
    const size_t colon = entry.find(':');
    const std::string member = entry.substr(0, colon);
    std::optional<std::chrono::milliseconds> delay;
    std::string fault;
    // Checks stop at the first fault. `delay` is assigned only by the last test, so it is engaged
    // at the insert below.
    if (colon == std::string::npos) {
      fault = "not <member>:<milliseconds>";
    } else if (!IsMember(member)) {
      fault = "names no member";
    } else if (delays.count(member) > 0) {
      fault = "names a member twice";
    } else if (!(delay = ParseDelay(entry.substr(colon + 1)))) {
      fault = "wants whole milliseconds from 0 to " +
              std::to_string(SimulatedCamera::kMaxDelay.count());
    }
    if (!fault.empty()) {
      std::fprintf(stderr, "stand-in camera: %s %s: %s; no delay applied\n",
                   kDelayVariable, fault.c_str(), entry.c_str());
      // For example, "reset_zoom:50,pan:10" gives reset_zoom no delay either, because "pan" names
      // no member.
      return {};
    }
    delays[member] = *delay;
  }
  return delays;
}

int OpenTrace() {
  const char* path = std::getenv(kTraceVariable);
  // Unset, empty or unopenable: the negative descriptor turns Trace into a no-op.
  if (path == nullptr || *path == '\0') return -1;
  // O_CLOEXEC keeps the descriptor out of programs this process executes.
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
      failing_(FailingFromEnvironment()),
      delays_(DelaysFromEnvironment()) {
  const char* account = std::getenv(kAccountVariable);
  // With the variable unset, any credentials are accepted. A refused camera still records every
  // call but answers -1.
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
  std::unique_lock<std::mutex> lock(mutex_);
  int result = Answer(lock, kSetPtzCtrl, line.str());
  // The speeds change only after Answer returns, so after any delay, and with the lock held again.
  if (result == kSuccess) speeds_ = ctrl;
  return result;
}

int SimulatedCamera::SetPtzAux(PtzAux aux, PtzStatus status) {
  std::ostringstream line;
  line << kSetPtzAux << ' ' << static_cast<int32_t>(aux) << ' '
       << static_cast<int32_t>(status);
  std::unique_lock<std::mutex> lock(mutex_);
  int result = Answer(lock, kSetPtzAux, line.str());
  // The light is the only auxiliary device this camera has.
  bool known = aux == kPtzAuxLight &&
               (status == kPtzStatusOn || status == kPtzStatusOff);
  // An unknown device or status is still recorded, traced and delayed, then fails without touching
  // the light.
  if (!known) return kFailure;
  if (result == kSuccess) light_on_ = status == kPtzStatusOn;
  return result;
}

int SimulatedCamera::ResetZoom() {
  std::unique_lock<std::mutex> lock(mutex_);
  return Answer(lock, kResetZoom, kResetZoom);
}

int SimulatedCamera::ResetPosition() {
  std::unique_lock<std::mutex> lock(mutex_);
  return Answer(lock, kResetPosition, kResetPosition);
}

int SimulatedCamera::Answer(std::unique_lock<std::mutex>& lock,
                            const std::string& member,
                            const std::string& line) {
  const auto now = std::chrono::steady_clock::now();
  // `number` is this call's zero-based index among all calls ever made.
  const size_t number = call_count_++;
  calls_.push_back({line, now, now});
  if (calls_.size() > kRecordedCalls) calls_.pop_front();
  Trace(line);
  // Waiters wake as the call comes in, before its delay, so WaitForCalls counts slow calls
  // already.
  call_made_.notify_all();
  // The answer is fixed before the delay: a SetFailing made meanwhile affects only later calls.
  const int result =
      refused_ || failing_.count(member) > 0 ? kFailure : kSuccess;
  const auto delay = delays_.find(member);
  if (delay != delays_.end() && delay->second.count() > 0) {
    const std::chrono::milliseconds wait = delay->second;
    // Other calls and readers proceed during the sleep, so `calls_` may grow and drop entries
    // meanwhile.
    lock.unlock();
    std::this_thread::sleep_for(wait);
    lock.lock();
    // Unless the record has let the call go meanwhile.
    const size_t first_kept = call_count_ - calls_.size();
    if (number >= first_kept) {
      calls_.at(number - first_kept).answered_at =
          std::chrono::steady_clock::now();
    }
  }
  return result;
}

void SimulatedCamera::Trace(const std::string& line) {
  if (trace_fd_ < 0) return;
  // One write per line: with O_APPEND, lines of several cameras or
  // processes never mix.
  std::string text = line + "\n";
  // The write's result is discarded, so tracing never changes a call's answer.
  ssize_t ignored = write(trace_fd_, text.data(), text.size());
  (void)ignored;
}

std::vector<std::string> SimulatedCamera::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made under the lock and stays valid as calls continue.
  std::vector<std::string> lines;
  lines.reserve(calls_.size());
  for (const TimedCall& call : calls_) lines.push_back(call.line);
  return lines;
}

std::vector<SimulatedCamera::TimedCall> SimulatedCamera::TimedCalls() const {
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
  // Returns true at once if `count` calls were already made, as for a count of 0. Otherwise it
  // returns the predicate's value at wake-up or timeout.
  return call_made_.wait_for(lock, timeout,
                             [&] { return call_count_ >= count; });
}

void SimulatedCamera::SetFailing(const std::string& member, bool failing) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Any name is accepted; one that names no member never matches in Answer. The change applies
  // from the next call.
  if (failing) {
    failing_.insert(member);
  } else {
    failing_.erase(member);
  }
}

void SimulatedCamera::SetDelay(const std::string& member,
                               std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zero or negative removes the delay; longer delays are clamped to kMaxDelay.
  if (delay > std::chrono::milliseconds::zero()) {
    delays_[member] = std::min(delay, kMaxDelay);
  } else {
    delays_.erase(member);
  }
}

std::chrono::milliseconds SimulatedCamera::Delay(
    const std::string& member) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto delay = delays_.find(member);
  return delay == delays_.end() ? std::chrono::milliseconds::zero()
                                : delay->second;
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

#include "tarsel_ptz_driver_server.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

using tpdentry::BoolRequest;
using tpdentry::MoveRequest;
using tpdentry::SintRequest;
using tpdentry::TpdCommonReply;
using tpdentry::TpdNullRequest;

namespace {

constexpr int kCameraSuccess = 0;

// Ticks from the last motion or light command to the automatic stop.
constexpr int32_t kWatchdogTicks = 3;
constexpr auto kWatchdogTick = std::chrono::seconds(1);
constexpr timespec kResetPause = {2, 0};

constexpr int32_t kSpeed = 60;
constexpr Ptz::PtzCtrl kStopped = {0, 0, 0};

// The vendor's header names the enumerators differently; only the values
// bind.
constexpr auto kLight = static_cast<Ptz::PtzAux>(0);
constexpr auto kSwitchOn = static_cast<Ptz::PtzStatus>(0);
constexpr auto kSwitchOff = static_cast<Ptz::PtzStatus>(1);

// A direction outside the enum moves nothing: no camera call succeeded.
constexpr bool kUnknownDirectionState = false;

constexpr char kLightOnLine[] = "[Info] %s: light on.\n";
constexpr char kLightOffLine[] = "[Info] %s: light off.\n";
constexpr char kResetLine[] = "[Info] %s: reset ptz.\n";
constexpr char kAutoStopLine[] = "[Info] No new command in 3s, auto stop.\n";

constexpr char kLightMethod[] = "tpdLight";
constexpr char kResetMethod[] = "tpdReset";

Ptz::PtzCtrl Reversed(Ptz::PtzCtrl speeds) {
  return {-speeds.pan, -speeds.tilt, -speeds.zoom};
}

// Sleeps the whole `duration`, going on after a signal for the time left.
void Pause(timespec duration) {
  while (nanosleep(&duration, &duration) == -1 && errno == EINTR) {
  }
}

}  // namespace

// What a direction command does on one axis. The lines take the method's
// name for "%s".
struct TarselPtzDriverServer::Axis {
  const char* method;
  Ptz::PtzCtrl positive;  // a move in the positive sense; negated for nega
  const char* stop_line;
  const char* positive_line;
  const char* negative_line;
};

TarselPtzDriverServer::TarselPtzDriverServer(Ptz::TarselPtzCameraDrelo* camera)
    : camera_(camera),
      last_pan_(tpdentry::stop),
      last_tilt_(tpdentry::stop),
      last_zoom_(tpdentry::stop) {
  watchdog_thread_ = std::thread([this] { WatchdogLoop(); });
}

TarselPtzDriverServer::~TarselPtzDriverServer() {
  {
    std::lock_guard<std::mutex> lock(tick_mutex_);
    stopping_ = true;
  }
  tick_wake_.notify_all();
  if (watchdog_thread_.joinable()) watchdog_thread_.join();
}

template <typename Command>
void TarselPtzDriverServer::CarryOutArmed(const Command& command) {
  // Armed on arrival, so that a command waiting for the camera holds off
  // the stop of what it is about to change or repeat.
  RearmWatchdog();
  std::lock_guard<std::mutex> lock(mutex_);
  command();
  // And again once carried out: a camera call before this one (a slow
  // reset, say) may have kept the command waiting for longer than the
  // watchdog's ticks, and the stop must still come two to three seconds
  // after the move, not at once. Done under the lock, so that a watchdog
  // that ran out while the command waited sees the new count and lets the
  // move be; one that got the camera first has stopped before the move.
  RearmWatchdog();
}

grpc::Status TarselPtzDriverServer::tpdPan(grpc::ServerContext*,
                                           const MoveRequest* request,
                                           TpdCommonReply* reply) {
  static constexpr Axis kPan = {"tpdPan",
                                {kSpeed, 0, 0},
                                "[Info] %s: direction stop.\n",
                                "[Info] %s: direction clockwise.\n",
                                "[Info] %s: direction counterclockwise.\n"};
  return Move(kPan, &last_pan_, *request, reply);
}

grpc::Status TarselPtzDriverServer::tpdTilt(grpc::ServerContext*,
                                            const MoveRequest* request,
                                            TpdCommonReply* reply) {
  static constexpr Axis kTilt = {"tpdTilt",
                                 {0, kSpeed, 0},
                                 "[Info] %s: direction stop.\n",
                                 "[Info] %s: direction up.\n",
                                 "[Info] %s: direction down.\n"};
  return Move(kTilt, &last_tilt_, *request, reply);
}

grpc::Status TarselPtzDriverServer::tpdZoom(grpc::ServerContext*,
                                            const MoveRequest* request,
                                            TpdCommonReply* reply) {
  static constexpr Axis kZoom = {"tpdZoom",
                                 {0, 0, kSpeed},
                                 "[Info] %s: zoom stop.\n",
                                 "[Info] %s: zoom +.\n",
                                 "[Info] %s: zoom -.\n"};
  return Move(kZoom, &last_zoom_, *request, reply);
}

grpc::Status TarselPtzDriverServer::tpdFocus(grpc::ServerContext*,
                                             const SintRequest*,
                                             TpdCommonReply*) {
  // The camera has no focus control; the reply's state stays false.
  return grpc::Status::OK;
}

grpc::Status TarselPtzDriverServer::tpdLight(grpc::ServerContext*,
                                             const BoolRequest* request,
                                             TpdCommonReply* reply) {
  CarryOutArmed([&] { SwitchLight(request->state(), reply); });
  return grpc::Status::OK;
}

grpc::Status TarselPtzDriverServer::tpdReset(grpc::ServerContext*,
                                             const TpdNullRequest*,
                                             TpdCommonReply* reply) {
  int result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result = camera_->reset_zoom();
  }
  // Other commands are served during the pause.
  Pause(kResetPause);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    camera_->reset_position();
    std::fprintf(stdout, kResetLine, kResetMethod);
  }
  reply->set_state(result == kCameraSuccess);
  return grpc::Status::OK;
}

grpc::Status TarselPtzDriverServer::Move(const Axis& axis, int32_t* last,
                                         const MoveRequest& request,
                                         TpdCommonReply* reply) {
  CarryOutArmed([&] { Steer(axis, last, request.direction(), reply); });
  return grpc::Status::OK;
}

void TarselPtzDriverServer::SwitchLight(bool on, TpdCommonReply* reply) {
  if (on == last_light_) return;
  last_light_ = on;
  const int result = camera_->set_ptz_aux(kLight, on ? kSwitchOn : kSwitchOff);
  std::fprintf(stdout, on ? kLightOnLine : kLightOffLine, kLightMethod);
  reply->set_state(result == kCameraSuccess);
}

void TarselPtzDriverServer::Steer(const Axis& axis, int32_t* last,
                                  int32_t direction, TpdCommonReply* reply) {
  if (direction == *last) return;
  // Remembered whatever the camera answers: a failed move is not retried by
  // repeating it.
  *last = direction;
  Ptz::PtzCtrl speeds;
  const char* line;
  switch (direction) {
    case tpdentry::stop:
      speeds = kStopped;
      line = axis.stop_line;
      break;
    case tpdentry::posi:
      speeds = axis.positive;
      line = axis.positive_line;
      break;
    case tpdentry::nega:
      speeds = Reversed(axis.positive);
      line = axis.negative_line;
      break;
    default:
      reply->set_state(kUnknownDirectionState);
      return;
  }
  const int result = camera_->set_ptz_ctrl(speeds);
  std::fprintf(stdout, line, axis.method);
  reply->set_state(result == kCameraSuccess);
}

void TarselPtzDriverServer::RearmWatchdog() {
  watchdog_counter_.store(kWatchdogTicks, std::memory_order_release);
}

void TarselPtzDriverServer::WatchdogLoop() {
  while (WaitForTick()) {
    if (watchdog_counter_.load(std::memory_order_acquire) <= 0) continue;
    watchdog_counter_.fetch_sub(1, std::memory_order_acq_rel);
    // A command that re-armed the counter since the decrement cancels the
    // stop.
    if (watchdog_counter_.load(std::memory_order_acquire) != 0) continue;
    // A camera call under way (a slow reset, say) holds the stop until it
    // returns.
    std::lock_guard<std::mutex> lock(mutex_);
    // Nor may a command that came while this thread waited for the camera:
    // if it was carried out first, it re-armed the counter once its move
    // was made; if it is still waiting, it will re-arm it after its move.
    if (watchdog_counter_.load(std::memory_order_acquire) != 0) continue;
    std::fputs(kAutoStopLine, stdout);
    camera_->set_ptz_ctrl(kStopped);
    last_pan_ = tpdentry::stop;
    last_tilt_ = tpdentry::stop;
    last_zoom_ = tpdentry::stop;
  }
}

bool TarselPtzDriverServer::WaitForTick() {
  // A wait for the whole tick that the destructor can cut short.
  std::unique_lock<std::mutex> lock(tick_mutex_);
  return !tick_wake_.wait_for(lock, kWatchdogTick,
                              [this] { return stopping_; });
}

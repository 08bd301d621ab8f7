#include "tarsel_ptz_driver_server.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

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
  camera_turn_.Close();
  if (watchdog_thread_.joinable()) watchdog_thread_.join();
}

template <typename Command>
void TarselPtzDriverServer::CarryOutArmed(const Command& command) {
  // Armed on arrival, so that a command waiting for the camera holds off
  // the stop of what it is about to change or repeat.
  RearmWatchdog();
  std::lock_guard<CameraTurn> camera(camera_turn_);
  command();
  // And again once carried out: a camera call before this one (a slow
  // reset, say) may have kept the command waiting for longer than the
  // watchdog's ticks, and the stop must still come two to three seconds
  // after the move, not at once. Done in the command's turn, so that a
  // watchdog whose stop fell due during the move sees the new count and
  // lets the move be; one that got the camera first has stopped before the
  // move.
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
    std::lock_guard<CameraTurn> camera(camera_turn_);
    result = camera_->reset_zoom();
  }
  // Other commands are served during the pause.
  Pause(kResetPause);
  {
    std::lock_guard<CameraTurn> camera(camera_turn_);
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

// Ticks once a second and counts down; on the tick that leaves 0 the stop
// falls due. The camera's calls can take seconds, so two things go beyond a
// plain sleep-and-stop loop. The ticks go on while a due stop waits for the
// camera. And a due stop is the camera's next call: it goes out as soon as
// the call under way returns, before every command that waits; a waiting
// command is carried out right after it and re-arms the watchdog. A command
// that arrives while the stop waits withdraws it by its store of 3, and the
// stop falls due again three ticks later unless a command has been carried
// out by then.
void TarselPtzDriverServer::WatchdogLoop() {
  auto tick = CameraTurn::Clock::now() + kWatchdogTick;
  bool stop_due = false;
  for (;;) {
    if (stop_due && camera_turn_.TakeFirst(tick)) {
      stop_due = false;
      StopUnlessRearmed();
    }
    if (!WaitForTick(tick)) return;
    const bool due = CountDown(stop_due);
    if (stop_due && !due) camera_turn_.Withdraw();
    stop_due = due;
    // A second from the end of this tick, not from its deadline: then the
    // third tick after a command always comes more than two seconds after
    // it, however late a wake-up was.
    tick = CameraTurn::Clock::now() + kWatchdogTick;
  }
}

bool TarselPtzDriverServer::CountDown(bool stop_due) {
  // At 0 a stop that waits for the camera stays due.
  if (watchdog_counter_.load(std::memory_order_acquire) <= 0) return stop_due;
  watchdog_counter_.fetch_sub(1, std::memory_order_acq_rel);
  // A command that re-armed the counter since the decrement cancels the
  // stop.
  return watchdog_counter_.load(std::memory_order_acquire) == 0;
}

void TarselPtzDriverServer::StopUnlessRearmed() {
  std::lock_guard<CameraTurn> camera(camera_turn_, std::adopt_lock);
  // A command that came while the stop waited withdraws it: by its store on
  // arrival, or, when it was the call under way, by its store once its move
  // was made.
  if (watchdog_counter_.load(std::memory_order_acquire) != 0) return;
  std::fputs(kAutoStopLine, stdout);
  camera_->set_ptz_ctrl(kStopped);
  last_pan_ = tpdentry::stop;
  last_tilt_ = tpdentry::stop;
  last_zoom_ = tpdentry::stop;
}

bool TarselPtzDriverServer::WaitForTick(CameraTurn::Clock::time_point tick) {
  // Its own lock, not the camera turn's: the watchdog meets the handlers
  // only when it stops, so that ThreadSanitizer sees any access of the
  // remembered values that misses its turn.
  std::unique_lock<std::mutex> lock(tick_mutex_);
  return !tick_wake_.wait_until(lock, tick, [this] { return stopping_; });
}

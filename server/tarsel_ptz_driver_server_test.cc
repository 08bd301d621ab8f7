#include "tarsel_ptz_driver_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "simulated_camera.h"
#include "tarsel_ptz_camera_drelo.h"
#include "tests/support/command_load.h"
#include "tests/support/poll.h"
#include "tests/support/stdout_capture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using tarsel::testing::PollUntil;
using tarsel::testing::StdoutCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using MoveHandler = grpc::Status (TarselPtzDriverServer::*)(
    grpc::ServerContext*, const tpdentry::MoveRequest*,
    tpdentry::TpdCommonReply*);

constexpr int32_t kNega = tpdentry::nega;
constexpr int32_t kStop = tpdentry::stop;
constexpr int32_t kPosi = tpdentry::posi;

constexpr char kAutoStopLine[] = "[Info] No new command in 3s, auto stop.\n";
constexpr char kStopCall[] = "set_ptz_ctrl 0 0 0";

// Generous bounds: the stop comes on the third one-second tick.
constexpr auto kAutoStopAfterAtLeast = seconds(2);
constexpr auto kAutoStopAfterAtMost = milliseconds(3500);
constexpr auto kWaitLimit = seconds(6);

tpdentry::MoveRequest MoveTo(int32_t direction) {
  tpdentry::MoveRequest request;
  request.set_direction(static_cast<tpdentry::Direction>(direction));
  return request;
}

// A service on a fresh stand-in camera; its handlers are called directly and
// what it prints is captured.
class ServiceTest : public ::testing::Test {
 public:
  // Calls a handler, which must answer OK; the reply's state.
  template <typename Request>
  bool Call(grpc::Status (TarselPtzDriverServer::*handler)(
                grpc::ServerContext*, const Request*,
                tpdentry::TpdCommonReply*),
            const Request& request) {
    tpdentry::TpdCommonReply reply;
    EXPECT_TRUE((service_.*handler)(nullptr, &request, &reply).ok());
    return reply.state();
  }
  bool Move(MoveHandler handler, int32_t direction) {
    return Call(handler, MoveTo(direction));
  }
  bool Pan(int32_t direction) {
    return Move(&TarselPtzDriverServer::tpdPan, direction);
  }
  bool Tilt(int32_t direction) {
    return Move(&TarselPtzDriverServer::tpdTilt, direction);
  }
  bool Zoom(int32_t direction) {
    return Move(&TarselPtzDriverServer::tpdZoom, direction);
  }
  bool Light(bool on) {
    tpdentry::BoolRequest request;
    request.set_state(on);
    return Call(&TarselPtzDriverServer::tpdLight, request);
  }
  bool Focus(int64_t multi) {
    tpdentry::SintRequest request;
    request.set_multi(multi);
    return Call(&TarselPtzDriverServer::tpdFocus, request);
  }
  bool Reset() {
    tpdentry::TpdNullRequest request;
    request.set_dummy(true);
    return Call(&TarselPtzDriverServer::tpdReset, request);
  }

  // Waits for the camera's `count`th call; the time from `since` to then.
  steady_clock::duration TimeToCall(size_t count,
                                    steady_clock::time_point since) {
    EXPECT_TRUE(sim_.WaitForCalls(count, kWaitLimit));
    return steady_clock::now() - since;
  }

 protected:
  Ptz::TarselPtzCameraDrelo camera_{"127.0.0.1", "admin:pw"};
  Ptz::SimulatedCamera& sim_ = camera_.simulation();
  StdoutCapture out_;
  TarselPtzDriverServer service_{&camera_};
};

// For test names: the case's `name`.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// One axis as the camera and standard output see it.
struct AxisCase {
  const char* method;
  MoveHandler handler;
  const char* positive_call;
  const char* negative_call;
  const char* stop_line;
  const char* positive_line;
  const char* negative_line;
};

const AxisCase kAxes[] = {
    {"tpdPan", &TarselPtzDriverServer::tpdPan, "set_ptz_ctrl 60 0 0",
     "set_ptz_ctrl -60 0 0", "[Info] tpdPan: direction stop.\n",
     "[Info] tpdPan: direction clockwise.\n",
     "[Info] tpdPan: direction counterclockwise.\n"},
    {"tpdTilt", &TarselPtzDriverServer::tpdTilt, "set_ptz_ctrl 0 60 0",
     "set_ptz_ctrl 0 -60 0", "[Info] tpdTilt: direction stop.\n",
     "[Info] tpdTilt: direction up.\n", "[Info] tpdTilt: direction down.\n"},
    {"tpdZoom", &TarselPtzDriverServer::tpdZoom, "set_ptz_ctrl 0 0 60",
     "set_ptz_ctrl 0 0 -60", "[Info] tpdZoom: zoom stop.\n",
     "[Info] tpdZoom: zoom +.\n", "[Info] tpdZoom: zoom -.\n"},
};

void PrintTo(const AxisCase& axis, std::ostream* out) { *out << axis.method; }

enum class Effect { kNothing, kStops, kMovesPositive, kMovesNegative };

// One command on an axis after some others, with what it must do.
struct StepCase {
  const char* name;
  std::vector<int32_t> before;
  int32_t direction;
  bool camera_fails;
  Effect effect;
  bool state;
};

const StepCase kSteps[] = {
    {"StopAtStartIsARepeat", {}, kStop, false, Effect::kNothing, false},
    {"StopToPosi", {}, kPosi, false, Effect::kMovesPositive, true},
    {"StopToNega", {}, kNega, false, Effect::kMovesNegative, true},
    {"PosiToStop", {kPosi}, kStop, false, Effect::kStops, true},
    {"NegaToPosi", {kNega}, kPosi, false, Effect::kMovesPositive, true},
    {"PosiToNega", {kPosi}, kNega, false, Effect::kMovesNegative, true},
    {"PosiRepeated", {kPosi}, kPosi, false, Effect::kNothing, false},
    {"UnknownValue", {}, 5, false, Effect::kNothing, false},
    {"UnknownValueRepeated", {5}, 5, false, Effect::kNothing, false},
    {"UnknownValueToStop", {5}, kStop, false, Effect::kStops, true},
    {"FailingMove", {}, kPosi, true, Effect::kMovesPositive, false},
    {"FailingStop", {kNega}, kStop, true, Effect::kStops, false},
    {"FailedMoveStaysRemembered",
     {kPosi},
     kPosi,
     true,
     Effect::kNothing,
     false},
};

void PrintTo(const StepCase& step, std::ostream* out) { *out << step.name; }

class DirectionTest
    : public ServiceTest,
      public ::testing::WithParamInterface<std::tuple<AxisCase, StepCase>> {};

TEST_P(DirectionTest, CallsPrintsAndAnswers) {
  const auto& [axis, step] = GetParam();
  sim_.SetFailing("set_ptz_ctrl", step.camera_fails);
  for (int32_t direction : step.before) Move(axis.handler, direction);
  const std::vector<std::string> calls_before = sim_.Calls();
  const std::string out_before = out_.Text();

  EXPECT_EQ(Move(axis.handler, step.direction), step.state);

  std::vector<std::string> expected_calls = calls_before;
  std::string expected_out = out_before;
  switch (step.effect) {
    case Effect::kNothing:
      break;
    case Effect::kStops:
      expected_calls.push_back(kStopCall);
      expected_out += axis.stop_line;
      break;
    case Effect::kMovesPositive:
      expected_calls.push_back(axis.positive_call);
      expected_out += axis.positive_line;
      break;
    case Effect::kMovesNegative:
      expected_calls.push_back(axis.negative_call);
      expected_out += axis.negative_line;
      break;
  }
  EXPECT_EQ(sim_.Calls(), expected_calls);
  EXPECT_EQ(out_.Text(), expected_out);
}

INSTANTIATE_TEST_SUITE_P(
    AxisAndStep, DirectionTest,
    ::testing::Combine(::testing::ValuesIn(kAxes), ::testing::ValuesIn(kSteps)),
    [](const ::testing::TestParamInfo<DirectionTest::ParamType>& param) {
      return std::string(std::get<0>(param.param).method) + "_" +
             std::get<1>(param.param).name;
    });

TEST_F(ServiceTest, AMoveOnOneAxisSetsTheOthersToZeroButKeepsTheirState) {
  EXPECT_TRUE(Pan(kPosi));
  EXPECT_TRUE(Tilt(kPosi));
  // The tilt stopped the pan at the camera; the pan is still remembered.
  EXPECT_FALSE(Pan(kPosi));
  EXPECT_THAT(sim_.Calls(),
              ElementsAre("set_ptz_ctrl 60 0 0", "set_ptz_ctrl 0 60 0"));
  EXPECT_EQ(out_.Text(),
            "[Info] tpdPan: direction clockwise.\n"
            "[Info] tpdTilt: direction up.\n");
}

TEST_F(ServiceTest, AStopOnAnotherAxisThatIsStoppedChangesNothing) {
  EXPECT_TRUE(Pan(kPosi));
  EXPECT_FALSE(Tilt(kStop));
  EXPECT_THAT(sim_.Calls(), ElementsAre("set_ptz_ctrl 60 0 0"));
  EXPECT_EQ(sim_.speeds().pan, 60);
}

TEST_F(ServiceTest, LightSwitchesOnlyOnAChange) {
  EXPECT_FALSE(Light(false));  // off at start
  EXPECT_TRUE(Light(true));
  EXPECT_FALSE(Light(true));
  EXPECT_TRUE(Light(false));
  EXPECT_THAT(sim_.Calls(), ElementsAre("set_ptz_aux 0 0", "set_ptz_aux 0 1"));
  EXPECT_EQ(out_.Text(),
            "[Info] tpdLight: light on.\n[Info] tpdLight: light off.\n");
  EXPECT_FALSE(sim_.light_on());
}

TEST_F(ServiceTest, AFailedLightCallIsPrintedAndStaysRemembered) {
  sim_.SetFailing("set_ptz_aux", true);
  EXPECT_FALSE(Light(true));
  EXPECT_FALSE(Light(true));
  EXPECT_THAT(sim_.Calls(), ElementsAre("set_ptz_aux 0 0"));
  EXPECT_EQ(out_.Text(), "[Info] tpdLight: light on.\n");
}

TEST_F(ServiceTest, FocusAnswersFalseAndDoesNothing) {
  for (int64_t multi : {int64_t{0}, int64_t{1}, int64_t{-1},
                        std::numeric_limits<int64_t>::max(),
                        std::numeric_limits<int64_t>::min()}) {
    EXPECT_FALSE(Focus(multi)) << multi;
  }
  EXPECT_THAT(sim_.Calls(), IsEmpty());
  EXPECT_EQ(out_.Text(), "");
}

// Which reset call fails, and the reply that follows.
struct ResetCase {
  const char* name;
  const char* failing;  // nullptr: none
  bool state;
};

void PrintTo(const ResetCase& reset, std::ostream* out) { *out << reset.name; }

class ResetTest : public ServiceTest,
                  public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetTest, ResetsZoomThenPositionTwoSecondsLater) {
  if (GetParam().failing != nullptr) sim_.SetFailing(GetParam().failing, true);
  const auto start = steady_clock::now();
  EXPECT_EQ(Reset(), GetParam().state);
  const auto took = steady_clock::now() - start;
  EXPECT_GE(took, seconds(2));
  EXPECT_LT(took, seconds(4));
  EXPECT_THAT(sim_.Calls(), ElementsAre("reset_zoom", "reset_position"));
  EXPECT_EQ(out_.Text(), "[Info] tpdReset: reset ptz.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ResetTest,
    ::testing::Values(ResetCase{"BothSucceed", nullptr, true},
                      ResetCase{"ZoomFails", "reset_zoom", false},
                      ResetCase{"PositionFails", "reset_position", true}),
    CaseName<ResetCase>);

TEST_F(ServiceTest, ResetKeepsTheRememberedLight) {
  EXPECT_TRUE(Light(true));
  EXPECT_TRUE(Reset());
  EXPECT_FALSE(Light(true));
  EXPECT_THAT(sim_.Calls(),
              ElementsAre("set_ptz_aux 0 0", "reset_zoom", "reset_position"));
}

TEST_F(ServiceTest, FocusAndResetDoNotArmTheWatchdog) {
  const auto start = steady_clock::now();
  Focus(3);
  Reset();
  // Had either armed it, the stop would have come by now.
  std::this_thread::sleep_until(start + kAutoStopAfterAtMost);
  EXPECT_THAT(sim_.Calls(), ElementsAre("reset_zoom", "reset_position"));
  EXPECT_EQ(out_.Text(), "[Info] tpdReset: reset ptz.\n");
}

// A command that arms the watchdog, and the camera calls it makes.
struct ArmingCase {
  const char* name;
  void (*send)(ServiceTest&);
  std::vector<std::string> calls;
  std::string line;
};

void PrintTo(const ArmingCase& arming, std::ostream* out) {
  *out << arming.name;
}

class WatchdogTest : public ServiceTest,
                     public ::testing::WithParamInterface<ArmingCase> {
 public:
  static void PanPosi(ServiceTest& test) { test.Pan(kPosi); }
  static void PanStop(ServiceTest& test) { test.Pan(kStop); }
  static void LightOn(ServiceTest& test) { test.Light(true); }
};

TEST_P(WatchdogTest, StopsAllMotionOnTheThirdTickAfterACommand) {
  const ArmingCase& arming = GetParam();
  const auto start = steady_clock::now();
  arming.send(*this);
  const auto took = TimeToCall(arming.calls.size() + 1, start);
  EXPECT_GT(took, kAutoStopAfterAtLeast);
  EXPECT_LE(took, kAutoStopAfterAtMost);

  // All three axes read stop again, and nothing more was sent.
  EXPECT_FALSE(Pan(kStop));
  EXPECT_FALSE(Tilt(kStop));
  EXPECT_FALSE(Zoom(kStop));
  std::vector<std::string> expected = arming.calls;
  expected.push_back(kStopCall);
  EXPECT_EQ(sim_.Calls(), expected);
  EXPECT_EQ(out_.Text(), arming.line + kAutoStopLine);
  EXPECT_EQ(sim_.speeds().pan, 0);
}

INSTANTIATE_TEST_SUITE_P(
    ArmingCommands, WatchdogTest,
    ::testing::Values(
        ArmingCase{"PanMove",
                   &WatchdogTest::PanPosi,
                   {"set_ptz_ctrl 60 0 0"},
                   "[Info] tpdPan: direction clockwise.\n"},
        // Nothing moves, yet the watchdog stops once.
        ArmingCase{"PanStopThatIsARepeat", &WatchdogTest::PanStop, {}, ""},
        ArmingCase{"LightOn",
                   &WatchdogTest::LightOn,
                   {"set_ptz_aux 0 0"},
                   "[Info] tpdLight: light on.\n"}),
    CaseName<ArmingCase>);

TEST_F(ServiceTest, EachCommandPostponesTheStopEvenWhenItChangesNothing) {
  constexpr auto kGap = milliseconds(1500);
  EXPECT_TRUE(Pan(kPosi));
  std::this_thread::sleep_for(kGap);
  EXPECT_FALSE(Tilt(kStop));
  std::this_thread::sleep_for(kGap);
  const auto last_command = steady_clock::now();
  EXPECT_FALSE(Pan(kPosi));
  EXPECT_THAT(sim_.Calls(), ElementsAre("set_ptz_ctrl 60 0 0"));

  const auto took = TimeToCall(2, last_command);
  EXPECT_GT(took, kAutoStopAfterAtLeast);
  EXPECT_LE(took, kAutoStopAfterAtMost);
  EXPECT_THAT(sim_.Calls(), ElementsAre("set_ptz_ctrl 60 0 0", kStopCall));
}

TEST_F(ServiceTest, TearsDownPromptly) {
  EXPECT_TRUE(Pan(kPosi));
  const auto start = steady_clock::now();
  { TarselPtzDriverServer other(&camera_); }
  EXPECT_LT(steady_clock::now() - start, milliseconds(500));
}

// A stop due during a slow call comes this soon after the call returns.
constexpr auto kStopAfterTheCallAtMost = milliseconds(500);

// For failure messages: gtest shows a duration as bytes.
double Ms(steady_clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// A camera made slow, as a network camera can be: the handlers and the
// watchdog wait for its calls, and the watchdog still stops every move two
// to three seconds after it was made.
class SlowCameraTest : public ServiceTest {
 public:
  using TimedCall = Ptz::SimulatedCamera::TimedCall;

  // What keeps the camera busy or waits for it, sent as another client
  // would; each is answered true.
  static void SendReset(ServiceTest& test) { EXPECT_TRUE(test.Reset()); }
  static void SendPanClockwise(ServiceTest& test) {
    EXPECT_TRUE(test.Pan(kPosi));
  }
  static void SendTiltUp(ServiceTest& test) { EXPECT_TRUE(test.Tilt(kPosi)); }
  static void SendLightOn(ServiceTest& test) { EXPECT_TRUE(test.Light(true)); }

 protected:
  void TearDown() override { FinishBusy(); }

  // Runs `command` on a thread of its own, as a client of its own.
  void StartBusy(void (*command)(ServiceTest&)) {
    SendAt(steady_clock::now(), command);
  }
  // The same, sent at `when`.
  void SendAt(steady_clock::time_point when, void (*command)(ServiceTest&)) {
    clients_.emplace_back([this, when, command] {
      std::this_thread::sleep_until(when);
      command(*this);
    });
  }
  // Waits until every client has had its answer.
  void FinishBusy() {
    for (std::thread& client : clients_) client.join();
    clients_.clear();
  }

  // The camera's last call of `line`, if any.
  std::optional<TimedCall> LastCall(const std::string& line) {
    const auto calls = sim_.TimedCalls();
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
      if (call->line == line) return *call;
    }
    return std::nullopt;
  }

  // The camera's first `count` calls, or all when it made fewer.
  std::vector<std::string> FirstCalls(size_t count) {
    std::vector<std::string> calls = sim_.Calls();
    if (calls.size() > count) calls.resize(count);
    return calls;
  }

  // The camera's `nth` call of `line`, counted from 1, if any.
  std::optional<TimedCall> NthCall(const std::string& line, size_t nth) {
    for (const TimedCall& call : sim_.TimedCalls()) {
      if (call.line == line && --nth == 0) return call;
    }
    return std::nullopt;
  }

  // Waits for the camera's `line` to be called; when it was.
  steady_clock::time_point WaitForCall(const std::string& line) {
    std::optional<TimedCall> call;
    EXPECT_TRUE(PollUntil([&] { return (call = LastCall(line)).has_value(); },
                          kWaitLimit))
        << "no call " << line;
    return call ? call->called_at : steady_clock::time_point{};
  }

  // The camera's last `call_line` and the first stop after it, once that
  // stop has come; fails when none comes within the wait limit.
  struct MoveAndStop {
    TimedCall move;
    TimedCall stop;
  };
  std::optional<MoveAndStop> MoveAndItsStop(const std::string& call_line) {
    std::optional<TimedCall> move;
    std::optional<TimedCall> stop;
    PollUntil(
        [&] {
          move.reset();
          stop.reset();
          for (const TimedCall& call : sim_.TimedCalls()) {
            if (call.line == call_line) {
              move = call;
              stop.reset();
            } else if (move && call.line == kStopCall && !stop) {
              stop = call;
            }
          }
          return stop.has_value();
        },
        kWaitLimit);
    EXPECT_TRUE(stop.has_value()) << "no stop after " << call_line;
    if (!stop) return std::nullopt;
    return MoveAndStop{*move, *stop};
  }

  // The time from the answer to the camera's last `call` to the first stop
  // after it; fails when no stop follows within the wait limit.
  steady_clock::duration StopDelayAfter(const std::string& call_line) {
    const auto found = MoveAndItsStop(call_line);
    if (!found) return steady_clock::duration::zero();
    return found->stop.called_at - found->move.answered_at;
  }

  // Nothing moves once the stop has been answered.
  void ExpectStopped() {
    EXPECT_TRUE(PollUntil(
        [&] {
          const Ptz::PtzCtrl speeds = sim_.speeds();
          return speeds.pan == 0 && speeds.tilt == 0 && speeds.zoom == 0;
        },
        kWaitLimit));
  }

 private:
  std::vector<std::thread> clients_;
};

// A command sent while another keeps the camera busy, and what it must do.
struct WaitingCommandCase {
  const char* name;
  bool pan_first;           // a pan posi before the camera is slowed
  const char* slow_member;  // slowed from then on
  milliseconds slowness;
  void (*busy)(ServiceTest&);  // the command that keeps the camera busy
  const char* busy_call;       // its slow call
  milliseconds send_after;     // from that call
  void (*send)(ServiceTest&);  // the waiting command, answered true
  const char* call;            // the call it makes
};

void PrintTo(const WaitingCommandCase& command, std::ostream* out) {
  *out << command.name;
}

class WaitingCommandTest
    : public SlowCameraTest,
      public ::testing::WithParamInterface<WaitingCommandCase> {};

TEST_P(WaitingCommandTest, KeepsItsWholeTimeBeforeTheStop) {
  const WaitingCommandCase& command = GetParam();
  if (command.pan_first) {
    EXPECT_TRUE(Pan(kPosi));
  }
  sim_.SetDelay(command.slow_member, command.slowness);
  StartBusy(command.busy);
  const auto busy_since = WaitForCall(command.busy_call);
  std::this_thread::sleep_until(busy_since + command.send_after);

  command.send(*this);
  // It waited for the slow call, then made its own.
  const auto waited = WaitForCall(command.call) - busy_since;
  EXPECT_GE(waited, command.slowness) << Ms(waited) << " ms";
  const auto delay = StopDelayAfter(command.call);
  EXPECT_GT(delay, kAutoStopAfterAtLeast) << Ms(delay) << " ms";
  EXPECT_LE(delay, kAutoStopAfterAtMost) << Ms(delay) << " ms";
  ExpectStopped();
}

INSTANTIATE_TEST_SUITE_P(
    BehindASlowCall, WaitingCommandTest,
    ::testing::Values(
        // The watchdog runs out while the tilt waits.
        WaitingCommandCase{"TiltBehindTheZoomReset", true, "reset_zoom",
                           seconds(4), &SlowCameraTest::SendReset, "reset_zoom",
                           milliseconds(500), &WaitingCommandTest::SendTiltUp,
                           "set_ptz_ctrl 0 60 0"},
        WaitingCommandCase{
            "LightBehindThePositionReset", false, "reset_position", seconds(4),
            &SlowCameraTest::SendReset, "reset_position", milliseconds(500),
            &WaitingCommandTest::SendLightOn, "set_ptz_aux 0 0"},
        // The watchdog has run out on the pan before the tilt comes.
        WaitingCommandCase{"TiltWhileTheWatchdogWaits", true, "reset_zoom",
                           seconds(5), &SlowCameraTest::SendReset, "reset_zoom",
                           milliseconds(3600), &WaitingCommandTest::SendTiltUp,
                           "set_ptz_ctrl 0 60 0"},
        // The tilt's own move is slow too: the time counts from its end.
        WaitingCommandCase{
            "TiltBehindASlowPan", false, "set_ptz_ctrl", milliseconds(2500),
            &SlowCameraTest::SendPanClockwise, "set_ptz_ctrl 60 0 0",
            milliseconds(500), &WaitingCommandTest::SendTiltUp,
            "set_ptz_ctrl 0 60 0"}),
    CaseName<WaitingCommandCase>);

TEST_F(SlowCameraTest, ARepeatWhileTheWatchdogWaitsKeepsTheMotionGoing) {
  EXPECT_TRUE(Pan(kPosi));
  std::this_thread::sleep_for(seconds(1));
  sim_.SetDelay("reset_zoom", seconds(3));
  StartBusy(&SlowCameraTest::SendReset);
  // By now the watchdog has run out on the pan and waits for the camera.
  std::this_thread::sleep_until(WaitForCall("reset_zoom") + milliseconds(2300));

  EXPECT_FALSE(Pan(kPosi));
  // The pan went on: no stop when the zoom reset returned, and no new move.
  const auto delay = StopDelayAfter("reset_zoom");
  EXPECT_GT(delay, kAutoStopAfterAtLeast) << Ms(delay) << " ms";
  EXPECT_LE(delay, kAutoStopAfterAtMost) << Ms(delay) << " ms";
  const auto calls = sim_.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_ptz_ctrl 60 0 0"), 1);
}

TEST_F(SlowCameraTest, AStopDueDuringASlowCallComesOnceItReturns) {
  constexpr auto kSlowness = seconds(4);
  EXPECT_TRUE(Pan(kPosi));
  sim_.SetDelay("reset_zoom", kSlowness);
  StartBusy(&SlowCameraTest::SendReset);
  const auto reset_zoom = WaitForCall("reset_zoom");
  const auto stop_after = WaitForCall(kStopCall) - reset_zoom;
  EXPECT_GE(stop_after, kSlowness) << Ms(stop_after) << " ms";
  EXPECT_LE(stop_after, kSlowness + milliseconds(500))
      << Ms(stop_after) << " ms";
  ExpectStopped();
  FinishBusy();
  EXPECT_THAT(sim_.Calls(), ElementsAre("set_ptz_ctrl 60 0 0", "reset_zoom",
                                        kStopCall, "reset_position"));
}

// A command that a client of its own sends `at` after the first.
struct TimedCommand {
  milliseconds at;
  void (*send)(ServiceTest&);
};

// Clients that keep a slow camera busy when the stop falls due, and what
// the stop must wait for.
struct BusyCameraCase {
  const char* name;
  std::vector<std::pair<const char*, milliseconds>> slow_members;
  std::vector<TimedCommand> commands;
  const char* last_move;  // the last command's move
  // The call under way when the stop fell due: the `under_way_nth` call of
  // `under_way`, counted from 1.
  const char* under_way;
  size_t under_way_nth;
};

void PrintTo(const BusyCameraCase& busy, std::ostream* out) {
  *out << busy.name;
}

class BusyCameraTest : public SlowCameraTest,
                       public ::testing::WithParamInterface<BusyCameraCase> {};

// The stop waits only for the call under way, not for the calls waiting
// behind it: it comes within half a second of that call's return, or
// within the watchdog's bound after the last move when that is later.
TEST_P(BusyCameraTest, TheStopIsTheCameraNextCall) {
  const BusyCameraCase& busy = GetParam();
  for (const auto& [member, slowness] : busy.slow_members) {
    sim_.SetDelay(member, slowness);
  }
  const auto start = steady_clock::now();
  for (const TimedCommand& command : busy.commands) {
    SendAt(start + command.at, command.send);
  }
  FinishBusy();

  const auto found = MoveAndItsStop(busy.last_move);
  const auto under_way = NthCall(busy.under_way, busy.under_way_nth);
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(under_way.has_value()) << busy.under_way;
  const auto moved = found->move.answered_at;
  const auto stopped = found->stop.called_at;
  EXPECT_GT(stopped - moved, kAutoStopAfterAtLeast)
      << Ms(stopped - moved) << " ms after the move";
  const auto latest =
      std::max(moved + kAutoStopAfterAtMost,
               under_way->answered_at + kStopAfterTheCallAtMost);
  EXPECT_LE(stopped, latest)
      << Ms(stopped - moved) << " ms after the move, "
      << Ms(stopped - under_way->answered_at) << " ms after the "
      << busy.under_way << " that was under way";
  ExpectStopped();
}

INSTANTIATE_TEST_SUITE_P(
    ClientsAtOnce, BusyCameraTest,
    ::testing::Values(
        // The tilt waits behind the first zoom reset, the second reset
        // behind the tilt or before it.
        BusyCameraCase{"ATiltAndASecondResetBehindASlowZoomReset",
                       {{"reset_zoom", seconds(5)}},
                       {{milliseconds(0), &SlowCameraTest::SendPanClockwise},
                        {milliseconds(200), &SlowCameraTest::SendReset},
                        {milliseconds(500), &SlowCameraTest::SendTiltUp},
                        {milliseconds(1000), &SlowCameraTest::SendReset}},
                       "set_ptz_ctrl 0 60 0",
                       "reset_zoom",
                       2},
        // The stop falls due while the reset that waited for the slow pan
        // resets the zoom.
        BusyCameraCase{
            "AResetBehindASlowPan",
            {{"set_ptz_ctrl", milliseconds(3500)}, {"reset_zoom", seconds(4)}},
            {{milliseconds(0), &SlowCameraTest::SendPanClockwise},
             {milliseconds(200), &SlowCameraTest::SendReset}},
            "set_ptz_ctrl 60 0 0",
            "reset_zoom",
            1},
        // Two resets wait behind the first when the stop falls due.
        BusyCameraCase{"ThreeResetsFromThreeClients",
                       {{"reset_zoom", seconds(3)}},
                       {{milliseconds(0), &SlowCameraTest::SendPanClockwise},
                        {milliseconds(200), &SlowCameraTest::SendReset},
                        {milliseconds(500), &SlowCameraTest::SendReset},
                        {milliseconds(800), &SlowCameraTest::SendReset}},
                       "set_ptz_ctrl 60 0 0",
                       "reset_zoom",
                       1}),
    CaseName<BusyCameraCase>);

TEST_F(SlowCameraTest, ADueStopGoesBeforeTheCallsThatWaitWithIt) {
  constexpr char kPanCall[] = "set_ptz_ctrl 60 0 0";
  EXPECT_TRUE(Tilt(kPosi));
  // Only the first zoom reset is slow, so that the pan's own stop is not
  // held up by the second.
  sim_.SetDelay("reset_zoom", seconds(5));
  StartBusy(&SlowCameraTest::SendReset);
  const auto first_reset = WaitForCall("reset_zoom");
  sim_.SetDelay("reset_zoom", milliseconds(0));
  // Both wait for the camera; the stop falls due behind them.
  SendAt(first_reset + milliseconds(300), &SlowCameraTest::SendPanClockwise);
  SendAt(first_reset + milliseconds(500), &SlowCameraTest::SendReset);
  FinishBusy();

  EXPECT_THAT(FirstCalls(3),
              ElementsAre("set_ptz_ctrl 0 60 0", "reset_zoom", kStopCall));
  const auto stopped = NthCall(kStopCall, 1);
  const auto zoom_reset = NthCall("reset_zoom", 1);
  ASSERT_TRUE(stopped.has_value() && zoom_reset.has_value());
  EXPECT_LE(stopped->called_at,
            zoom_reset->answered_at + kStopAfterTheCallAtMost)
      << Ms(stopped->called_at - zoom_reset->answered_at)
      << " ms after the zoom reset returned";
  // Both were carried out after it, the pan with a stop of its own.
  const auto calls = sim_.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "reset_zoom"), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), kPanCall), 1);
  const auto delay = StopDelayAfter(kPanCall);
  EXPECT_GT(delay, kAutoStopAfterAtLeast) << Ms(delay) << " ms";
  EXPECT_LE(delay, kAutoStopAfterAtMost) << Ms(delay) << " ms";
  ExpectStopped();
}

// How long the camera stays busy after a light command arrives while a due
// stop waits, and the camera's first calls that follow.
struct ArrivingCommandCase {
  const char* name;
  milliseconds zoom_reset;
  std::vector<std::string> first_calls;
};

void PrintTo(const ArrivingCommandCase& arriving, std::ostream* out) {
  *out << arriving.name;
}

class ArrivingCommandTest
    : public SlowCameraTest,
      public ::testing::WithParamInterface<ArrivingCommandCase> {};

// The light's store on arrival withdraws the stop; the ticks go on while the
// stop waits, and it falls due again three ticks later.
TEST_P(ArrivingCommandTest, WithdrawsTheWaitingStopForThreeTicks) {
  constexpr char kLightCall[] = "set_ptz_aux 0 0";
  const ArrivingCommandCase& arriving = GetParam();
  EXPECT_TRUE(Tilt(kPosi));
  sim_.SetDelay("reset_zoom", arriving.zoom_reset);
  StartBusy(&SlowCameraTest::SendReset);
  // The tilt's stop falls due three seconds after it, at the latest.
  SendAt(WaitForCall("reset_zoom") + milliseconds(3600),
         &SlowCameraTest::SendLightOn);
  FinishBusy();

  EXPECT_EQ(FirstCalls(arriving.first_calls.size()), arriving.first_calls);
  const auto delay = StopDelayAfter(kLightCall);
  EXPECT_GT(delay, kAutoStopAfterAtLeast) << Ms(delay) << " ms";
  EXPECT_LE(delay, kAutoStopAfterAtMost) << Ms(delay) << " ms";
  ExpectStopped();
}

INSTANTIATE_TEST_SUITE_P(
    WhileTheStopWaits, ArrivingCommandTest,
    ::testing::Values(
        // Free again before the third tick after the light: no stop.
        ArrivingCommandCase{
            "CameraFreeWithinThreeTicks",
            seconds(5),
            {"set_ptz_ctrl 0 60 0", "reset_zoom", "set_ptz_aux 0 0"}},
        // Still busy then: the stop is due again and goes first.
        ArrivingCommandCase{"CameraBusyForLonger",
                            seconds(8),
                            {"set_ptz_ctrl 0 60 0", "reset_zoom", kStopCall,
                             "set_ptz_aux 0 0"}}),
    CaseName<ArrivingCommandCase>);

// Several clients call the handlers at once, on threads of the test's own,
// beside the running watchdog: every camera call has its line and every
// reply tells its call. No gRPC thread runs in this program, so
// ThreadSanitizer sees every synchronisation and judges all of it.
TEST(ServiceConcurrencyTest, HandlersAtOnceBesideTheWatchdogAgree) {
  constexpr int kClients = 4;
  constexpr int kCommandsEach = 120;
  Ptz::TarselPtzCameraDrelo camera("127.0.0.1", "admin:pw");
  StdoutCapture out;
  auto service = std::make_unique<TarselPtzDriverServer>(&camera);

  const tarsel::testing::LoadTally tally =
      tarsel::testing::RunLoadBesideTheWatchdog(
          kClients, kCommandsEach, tarsel::testing::ToHandlers(*service), out);
  service.reset();  // no stop can come while we count

  tarsel::testing::ExpectLinesCallsAndRepliesAgree(
      out.Text(), camera.simulation().Calls(), tally);
}

}  // namespace

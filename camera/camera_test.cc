/*
 * Tests the simulated camera behind Ptz::TarselPtzCameraDrelo. Each member call becomes one text
 * line in an in-memory record, and also in a trace file when TARSEL_PTZ_CAMERA_TRACE names one;
 * the trace starts each camera with an open line. Environment variables make named members fail,
 * accept a single account, or answer late, and SetFailing and SetDelay change failing and delay
 * within the process. Every test sets its variables through ScopedEnv before constructing the
 * camera. Further tests check that the record keeps only the latest kRecordedCalls entries while
 * counting every call, that a slow member blocks no other caller, and that concurrent callers lose
 * no call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simulated_camera.h"
#include "tarsel_ptz_camera_drelo.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace {

using tarsel::testing::ReadFile;
using tarsel::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The value is copied into the environment, and an existing value is overwritten.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  // Unsets rather than restoring, so any earlier value of the variable is lost after the test.
  ~ScopedEnv() { unsetenv(name_); }

 private:
  // Keeps only the caller's pointer, which must outlive the object; every use here passes a
  // literal.
  const char* name_;
};

TEST(StandInCameraTest, RecordsEveryCallWithItsArguments) {
  Ptz::TarselPtzCameraDrelo camera("10.0.0.7", "admin:secret");
  EXPECT_EQ(camera.set_ptz_ctrl({60, 0, -60}), 0);
  EXPECT_EQ(camera.set_ptz_aux(Ptz::kPtzAuxLight, Ptz::kPtzStatusOn), 0);
  EXPECT_EQ(camera.reset_zoom(), 0);
  EXPECT_EQ(camera.reset_position(), 0);

  Ptz::SimulatedCamera& sim = camera.simulation();
  // Each entry is the member name followed by its integer arguments. The light-on call records as
  // "set_ptz_aux 0 0", and speeds() keeps pan, tilt and zoom in the order passed.
  EXPECT_THAT(sim.Calls(),
              ElementsAre("set_ptz_ctrl 60 0 -60", "set_ptz_aux 0 0",
                          "reset_zoom", "reset_position"));
  EXPECT_EQ(sim.ip(), "10.0.0.7");
  EXPECT_EQ(sim.credentials(), "admin:secret");
  EXPECT_EQ(sim.speeds().pan, 60);
  EXPECT_EQ(sim.speeds().tilt, 0);
  EXPECT_EQ(sim.speeds().zoom, -60);
  EXPECT_TRUE(sim.light_on());

  EXPECT_EQ(camera.set_ptz_aux(Ptz::kPtzAuxLight, Ptz::kPtzStatusOff), 0);
  EXPECT_FALSE(sim.light_on());
}

TEST(StandInCameraTest, AnAuxiliaryDeviceOtherThanTheLightFails) {
  Ptz::TarselPtzCameraDrelo camera("10.0.0.7", "u:p");
  // Values outside the enums are cast in. Both calls return -1, are still recorded with their raw
  // numbers, and leave the light off.
  EXPECT_EQ(camera.set_ptz_aux(static_cast<Ptz::PtzAux>(3), Ptz::kPtzStatusOn),
            -1);
  EXPECT_EQ(
      camera.set_ptz_aux(Ptz::kPtzAuxLight, static_cast<Ptz::PtzStatus>(7)),
      -1);
  EXPECT_FALSE(camera.simulation().light_on());
  EXPECT_THAT(camera.simulation().Calls(),
              ElementsAre("set_ptz_aux 3 0", "set_ptz_aux 0 7"));
}

TEST(StandInCameraTest, TraceFileGetsEachLineAtOnceAndNoPassword) {
  TempDir dir;
  const std::string trace = dir.File("trace");
  ScopedEnv env("TARSEL_PTZ_CAMERA_TRACE", trace);

  Ptz::TarselPtzCameraDrelo first("192.168.1.20", "admin:hunter2");
  first.set_ptz_ctrl({0, -60, 0});
  // Readable while the camera is still open: nothing waits in a buffer.
  EXPECT_EQ(ReadFile(trace), "open 192.168.1.20\nset_ptz_ctrl 0 -60 0\n");

  Ptz::TarselPtzCameraDrelo second("192.168.1.21", "admin:hunter2");
  second.set_ptz_aux(Ptz::kPtzAuxLight, Ptz::kPtzStatusOff);
  first.reset_zoom();
  first.reset_position();
  const std::string content = ReadFile(trace);
  // The second camera appends to the same file with its own open line. Only the address is
  // written, never any part of the credentials.
  EXPECT_EQ(content,
            "open 192.168.1.20\nset_ptz_ctrl 0 -60 0\nopen 192.168.1.21\n"
            "set_ptz_aux 0 1\nreset_zoom\nreset_position\n");
  EXPECT_THAT(content, Not(HasSubstr("hunter2")));
}

TEST(StandInCameraTest, MembersNamedInTheFailListReturnMinusOneAndAreTraced) {
  TempDir dir;
  ScopedEnv trace("TARSEL_PTZ_CAMERA_TRACE", dir.File("trace"));
  ScopedEnv fail("TARSEL_PTZ_CAMERA_FAIL", "set_ptz_ctrl,reset_zoom");
  Ptz::TarselPtzCameraDrelo camera("10.0.0.7", "u:p");

  EXPECT_EQ(camera.set_ptz_ctrl({60, 0, 0}), -1);
  EXPECT_EQ(camera.set_ptz_aux(Ptz::kPtzAuxLight, Ptz::kPtzStatusOn), 0);
  EXPECT_EQ(camera.reset_zoom(), -1);
  EXPECT_EQ(camera.reset_position(), 0);
  // A failed call changes nothing at the camera.
  EXPECT_EQ(camera.simulation().speeds().pan, 0);
  // Failed calls still get a trace line, so the trace shows what was asked rather than what
  // succeeded.
  EXPECT_EQ(ReadFile(dir.File("trace")),
            "open 10.0.0.7\nset_ptz_ctrl 60 0 0\nset_ptz_aux 0 0\n"
            "reset_zoom\nreset_position\n");
}

TEST(StandInCameraTest, FailuresCanBeSwitchedInProcess) {
  Ptz::TarselPtzCameraDrelo camera("10.0.0.7", "u:p");
  Ptz::SimulatedCamera& sim = camera.simulation();
  sim.SetFailing("set_ptz_aux", true);
  EXPECT_EQ(camera.set_ptz_aux(Ptz::kPtzAuxLight, Ptz::kPtzStatusOn), -1);
  EXPECT_EQ(camera.set_ptz_ctrl({1, 2, 3}), 0);
  sim.SetFailing("set_ptz_aux", false);
  EXPECT_EQ(camera.set_ptz_aux(Ptz::kPtzAuxLight, Ptz::kPtzStatusOn), 0);
  // The failed call counts in the record like the two that succeeded.
  EXPECT_EQ(sim.Calls().size(), 3u);
}

TEST(StandInCameraTest, OnlyTheConfiguredAccountIsAccepted) {
  TempDir dir;
  ScopedEnv trace("TARSEL_PTZ_CAMERA_TRACE", dir.File("trace"));
  ScopedEnv account("TARSEL_PTZ_CAMERA_ACCOUNT", "a:b:pw");

  Ptz::TarselPtzCameraDrelo accepted("10.0.0.7", "a:b:pw");
  EXPECT_EQ(accepted.set_ptz_ctrl({60, 0, 0}), 0);
  Ptz::TarselPtzCameraDrelo refused("10.0.0.8", "a:b:px");
  EXPECT_EQ(refused.set_ptz_ctrl({60, 0, 0}), -1);
  EXPECT_EQ(refused.reset_position(), -1);
  // The refused camera's open line ends in "refused". Its calls are still traced and return -1
  // even for reset_position, which no fail list names.
  EXPECT_EQ(ReadFile(dir.File("trace")),
            "open 10.0.0.7\nset_ptz_ctrl 60 0 0\nopen 10.0.0.8 refused\n"
            "set_ptz_ctrl 60 0 0\nreset_position\n");
}

TEST(StandInCameraTest, WaitForCallsSeesCallsFromOtherThreads) {
  Ptz::TarselPtzCameraDrelo camera("10.0.0.7", "u:p");
  // With no call yet made, the 20 ms wait returns false. Once the other thread's reset_zoom lands,
  // the wait returns true.
  EXPECT_FALSE(
      camera.simulation().WaitForCalls(1, std::chrono::milliseconds(20)));
  std::thread caller([&] { camera.reset_zoom(); });
  EXPECT_TRUE(camera.simulation().WaitForCalls(1, std::chrono::seconds(5)));
  caller.join();
}

// Callers of every member at once, and a test reading and changing the
// camera meanwhile: nothing lost, torn or mixed, and (under
// ThreadSanitizer) nothing raced.
TEST(StandInCameraTest, ConcurrentCallersLoseNoCall) {
  TempDir dir;
  ScopedEnv trace("TARSEL_PTZ_CAMERA_TRACE", dir.File("trace"));
  Ptz::TarselPtzCameraDrelo camera("10.0.0.7", "u:p");
  Ptz::SimulatedCamera& sim = camera.simulation();
  static constexpr int kThreads = 8;
  static constexpr int kCallsEach = 500;
  static constexpr size_t kCalls = kThreads * kCallsEach;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&camera, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        // (t + i) % 4 spreads the members evenly: each thread's 500 calls give 125 of each member.
        switch ((t + i) % 4) {
          case 0:
            // Pan is t, at most 7, which the reader's check against kThreads relies on. Tilt is i,
            // and zoom is always 0, which is what the line pattern below expects.
            camera.set_ptz_ctrl({t, i, 0});
            break;
          case 1:
            camera.set_ptz_aux(Ptz::kPtzAuxLight, i % 2 == 0
                                                      ? Ptz::kPtzStatusOn
                                                      : Ptz::kPtzStatusOff);
            break;
          case 2:
            camera.reset_zoom();
            break;
          default:
            camera.reset_position();
        }
      }
    });
  }
  // Flips reset_zoom's failing setting while the callers run, so the switch races the calls. The
  // record size is read before call_count, so it may not exceed it, and neither may fall below the
  // previous reading.
  std::thread reader([&sim] {
    bool failing = false;
    // Ends once call_count reaches kCalls, after which no caller adds more.
    for (size_t before = 0; before < kCalls;) {
      failing = !failing;
      sim.SetFailing("reset_zoom", failing);
      const size_t recorded = sim.Calls().size();
      const size_t after = sim.call_count();
      EXPECT_LE(before, recorded);
      EXPECT_LE(recorded, after);
      EXPECT_LT(sim.speeds().pan, kThreads);
      sim.light_on();
      before = after;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  // Returns as soon as the count reaches kCalls, before the callers are joined.
  EXPECT_TRUE(sim.WaitForCalls(kCalls, std::chrono::seconds(30)));
  for (std::thread& thread : threads) thread.join();
  reader.join();
  EXPECT_EQ(sim.call_count(), kCalls);
  EXPECT_EQ(sim.Calls().size(), kCalls);
  // One whole line per call, never torn or mixed: "open", then every call.
  std::istringstream trace_lines(ReadFile(dir.File("trace")));
  std::string line;
  ASSERT_TRUE(std::getline(trace_lines, line));
  EXPECT_EQ(line, "open 10.0.0.7");
  // Any torn or interleaved line fails this whole-line match. Each line must be exactly one of the
  // four member shapes with non-negative pan and tilt, zoom 0, and light status 0 or 1.
  const std::regex call_line(
      "set_ptz_ctrl [0-9]+ [0-9]+ 0|set_ptz_aux 0 [01]|reset_zoom|"
      "reset_position");
  size_t calls = 0;
  while (std::getline(trace_lines, line)) {
    EXPECT_TRUE(std::regex_match(line, call_line)) << line;
    ++calls;
  }
  EXPECT_EQ(calls, kCalls);
}

TEST(StandInCameraTest, TheRecordKeepsTheLatestCallsAndCountsThemAll) {
  TempDir dir;
  ScopedEnv trace("TARSEL_PTZ_CAMERA_TRACE", dir.File("trace"));
  Ptz::TarselPtzCameraDrelo camera("10.0.0.7", "u:p");
  // Five calls more than the record holds push out calls 0 to 4, so the oldest kept entry is call
  // 5 and the newest is total − 1.
  const size_t total = Ptz::SimulatedCamera::kRecordedCalls + 5;
  for (size_t i = 0; i < total; ++i) {
    camera.set_ptz_ctrl({static_cast<int32_t>(i), 0, 0});
  }
  const std::vector<std::string> calls = camera.simulation().Calls();
  ASSERT_EQ(calls.size(), Ptz::SimulatedCamera::kRecordedCalls);
  EXPECT_EQ(calls.front(), "set_ptz_ctrl 5 0 0");
  EXPECT_EQ(calls.back(), "set_ptz_ctrl " + std::to_string(total - 1) + " 0 0");
  EXPECT_EQ(camera.simulation().call_count(), total);
  // A zero timeout still returns true because the count has already reached total.
  EXPECT_TRUE(camera.simulation().WaitForCalls(total, std::chrono::seconds(0)));
  // The trace keeps every call.
  const std::string content = ReadFile(dir.File("trace"));
  // The trace holds one line per call plus the open line.
  EXPECT_EQ(
      static_cast<size_t>(std::count(content.begin(), content.end(), '\n')),
      total + 1);
}

TEST(StandInCameraTest, ASlowMemberIsRecordedAtOnceAndTakesEffectOnReturn) {
  constexpr auto kDelay = std::chrono::seconds(1);
  Ptz::TarselPtzCameraDrelo camera("10.0.0.7", "u:p");
  Ptz::SimulatedCamera& sim = camera.simulation();
  // A delayed member is recorded at once, but its effect (pan 60) applies only when it returns.
  sim.SetDelay("set_ptz_ctrl", kDelay);

  const auto start = std::chrono::steady_clock::now();
  std::thread caller([&] { EXPECT_EQ(camera.set_ptz_ctrl({60, 0, 0}), 0); });
  ASSERT_TRUE(sim.WaitForCalls(1, std::chrono::seconds(5)));
  // The camera answers other members and readers meanwhile.
  EXPECT_EQ(camera.reset_zoom(), 0);
  EXPECT_THAT(sim.Calls(), ElementsAre("set_ptz_ctrl 60 0 0", "reset_zoom"));
  // Pan is still 0 while the delayed call sleeps, though the call is already recorded.
  EXPECT_EQ(sim.speeds().pan, 0);
  caller.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, kDelay);
  EXPECT_EQ(sim.speeds().pan, 60);

  const std::vector<Ptz::SimulatedCamera::TimedCall> timed = sim.TimedCalls();
  ASSERT_EQ(timed.size(), 2u);
  EXPECT_GE(timed[0].called_at, start);
  EXPECT_LE(timed[0].called_at, timed[1].called_at);
  // The delayed call's answer time trails its call time by at least the delay. The undelayed
  // reset_zoom is answered at the same instant it is called.
  EXPECT_GE(timed[0].answered_at - timed[0].called_at, kDelay);
  EXPECT_EQ(timed[1].answered_at, timed[1].called_at);
}

TEST(StandInCameraTest, ASlowCallOutlivedByItsRecordEntryIsStillAnswered) {
  Ptz::TarselPtzCameraDrelo camera("10.0.0.7", "u:p");
  Ptz::SimulatedCamera& sim = camera.simulation();
  // Time enough for the calls below to push it out of the record.
  sim.SetDelay("reset_zoom", std::chrono::seconds(2));
  std::thread caller([&] { EXPECT_EQ(camera.reset_zoom(), 0); });
  ASSERT_TRUE(sim.WaitForCalls(1, std::chrono::seconds(5)));
  // These kRecordedCalls calls push the sleeping reset_zoom's entry out of the record before it
  // returns, yet it must still return 0 and be counted.
  for (size_t i = 0; i < Ptz::SimulatedCamera::kRecordedCalls; ++i) {
    camera.set_ptz_aux(Ptz::kPtzAuxLight, Ptz::kPtzStatusOn);
  }
  caller.join();
  EXPECT_EQ(sim.call_count(), Ptz::SimulatedCamera::kRecordedCalls + 1);
  // The oldest kept entry is an aux call, which shows that reset_zoom's entry has gone.
  EXPECT_EQ(sim.Calls().front(), "set_ptz_aux 0 0");
}

TEST(StandInCameraTest, DelaysComeFromTheEnvironment) {
  // An empty entry between commas is skipped and a 0 is accepted. Members not named get no delay.
  ScopedEnv delay("TARSEL_PTZ_CAMERA_DELAY",
                  "reset_zoom:3000,,set_ptz_ctrl:500,reset_position:0");
  Ptz::TarselPtzCameraDrelo camera("10.0.0.7", "u:p");
  const Ptz::SimulatedCamera& sim = camera.simulation();
  EXPECT_EQ(sim.Delay("reset_zoom"), std::chrono::milliseconds(3000));
  EXPECT_EQ(sim.Delay("set_ptz_ctrl"), std::chrono::milliseconds(500));
  EXPECT_EQ(sim.Delay("set_ptz_aux"), std::chrono::milliseconds(0));
  EXPECT_EQ(sim.Delay("reset_position"), std::chrono::milliseconds(0));
}

// A delay setting with a fault, and what the camera says of it.
struct MalformedDelayCase {
  const char* name;
  const char* value;
  const char* message;
};

// Makes gtest show a case by its name alone in messages, rather than all of its fields.
void PrintTo(const MalformedDelayCase& delay, std::ostream* out) {
  *out << delay.name;
}

class MalformedDelayTest : public ::testing::TestWithParam<MalformedDelayCase> {
};

// Each malformed setting must produce exactly one standard-error line naming the variable, the
// problem and the offending entry. After that, every member's delay is zero.
TEST_P(MalformedDelayTest, IsReportedAndNoDelayIsApplied) {
  ScopedEnv delay("TARSEL_PTZ_CAMERA_DELAY", GetParam().value);
  ::testing::internal::CaptureStderr();
  Ptz::TarselPtzCameraDrelo camera("10.0.0.7", "u:p");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string("stand-in camera: TARSEL_PTZ_CAMERA_DELAY ") +
                GetParam().message + "; no delay applied\n");
  for (const char* member :
       {"set_ptz_ctrl", "set_ptz_aux", "reset_zoom", "reset_position"}) {
    EXPECT_EQ(camera.simulation().Delay(member), std::chrono::milliseconds(0))
        << member;
  }
}

// The limits are 0 to 600000 ms inclusive, and 600001 is refused. GoodThenBad shows that one bad
// entry drops the valid entries before it.
INSTANTIATE_TEST_SUITE_P(
    Faults, MalformedDelayTest,
    ::testing::Values(
        MalformedDelayCase{"NoColon", "reset_zoom",
                           "not <member>:<milliseconds>: reset_zoom"},
        MalformedDelayCase{"UnknownMember", "reset_zom:10",
                           "names no member: reset_zom:10"},
        MalformedDelayCase{"NoNumber", "reset_zoom:",
                           "wants whole milliseconds from 0 to 600000: "
                           "reset_zoom:"},
        MalformedDelayCase{"Negative", "set_ptz_aux:-5",
                           "wants whole milliseconds from 0 to 600000: "
                           "set_ptz_aux:-5"},
        MalformedDelayCase{"Fraction", "set_ptz_aux:1.5",
                           "wants whole milliseconds from 0 to 600000: "
                           "set_ptz_aux:1.5"},
        MalformedDelayCase{"Spaces", "reset_zoom: 10",
                           "wants whole milliseconds from 0 to 600000: "
                           "reset_zoom: 10"},
        MalformedDelayCase{"AboveTheLimit", "reset_zoom:600001",
                           "wants whole milliseconds from 0 to 600000: "
                           "reset_zoom:600001"},
        MalformedDelayCase{"BeyondAnyInteger",
                           "reset_zoom:99999999999999999999999",
                           "wants whole milliseconds from 0 to 600000: "
                           "reset_zoom:99999999999999999999999"},
        MalformedDelayCase{"MemberTwice", "reset_zoom:10,reset_zoom:20",
                           "names a member twice: reset_zoom:20"},
        // The good entry before the fault is left out too.
        MalformedDelayCase{"GoodThenBad", "set_ptz_ctrl:500,reset_zoom:x",
                           "wants whole milliseconds from 0 to 600000: "
                           "reset_zoom:x"}),
    tarsel::testing::CaseName<MalformedDelayCase>);

}  // namespace

// The driver program with a camera that answers slowly, as a network camera
// can: a command that waits for a slow call still gets its full two to three
// seconds of motion before the automatic stop, and a stop that falls due
// during a call goes out before the calls that wait behind it.

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/driver_program.h"
#include "tests/support/poll.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using tarsel::testing::DriverProgram;
using tarsel::testing::Lines;
using tarsel::testing::PollUntil;
using tarsel::testing::SendMove;
using tarsel::testing::SendReset;
using tpdentry::TarselPtzDriverEntry;

constexpr char kDelayVariable[] = "TARSEL_PTZ_CAMERA_DELAY";
constexpr char kAutoStopLine[] = "[Info] No new command in 3s, auto stop.\n";
constexpr char kTiltLine[] = "[Info] tpdTilt: direction up.\n";
// Generous bounds, as in the watchdog's own tests; slow under the emulator.
constexpr auto kAutoStopAfterAtLeast = seconds(2);
constexpr auto kAutoStopAfterAtMost = milliseconds(3500);
constexpr auto kWaitLimit = seconds(15);

double Ms(steady_clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

TEST(SlowCameraDriverTest, ATiltBehindASlowZoomResetKeepsItsTimeBeforeTheStop) {
  constexpr auto kSlowness = seconds(4);
  DriverProgram driver(TARSEL_PTZ_DRIVER,
                       {{kDelayVariable, "reset_zoom:4000"}});
  ASSERT_TRUE(driver.WaitUntilListening()) << driver.process().Stderr();
  auto stub = TarselPtzDriverEntry::NewStub(driver.NewChannel());
  EXPECT_TRUE(
      SendMove(*stub, &TarselPtzDriverEntry::Stub::tpdPan, tpdentry::posi));

  const auto reset_sent = steady_clock::now();
  std::thread reset([&] { EXPECT_TRUE(SendReset(*stub)); });
  EXPECT_TRUE(PollUntil(
      [&] { return driver.Trace().find("reset_zoom") != std::string::npos; },
      kWaitLimit));
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_TRUE(
      SendMove(*stub, &TarselPtzDriverEntry::Stub::tpdTilt, tpdentry::posi));
  const auto tilted = steady_clock::now();

  // Whether the watchdog got the camera before the tilt or after it, a stop
  // must follow the tilt's line.
  const size_t tilt_line = driver.process().Stdout().find(kTiltLine);
  ASSERT_NE(tilt_line, std::string::npos);
  ASSERT_TRUE(
      driver.process().WaitForStdout(kAutoStopLine, kWaitLimit, tilt_line));
  const auto stopped = steady_clock::now();
  // The tilt's move came after the zoom reset had returned.
  const auto after_the_reset = stopped - (reset_sent + kSlowness);
  EXPECT_GT(after_the_reset, kAutoStopAfterAtLeast)
      << Ms(after_the_reset) << " ms";
  EXPECT_LE(stopped - tilted, kAutoStopAfterAtMost)
      << Ms(stopped - tilted) << " ms";
  reset.join();

  // The watchdog prints its line, then calls the camera: soon the last
  // speeds the camera was given are zero.
  EXPECT_TRUE(PollUntil(
      [&] {
        std::string last_speeds;
        for (const std::string& call : Lines(driver.Trace())) {
          if (call.rfind("set_ptz_ctrl ", 0) == 0) last_speeds = call;
        }
        return last_speeds == "set_ptz_ctrl 0 0 0";
      },
      kWaitLimit))
      << driver.Trace();
}

TEST(SlowCameraDriverTest, AStopDueDuringAZoomResetGoesBeforeTheResetsBehind) {
  constexpr auto kSlowness = seconds(3);
  constexpr milliseconds kResetsAfterThePan[] = {
      milliseconds(200), milliseconds(500), milliseconds(800)};
  constexpr auto kAfterTheZoomResetAtMost = milliseconds(500);
  DriverProgram driver(TARSEL_PTZ_DRIVER,
                       {{kDelayVariable, "reset_zoom:3000"}});
  ASSERT_TRUE(driver.WaitUntilListening()) << driver.process().Stderr();
  auto stub = TarselPtzDriverEntry::NewStub(driver.NewChannel());
  EXPECT_TRUE(
      SendMove(*stub, &TarselPtzDriverEntry::Stub::tpdPan, tpdentry::posi));
  const auto panned = steady_clock::now();

  // Three more clients, each sending one reset.
  std::vector<std::thread> clients;
  for (const milliseconds after : kResetsAfterThePan) {
    clients.emplace_back([&driver, panned, after] {
      auto own_stub = TarselPtzDriverEntry::NewStub(driver.NewChannel());
      std::this_thread::sleep_until(panned + after);
      EXPECT_TRUE(SendReset(*own_stub));
    });
  }
  const bool stop_printed =
      driver.process().WaitForStdout(kAutoStopLine, kWaitLimit);
  const auto stopped = steady_clock::now();
  for (std::thread& client : clients) client.join();
  ASSERT_TRUE(stop_printed);

  EXPECT_GT(stopped - panned, kAutoStopAfterAtLeast)
      << Ms(stopped - panned) << " ms";
  // The first zoom reset returns three seconds after it was sent; the two
  // behind it wait for the stop.
  const auto first_zoom_reset_returned =
      panned + kResetsAfterThePan[0] + kSlowness;
  EXPECT_LE(stopped - first_zoom_reset_returned, kAfterTheZoomResetAtMost)
      << Ms(stopped - first_zoom_reset_returned) << " ms";
  const std::vector<std::string> calls = Lines(driver.Trace());
  ASSERT_GE(calls.size(), 5u) << driver.Trace();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.begin() + 5),
            (std::vector<std::string>{"set_ptz_ctrl 60 0 0", "reset_zoom",
                                      "set_ptz_ctrl 0 0 0", "reset_zoom"}))
      << driver.Trace();
}

TEST(SlowCameraDriverTest, AMalformedDelayIsReportedAndLeftOut) {
  DriverProgram driver(TARSEL_PTZ_DRIVER,
                       {{kDelayVariable, "set_ptz_ctrl:60000,reset_zoom:x"}});
  ASSERT_TRUE(driver.WaitUntilListening()) << driver.process().Stderr();
  auto stub = TarselPtzDriverEntry::NewStub(driver.NewChannel());
  // Answered within the deadline: the delay for set_ptz_ctrl is left out
  // too.
  EXPECT_TRUE(
      SendMove(*stub, &TarselPtzDriverEntry::Stub::tpdPan, tpdentry::posi));
  EXPECT_EQ(driver.process().Stderr(),
            "stand-in camera: TARSEL_PTZ_CAMERA_DELAY wants whole "
            "milliseconds from 0 to 600000: reset_zoom:x; no delay applied\n");
}

}  // namespace

// The driver killed under a running demo, and started again on the same
// port: the demo's fixed one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "tests/support/driver_program.h"
#include "tests/support/poll.h"
#include "tests/support/subprocess.h"

namespace {

using tarsel::testing::DriverProgram;
using tarsel::testing::Lines;
using tarsel::testing::PollUntil;
using tarsel::testing::ProgramResult;
using tarsel::testing::RunningProgram;
using tarsel::testing::RunProgram;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Both tests run their drivers on this fixed port, so the demo reaches each of them without being
// told a port.
constexpr int kDemoPort = 48057;
constexpr char kOpenLine[] = "open 127.0.0.1";
// Bounds both the trace polling and the wait for the demo to exit.
constexpr auto kDemoLimit = std::chrono::seconds(60);

// Polls the trace until it contains the call or the limit passes; returns false on timeout.
bool WaitForTrace(const DriverProgram& driver, const std::string& call) {
  return PollUntil(
      [&] { return driver.Trace().find(call) != std::string::npos; },
      kDemoLimit);
}

TEST(KilledDriverTest, EachOptionLeftPrintsItsStatusAndTheDemoExitsZero) {
  DriverProgram driver(TARSEL_PTZ_DRIVER, {}, kDemoPort);
  ASSERT_TRUE(driver.WaitUntilListening()) << driver.process().Stderr();
  RunningProgram demo(
      {TARSEL_PTZ_DEMO, "-p", "1", "-r", "-t", "1", "-z", "-1", "-l", "1"});
  // Killed during the reset's pause.
  ASSERT_TRUE(WaitForTrace(driver, "reset_zoom\n"));
  // SIGKILL gives the driver no chance to answer or close, so the demo's pending call fails.
  driver.process().Stop(SIGKILL);

  const ProgramResult result = demo.Wait(kDemoLimit);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  // The reset that was cut off, then tilt, zoom and light: each fails as
  // unavailable.
  const std::vector<std::string> out = Lines(result.out);
  EXPECT_EQ(out.size(), 4u) << result.out;
  // 14 is gRPC's code for UNAVAILABLE.
  EXPECT_THAT(out, Each(MatchesRegex("14: .+")));
  // Nothing follows reset_zoom, so no call reached the camera after the kill.
  EXPECT_THAT(Lines(driver.Trace()),
              ElementsAre(kOpenLine, "set_ptz_ctrl 60 0 0", "reset_zoom"));
}

TEST(RestartedDriverTest, TheNextClientRunWorks) {
  {
    // Scoped so that the first driver is gone before the second takes the same port.
    DriverProgram first(TARSEL_PTZ_DRIVER, {}, kDemoPort);
    ASSERT_TRUE(first.WaitUntilListening()) << first.process().Stderr();
    const ProgramResult demo = RunProgram({TARSEL_PTZ_DEMO, "-p", "1"});
    EXPECT_EQ(demo.exit_code, 0);
    EXPECT_EQ(demo.out, "");
    EXPECT_THAT(Lines(first.Trace()),
                ElementsAre(kOpenLine, "set_ptz_ctrl 60 0 0"));
    // Killed rather than stopped cleanly, so the second driver must bind the port after an abrupt
    // end.
    first.process().Stop(SIGKILL);
  }

  DriverProgram second(TARSEL_PTZ_DRIVER, {}, kDemoPort);
  ASSERT_TRUE(second.WaitUntilListening()) << second.process().Stderr();
  const ProgramResult demo =
      RunProgram({TARSEL_PTZ_DEMO, "-p", "-1", "-l", "1"});
  EXPECT_EQ(demo.exit_code, 0);
  EXPECT_EQ(demo.out, "");
  EXPECT_EQ(demo.err, "");
  // The second driver's trace starts over with the open line and holds only this run's calls.
  EXPECT_THAT(
      Lines(second.Trace()),
      ElementsAre(kOpenLine, "set_ptz_ctrl -60 0 0", "set_ptz_aux 0 0"));
}

}  // namespace

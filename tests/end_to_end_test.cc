#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/driver_program.h"
#include "tests/support/subprocess.h"

namespace {

using tarsel::testing::DriverProgram;
using tarsel::testing::Lines;
using tarsel::testing::ProgramResult;
using tarsel::testing::RunProgram;
using ::testing::ElementsAre;

constexpr int kDemoPort = 48057;
constexpr auto kDemoTimeout = std::chrono::seconds(30);
// The automatic stop comes at most three seconds after the last command.
constexpr auto kAutoStopTimeout = std::chrono::seconds(15);
constexpr char kAutoStopLine[] = "[Info] No new command in 3s, auto stop.";
constexpr char kAllSpeedsZero[] = "set_ptz_ctrl 0 0 0";

// Drops the one line of the watchdog's automatic stop, which may fall
// anywhere after `command`, the last command that re-armed it. A line like
// it before `command`, or a second one, stays and fails the comparison.
std::vector<std::string> WithoutAutoStop(std::vector<std::string> lines,
                                         const std::string& command,
                                         const std::string& auto_stop) {
  auto after = std::find(lines.begin(), lines.end(), command);
  if (after == lines.end()) return lines;
  auto stop = std::find(after, lines.end(), auto_stop);
  if (stop != lines.end()) lines.erase(stop);
  return lines;
}

TEST(EndToEndTest, TheDemoSteersTheCameraThroughTheDriver) {
  DriverProgram driver(TARSEL_PTZ_DRIVER, {}, kDemoPort);
  ASSERT_TRUE(driver.WaitUntilListening())
      << driver.process().Stdout() << driver.process().Stderr();

  ProgramResult demo = RunProgram(
      {TARSEL_PTZ_DEMO, "-p", "1", "-t", "-1", "-z", "0", "-l", "1", "-r"}, {},
      kDemoTimeout);
  EXPECT_EQ(demo.exit_code, 0);
  EXPECT_EQ(demo.out, "");
  EXPECT_EQ(demo.err, "");

  // Waiting for the automatic stop makes its lines certain to be there.
  ASSERT_TRUE(driver.process().WaitForStdout(kAutoStopLine, kAutoStopTimeout))
      << driver.process().Stdout();
  const ProgramResult stopped = driver.process().Stop();

  // The zoom's stop repeats the remembered stop: no camera call, no line.
  EXPECT_THAT(
      WithoutAutoStop(Lines(driver.Trace()), "set_ptz_aux 0 0", kAllSpeedsZero),
      ElementsAre("open 127.0.0.1", "set_ptz_ctrl 60 0 0",
                  "set_ptz_ctrl 0 -60 0", "set_ptz_aux 0 0", "reset_zoom",
                  "reset_position"));
  EXPECT_THAT(
      WithoutAutoStop(Lines(stopped.out), "[Info] tpdLight: light on.",
                      kAutoStopLine),
      ElementsAre("[Info] Version 0.1.4", "[Info] Server init successfully.",
                  "[Info] Server listening on 0.0.0.0:48057",
                  "[Info] tpdPan: direction clockwise.",
                  "[Info] tpdTilt: direction down.",
                  "[Info] tpdLight: light on.", "[Info] tpdReset: reset ptz."));
}

}  // namespace

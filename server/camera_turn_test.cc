#include "camera_turn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = CameraTurn::Clock;
using Wake = CameraTurn::Wake;

TEST(CameraTurnTest, ADueStopKeepsItsPlaceAcrossADeadline) {
  CameraTurn turn;
  turn.lock();
  // The camera is busy: the deadline comes first, and the stop stays due.
  EXPECT_EQ(turn.WatchdogWait(Clock::now(), true), Wake::kDeadline);
  std::atomic<bool> handler_has_it{false};
  std::thread handler([&] {
    std::lock_guard<CameraTurn> camera(turn);
    handler_has_it = true;
  });
  turn.unlock();
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(handler_has_it);

  EXPECT_EQ(turn.WatchdogWait(Clock::now() + seconds(5), true),
            Wake::kCameraTaken);
  EXPECT_FALSE(handler_has_it);
  turn.unlock();
  handler.join();
  EXPECT_TRUE(handler_has_it);
}

TEST(CameraTurnTest, AWithdrawnStopLetsTheWaitingHandlerGo) {
  CameraTurn turn;
  turn.lock();
  EXPECT_EQ(turn.WatchdogWait(Clock::now(), true), Wake::kDeadline);
  std::thread handler([&] { std::lock_guard<CameraTurn> camera(turn); });
  turn.unlock();
  EXPECT_EQ(turn.WatchdogWait(Clock::now(), false), Wake::kDeadline);
  handler.join();
}

TEST(CameraTurnTest, CloseEndsAWaitForABusyCameraAtOnce) {
  CameraTurn turn;
  turn.lock();
  const auto start = Clock::now();
  std::thread watchdog([&] {
    EXPECT_EQ(turn.WatchdogWait(start + seconds(5), true), Wake::kClosed);
  });
  std::this_thread::sleep_for(milliseconds(50));
  turn.Close();
  watchdog.join();
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  turn.unlock();
}

}  // namespace

/*
 * Checks CameraTurn's ordering with real threads and short sleeps. A stop that missed its deadline
 * still goes before a waiting handler, Withdraw releases that handler, and Close ends a TakeFirst
 * that is waiting.
 */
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

// Long enough for a thread to be waiting for its turn.
constexpr auto kSettle = milliseconds(50);

TEST(CameraTurnTest, ADueStopKeepsItsPlaceAcrossADeadline) {
  CameraTurn turn;
  turn.lock();
  // The camera is busy: the deadline comes first, and the stop stays due.
  EXPECT_FALSE(turn.TakeFirst(Clock::now()));
  std::atomic<bool> handler_has_it{false};
  std::thread handler([&] {
    std::lock_guard<CameraTurn> camera(turn);
    handler_has_it = true;
  });
  std::this_thread::sleep_for(kSettle);
  turn.unlock();
  std::this_thread::sleep_for(kSettle);
  // unlock found the stop due and woke only stop_wake_, so the handler stays parked.
  EXPECT_FALSE(handler_has_it);

  // The camera is free, so the stop takes it at once; the handler waits on until the unlock below.
  EXPECT_TRUE(turn.TakeFirst(Clock::now() + seconds(5)));
  EXPECT_FALSE(handler_has_it);
  turn.unlock();
  handler.join();
  EXPECT_TRUE(handler_has_it);
}

TEST(CameraTurnTest, AWithdrawnStopLetsTheWaitingHandlerGo) {
  CameraTurn turn;
  turn.lock();
  EXPECT_FALSE(turn.TakeFirst(Clock::now()));
  std::thread handler([&] { std::lock_guard<CameraTurn> camera(turn); });
  std::this_thread::sleep_for(kSettle);
  turn.unlock();
  turn.Withdraw();
  handler.join();
}

TEST(CameraTurnTest, CloseEndsAWaitForABusyCameraAtOnce) {
  CameraTurn turn;
  turn.lock();
  const auto start = Clock::now();
  std::thread watchdog(
      [&] { EXPECT_FALSE(turn.TakeFirst(start + seconds(5))); });
  std::this_thread::sleep_for(kSettle);
  turn.Close();
  watchdog.join();
  // Well under the five-second deadline, so TakeFirst returned because of Close and not by timing
  // out.
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  turn.unlock();
}

}  // namespace

// Many clients at once against one driver program: nothing lost, doubled,
// torn or mixed up on the way to the camera.

#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/driver_program.h"

namespace {

using tarsel::testing::ContextWithDeadline;
using tarsel::testing::DriverProgram;
using tarsel::testing::Lines;
using tarsel::testing::ProgramResult;
using tpdentry::TarselPtzDriverEntry;

constexpr int kClients = 32;
constexpr int kCommandsPerClient = 2000;

constexpr char kAutoStopLine[] = "[Info] No new command in 3s, auto stop.";
constexpr auto kAutoStopLimit = std::chrono::seconds(15);
constexpr int kStartLines = 3;

// Each line the driver prints for a camera action: the method it answers
// (none for the watchdog's) and the call it stands for. The watchdog prints
// its line before its call, the handlers after theirs, both under the lock
// that orders the calls.
struct Action {
  const char* method;
  const char* call;
};
const std::map<std::string, Action> kActionOfLine = {
    {"[Info] tpdPan: direction clockwise.", {"tpdPan", "set_ptz_ctrl 60 0 0"}},
    {"[Info] tpdPan: direction counterclockwise.",
     {"tpdPan", "set_ptz_ctrl -60 0 0"}},
    {"[Info] tpdPan: direction stop.", {"tpdPan", "set_ptz_ctrl 0 0 0"}},
    {"[Info] tpdTilt: direction up.", {"tpdTilt", "set_ptz_ctrl 0 60 0"}},
    {"[Info] tpdTilt: direction down.", {"tpdTilt", "set_ptz_ctrl 0 -60 0"}},
    {"[Info] tpdTilt: direction stop.", {"tpdTilt", "set_ptz_ctrl 0 0 0"}},
    {"[Info] tpdZoom: zoom +.", {"tpdZoom", "set_ptz_ctrl 0 0 60"}},
    {"[Info] tpdZoom: zoom -.", {"tpdZoom", "set_ptz_ctrl 0 0 -60"}},
    {"[Info] tpdZoom: zoom stop.", {"tpdZoom", "set_ptz_ctrl 0 0 0"}},
    {"[Info] tpdLight: light on.", {"tpdLight", "set_ptz_aux 0 0"}},
    {"[Info] tpdLight: light off.", {"tpdLight", "set_ptz_aux 0 1"}},
    {kAutoStopLine, {nullptr, "set_ptz_ctrl 0 0 0"}},
};

// What one client saw.
struct Tally {
  int failed = 0;
  // Replies with state true, by method.
  std::map<std::string, int> accepted;
};

// Sends `count` commands drawn from a fixed sequence of its own.
Tally RunClient(int client, int count, const std::string& address) {
  // Each client on a connection of its own.
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto stub = TarselPtzDriverEntry::NewStub(grpc::CreateCustomChannel(
      address, grpc::InsecureChannelCredentials(), args));
  std::mt19937 random(static_cast<uint32_t>(client));
  std::uniform_int_distribution<int> pick_method(0, 4);
  std::uniform_int_distribution<int> pick_direction(tpdentry::nega,
                                                    tpdentry::posi);
  Tally tally;
  for (int i = 0; i < count; ++i) {
    auto context = ContextWithDeadline();
    tpdentry::TpdCommonReply reply;
    tpdentry::MoveRequest move;
    move.set_direction(
        static_cast<tpdentry::Direction>(pick_direction(random)));
    grpc::Status status;
    std::string method;
    switch (pick_method(random)) {
      case 0:
        method = "tpdPan";
        status = stub->tpdPan(context.get(), move, &reply);
        break;
      case 1:
        method = "tpdTilt";
        status = stub->tpdTilt(context.get(), move, &reply);
        break;
      case 2:
        method = "tpdZoom";
        status = stub->tpdZoom(context.get(), move, &reply);
        break;
      case 3: {
        method = "tpdLight";
        tpdentry::BoolRequest light;
        light.set_state(move.direction() == tpdentry::posi);
        status = stub->tpdLight(context.get(), light, &reply);
        break;
      }
      default: {
        method = "tpdFocus";
        tpdentry::SintRequest focus;
        focus.set_multi(i - count / 2);
        status = stub->tpdFocus(context.get(), focus, &reply);
        break;
      }
    }
    if (!status.ok()) {
      ++tally.failed;
    } else if (reply.state()) {
      ++tally.accepted[method];
    }
  }
  return tally;
}

TEST(LoadTest, ManyClientsAtOnceLoseAndDoubleNothing) {
  DriverProgram driver(TARSEL_PTZ_DRIVER);
  ASSERT_TRUE(driver.WaitUntilListening()) << driver.process().Stderr();

  std::vector<Tally> tallies(kClients);
  {
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
      clients.emplace_back([&, client] {
        tallies[client] =
            RunClient(client, kCommandsPerClient, driver.address());
      });
    }
    for (std::thread& client : clients) client.join();
  }
  int failed = 0;
  std::map<std::string, int> accepted;
  for (const Tally& tally : tallies) {
    failed += tally.failed;
    for (const auto& [method, replies] : tally.accepted) {
      accepted[method] += replies;
    }
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(accepted.count("tpdFocus"), 0u);

  // Every line the driver prints after the last reply is the watchdog's:
  // the last command re-armed it, so exactly one more stop comes.
  const size_t printed_under_load = driver.process().Stdout().size();
  EXPECT_TRUE(driver.process().WaitForStdout(kAutoStopLine, kAutoStopLimit,
                                             printed_under_load));
  const ProgramResult stopped = driver.process().Stop(SIGTERM);
  ASSERT_EQ(stopped.signal, SIGTERM) << "the driver ended by itself\n"
                                     << stopped.err;
  EXPECT_EQ(stopped.err, "");

  // Each action line maps to the camera call made under the same lock, so
  // the two records agree line by line: a torn, mixed, lost or doubled
  // line in either shows as a difference.
  const std::vector<std::string> out = Lines(stopped.out);
  ASSERT_GE(out.size(), static_cast<size_t>(kStartLines));
  std::vector<std::string> calls_of_lines;
  std::map<std::string, int> lines_by_method;
  int auto_stops = 0;
  for (size_t i = kStartLines; i < out.size(); ++i) {
    const auto action = kActionOfLine.find(out[i]);
    ASSERT_NE(action, kActionOfLine.end()) << "line " << i << ": " << out[i];
    calls_of_lines.push_back(action->second.call);
    if (action->second.method == nullptr) {
      ++auto_stops;
    } else {
      ++lines_by_method[action->second.method];
    }
  }
  std::vector<std::string> trace = Lines(driver.Trace());
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.front(), "open 127.0.0.1");
  trace.erase(trace.begin());
  EXPECT_EQ(trace.size(), calls_of_lines.size());
  EXPECT_TRUE(trace == calls_of_lines)
      << "the camera's calls and the driver's lines disagree";

  // No camera call failed, so each call answered one reply with state true.
  EXPECT_EQ(lines_by_method, accepted);
  int accepted_total = 0;
  for (const auto& [method, replies] : accepted) accepted_total += replies;
  EXPECT_EQ(trace.size(), static_cast<size_t>(accepted_total + auto_stops));
  RecordProperty("commands", kClients * kCommandsPerClient);
  RecordProperty("camera_calls", static_cast<int>(trace.size()));
  RecordProperty("auto_stops", auto_stops);
}

}  // namespace

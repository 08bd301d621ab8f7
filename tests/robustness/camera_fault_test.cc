// A camera whose members fail: the driver's replies tell it, its lines and
// calls stay as they would be, and it serves on.

#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/case_name.h"
#include "tests/support/driver_program.h"
#include "tests/support/subprocess.h"

namespace {

using tarsel::testing::ContextWithDeadline;
using tarsel::testing::DriverProgram;
using tarsel::testing::Lines;
using tarsel::testing::ProgramResult;
using ::testing::ElementsAreArray;
using tpdentry::TarselPtzDriverEntry;
using Stub = TarselPtzDriverEntry::Stub;

// The camera trace's first entry, present before any command, so every expected call list starts
// from it.
constexpr char kOpenLine[] = "open 127.0.0.1";
// The driver prints this when its watchdog stops the camera; the test waits for it between the two
// scripts.
constexpr char kAutoStopLine[] = "[Info] No new command in 3s, auto stop.";
// The line itself says three seconds, so fifteen leaves ample room before the wait gives up.
constexpr auto kAutoStopLimit = std::chrono::seconds(15);

// The last start line names the port DriverProgram chose, so the expected output is built for each
// run.
std::vector<std::string> StartLines(int port) {
  return {"[Info] Version 0.1.4", "[Info] Server init successfully.",
          "[Info] Server listening on 0.0.0.0:" + std::to_string(port)};
}

// One command of a script, and what it leads to with a camera that works.
struct Step {
  // Given to SCOPED_TRACE, so a failed expectation names the step it came from.
  std::string name;
  // Makes the step's RPC with the context and reply Send provides, and returns only the transport
  // status; the reply's state is checked separately.
  std::function<grpc::Status(Stub&, grpc::ClientContext*,
                             tpdentry::TpdCommonReply*)>
      send;
  // The member whose result the reply tells; empty when no camera call
  // decides it (the reply is then false).
  std::string member;
  // Appended to the expected trace whatever the fault set, since a failing member still leaves its
  // call in the trace.
  std::vector<std::string> calls;  // in the camera's trace
  std::string line;                // the driver's, empty for none
};

using MoveCall = grpc::Status (Stub::*)(grpc::ClientContext*,
                                        const tpdentry::MoveRequest&,
                                        tpdentry::TpdCommonReply*);

// An empty call means the driver makes no camera call, so member stays empty and the reply must be
// false; any other call makes set_ptz_ctrl the deciding member.
Step Move(const std::string& name, MoveCall method, int direction,
          std::string call, std::string line) {
  tpdentry::MoveRequest request;
  // The cast lets ZoomFive send 5, a direction with no name of its own.
  request.set_direction(static_cast<tpdentry::Direction>(direction));
  Step step{name,
            [method, request](Stub& stub, grpc::ClientContext* context,
                              tpdentry::TpdCommonReply* reply) {
              // Calls the chosen Stub method through the member pointer, with the request copied
              // into the lambda.
              return (stub.*method)(context, request, reply);
            },
            "",
            {},
            std::move(line)};
  // PanClockwiseAgain passes an empty call: no member, no calls, and no line are expected.
  if (!call.empty()) {
    step.member = "set_ptz_ctrl";
    step.calls = {std::move(call)};
  }
  return step;
}

// With changes false, as for LightOnAgain, the step expects no call, no line, and a false reply.
Step Light(const std::string& name, bool on, bool changes) {
  tpdentry::BoolRequest request;
  request.set_state(on);
  Step step{name,
            [request](Stub& stub, grpc::ClientContext* context,
                      tpdentry::TpdCommonReply* reply) {
              return stub.tpdLight(context, request, reply);
            },
            "",
            {},
            ""};
  if (changes) {
    step.member = "set_ptz_aux";
    // On sends set_ptz_aux 0 0 and off sends 0 1.
    step.calls = {on ? "set_ptz_aux 0 0" : "set_ptz_aux 0 1"};
    step.line =
        on ? "[Info] tpdLight: light on." : "[Info] tpdLight: light off.";
  }
  return step;
}

// Before the watchdog's stop.
std::vector<Step> Commands() {
  // Focus is expected to reach no camera member, so its reply is false in every case.
  tpdentry::SintRequest focus;
  focus.set_multi(3);
  tpdentry::TpdNullRequest reset;
  reset.set_dummy(true);
  // The order matters: PanClockwiseAgain, ZoomStopAsRemembered and LightOnAgain rely on what the
  // earlier steps left the driver remembering.
  return {
      // First, while the watchdog has nothing to do.
      {"Reset",
       [reset](Stub& stub, grpc::ClientContext* context,
               tpdentry::TpdCommonReply* reply) {
         return stub.tpdReset(context, reset, reply);
       },
       "reset_zoom",  // the position reset's result is not told
       {"reset_zoom", "reset_position"},
       "[Info] tpdReset: reset ptz."},
      Move("PanClockwise", &Stub::tpdPan, tpdentry::posi, "set_ptz_ctrl 60 0 0",
           "[Info] tpdPan: direction clockwise."),
      // Remembered though the camera failed: not tried again.
      Move("PanClockwiseAgain", &Stub::tpdPan, tpdentry::posi, "", ""),
      Move("TiltDown", &Stub::tpdTilt, tpdentry::nega, "set_ptz_ctrl 0 -60 0",
           "[Info] tpdTilt: direction down."),
      Move("ZoomStopAsRemembered", &Stub::tpdZoom, tpdentry::stop, "", ""),
      Move("ZoomFive", &Stub::tpdZoom, 5, "", ""),
      {"Focus",
       [focus](Stub& stub, grpc::ClientContext* context,
               tpdentry::TpdCommonReply* reply) {
         return stub.tpdFocus(context, focus, reply);
       },
       "",
       {},
       ""},
      Light("LightOn", true, true),
      Light("LightOnAgain", true, false),
      Light("LightOff", false, true),
  };
}

// After the watchdog's stop, which sets every axis back to stop.
std::vector<Step> CommandsAfterTheStop() {
  // The stop has cleared the remembered pan, so the same clockwise pan is called again, while a
  // zoom stop still makes no call.
  return {
      Move("PanClockwiseAfterTheStop", &Stub::tpdPan, tpdentry::posi,
           "set_ptz_ctrl 60 0 0", "[Info] tpdPan: direction clockwise."),
      Move("ZoomStopAfterTheStop", &Stub::tpdZoom, tpdentry::stop, "", ""),
  };
}

// The name labels the test case, and failing is passed to the driver as the members to fail.
struct FailureCase {
  const char* name;
  std::set<std::string> failing;
};

// Lets gtest print a parameter by its name alone.
void PrintTo(const FailureCase& failure, std::ostream* out) {
  *out << failure.name;
}

// Joins the names with commas in the set's sorted order, e.g. {"set_ptz_aux","reset_zoom"} gives
// "reset_zoom,set_ptz_aux"; an empty set gives "".
std::string Joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    text += (text.empty() ? "" : ",") + name;
  }
  return text;
}

class CameraFailureTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  // Sends each step; its reply is true exactly when the member that
  // decides it was called and does not fail.
  void Send(Stub& stub, const std::vector<Step>& steps,
            std::vector<std::string>* calls, std::vector<std::string>* lines) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      // A fresh context for each call, each with a deadline, so a hung driver fails the step
      // instead of blocking.
      auto context = ContextWithDeadline();
      tpdentry::TpdCommonReply reply;
      const grpc::Status status = step.send(stub, context.get(), &reply);
      // A fatal failure here returns from Send only, so the caller's later checks still run.
      ASSERT_TRUE(status.ok())
          << status.error_code() << ": " << status.error_message();
      // E.g. Reset with failing {"reset_position"}: the member reset_zoom is not failing, so the
      // reply must be true.
      EXPECT_EQ(reply.state(), !step.member.empty() &&
                                   GetParam().failing.count(step.member) == 0);
      // The calls and lines are added whether or not the member fails, because a fault changes
      // only the reply.
      calls->insert(calls->end(), step.calls.begin(), step.calls.end());
      if (!step.line.empty()) lines->push_back(step.line);
    }
  }
};

TEST_P(CameraFailureTest, RepliesTellTheFailureAndTheDriverServesOn) {
  // The fault set reaches the driver through TARSEL_PTZ_CAMERA_FAIL as a comma-joined list.
  DriverProgram driver(TARSEL_PTZ_DRIVER, {{"TARSEL_PTZ_CAMERA_FAIL",
                                            Joined(GetParam().failing)}});
  ASSERT_TRUE(driver.WaitUntilListening()) << driver.process().Stderr();
  auto stub = TarselPtzDriverEntry::NewStub(driver.NewChannel());

  // The expected call and line lists are built alongside the commands and compared whole at the
  // end.
  std::vector<std::string> calls = {kOpenLine};
  std::vector<std::string> lines = StartLines(driver.port());
  Send(*stub, Commands(), &calls, &lines);
  // Whatever its call answers, the watchdog stops and forgets the moves.
  ASSERT_TRUE(driver.process().WaitForStdout(kAutoStopLine, kAutoStopLimit));
  // The watchdog's own call, made whatever the fault set, comes after every call of the first
  // script.
  calls.push_back("set_ptz_ctrl 0 0 0");
  lines.push_back(kAutoStopLine);
  Send(*stub, CommandsAfterTheStop(), &calls, &lines);

  // The driver must still be running to be ended by SIGTERM; any other ending means it quit on a
  // fault.
  const ProgramResult stopped = driver.process().Stop(SIGTERM);
  EXPECT_EQ(stopped.signal, SIGTERM) << "the driver ended by itself";
  // Compared in order, so a missing, extra or reordered camera call fails the test.
  EXPECT_THAT(Lines(driver.Trace()), ElementsAreArray(calls));
  EXPECT_THAT(Lines(stopped.out), ElementsAreArray(lines));
  EXPECT_EQ(stopped.err, "");
}

// Each member fails alone in one case, and all four fail together in a fifth.
INSTANTIATE_TEST_SUITE_P(
    FailingMembers, CameraFailureTest,
    ::testing::Values(FailureCase{"SetPtzCtrl", {"set_ptz_ctrl"}},
                      FailureCase{"SetPtzAux", {"set_ptz_aux"}},
                      FailureCase{"ResetZoom", {"reset_zoom"}},
                      FailureCase{"ResetPosition", {"reset_position"}},
                      FailureCase{"AllMembers",
                                  {"set_ptz_ctrl", "set_ptz_aux", "reset_zoom",
                                   "reset_position"}}),
    tarsel::testing::CaseName<FailureCase>);

}  // namespace

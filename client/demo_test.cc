/*
 * Runs the built demo as a subprocess against an in-process recording gRPC service on the port the
 * demo dials. For each argument vector it checks the calls received, in order, along with standard
 * output, standard error and the exit code. Further tests check the output when no server listens
 * and that the demo binary carries neither name of the camera library.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/case_name.h"
#include "tests/support/in_process_server.h"
#include "tests/support/recording_service.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace {

using tarsel::testing::InProcessServer;
using tarsel::testing::ProgramResult;
using tarsel::testing::ReadFile;
using tarsel::testing::ReceivedCall;
using tarsel::testing::RecordingService;
using tarsel::testing::RunProgram;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// This must equal the port in the demo's fixed target, because the demo takes no address option.
constexpr int kDemoPort = 48057;
constexpr auto kRunTimeout = std::chrono::seconds(30);
// Also the demo's argv[0], so it opens both getopt's complaint and the usage line expected below.
const std::string kDemo = TARSEL_PTZ_DEMO;

ProgramResult RunDemo(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kDemo};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, {}, kRunTimeout);
}

ReceivedCall Pan(int64_t direction) { return {"tpdPan", direction}; }
ReceivedCall Tilt(int64_t direction) { return {"tpdTilt", direction}; }
ReceivedCall Zoom(int64_t direction) { return {"tpdZoom", direction}; }
ReceivedCall Light(bool on) { return {"tpdLight", on}; }
// The demo always sends tpdReset(true), which is recorded as 1.
ReceivedCall Reset() { return {"tpdReset", 1}; }

struct DemoCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<ReceivedCall> calls;
  // The option parser's complaint; when set, the usage line follows it on
  // standard error and the exit code is 1.
  std::string complaint;
};

// GoogleTest uses this to print a failing parameter by its case name instead of its bytes.
void PrintTo(const DemoCase& demo_case, std::ostream* out) {
  *out << demo_case.name;
}

// Directions below one in magnitude, non-numbers and nan expect stop, while one or more expects
// its sign's direction. GNU getopt skips over "word" and keeps parsing, but stops at the unknown
// "-x".
const DemoCase kCases[] = {
    {"NoOptions", {}, {}, ""},
    {"OneOfEachInOrder",
     {"-p", "1", "-t", "-1", "-z", "0", "-l", "1", "-r"},
     {Pan(tpdentry::posi), Tilt(tpdentry::nega), Zoom(tpdentry::stop),
      Light(true), Reset()},
     ""},
    {"PanBelowOne", {"-p", "0.9"}, {Pan(tpdentry::stop)}, ""},
    {"PanAboveMinusOne", {"-p", "-0.9"}, {Pan(tpdentry::stop)}, ""},
    {"PanZero", {"-p", "0"}, {Pan(tpdentry::stop)}, ""},
    {"PanNoNumber", {"-p", "abc"}, {Pan(tpdentry::stop)}, ""},
    {"PanOne", {"-p", "1"}, {Pan(tpdentry::posi)}, ""},
    {"PanOneAndAHalf", {"-p", "1.5"}, {Pan(tpdentry::posi)}, ""},
    {"PanMinusOneAsItsOwnWord", {"-p", "-1"}, {Pan(tpdentry::nega)}, ""},
    {"PanMinusTwoPointSeven", {"-p", "-2.7"}, {Pan(tpdentry::nega)}, ""},
    {"PanHuge", {"-p", "1e300"}, {Pan(tpdentry::posi)}, ""},
    {"PanHugeNegative", {"-p", "-1e300"}, {Pan(tpdentry::nega)}, ""},
    {"PanNan", {"-p", "nan"}, {Pan(tpdentry::stop)}, ""},
    {"PanValueJoined", {"-p-1"}, {Pan(tpdentry::nega)}, ""},
    {"LightOne", {"-l", "1"}, {Light(true)}, ""},
    {"LightOnePointNine", {"-l", "1.9"}, {Light(true)}, ""},
    {"LightZero", {"-l", "0"}, {Light(false)}, ""},
    {"LightBelowOne", {"-l", "0.9"}, {Light(false)}, ""},
    {"LightNegative", {"-l", "-3"}, {Light(false)}, ""},
    {"LightNoNumber", {"-l", "abc"}, {Light(false)}, ""},
    {"LightTwoToThe32", {"-l", "4294967296"}, {Light(false)}, ""},
    {"LightTwoToThe32PlusOne", {"-l", "4294967297"}, {Light(true)}, ""},
    {"RepeatedOption",
     {"-p", "1", "-p", "1"},
     {Pan(tpdentry::posi), Pan(tpdentry::posi)},
     ""},
    {"WordBetweenOptions",
     {"-p", "1", "word", "-t", "-1"},
     {Pan(tpdentry::posi), Tilt(tpdentry::nega)},
     ""},
    {"UnknownOptionStopsTheRest",
     {"-p", "1", "-x", "-t", "1"},
     {Pan(tpdentry::posi)},
     "invalid option -- 'x'"},
    {"ValueMissingAtTheEnd",
     {"-r", "-p"},
     {Reset()},
     "option requires an argument -- 'p'"},
};

class DemoTest : public ::testing::TestWithParam<DemoCase> {};

TEST_P(DemoTest, SendsOneCallPerOptionInOrder) {
  const DemoCase& demo_case = GetParam();
  RecordingService service;
  // The server listens before the demo starts, so no call meets a refused connection.
  InProcessServer server({&service}, kDemoPort);

  ProgramResult result = RunDemo(demo_case.args);

  // The demo waits for each reply, so every call is recorded by now.
  EXPECT_EQ(service.Calls(), demo_case.calls);
  // Empty output means no call printed a status line, as a failed call would.
  EXPECT_EQ(result.out, "");
  if (demo_case.complaint.empty()) {
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_EQ(result.exit_code, 1);
    // getopt prefixes its complaint with argv[0], and the demo then prints the usage line with the
    // same name.
    EXPECT_EQ(result.err, kDemo + ": " + demo_case.complaint + "\n" +
                              "Usage: " + kDemo +
                              " -p <pan> -t <tilt> -z <zoom> -l <light>\n");
  }
}

INSTANTIATE_TEST_SUITE_P(ArgumentVectors, DemoTest, ::testing::ValuesIn(kCases),
                         tarsel::testing::CaseName<DemoCase>);

// The status that gRPC gives a call to the demo's target with no server.
grpc::Status StatusWithoutServer() {
  // This is called with no server running, so the expected line comes from gRPC's own message
  // rather than fixed text.
  auto stub = tpdentry::TarselPtzDriverEntry::NewStub(
      grpc::CreateChannel("localhost:" + std::to_string(kDemoPort),
                          grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  tpdentry::TpdCommonReply reply;
  return stub->tpdReset(&context, tpdentry::TpdNullRequest(), &reply);
}

TEST(DemoWithoutDriverTest, PrintsOneStatusLinePerOptionAndExitsZero) {
  const grpc::Status status = StatusWithoutServer();
  ASSERT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
  // UNAVAILABLE is gRPC status code 14, hence the prefix.
  const std::string line = "14: " + status.error_message() + "\n";

  ProgramResult result = RunDemo({"-p", "1", "-l", "1", "-r"});
  EXPECT_EQ(result.exit_code, 0);  // -1: it waited and was killed
  EXPECT_EQ(result.err, "");
  // Three options give three failed calls, each printing one line, and the exit code stays 0.
  EXPECT_EQ(result.out, line + line + line);
}

TEST(DemoProgramTest, DoesNotLinkTheCameraLibrary) {
  const std::string program = ReadFile(kDemo);
  ASSERT_THAT(program, Not(IsEmpty()));
  // Neither the library's file name nor its class name may appear in the demo binary.
  EXPECT_THAT(program, Not(HasSubstr("tarsel_ptz_camera_drelo")));
  EXPECT_THAT(program, Not(HasSubstr("TarselPtzCameraDrelo")));
}

}  // namespace

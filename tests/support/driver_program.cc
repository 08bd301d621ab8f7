/*
 * Starts the driver as a child process pointed at a fixed loopback camera, with its camera trace
 * in a temporary file named through an environment variable, and wraps single calls to it. The
 * constructor's initializers run in declaration order, so the directory exists and the port is
 * chosen before the command line is built. SendMove and SendReset each make one blocking call with
 * a deadline and return the reply's state.
 */
#include "tests/support/driver_program.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarsel::testing {
namespace {

constexpr char kTraceVariable[] = "TARSEL_PTZ_CAMERA_TRACE";
constexpr char kCameraIp[] = "127.0.0.1";
constexpr char kListeningLine[] = "[Info] Server listening on ";
// Slow under the sanitizers and the emulator.
constexpr auto kStartLimit = std::chrono::seconds(30);

// Takes `env` by value, so the caller's list is left unchanged.
Environment WithTrace(Environment env, const std::string& trace) {
  env.emplace_back(kTraceVariable, trace);
  return env;
}

}  // namespace

DriverProgram::DriverProgram(const std::string& program, const Environment& env,
                             int port)
    : trace_(dir_.File("camera.trace")),
      port_(port == 0 ? PickFreePort() : port),
      process_({program, "-i", kCameraIp, "-p", std::to_string(port_), "-u",
                "operator", "-k", "secret"},
               WithTrace(env, trace_)) {}

bool DriverProgram::WaitUntilListening() {
  return process_.WaitForStdout(kListeningLine, kStartLimit);
}

std::string DriverProgram::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::shared_ptr<grpc::Channel> DriverProgram::NewChannel() const {
  return grpc::CreateChannel(address(), grpc::InsecureChannelCredentials());
}

// Empty text gives no lines, and a final line end adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::unique_ptr<grpc::ClientContext> ContextWithDeadline(
    std::chrono::milliseconds limit) {
  auto context = std::make_unique<grpc::ClientContext>();
  // The deadline is absolute, so any time spent before the call starts counts against `limit`.
  context->set_deadline(std::chrono::system_clock::now() + limit);
  return context;
}

namespace {

// The reply's state; a failed status fails the test.
bool StateOf(const grpc::Status& status,
             const tpdentry::TpdCommonReply& reply) {
  EXPECT_TRUE(status.ok()) << status.error_code() << ": "
                           << status.error_message();
  // After a failed status this is whatever the reply holds, which is false when nothing set it.
  return reply.state();
}

}  // namespace

bool SendMove(tpdentry::TarselPtzDriverEntry::Stub& stub, MoveMethod method,
              tpdentry::Direction direction, std::chrono::milliseconds limit) {
  auto context = ContextWithDeadline(limit);
  tpdentry::MoveRequest request;
  request.set_direction(direction);
  tpdentry::TpdCommonReply reply;
  return StateOf((stub.*method)(context.get(), request, &reply), reply);
}

bool SendReset(tpdentry::TarselPtzDriverEntry::Stub& stub,
               std::chrono::milliseconds limit) {
  auto context = ContextWithDeadline(limit);
  tpdentry::TpdCommonReply reply;
  return StateOf(stub.tpdReset(context.get(), {}, &reply), reply);
}

}  // namespace tarsel::testing

#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tarsel::testing {

// The driver program serving the stand-in camera on a loopback port, with
// the camera's trace in a file of its own. `env` adds variables for the
// driver (TARSEL_PTZ_CAMERA_FAIL, ...); port 0 picks a free port.
class DriverProgram {
 public:
  DriverProgram(const std::string& program, const Environment& env = {},
                int port = 0);

  DriverProgram(const DriverProgram&) = delete;
  DriverProgram& operator=(const DriverProgram&) = delete;

  // True once the driver prints its listening line; false when it ends
  // first or does not start in time.
  bool WaitUntilListening();

  int port() const { return port_; }
  std::string address() const;
  std::shared_ptr<grpc::Channel> NewChannel() const;

  std::string Trace() const { return ReadFile(trace_); }
  RunningProgram& process() { return process_; }

 private:
  TempDir dir_;
  const std::string trace_;
  const int port_;
  RunningProgram process_;
};

// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// A context for a call that gives up after `limit`, so that a driver that
// hangs fails the test instead of stalling it.
std::unique_ptr<grpc::ClientContext> ContextWithDeadline(
    std::chrono::milliseconds limit = std::chrono::seconds(20));

using MoveMethod = grpc::Status (tpdentry::TarselPtzDriverEntry::Stub::*)(
    grpc::ClientContext*, const tpdentry::MoveRequest&,
    tpdentry::TpdCommonReply*);

// Sends `direction` through `method` (&Stub::tpdPan, ...) with a deadline of
// `limit`; the reply's state. A call that fails in gRPC fails the test.
bool SendMove(tpdentry::TarselPtzDriverEntry::Stub& stub, MoveMethod method,
              tpdentry::Direction direction,
              std::chrono::milliseconds limit = std::chrono::seconds(20));

// Sends a reset with a deadline of `limit`; the reply's state. A call that
// fails in gRPC fails the test.
bool SendReset(tpdentry::TarselPtzDriverEntry::Stub& stub,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tarsel::testing

#pragma once

#include <grpcpp/grpcpp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/stdout_capture.h"

namespace tarsel::testing {

// Commands from several clients at once, sent either straight to a
// service's handlers on the test's own threads or through gRPC.

enum class Method { kPan, kTilt, kZoom, kFocus, kLight, kReset };

// One command: its method and the value of its request's one field (the
// direction; focus's multi; the light's state as 1 or 0). A reset sends
// true.
struct Command {
  Method method;
  int32_t value = 0;
};

// Sends one command and waits for its end.
using SendCommand = std::function<grpc::Status(
    const Command& command, tpdentry::TpdCommonReply* reply)>;

// Makes a sender for one client; called on that client's thread.
using Connect = std::function<SendCommand()>;

// Clients that call the service's handlers on their own threads, with no
// context, as a gRPC worker would.
Connect ToHandlers(tpdentry::TarselPtzDriverEntry::Service& service);

// Clients that each make blocking calls through a stub of their own.
Connect ThroughStubs(std::shared_ptr<grpc::Channel> channel);

// What the clients of a load saw, together.
struct LoadTally {
  int failed_calls = 0;
  int true_replies = 0;
  int resets = 0;
};

// `clients` clients at once, each sending `commands` commands that mix all
// six methods. The clients keep in step: at each step they all call the
// same method, with values that differ, so that several run one handler at
// once. With `with_resets`, each client sends one reset, at a step of its
// own, so that the others' commands arrive during its pause.
//
// Each client keeps its own tally, and the clients share nothing but a
// start gate, so that the load itself orders none of their calls: a race
// between two handlers stays visible to ThreadSanitizer.
LoadTally RunMixedLoad(int clients, int commands, bool with_resets,
                       const Connect& connect);

// Against a driver whose watchdog runs and whose standard output is `out`:
// the mixed load with resets; then, from every client, commands that do not
// arm the watchdog (resets back to back on every other client, focus on the
// rest) until the watchdog's stop has been printed, so that the stop lands
// among them; then the mixed load again, without resets.
LoadTally RunLoadBesideTheWatchdog(int clients, int commands,
                                   const Connect& connect,
                                   const StdoutCapture& out);

// Checks a driver's lines after a load against its camera's calls and the
// replies: every line is one of the driver's; every camera call has its
// line; every reply with state true stands for one call; every reset was
// carried out whole; and something reached the camera during a reset's
// pause.
void ExpectLinesCallsAndRepliesAgree(const std::string& out,
                                     const std::vector<std::string>& calls,
                                     const LoadTally& tally);

}  // namespace tarsel::testing

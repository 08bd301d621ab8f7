// The floor of the stack for the benchmarks: the same generated service,
// served the way the driver serves it, with handlers that only set the
// reply. Usage: tarsel_ptz_bare_service <port>
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tarsel_ptz_driver_entry.grpc.pb.h"

namespace {

using tpdentry::BoolRequest;
using tpdentry::MoveRequest;
using tpdentry::SintRequest;
using tpdentry::TpdCommonReply;
using tpdentry::TpdNullRequest;

// Written once the server takes calls, in the words the driver uses.
constexpr char kListeningLine[] = "[Info] Server listening on %s\n";
// The port argument is appended as given. Any problem with it shows up only as BuildAndStart
// returning null below.
constexpr char kAllInterfaces[] = "0.0.0.0:";

// Each handler ignores its context and request and goes to Answer, so a call costs the generated
// dispatch plus setting one field.
class BareService final : public tpdentry::TarselPtzDriverEntry::Service {
 public:
  grpc::Status tpdPan(grpc::ServerContext*, const MoveRequest*,
                      TpdCommonReply* reply) override {
    return Answer(reply);
  }
  grpc::Status tpdTilt(grpc::ServerContext*, const MoveRequest*,
                       TpdCommonReply* reply) override {
    return Answer(reply);
  }
  grpc::Status tpdZoom(grpc::ServerContext*, const MoveRequest*,
                       TpdCommonReply* reply) override {
    return Answer(reply);
  }
  grpc::Status tpdFocus(grpc::ServerContext*, const SintRequest*,
                        TpdCommonReply* reply) override {
    return Answer(reply);
  }
  grpc::Status tpdLight(grpc::ServerContext*, const BoolRequest*,
                        TpdCommonReply* reply) override {
    return Answer(reply);
  }
  grpc::Status tpdReset(grpc::ServerContext*, const TpdNullRequest*,
                        TpdCommonReply* reply) override {
    return Answer(reply);
  }

 private:
  // All six handlers share this. It sets the reply's state to true and returns OK; no error path
  // exists.
  static grpc::Status Answer(TpdCommonReply* reply) {
    reply->set_state(true);
    return grpc::Status::OK;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s <port>\n", argv[0]);
    return 1;
  }
  // Line buffering sends the listening line to a pipe or file as soon as it is printed. A parent
  // that waits for that line would otherwise wait until the buffer fills.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string address = kAllInterfaces + std::string(argv[1]);
  BareService service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials());
  // Port reuse is turned off, so a second server on a port already in use fails to bind instead of
  // sharing it.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  // Null means the port could not be bound. Exit code 2 keeps this apart from the usage error's 1.
  if (!server) {
    std::fprintf(stderr, "cannot listen on %s\n", address.c_str());
    return 2;
  }
  // Printed only after BuildAndStart succeeds, so a reader that sees this line can send calls.
  std::printf(kListeningLine, address.c_str());
  // Blocks until the server shuts down. Nothing in this program calls Shutdown, so the process
  // runs until it is killed.
  server->Wait();
  return 0;
}

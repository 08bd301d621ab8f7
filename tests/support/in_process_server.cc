/*
 * Hosts given services on a gRPC server inside the test process. It also registers a gtest
 * environment that waits at the end of the test program for gRPC to shut down. An InProcessServer
 * binds and starts in its constructor and shuts down in its destructor. ChannelToNobody makes a
 * channel to a freshly picked port with short reconnect backoffs.
 */
#include "tests/support/in_process_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <stdexcept>

#include "grpc_shutdown.h"
#include "tests/support/subprocess.h"

namespace tarsel::testing {
namespace {

constexpr std::chrono::milliseconds kShutdownWait = std::chrono::seconds(5);
// Used for the initial, minimum and maximum backoff alike, so every reconnect attempt waits the
// same 50 ms.
constexpr int kNobodyBackoffMs = 50;

class AwaitGrpcShutdown final : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!WaitForGrpcShutdown(kShutdownWait)) {
      std::cerr << "gRPC has not shut down at the end of the tests\n";
    }
  }
};

// gtest owns the environment.
::testing::Environment* const kAwaitGrpcShutdown =
    ::testing::AddGlobalTestEnvironment(new AwaitGrpcShutdown);

}  // namespace

InProcessServer::InProcessServer(std::initializer_list<grpc::Service*> services,
                                 int port) {
  grpc::ServerBuilder builder;
  // gRPC would otherwise bind a port that another server holds, and calls
  // meant for this one could reach that one.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port),
                           grpc::InsecureServerCredentials(), &port_);
  for (grpc::Service* service : services) builder.RegisterService(service);
  server_ = builder.BuildAndStart();
  // AddListeningPort fills port_ only once BuildAndStart has bound the port, so 0 here means the
  // bind failed.
  if (!server_ || port_ == 0) {
    throw std::runtime_error("in-process gRPC server did not start");
  }
}

// server_ is never null here, since a failed start throws from the constructor.
InProcessServer::~InProcessServer() {
  // Calls still running (a test that failed half-way) get a short grace.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

std::string InProcessServer::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::shared_ptr<grpc::Channel> InProcessServer::NewChannel() const {
  return grpc::CreateChannel(address(), grpc::InsecureChannelCredentials());
}

std::shared_ptr<grpc::Channel> ChannelToNobody() {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, kNobodyBackoffMs);
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, kNobodyBackoffMs);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, kNobodyBackoffMs);
  return grpc::CreateCustomChannel(
      "127.0.0.1:" + std::to_string(PickFreePort()),
      grpc::InsecureChannelCredentials(), args);
}

}  // namespace tarsel::testing

#pragma once

#include <grpcpp/grpcpp.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace tarsel::testing {

// A real gRPC server on a loopback port, for tests that talk to a service
// through a real channel. Port 0 picks a free port; a fixed port that is
// taken makes the constructor throw instead of sharing it.
//
// A test program that links this waits at its end, a few seconds at most,
// until gRPC has shut down (see WaitForGrpcShutdown), as the demo does.
class InProcessServer {
 public:
  explicit InProcessServer(std::initializer_list<grpc::Service*> services,
                           int port = 0);
  ~InProcessServer();

  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;

  int port() const { return port_; }
  std::string address() const;
  std::shared_ptr<grpc::Channel> NewChannel() const;

 private:
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

// A channel to a loopback port where nobody listens. It retries after a short
// backoff, so that gRPC lets go of it soon after it is dropped.
std::shared_ptr<grpc::Channel> ChannelToNobody();

}  // namespace tarsel::testing

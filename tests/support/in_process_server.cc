#include "tests/support/in_process_server.h"

#include <chrono>
#include <stdexcept>

namespace tarsel::testing {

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
  if (!server_ || port_ == 0) {
    throw std::runtime_error("in-process gRPC server did not start");
  }
}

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

}  // namespace tarsel::testing

/*
 * Connects to the camera, puts the command service in front of it and serves that over gRPC on
 * every interface, blocking until the server shuts down. The camera, the service and the server
 * are locals declared in that order. The server is therefore destroyed first, and the service
 * before the camera it points to.
 */
#include "run_server.h"

#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tarsel_ptz_camera_drelo.h"
#include "tarsel_ptz_driver_server.h"

namespace {

constexpr char kVersion[] = "0.1.4";
constexpr char kVersionLine[] = "[Info] Version %s\n";
constexpr char kInitLine[] = "[Info] Server init successfully.\n";
constexpr char kListeningLine[] = "[Info] Server listening on %s\n";
constexpr char kStartFailedLine[] = "[Info] Server failed to listen on %s\n";

constexpr char kAllInterfaces[] = "0.0.0.0:";

}  // namespace

bool RunServer(char const* ip, int port, char const* user,
               char const* password) {
  std::printf(kVersionLine, kVersion);
  const std::string address = kAllInterfaces + std::to_string(port);
  Ptz::TarselPtzCameraDrelo camera(ip, std::string(user) + ":" + password);
  std::fputs(kInitLine, stdout);
  TarselPtzDriverServer service(&camera);

  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials());
  // Without this a second driver could bind the same port and take a share
  // of the clients, each driver remembering its own state.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    std::fprintf(stderr, kStartFailedLine, address.c_str());
    return false;
  }
  std::printf(kListeningLine, address.c_str());
  server->Wait();
  return true;
}

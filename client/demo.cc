// tarsel_ptz_demo: sends one command per option to the driver on this
// machine, in the order given.
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "grpc_shutdown.h"
#include "option_values.h"
#include "tarsel_ptz_driver_client.h"

namespace {

constexpr char kTarget[] = "localhost:48057";
constexpr char kOptions[] = "p:t:z:l:r";
constexpr char kUsage[] = "Usage: %s -p <pan> -t <tilt> -z <zoom> -l <light>\n";
// Long enough for gRPC's shutdown thread to take over once the client has
// gone. A channel held by a reconnect backoff is not waited for: that would
// add a second to every run in which an address of "localhost" refuses (::1
// where the driver listens on IPv4 alone).
constexpr auto kGrpcShutdownLimit = std::chrono::milliseconds(20);

// The replies are not looked at: a failed call has printed its line, and
// the next option is carried out all the same.
int RunOptions(int argc, char** argv, TarselPtzDriverClient& client) {
  using tarsel::demo::DirectionFromText;
  using tarsel::demo::LightFromText;
  int option;
  while ((option = getopt(argc, argv, kOptions)) != -1) {
    switch (option) {
      case 'p':
        client.tpdPan(DirectionFromText(optarg));
        break;
      case 't':
        client.tpdTilt(DirectionFromText(optarg));
        break;
      case 'z':
        client.tpdZoom(DirectionFromText(optarg));
        break;
      case 'l':
        client.tpdLight(LightFromText(optarg));
        break;
      case 'r':
        client.tpdReset(true);
        break;
      default:
        std::fprintf(stderr, kUsage, argv[0]);
        return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int exit_code;
  {
    TarselPtzDriverClient client(
        grpc::CreateChannel(kTarget, grpc::InsecureChannelCredentials()));
    exit_code = RunOptions(argc, argv, client);
  }
  // The client took the channel with it; a shutdown of gRPC under way ends
  // before the process does.
  tarsel::WaitForGrpcShutdown(kGrpcShutdownLimit);
  return exit_code;
}

// tarsel_ptz_demo: sends one command per option to the driver on this
// machine, in the order given.
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <cstdio>

#include "option_values.h"
#include "tarsel_ptz_driver_client.h"

namespace {

constexpr char kTarget[] = "localhost:48057";
constexpr char kOptions[] = "p:t:z:l:r";
constexpr char kUsage[] = "Usage: %s -p <pan> -t <tilt> -z <zoom> -l <light>\n";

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
  TarselPtzDriverClient client(
      grpc::CreateChannel(kTarget, grpc::InsecureChannelCredentials()));
  return RunOptions(argc, argv, client);
}

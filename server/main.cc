/*
 * Reads the camera's address, the server port and the camera account from the command line, then
 * runs the command service with them until it ends. An unknown or incomplete option, or any of the
 * four left out, prints the usage and ends with status 1. A server that fails to start gives
 * status 2. The password is copied before its text in the argument vector is wiped.
 */
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run_server.h"

namespace {

constexpr char kShortOptions[] = "i:p:u:k:";
constexpr option kLongOptions[] = {
    {"ip", required_argument, nullptr, 'i'},
    {"port", required_argument, nullptr, 'p'},
    {"user", required_argument, nullptr, 'u'},
    {"password", required_argument, nullptr, 'k'},
    {nullptr, 0, nullptr, 0},
};

constexpr char kUsage[] =
    "[Info] Usage: %s -i <camera_ip> -p <port> -u <user> -k <password>\n"
    "Option:\n"
    "  -h, --help        help information\n"
    "  -i, --ip          ip of ptz camera\n"
    "  -p, --port        grpc server port\n"
    "  -u, --user        username of ptz camera\n"
    "  -k, --password    password of ptz camera\n"
    "\n";

constexpr int kUsageStatus = 1;
constexpr int kStartFailedStatus = 2;

int Usage(const char* program) {
  std::printf(kUsage, program);
  return kUsageStatus;
}

// The password shows in ps and /proc/<pid>/cmdline for as long as it stands
// in the argument vector.
void Overwrite(const std::vector<char*>& texts) {
  for (char* text : texts) explicit_bzero(text, std::strlen(text));
}

}  // namespace

int main(int argc, char* argv[]) {
  // Line-buffered, so that each log line goes out at once even when standard output is a pipe or a
  // file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  const char* ip = nullptr;
  const char* port = nullptr;
  const char* user = nullptr;
  std::vector<char*> passwords;  // each one given; the last counts
  int letter;
  while ((letter = getopt_long(argc, argv, kShortOptions, kLongOptions,
                               nullptr)) != -1) {
    switch (letter) {
      case 'i':
        ip = optarg;
        break;
      case 'p':
        port = optarg;
        break;
      case 'u':
        user = optarg;
        break;
      case 'k':
        passwords.push_back(optarg);
        break;
      default:
        // getopt_long gives '?' for an unknown option or a missing argument.
        return Usage(argv[0]);
    }
  }
  if (ip == nullptr || port == nullptr || user == nullptr ||
      passwords.empty()) {
    return Usage(argv[0]);
  }

  // The text is not checked: strtol's reading, narrowed to its low 32 bits.
  const auto port_number = static_cast<int32_t>(std::strtol(port, nullptr, 10));
  // Copied first, because Overwrite zeroes the text this would otherwise point into.
  const std::string password = passwords.back();
  Overwrite(passwords);
  return RunServer(ip, port_number, user, password.c_str())
             ? EXIT_SUCCESS
             : kStartFailedStatus;
}

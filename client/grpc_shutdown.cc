/*
 * Polls grpc_is_initialized() once a millisecond against a steady-clock deadline: false as soon as
 * the deadline passes with gRPC still up, true once it is down.
 */
#include "grpc_shutdown.h"

#include <grpc/grpc.h>

#include <thread>

namespace tarsel {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(1);

}  // namespace

bool WaitForGrpcShutdown(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (grpc_is_initialized()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

}  // namespace tarsel

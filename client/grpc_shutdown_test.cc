#include "grpc_shutdown.h"

#include <grpc/grpc.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/in_process_server.h"

namespace {

using tpdentry::TarselPtzDriverEntry;

constexpr std::chrono::milliseconds kLimit = std::chrono::seconds(5);

// A failed call, which leaves the channel to its reconnect backoff.
void CallAndFail(TarselPtzDriverEntry::Stub& stub) {
  grpc::ClientContext context;
  tpdentry::TpdCommonReply reply;
  ASSERT_FALSE(stub.tpdReset(&context, {}, &reply).ok());
}

TEST(GrpcShutdownTest, WaitsUntilGrpcHasLetGoOfAChannelInBackoff) {
  // This channel's backoff ends after 50 ms; gRPC shuts down only then.
  CallAndFail(
      *TarselPtzDriverEntry::NewStub(tarsel::testing::ChannelToNobody()));
  EXPECT_TRUE(tarsel::WaitForGrpcShutdown(kLimit));
  EXPECT_FALSE(grpc_is_initialized());
}

TEST(GrpcShutdownTest, GivesUpAtTheLimitWhileAChannelLives) {
  auto channel = tarsel::testing::ChannelToNobody();
  EXPECT_FALSE(tarsel::WaitForGrpcShutdown(std::chrono::milliseconds(20)));
  EXPECT_TRUE(grpc_is_initialized());
}

}  // namespace

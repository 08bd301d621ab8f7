/*
 * Checks the generated Stub's blocking calls from the client side, once per method through the Rpc
 * table. Each channel carries a PathRecorder, so a test can assert the exact path a call used as
 * well as what the in-process RecordingService received. The second test first calls a free port
 * with no server, then starts a server on that port and shows that the same stub recovers once the
 * channel reconnects.
 */
#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/in_process_server.h"
#include "tests/support/recording_service.h"
#include "tests/support/rpc_table.h"
#include "tests/support/subprocess.h"

namespace {

using tarsel::testing::AllRpcs;
using tarsel::testing::InProcessServer;
using tarsel::testing::PickFreePort;
using tarsel::testing::RecordingService;
using tarsel::testing::Rpc;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using tpdentry::TarselPtzDriverEntry;
using tpdentry::TpdCommonReply;

// Deadline for the call that waits for the reconnect; it bounds the test if the channel never
// comes back.
constexpr auto kReconnectWait = std::chrono::seconds(20);

// Notes the path of every call that starts on its channel; it adds no
// interceptor to the call.
class PathRecorder final
    : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  explicit PathRecorder(std::vector<std::string>* paths) : paths_(paths) {}
  grpc::experimental::Interceptor* CreateClientInterceptor(
      grpc::experimental::ClientRpcInfo* info) override {
    // Appends each call's method path, such as /tpdentry.TarselPtzDriverEntry/tpdPan, as the call
    // is set up.
    paths_->push_back(info->method());
    // Returning null adds no interceptor for this call, so the factory only observes.
    return nullptr;
  }

 private:
  // Not owned: the vector must outlive every channel built with this recorder.
  std::vector<std::string>* paths_;
};

std::shared_ptr<grpc::Channel> RecordingChannel(
    const std::string& address, std::vector<std::string>* paths) {
  std::vector<
      std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>>
      factories;
  factories.push_back(std::make_unique<PathRecorder>(paths));
  grpc::ChannelArguments arguments;
  // A channel that failed to connect retries soon, so a test need not wait
  // out gRPC's default back-off of a second.
  arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 50);
  // The factories are moved into the channel, which owns the PathRecorder from here on.
  return grpc::experimental::CreateCustomChannelWithInterceptors(
      address, grpc::InsecureChannelCredentials(), arguments,
      std::move(factories));
}

class StubBlockingCallTest : public ::testing::TestWithParam<Rpc> {};

TEST_P(StubBlockingCallTest, GoesOutOnItsOwnPathWithItsRequest) {
  RecordingService service;
  InProcessServer server({&service});
  std::vector<std::string> paths;
  auto stub =
      TarselPtzDriverEntry::NewStub(RecordingChannel(server.address(), &paths));

  grpc::ClientContext context;
  TpdCommonReply reply;
  ASSERT_TRUE(GetParam().call(*stub, &context, &reply).ok());
  EXPECT_TRUE(reply.state());
  EXPECT_THAT(paths, ElementsAre("/tpdentry.TarselPtzDriverEntry/" +
                                 GetParam().method));
  EXPECT_THAT(service.Calls(), ElementsAre(GetParam().expected));
}

TEST_P(StubBlockingCallTest, AfterAFailedCallTheSameStubServesTheNext) {
  // A port picked as free, so the first call finds nothing listening; the server later binds this
  // same port.
  const int port = PickFreePort();
  std::vector<std::string> paths;
  auto stub = TarselPtzDriverEntry::NewStub(
      RecordingChannel("127.0.0.1:" + std::to_string(port), &paths));

  grpc::ClientContext failing_context;
  TpdCommonReply failing_reply;
  grpc::Status failed =
      GetParam().call(*stub, &failing_context, &failing_reply);
  // The failure is UNAVAILABLE with a non-empty message, and the reply stays at false.
  EXPECT_EQ(failed.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_THAT(failed.error_message(), Not(IsEmpty()));
  EXPECT_FALSE(failing_reply.state());

  RecordingService service;
  InProcessServer server({&service}, port);
  grpc::ClientContext context;
  // The channel reconnects by itself; this call waits for that instead of
  // failing at once, bounded by the deadline.
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + kReconnectWait);
  TpdCommonReply reply;
  grpc::Status status = GetParam().call(*stub, &context, &reply);
  ASSERT_TRUE(status.ok()) << status.error_code() << ": "
                           << status.error_message();
  EXPECT_TRUE(reply.state());
  EXPECT_THAT(service.Calls(), ElementsAre(GetParam().expected));
  const std::string path =
      "/tpdentry.TarselPtzDriverEntry/" + GetParam().method;
  // Both the failed and the successful call were recorded, so the failed one also went out on the
  // method's own path.
  EXPECT_THAT(paths, ElementsAre(path, path));
}

INSTANTIATE_TEST_SUITE_P(SixMethods, StubBlockingCallTest,
                         ::testing::ValuesIn(AllRpcs()),
                         tarsel::testing::RpcName);

}  // namespace

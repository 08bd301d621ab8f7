/*
 * Checks how the generated Service base routes each of the six methods on the server side. The Rpc
 * table runs each test once per method. Three local services cover the cases: nothing overridden,
 * two methods overridden, and a handler that throws. RecordingService covers routing with the
 * request intact.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/in_process_server.h"
#include "tests/support/recording_service.h"
#include "tests/support/rpc_table.h"

namespace {

using tarsel::testing::AllRpcs;
using tarsel::testing::InProcessServer;
using tarsel::testing::RecordingService;
using tarsel::testing::Rpc;
using tpdentry::TarselPtzDriverEntry;
using tpdentry::TpdCommonReply;

// Every method falls through to the base, which answers UNIMPLEMENTED with an empty message and
// leaves the reply unset.
class NothingOverridden final : public TarselPtzDriverEntry::Service {};

// Overrides two methods only; tpdLight answers without touching the reply.
class SomeOverridden final : public TarselPtzDriverEntry::Service {
 public:
  grpc::Status tpdTilt(grpc::ServerContext*, const tpdentry::MoveRequest*,
                       TpdCommonReply* reply) override {
    reply->set_state(true);
    return grpc::Status::OK;
  }
  grpc::Status tpdLight(grpc::ServerContext*, const tpdentry::BoolRequest*,
                        TpdCommonReply*) override {
    return grpc::Status::OK;
  }
};

class Throwing final : public TarselPtzDriverEntry::Service {
 public:
  grpc::Status tpdPan(grpc::ServerContext*, const tpdentry::MoveRequest*,
                      TpdCommonReply* reply) override {
    reply->set_state(true);
    // The reply is set before the throw, yet the client reads state false, so nothing a throwing
    // handler wrote reaches the client.
    throw std::runtime_error("handler failed");
  }
};

class ServiceBaseTest : public ::testing::TestWithParam<Rpc> {
 protected:
  // A ClientContext serves a single call, so each call gets a fresh stub and context.
  grpc::Status Call(const InProcessServer& server, TpdCommonReply* reply) {
    auto stub = TarselPtzDriverEntry::NewStub(server.NewChannel());
    grpc::ClientContext context;
    return GetParam().call(*stub, &context, reply);
  }
};

TEST_P(ServiceBaseTest, AMethodNotOverriddenAnswersUnimplemented) {
  NothingOverridden service;
  InProcessServer server({&service});
  TpdCommonReply reply;
  grpc::Status status = Call(server, &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "");
  EXPECT_FALSE(reply.state());
}

TEST_P(ServiceBaseTest, EachPathReachesItsOwnMethodWithItsRequest) {
  RecordingService service;
  InProcessServer server({&service});
  TpdCommonReply reply;
  ASSERT_TRUE(Call(server, &reply).ok());
  EXPECT_TRUE(reply.state());
  // Exactly one recorded call, equal to the table's expected method and request, shows that the
  // path reached its own handler.
  EXPECT_THAT(service.Calls(), ::testing::ElementsAre(GetParam().expected));
}

// Run for all six methods, this also shows that the four methods not overridden keep the base's
// UNIMPLEMENTED.
TEST_P(ServiceBaseTest, OnlyOverriddenMethodsAnswer) {
  SomeOverridden service;
  InProcessServer server({&service});
  TpdCommonReply reply;
  grpc::Status status = Call(server, &reply);
  const std::string& method = GetParam().method;
  if (method == "tpdTilt") {
    EXPECT_TRUE(status.ok());
    EXPECT_TRUE(reply.state());
  } else if (method == "tpdLight") {
    // An override that sets nothing answers the fresh reply: state false.
    EXPECT_TRUE(status.ok());
    EXPECT_FALSE(reply.state());
  } else {
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  }
}

INSTANTIATE_TEST_SUITE_P(SixMethods, ServiceBaseTest,
                         ::testing::ValuesIn(AllRpcs()),
                         tarsel::testing::RpcName);

// Not parameterized, because only tpdPan throws.
TEST(ServiceBaseErrorTest, AThrowingOverrideEndsTheCallWithUnknown) {
  Throwing service;
  InProcessServer server({&service});
  auto stub = TarselPtzDriverEntry::NewStub(server.NewChannel());
  grpc::ClientContext context;
  TpdCommonReply reply;
  grpc::Status status = stub->tpdPan(&context, tpdentry::MoveRequest(), &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN);
  // The fixed text gRPC's server gives when an exception leaves a handler; the handler's own
  // message does not reach the client.
  EXPECT_EQ(status.error_message(), "Unexpected error in RPC handling");
  EXPECT_FALSE(reply.state());  // no reply was sent
}

}  // namespace

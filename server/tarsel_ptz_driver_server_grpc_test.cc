// The command service behind a real gRPC server on a free port.
#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "simulated_camera.h"
#include "tarsel_ptz_camera_drelo.h"
#include "tarsel_ptz_driver_server.h"
#include "tests/support/command_load.h"
#include "tests/support/in_process_server.h"
#include "tests/support/rpc_table.h"
#include "tests/support/stdout_capture.h"

namespace {

using tarsel::testing::AllRpcs;
using tarsel::testing::InProcessServer;
using tarsel::testing::Rpc;
using tarsel::testing::RpcName;
using tarsel::testing::StdoutCapture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tpdentry::TarselPtzDriverEntry;

constexpr auto kWaitLimit = std::chrono::seconds(6);

// Through a real gRPC server: every command ends with OK, also when the
// camera fails.
class ServiceOverGrpcTest : public ::testing::TestWithParam<Rpc> {};

TEST_P(ServiceOverGrpcTest, AnswersOkWhenTheCameraFails) {
  Ptz::TarselPtzCameraDrelo camera("127.0.0.1", "admin:pw");
  for (const char* member :
       {"set_ptz_ctrl", "set_ptz_aux", "reset_zoom", "reset_position"}) {
    camera.simulation().SetFailing(member, true);
  }
  StdoutCapture out;
  TarselPtzDriverServer service(&camera);
  InProcessServer server({&service});
  auto stub = TarselPtzDriverEntry::NewStub(server.NewChannel());
  grpc::ClientContext context;
  tpdentry::TpdCommonReply reply;
  grpc::Status status = GetParam().call(*stub, &context, &reply);
  EXPECT_TRUE(status.ok()) << status.error_code() << ": "
                           << status.error_message();
  EXPECT_FALSE(reply.state());
}

INSTANTIATE_TEST_SUITE_P(AllMethods, ServiceOverGrpcTest,
                         ::testing::ValuesIn(AllRpcs()), RpcName);

TEST(ServiceConcurrencyTest, APanDuringAResetIsAnsweredAtOnce) {
  Ptz::TarselPtzCameraDrelo camera("127.0.0.1", "admin:pw");
  StdoutCapture out;
  TarselPtzDriverServer service(&camera);
  InProcessServer server({&service});
  auto stub = TarselPtzDriverEntry::NewStub(server.NewChannel());

  grpc::Status reset_status;
  tpdentry::TpdCommonReply reset_reply;
  std::thread reset([&] {
    grpc::ClientContext context;
    reset_status = stub->tpdReset(&context, {}, &reset_reply);
  });
  ASSERT_TRUE(camera.simulation().WaitForCalls(1, kWaitLimit));

  grpc::ClientContext context;
  tpdentry::MoveRequest pan;
  pan.set_direction(tpdentry::posi);
  tpdentry::TpdCommonReply reply;
  EXPECT_TRUE(stub->tpdPan(&context, pan, &reply).ok());
  EXPECT_TRUE(reply.state());
  // Answered within the reset's pause: its second call and line are to come.
  EXPECT_THAT(camera.simulation().Calls(),
              ElementsAre("reset_zoom", "set_ptz_ctrl 60 0 0"));
  EXPECT_EQ(out.Text(), "[Info] tpdPan: direction clockwise.\n");

  reset.join();
  EXPECT_TRUE(reset_status.ok());
  EXPECT_TRUE(reset_reply.state());
  // The pan armed the watchdog, whose stop may come first on a slow machine.
  EXPECT_THAT(camera.simulation().Calls(), Contains("reset_position"));
  EXPECT_THAT(out.Text(), StartsWith("[Info] tpdPan: direction clockwise.\n"));
  EXPECT_THAT(out.Text(), HasSubstr("[Info] tpdReset: reset ptz.\n"));
}

// Several gRPC clients at once against the running watchdog: every camera
// call has its line and every reply tells its call.
TEST(ServiceConcurrencyTest, CallsLinesAndRepliesAgreeUnderLoad) {
  constexpr int kClients = 4;
  constexpr int kCommandsEach = 120;
  Ptz::TarselPtzCameraDrelo camera("127.0.0.1", "admin:pw");
  StdoutCapture out;
  auto service = std::make_unique<TarselPtzDriverServer>(&camera);
  auto server = std::make_unique<InProcessServer>(
      std::initializer_list<grpc::Service*>{service.get()});

  const tarsel::testing::LoadTally tally =
      tarsel::testing::RunLoadBesideTheWatchdog(
          kClients, kCommandsEach,
          tarsel::testing::ThroughStubs(server->NewChannel()), out);
  server.reset();
  service.reset();  // no stop can come while we count

  tarsel::testing::ExpectLinesCallsAndRepliesAgree(
      out.Text(), camera.simulation().Calls(), tally);
}

}  // namespace

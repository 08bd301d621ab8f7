/*
 * Runs each client command from a table against an in-process server whose RecordingService
 * answers a chosen state or status and records every call. The fixture captures standard output
 * around each call, so a test checks both the return value and what was printed. Further cases
 * cover an unreachable driver and the client's ownership of its channel.
 */
#include "tarsel_ptz_driver_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "tests/support/case_name.h"
#include "tests/support/in_process_server.h"
#include "tests/support/recording_service.h"
#include "tests/support/stdout_capture.h"

namespace {

using tarsel::testing::ChannelToNobody;
using tarsel::testing::InProcessServer;
using tarsel::testing::ReceivedCall;
using tarsel::testing::RecordingService;
using tarsel::testing::StdoutCapture;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// One table row: the name used as the test suffix, the client call to make, and the ReceivedCall
// the service should record for it.
struct Command {
  std::string name;
  std::function<bool(TarselPtzDriverClient&)> call;
  ReceivedCall sent;
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const Command& command, std::ostream* out) {
  *out << command.name;
}

const Command kCommands[] = {
    {"PanPosi",
     [](auto& c) { return c.tpdPan(tpdentry::posi); },
     {"tpdPan", tpdentry::posi}},
    {"TiltNega",
     [](auto& c) { return c.tpdTilt(tpdentry::nega); },
     {"tpdTilt", tpdentry::nega}},
    {"ZoomStop",
     [](auto& c) { return c.tpdZoom(tpdentry::stop); },
     {"tpdZoom", tpdentry::stop}},
    // Values outside the enum go out as they are; the driver decides.
    {"PanOutsideTheEnum",
     [](auto& c) { return c.tpdPan(static_cast<tpdentry::Direction>(7)); },
     {"tpdPan", 7}},
    {"ZoomNegativeOutsideTheEnum",
     [](auto& c) { return c.tpdZoom(static_cast<tpdentry::Direction>(-3)); },
     {"tpdZoom", -3}},
    {"LightOn", [](auto& c) { return c.tpdLight(true); }, {"tpdLight", 1}},
    {"LightOff", [](auto& c) { return c.tpdLight(false); }, {"tpdLight", 0}},
    {"ResetTrue", [](auto& c) { return c.tpdReset(true); }, {"tpdReset", 1}},
    {"ResetFalse", [](auto& c) { return c.tpdReset(false); }, {"tpdReset", 0}},
};

class ClientCommandTest : public ::testing::TestWithParam<Command> {
 protected:
  // Text is read while the capture is still alive, so it holds what this one call printed.
  bool Call(TarselPtzDriverClient& client, std::string* printed) {
    StdoutCapture capture;
    bool result = GetParam().call(client);
    *printed = capture.Text();
    return result;
  }

  RecordingService service_;
  // Members are built in declaration order. The server therefore gets service_ already
  // constructed, and the client gets a channel from the built server.
  InProcessServer server_{{&service_}};
  TarselPtzDriverClient client_{server_.NewChannel()};
};

TEST_P(ClientCommandTest, SendsItsRequestAndReturnsTheReplyState) {
  std::string printed;
  service_.AnswerState(true);
  EXPECT_TRUE(Call(client_, &printed));
  EXPECT_EQ(printed, "");
  service_.AnswerState(false);
  EXPECT_FALSE(Call(client_, &printed));
  EXPECT_EQ(printed, "");
  // Both calls reach the service with the same request, whatever state was answered.
  EXPECT_THAT(service_.Calls(), ElementsAre(GetParam().sent, GetParam().sent));
}

TEST_P(ClientCommandTest, AFailedCallPrintsCodeAndMessageAndAnswersFalse) {
  std::string printed;
  service_.AnswerState(true);  // a failed call's reply is never read

  service_.AnswerStatus(grpc::Status(grpc::PERMISSION_DENIED, "camera busy"));
  EXPECT_FALSE(Call(client_, &printed));
  // 7 is PERMISSION_DENIED's numeric code. With an empty message the separator and newline still
  // appear, as "13: " shows.
  EXPECT_EQ(printed, "7: camera busy\n");

  service_.AnswerStatus(grpc::Status(grpc::INTERNAL, ""));
  EXPECT_FALSE(Call(client_, &printed));
  EXPECT_EQ(printed, "13: \n");

  // Nothing of a failure stays behind for the next call.
  service_.AnswerStatus(grpc::Status::OK);
  EXPECT_TRUE(Call(client_, &printed));
  EXPECT_EQ(printed, "");
}

TEST_P(ClientCommandTest, WithNoDriverEachCallPrintsUnavailableAndGoesOn) {
  TarselPtzDriverClient client(ChannelToNobody());
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string printed;
    EXPECT_FALSE(Call(client, &printed));
    // 14 is UNAVAILABLE. The message comes from gRPC, so only a non-empty single line is checked;
    // the second attempt shows the client keeps working.
    EXPECT_THAT(printed, MatchesRegex("14: [^\n]+\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, ClientCommandTest,
                         ::testing::ValuesIn(kCommands),
                         tarsel::testing::CaseName<Command>);

// The only shared_ptr is moved into the client, so the weak_ptr expires exactly when the client is
// destroyed.
TEST(ClientLifetimeTest, TheWrapperAloneKeepsTheChannelAndReleasesIt) {
  auto channel =
      grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials());
  std::weak_ptr<grpc::Channel> watched = channel;
  auto client = std::make_unique<TarselPtzDriverClient>(std::move(channel));
  EXPECT_FALSE(watched.expired());
  client.reset();
  EXPECT_TRUE(watched.expired());
}

}  // namespace

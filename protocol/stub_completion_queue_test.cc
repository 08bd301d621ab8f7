/*
 * Runs each table method through the completion-queue form of the generated stub, against an
 * in-process recording server. It tries both forms: one where the call goes out as soon as it is
 * made, and one where it waits for StartCall. Each call gets a fresh ClientContext and request and
 * is started through Start. Finish is then asked for with a fixed tag, and Await pulls events off
 * the fixture's single queue until that tag comes back. Outcome folds the final status and the
 * reply's state into one value the tests compare. The fixture's destructor shuts the queue down
 * and drains it before the server member is destroyed.
 */
#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/in_process_server.h"
#include "tests/support/recording_service.h"
#include "tests/support/rpc_table.h"

namespace {

using tarsel::testing::AllRpcs;
using tarsel::testing::InProcessServer;
using tarsel::testing::RecordingService;
using tarsel::testing::ResponseReader;
using tarsel::testing::Rpc;
using tarsel::testing::StubInterface;
using ::testing::ElementsAre;
using ::testing::Pair;
using tpdentry::TarselPtzDriverEntry;
using tpdentry::TpdCommonReply;

// Long enough for any call on loopback to end; only a fault waits it out.
constexpr auto kWait = std::chrono::seconds(5);

// Tags of our own; the queue hands them back as they are.
void* const kInitialMetadataTag = reinterpret_cast<void*>(1);
void* const kFinishTag = reinterpret_cast<void*>(2);

// kStarting is the call that is sent when made; kPreparing is built idle and needs the StartCall
// that Start adds.
enum class Form { kStarting, kPreparing };

// Names the form after the stub's method prefix, so SCOPED_TRACE shows which form failed.
void PrintTo(Form form, std::ostream* out) {
  *out << (form == Form::kStarting ? "Async" : "PrepareAsync");
}

// How a call ended: its status and the reply's one field.
struct Outcome {
  grpc::StatusCode code;
  std::string message;
  bool state;
  // All three fields must match, so a refused call whose reply still said state true would not
  // equal kRefused.
  bool operator==(const Outcome& other) const {
    return code == other.code && message == other.message &&
           state == other.state;
  }
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "status " << outcome.code << " \"" << outcome.message << "\", state "
       << outcome.state;
}

class StubCompletionQueueTest : public ::testing::TestWithParam<Rpc> {
 protected:
  // A completion queue must be shut down and drained until Next returns false before it is
  // destroyed; the body runs before any member is destroyed, so this happens while the server is
  // still up.
  ~StubCompletionQueueTest() override {
    queue_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue_.Next(&tag, &ok)) {
    }
  }

  // The call in `form`, started in both cases.
  ResponseReader Start(Form form, StubInterface& stub,
                       grpc::ClientContext* context,
                       const google::protobuf::Message& request) {
    // The starting form is already on the wire when it returns; the preparing form is sent only by
    // the StartCall below.
    if (form == Form::kStarting) {
      return GetParam().start(stub, context, request, &queue_);
    }
    ResponseReader reader = GetParam().prepare(stub, context, request, &queue_);
    reader->StartCall();
    return reader;
  }

  // Takes events off the queue until `tag` comes out. When the queue stays
  // empty for kWait, the call is cancelled and the tag awaited anyway, so
  // that nothing the call writes to is freed under gRPC.
  bool Await(void* tag, grpc::ClientContext& context) {
    void* got = nullptr;
    bool ok = false;
    // AsyncNext reports TIMEOUT when nothing arrives within kWait, which ends the loop; events
    // carrying other tags are skipped.
    while (
        queue_.AsyncNext(&got, &ok, std::chrono::system_clock::now() + kWait) ==
        grpc::CompletionQueue::GOT_EVENT) {
      if (got == tag) return true;
    }
    // A cancelled call still posts its tag, so Next blocks until it comes out, passing over any
    // other event first.
    context.TryCancel();
    while (queue_.Next(&got, &ok) && got != tag) {
    }
    return false;
  }

  Outcome Finish(ResponseReader& reader, grpc::ClientContext& context) {
    // status and reply are written by gRPC until the Finish tag comes out, which Await waits for
    // before they are read.
    grpc::Status status;
    TpdCommonReply reply;
    reader->Finish(&reply, &status, kFinishTag);
    EXPECT_TRUE(Await(kFinishTag, context)) << "Finish tag not delivered";
    return {status.error_code(), status.error_message(), reply.state()};
  }

  Outcome Call(Form form, StubInterface& stub) {
    grpc::ClientContext context;
    auto request = GetParam().request();
    ResponseReader reader = Start(form, stub, &context, *request);
    return Finish(reader, context);
  }

  grpc::CompletionQueue queue_;
  RecordingService service_;
  InProcessServer server_{{&service_}};
};

// Four calls in all. Both forms are answered, then AnswerStatus makes the two calls that follow
// fail with FAILED_PRECONDITION, "camera busy" and reply state false.
TEST_P(StubCompletionQueueTest, BothFormsReachTheirMethodAndEndAlike) {
  const Outcome kAnswered{grpc::StatusCode::OK, "", true};
  const Outcome kRefused{grpc::StatusCode::FAILED_PRECONDITION, "camera busy",
                         false};
  auto stub = TarselPtzDriverEntry::NewStub(server_.NewChannel());

  Outcome started = Call(Form::kStarting, *stub);
  Outcome prepared = Call(Form::kPreparing, *stub);
  EXPECT_EQ(started, kAnswered);
  EXPECT_EQ(prepared, started);

  service_.AnswerStatus(grpc::Status(kRefused.code, kRefused.message));
  started = Call(Form::kStarting, *stub);
  prepared = Call(Form::kPreparing, *stub);
  EXPECT_EQ(started, kRefused);
  EXPECT_EQ(prepared, started);

  const auto& expected = GetParam().expected;
  EXPECT_THAT(service_.Calls(),
              ElementsAre(expected, expected, expected, expected));
}

TEST_P(StubCompletionQueueTest, ReadInitialMetadataDeliversItsTagBeforeFinish) {
  // The server sends this pair as initial metadata; the ReadInitialMetadata tag must come out
  // before Finish is asked for.
  service_.SendInitialMetadata("camera", "front");
  auto stub = TarselPtzDriverEntry::NewStub(server_.NewChannel());
  for (Form form : {Form::kStarting, Form::kPreparing}) {
    SCOPED_TRACE(::testing::PrintToString(form));
    grpc::ClientContext context;
    auto request = GetParam().request();
    ResponseReader reader = Start(form, *stub, &context, *request);

    reader->ReadInitialMetadata(kInitialMetadataTag);
    ASSERT_TRUE(Await(kInitialMetadataTag, context));
    EXPECT_THAT(context.GetServerInitialMetadata(),
                ElementsAre(Pair("camera", "front")));
    EXPECT_EQ(Finish(reader, context).code, grpc::StatusCode::OK);
  }
}

TEST_P(StubCompletionQueueTest, TheRequestIsTakenWhenTheCallIsMade) {
  auto stub = TarselPtzDriverEntry::NewStub(server_.NewChannel());
  for (Form form : {Form::kStarting, Form::kPreparing}) {
    SCOPED_TRACE(::testing::PrintToString(form));
    grpc::ClientContext context;
    auto request = GetParam().request();
    ResponseReader reader =
        form == Form::kStarting
            ? GetParam().start(*stub, &context, *request, &queue_)
            : GetParam().prepare(*stub, &context, *request, &queue_);
    // Clearing and freeing the request before StartCall and Finish shows that the call took its
    // value when it was made: the server still records the table's expected value.
    request->Clear();  // every table value differs from the cleared one
    request.reset();
    if (form == Form::kPreparing) reader->StartCall();
    EXPECT_EQ(Finish(reader, context).code, grpc::StatusCode::OK);
  }
  EXPECT_THAT(service_.Calls(),
              ElementsAre(GetParam().expected, GetParam().expected));
}

TEST_P(StubCompletionQueueTest, WithNoServerFinishStillDeliversAFailure) {
  // No server answers, yet Finish still posts its tag with a non-OK status and an untouched reply.
  auto stub = TarselPtzDriverEntry::NewStub(tarsel::testing::ChannelToNobody());
  for (Form form : {Form::kStarting, Form::kPreparing}) {
    SCOPED_TRACE(::testing::PrintToString(form));
    Outcome outcome = Call(form, *stub);
    EXPECT_NE(outcome.code, grpc::StatusCode::OK);
    EXPECT_FALSE(outcome.state);
  }
}

INSTANTIATE_TEST_SUITE_P(SixMethods, StubCompletionQueueTest,
                         ::testing::ValuesIn(AllRpcs()),
                         tarsel::testing::RpcName);

}  // namespace

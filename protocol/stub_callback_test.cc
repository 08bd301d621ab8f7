#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/in_process_server.h"
#include "tests/support/recording_service.h"
#include "tests/support/rpc_table.h"

namespace {

using tarsel::testing::AllRpcs;
using tarsel::testing::CallbackInterface;
using tarsel::testing::InProcessServer;
using tarsel::testing::RecordingService;
using tarsel::testing::Rpc;
using tarsel::testing::StubInterface;
using ::testing::ElementsAre;
using tpdentry::TarselPtzDriverEntry;
using tpdentry::TpdCommonReply;

// Long enough for any call on loopback to end; only a fault waits it out.
constexpr auto kWait = std::chrono::seconds(5);
// How long a test watches for something that must not happen.
constexpr auto kQuiet = std::chrono::milliseconds(100);

using Done = std::function<void(grpc::Status)>;

// The ends of one call, as its callback or its reactor's OnDone saw them.
class CallEnds {
 public:
  void Record(grpc::Status status) {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.push_back(std::move(status));
    ended_.notify_all();
  }

  bool WaitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, timeout,
                           [&] { return statuses_.size() >= count; });
  }

  std::vector<grpc::Status> Statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<grpc::Status> statuses_;
};

// Waits for the call's end. A call that has not ended by then is cancelled
// and waited for, so that nothing it writes to is freed under gRPC.
bool AwaitEnd(CallEnds& ends, grpc::ClientContext& context) {
  if (ends.WaitFor(1, kWait)) return true;
  context.TryCancel();
  ends.WaitFor(1, kWait);
  return false;
}

// Starts a callback-form call with `start` and gives every status its
// callback ran with: after the first run it watches a while for more.
std::vector<grpc::Status> CallbackRuns(grpc::ClientContext& context,
                                       const std::function<void(Done)>& start) {
  // Shared with the callback, so that a late extra run finds it alive.
  auto ends = std::make_shared<CallEnds>();
  start([ends](grpc::Status status) { ends->Record(std::move(status)); });
  EXPECT_TRUE(AwaitEnd(*ends, context)) << "callback did not run";
  ends->WaitFor(2, kQuiet);
  return ends->Statuses();
}

// The table's calls go through the interface that the base class hands out.
CallbackInterface& Callbacks(StubInterface& stub) { return *stub.async(); }

// One callback-form call of `rpc`, through the interface.
std::vector<grpc::Status> CallBack(const Rpc& rpc, StubInterface& stub,
                                   TpdCommonReply* reply) {
  grpc::ClientContext context;
  auto request = rpc.request();
  return CallbackRuns(context, [&](Done done) {
    rpc.call_back(Callbacks(stub), &context, request.get(), reply,
                  std::move(done));
  });
}

class RecordingReactor final : public grpc::ClientUnaryReactor {
 public:
  void OnDone(const grpc::Status& status) override { ends.Record(status); }
  CallEnds ends;
};

std::unique_ptr<TarselPtzDriverEntry::Stub> StubWithNoServer() {
  return TarselPtzDriverEntry::NewStub(tarsel::testing::ChannelToNobody());
}

class StubCallbackTest : public ::testing::TestWithParam<Rpc> {
 protected:
  RecordingService service_;
  InProcessServer server_{{&service_}};
  std::shared_ptr<grpc::Channel> channel_ = server_.NewChannel();
  std::unique_ptr<TarselPtzDriverEntry::Stub> stub_ =
      TarselPtzDriverEntry::NewStub(channel_);
};

TEST_P(StubCallbackTest, TheCallbackRunsOnceWithTheFinalStatusAndTheReply) {
  const Rpc& rpc = GetParam();
  TpdCommonReply reply;
  auto runs = CallBack(rpc, *stub_, &reply);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].ok());
  EXPECT_TRUE(reply.state());

  service_.AnswerStatus(
      grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "camera busy"));
  runs = CallBack(rpc, *stub_, &reply);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(runs[0].error_message(), "camera busy");
  EXPECT_THAT(service_.Calls(), ElementsAre(rpc.expected, rpc.expected));
}

TEST_P(StubCallbackTest, TheReactorSendsNothingBeforeStartCallAndEndsInOnDone) {
  const Rpc& rpc = GetParam();
  // Connected first, so that a call sent too early would arrive at once.
  ASSERT_TRUE(
      channel_->WaitForConnected(std::chrono::system_clock::now() + kWait));
  grpc::ClientContext context;
  auto request = rpc.request();
  TpdCommonReply reply;
  RecordingReactor reactor;
  rpc.react(Callbacks(*stub_), &context, request.get(), &reply, &reactor);

  EXPECT_FALSE(service_.WaitForCalls(1, kQuiet)) << "sent before StartCall";
  EXPECT_EQ(reactor.ends.Statuses().size(), 0u);
  reactor.StartCall();
  ASSERT_TRUE(AwaitEnd(reactor.ends, context));
  EXPECT_TRUE(reactor.ends.Statuses()[0].ok());
  EXPECT_TRUE(reply.state());
  EXPECT_THAT(service_.Calls(), ElementsAre(rpc.expected));
}

TEST_P(StubCallbackTest, WithNoServerTheCallbackRunsOnceWithAFailure) {
  auto stub = StubWithNoServer();
  TpdCommonReply reply;
  auto runs = CallBack(GetParam(), *stub, &reply);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].ok());
  EXPECT_FALSE(reply.state());
}

TEST_P(StubCallbackTest, TheCallReturnsWithoutWaitingForTheServer) {
  const Rpc& rpc = GetParam();
  auto stub = StubWithNoServer();
  grpc::ClientContext context;
  // Waiting for a server that never comes, the call cannot end before the
  // cancel below (or, should the operation block, the deadline).
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + kWait);
  auto request = rpc.request();
  TpdCommonReply reply;
  auto ends = std::make_shared<CallEnds>();
  rpc.call_back(
      Callbacks(*stub), &context, request.get(), &reply,
      [ends](grpc::Status status) { ends->Record(std::move(status)); });

  EXPECT_EQ(ends->Statuses().size(), 0u) << "the call waited for its end";
  context.TryCancel();
  ASSERT_TRUE(ends->WaitFor(1, kWait));
  EXPECT_EQ(ends->Statuses()[0].error_code(), grpc::StatusCode::CANCELLED);
}

INSTANTIATE_TEST_SUITE_P(SixMethods, StubCallbackTest,
                         ::testing::ValuesIn(AllRpcs()),
                         tarsel::testing::RpcName);

TEST(StubCallbackObjectTest, EachStubHasOneObjectThatCallsOnItsOwnChannel) {
  RecordingService first_service;
  RecordingService second_service;
  InProcessServer first_server({&first_service});
  InProcessServer second_server({&second_service});
  auto first = TarselPtzDriverEntry::NewStub(first_server.NewChannel());
  auto second = TarselPtzDriverEntry::NewStub(second_server.NewChannel());

  EXPECT_EQ(first->async(), first->async());
  EXPECT_NE(first->async(), second->async());

  const Rpc& pan = AllRpcs()[0];
  for (StubInterface* stub : {first.get(), second.get()}) {
    TpdCommonReply reply;
    auto runs = CallBack(pan, *stub, &reply);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].ok());
  }
  EXPECT_THAT(first_service.Calls(), ElementsAre(pan.expected));
  EXPECT_THAT(second_service.Calls(), ElementsAre(pan.expected));
}

TEST(StubCallbackObjectTest, TheInterfaceReachesTheSameOperationAsTheStub) {
  RecordingService service;
  InProcessServer server({&service});
  auto stub = TarselPtzDriverEntry::NewStub(server.NewChannel());
  StubInterface& base = *stub;
  ASSERT_EQ(base.async(), stub->async());

  const tarsel::testing::ReceivedCall kFocus{"tpdFocus", -7};
  tpdentry::SintRequest request;
  request.set_multi(kFocus.value);
  TpdCommonReply direct_reply;
  TpdCommonReply interface_reply;
  grpc::ClientContext direct_context;
  auto direct = CallbackRuns(direct_context, [&](Done done) {
    stub->async()->tpdFocus(&direct_context, &request, &direct_reply,
                            std::move(done));
  });
  grpc::ClientContext interface_context;
  auto through_interface = CallbackRuns(interface_context, [&](Done done) {
    base.async()->tpdFocus(&interface_context, &request, &interface_reply,
                           std::move(done));
  });

  ASSERT_EQ(direct.size(), 1u);
  ASSERT_EQ(through_interface.size(), 1u);
  EXPECT_TRUE(direct[0].ok());
  EXPECT_TRUE(through_interface[0].ok());
  EXPECT_TRUE(direct_reply.state());
  EXPECT_TRUE(interface_reply.state());
  EXPECT_THAT(service.Calls(), ElementsAre(kFocus, kFocus));
}

}  // namespace

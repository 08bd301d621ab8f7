#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/recording_service.h"

namespace tarsel::testing {

using StubInterface = tpdentry::TarselPtzDriverEntry::StubInterface;
using CallbackInterface = StubInterface::async_interface;
using ResponseReader = std::unique_ptr<
    grpc::ClientAsyncResponseReaderInterface<tpdentry::TpdCommonReply>>;

// One of the six methods, with a request of a fixed, non-zero value, in each
// form the stub offers. The `request` given to a form must come from this
// entry's `request()`.
struct Rpc {
  std::string method;
  ReceivedCall expected;  // what the service receives from each form
  // The blocking call.
  std::function<grpc::Status(StubInterface&, grpc::ClientContext*,
                             tpdentry::TpdCommonReply*)>
      call;
  // A fresh copy of the request that every form sends.
  std::function<std::unique_ptr<google::protobuf::Message>()> request;
  // The completion-queue calls: Async… (started) and PrepareAsync… (not).
  std::function<ResponseReader(StubInterface&, grpc::ClientContext*,
                               const google::protobuf::Message& request,
                               grpc::CompletionQueue*)>
      start;
  std::function<ResponseReader(StubInterface&, grpc::ClientContext*,
                               const google::protobuf::Message& request,
                               grpc::CompletionQueue*)>
      prepare;
  // The callback calls: the form that ends in a function and the one bound
  // to a reactor.
  std::function<void(CallbackInterface&, grpc::ClientContext*,
                     const google::protobuf::Message* request,
                     tpdentry::TpdCommonReply*,
                     std::function<void(grpc::Status)>)>
      call_back;
  std::function<void(CallbackInterface&, grpc::ClientContext*,
                     const google::protobuf::Message* request,
                     tpdentry::TpdCommonReply*, grpc::ClientUnaryReactor*)>
      react;
};

void PrintTo(const Rpc& rpc, std::ostream* out);

// The six methods in the order of the service.
const std::vector<Rpc>& AllRpcs();

// For test names: the method's name.
std::string RpcName(const ::testing::TestParamInfo<Rpc>& info);

}  // namespace tarsel::testing

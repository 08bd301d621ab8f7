/*
 * Builds a table of the six RPCs, each with the ReceivedCall a recording service should log and a
 * sample request. Each entry also has type-erased callers for the blocking, async start, async
 * prepare, callback and reactor forms. MakeRpc captures the member pointers and the request in
 * lambdas, and those taking a protobuf Message cast it back to the RPC's request type. AllRpcs
 * builds the table once and hands out a reference, and RpcName names parameterized cases by
 * method.
 */
#include "tests/support/rpc_table.h"

#include <type_traits>
#include <utility>

namespace tarsel::testing {
namespace {

using google::protobuf::Message;
using tpdentry::BoolRequest;
using tpdentry::MoveRequest;
using tpdentry::SintRequest;
using tpdentry::TpdCommonReply;
using tpdentry::TpdNullRequest;

// Pointer-to-member types for each form, taken on the stub interface or its callback interface;
// applied to an object, they dispatch virtually to its implementation.
template <typename Request>
using Blocking = grpc::Status (StubInterface::*)(grpc::ClientContext*,
                                                 const Request&,
                                                 TpdCommonReply*);
template <typename Request>
using Queued = ResponseReader (StubInterface::*)(grpc::ClientContext*,
                                                 const Request&,
                                                 grpc::CompletionQueue*);
template <typename Request>
using WithCallback = void (CallbackInterface::*)(
    grpc::ClientContext*, const Request*, TpdCommonReply*,
    std::function<void(grpc::Status)>);
template <typename Request>
using WithReactor = void (CallbackInterface::*)(grpc::ClientContext*,
                                                const Request*, TpdCommonReply*,
                                                grpc::ClientUnaryReactor*);

// The members of one RPC in each form; the callback and reactor forms share
// the RPC's name, the type of the parameter picks the overload.
template <typename Request>
struct Members {
  Blocking<Request> blocking;
  Queued<Request> start;
  Queued<Request> prepare;
  WithCallback<Request> call_back;
  WithReactor<Request> react;
};

template <typename Request>
Rpc MakeRpc(const std::string& method, int64_t value, Request request,
            Members<Request> members) {
  Rpc rpc;
  rpc.method = method;
  rpc.expected = {method, value};
  // The blocking caller sends its own copy of the table's request, not anything the test built.
  rpc.call = [request, members](StubInterface& stub,
                                grpc::ClientContext* context,
                                TpdCommonReply* reply) {
    return (stub.*members.blocking)(context, request, reply);
  };
  // Each call gives a fresh copy, which the test owns and can keep alive for as long as an
  // asynchronous call needs it.
  rpc.request = [request] { return std::make_unique<Request>(request); };
  rpc.start = [members](StubInterface& stub, grpc::ClientContext* context,
                        const Message& sent, grpc::CompletionQueue* queue) {
    // The reference cast throws std::bad_cast when `sent` is a different message type, so a
    // request of the wrong RPC fails loudly instead of being misread.
    return (stub.*members.start)(context, dynamic_cast<const Request&>(sent),
                                 queue);
  };
  rpc.prepare = [members](StubInterface& stub, grpc::ClientContext* context,
                          const Message& sent, grpc::CompletionQueue* queue) {
    return (stub.*members.prepare)(context, dynamic_cast<const Request&>(sent),
                                   queue);
  };
  // Both callback forms take the request by pointer, so the address of the cast reference is
  // passed on.
  rpc.call_back = [members](CallbackInterface& callbacks,
                            grpc::ClientContext* context, const Message* sent,
                            TpdCommonReply* reply,
                            std::function<void(grpc::Status)> done) {
    (callbacks.*members.call_back)(
        context, &dynamic_cast<const Request&>(*sent), reply, std::move(done));
  };
  rpc.react = [members](CallbackInterface& callbacks,
                        grpc::ClientContext* context, const Message* sent,
                        TpdCommonReply* reply,
                        grpc::ClientUnaryReactor* reactor) {
    (callbacks.*members.react)(context, &dynamic_cast<const Request&>(*sent),
                               reply, reactor);
  };
  return rpc;
}

// A request with its one field set: With(&SintRequest::set_multi, -7).
template <typename Request, typename Value>
Request With(void (Request::*set)(Value), std::common_type_t<Value> value) {
  // std::common_type_t keeps `value` out of deduction, so the setter alone fixes Request and
  // Value, and the argument converts to its type.
  Request request;
  (request.*set)(value);
  return request;
}

}  // namespace

const std::vector<Rpc>& AllRpcs() {
  using Callbacks = CallbackInterface;
  // A function-local static, built once on first use and thread-safe since C++11, so every caller
  // shares the same Rpc objects. The expected values follow the recording service's rule: a
  // direction as its number, a bool as 1.
  static const std::vector<Rpc> rpcs = {
      MakeRpc("tpdPan", tpdentry::posi,
              With(&MoveRequest::set_direction, tpdentry::posi),
              {&StubInterface::tpdPan, &StubInterface::AsynctpdPan,
               &StubInterface::PrepareAsynctpdPan, &Callbacks::tpdPan,
               &Callbacks::tpdPan}),
      MakeRpc("tpdTilt", tpdentry::stop,
              With(&MoveRequest::set_direction, tpdentry::stop),
              {&StubInterface::tpdTilt, &StubInterface::AsynctpdTilt,
               &StubInterface::PrepareAsynctpdTilt, &Callbacks::tpdTilt,
               &Callbacks::tpdTilt}),
      // A value outside the enum: the field is open.
      MakeRpc("tpdZoom", 5,
              With(&MoveRequest::set_direction,
                   static_cast<tpdentry::Direction>(5)),
              {&StubInterface::tpdZoom, &StubInterface::AsynctpdZoom,
               &StubInterface::PrepareAsynctpdZoom, &Callbacks::tpdZoom,
               &Callbacks::tpdZoom}),
      MakeRpc("tpdFocus", -7, With(&SintRequest::set_multi, -7),
              {&StubInterface::tpdFocus, &StubInterface::AsynctpdFocus,
               &StubInterface::PrepareAsynctpdFocus, &Callbacks::tpdFocus,
               &Callbacks::tpdFocus}),
      MakeRpc("tpdLight", 1, With(&BoolRequest::set_state, true),
              {&StubInterface::tpdLight, &StubInterface::AsynctpdLight,
               &StubInterface::PrepareAsynctpdLight, &Callbacks::tpdLight,
               &Callbacks::tpdLight}),
      MakeRpc("tpdReset", 1, With(&TpdNullRequest::set_dummy, true),
              {&StubInterface::tpdReset, &StubInterface::AsynctpdReset,
               &StubInterface::PrepareAsynctpdReset, &Callbacks::tpdReset,
               &Callbacks::tpdReset}),
  };
  return rpcs;
}

void PrintTo(const Rpc& rpc, std::ostream* out) { *out << rpc.method; }

// The method names in the table all differ, as gtest requires of parameter names.
std::string RpcName(const ::testing::TestParamInfo<Rpc>& info) {
  return info.param.method;
}

}  // namespace tarsel::testing

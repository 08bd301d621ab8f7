#include "tests/support/rpc_table.h"

namespace tarsel::testing {
namespace {

using tpdentry::BoolRequest;
using tpdentry::MoveRequest;
using tpdentry::SintRequest;
using tpdentry::TpdCommonReply;
using tpdentry::TpdNullRequest;
using Stub = tpdentry::TarselPtzDriverEntry::StubInterface;

MoveRequest Move(tpdentry::Direction direction) {
  MoveRequest request;
  request.set_direction(direction);
  return request;
}

}  // namespace

const std::vector<Rpc>& AllRpcs() {
  static const std::vector<Rpc> rpcs = {
      {"tpdPan",
       {"tpdPan", tpdentry::posi},
       [](Stub& stub, grpc::ClientContext* context, TpdCommonReply* reply) {
         return stub.tpdPan(context, Move(tpdentry::posi), reply);
       }},
      {"tpdTilt",
       {"tpdTilt", tpdentry::stop},
       [](Stub& stub, grpc::ClientContext* context, TpdCommonReply* reply) {
         return stub.tpdTilt(context, Move(tpdentry::stop), reply);
       }},
      {"tpdZoom",
       {"tpdZoom", 5},
       [](Stub& stub, grpc::ClientContext* context, TpdCommonReply* reply) {
         return stub.tpdZoom(context, Move(static_cast<tpdentry::Direction>(5)),
                             reply);
       }},
      {"tpdFocus",
       {"tpdFocus", -7},
       [](Stub& stub, grpc::ClientContext* context, TpdCommonReply* reply) {
         SintRequest request;
         request.set_multi(-7);
         return stub.tpdFocus(context, request, reply);
       }},
      {"tpdLight",
       {"tpdLight", 1},
       [](Stub& stub, grpc::ClientContext* context, TpdCommonReply* reply) {
         BoolRequest request;
         request.set_state(true);
         return stub.tpdLight(context, request, reply);
       }},
      {"tpdReset",
       {"tpdReset", 1},
       [](Stub& stub, grpc::ClientContext* context, TpdCommonReply* reply) {
         TpdNullRequest request;
         request.set_dummy(true);
         return stub.tpdReset(context, request, reply);
       }},
  };
  return rpcs;
}

void PrintTo(const Rpc& rpc, std::ostream* out) { *out << rpc.method; }

std::string RpcName(const ::testing::TestParamInfo<Rpc>& info) {
  return info.param.method;
}

}  // namespace tarsel::testing

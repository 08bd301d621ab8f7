#pragma once

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/recording_service.h"

namespace tarsel::testing {

// One of the six methods, called through the blocking stub with a request
// of a fixed, non-zero value.
struct Rpc {
  std::string method;
  ReceivedCall expected;  // what the service receives from `call`
  std::function<grpc::Status(tpdentry::TarselPtzDriverEntry::StubInterface&,
                             grpc::ClientContext*, tpdentry::TpdCommonReply*)>
      call;
};

void PrintTo(const Rpc& rpc, std::ostream* out);

// The six methods in the order of the service.
const std::vector<Rpc>& AllRpcs();

// For test names: the method's name.
std::string RpcName(const ::testing::TestParamInfo<Rpc>& info);

}  // namespace tarsel::testing

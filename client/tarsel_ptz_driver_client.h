#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>

#include "tarsel_ptz_driver_entry.grpc.pb.h"

// The client side of the command service: one blocking call per command.
// A call that fails in gRPC is reported as one line "<code>: <message>" on
// standard output and answers false.
class TarselPtzDriverClient {
 public:
  explicit TarselPtzDriverClient(std::shared_ptr<grpc::Channel> channel);

  // Each returns the reply's state: true when the driver's camera call
  // succeeded.
  bool tpdPan(tpdentry::Direction direction);
  bool tpdTilt(tpdentry::Direction direction);
  bool tpdZoom(tpdentry::Direction direction);
  bool tpdLight(bool state);
  bool tpdReset(bool dummy);

 private:
  std::unique_ptr<tpdentry::TarselPtzDriverEntry::Stub> stub_;
};

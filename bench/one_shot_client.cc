// The floor of one command from the command line: one blocking pan to the
// driver on this machine, then exit. Built the default way, with the gRPC
// stack linked dynamically.
#include <grpcpp/grpcpp.h>

#include "tarsel_ptz_driver_entry.grpc.pb.h"

int main() {
  auto stub = tpdentry::TarselPtzDriverEntry::NewStub(grpc::CreateChannel(
      "localhost:48057", grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  tpdentry::MoveRequest request;
  request.set_direction(tpdentry::posi);
  tpdentry::TpdCommonReply reply;
  return stub->tpdPan(&context, request, &reply).ok() ? 0 : 1;
}

/*
 * Each client command builds its request and hands it, with the matching Stub member function, to
 * one shared Call helper. Call makes a fresh context and reply each time, so nothing carries over
 * between calls. A non-OK status is printed as its numeric code and message and answers false.
 */
#include "tarsel_ptz_driver_client.h"

#include <iostream>
#include <utility>

namespace {

using tpdentry::TarselPtzDriverEntry;
using tpdentry::TpdCommonReply;

constexpr char kStatusSeparator[] = ": ";

// A pointer to any Stub blocking member that takes a Request and fills a TpdCommonReply; the five
// commands differ only in Request.
template <typename Request>
using BlockingCall = grpc::Status (TarselPtzDriverEntry::Stub::*)(
    grpc::ClientContext*, const Request&, TpdCommonReply*);

// The context is left as gRPC makes it: no deadline, and no wait for a
// connection, so an unreachable driver fails the call at once.
template <typename Request>
bool Call(TarselPtzDriverEntry::Stub& stub, BlockingCall<Request> call,
          const Request& request) {
  TpdCommonReply reply;
  grpc::ClientContext context;
  grpc::Status status = (stub.*call)(&context, request, &reply);
  // On OK the reply's state is the answer, and a false state prints nothing.
  if (status.ok()) return reply.state();
  std::cout << static_cast<int>(status.error_code()) << kStatusSeparator
            << status.error_message() << std::endl;
  return false;
}

// Builds the request that pan, tilt and zoom share.
tpdentry::MoveRequest Move(tpdentry::Direction direction) {
  tpdentry::MoveRequest request;
  request.set_direction(direction);
  return request;
}

}  // namespace

TarselPtzDriverClient::TarselPtzDriverClient(
    std::shared_ptr<grpc::Channel> channel)
    : stub_(TarselPtzDriverEntry::NewStub(std::move(channel))) {}

bool TarselPtzDriverClient::tpdPan(tpdentry::Direction direction) {
  return Call(*stub_, &TarselPtzDriverEntry::Stub::tpdPan, Move(direction));
}

bool TarselPtzDriverClient::tpdTilt(tpdentry::Direction direction) {
  return Call(*stub_, &TarselPtzDriverEntry::Stub::tpdTilt, Move(direction));
}

bool TarselPtzDriverClient::tpdZoom(tpdentry::Direction direction) {
  return Call(*stub_, &TarselPtzDriverEntry::Stub::tpdZoom, Move(direction));
}

bool TarselPtzDriverClient::tpdLight(bool state) {
  tpdentry::BoolRequest request;
  request.set_state(state);
  return Call(*stub_, &TarselPtzDriverEntry::Stub::tpdLight, request);
}

bool TarselPtzDriverClient::tpdReset(bool dummy) {
  tpdentry::TpdNullRequest request;
  request.set_dummy(dummy);
  return Call(*stub_, &TarselPtzDriverEntry::Stub::tpdReset, request);
}

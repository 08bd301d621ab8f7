#include "tests/support/recording_service.h"

#include <utility>

namespace tarsel::testing {

using tpdentry::BoolRequest;
using tpdentry::MoveRequest;
using tpdentry::SintRequest;
using tpdentry::TpdCommonReply;
using tpdentry::TpdNullRequest;

void PrintTo(const ReceivedCall& call, std::ostream* out) {
  *out << call.method << "(" << call.value << ")";
}

grpc::Status RecordingService::tpdPan(grpc::ServerContext*,
                                      const MoveRequest* request,
                                      TpdCommonReply* reply) {
  return Record("tpdPan", request->direction(), reply);
}

grpc::Status RecordingService::tpdTilt(grpc::ServerContext*,
                                       const MoveRequest* request,
                                       TpdCommonReply* reply) {
  return Record("tpdTilt", request->direction(), reply);
}

grpc::Status RecordingService::tpdZoom(grpc::ServerContext*,
                                       const MoveRequest* request,
                                       TpdCommonReply* reply) {
  return Record("tpdZoom", request->direction(), reply);
}

grpc::Status RecordingService::tpdFocus(grpc::ServerContext*,
                                        const SintRequest* request,
                                        TpdCommonReply* reply) {
  return Record("tpdFocus", request->multi(), reply);
}

grpc::Status RecordingService::tpdLight(grpc::ServerContext*,
                                        const BoolRequest* request,
                                        TpdCommonReply* reply) {
  return Record("tpdLight", request->state(), reply);
}

grpc::Status RecordingService::tpdReset(grpc::ServerContext*,
                                        const TpdNullRequest* request,
                                        TpdCommonReply* reply) {
  return Record("tpdReset", request->dummy(), reply);
}

void RecordingService::AnswerState(bool state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = state;
}

void RecordingService::AnswerStatus(grpc::Status status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = std::move(status);
}

std::vector<ReceivedCall> RecordingService::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

bool RecordingService::WaitForCalls(size_t count,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return call_arrived_.wait_for(lock, timeout,
                                [&] { return calls_.size() >= count; });
}

grpc::Status RecordingService::Record(const char* method, int64_t value,
                                      TpdCommonReply* reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({method, value});
  call_arrived_.notify_all();
  reply->set_state(state_);
  return status_;
}

}  // namespace tarsel::testing

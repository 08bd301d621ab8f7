/*
 * Records every call to the six command handlers under one mutex and answers each with the
 * currently configured reply state, status and initial metadata. Each handler passes its method
 * name and its request's one field to Record. Record adds the call, wakes waiters in WaitForCalls
 * and fills the reply. The Answer and SendInitialMetadata setters change what later calls get.
 */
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

grpc::Status RecordingService::tpdPan(grpc::ServerContext* context,
                                      const MoveRequest* request,
                                      TpdCommonReply* reply) {
  return Record(context, "tpdPan", request->direction(), reply);
}

grpc::Status RecordingService::tpdTilt(grpc::ServerContext* context,
                                       const MoveRequest* request,
                                       TpdCommonReply* reply) {
  return Record(context, "tpdTilt", request->direction(), reply);
}

grpc::Status RecordingService::tpdZoom(grpc::ServerContext* context,
                                       const MoveRequest* request,
                                       TpdCommonReply* reply) {
  return Record(context, "tpdZoom", request->direction(), reply);
}

grpc::Status RecordingService::tpdFocus(grpc::ServerContext* context,
                                        const SintRequest* request,
                                        TpdCommonReply* reply) {
  return Record(context, "tpdFocus", request->multi(), reply);
}

grpc::Status RecordingService::tpdLight(grpc::ServerContext* context,
                                        const BoolRequest* request,
                                        TpdCommonReply* reply) {
  // The bool is recorded as 0 or 1.
  return Record(context, "tpdLight", request->state(), reply);
}

grpc::Status RecordingService::tpdReset(grpc::ServerContext* context,
                                        const TpdNullRequest* request,
                                        TpdCommonReply* reply) {
  return Record(context, "tpdReset", request->dummy(), reply);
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
  // Returns a copy, so the caller can read it while handlers keep recording.
  return calls_;
}

bool RecordingService::WaitForCalls(size_t count,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is rechecked on each wakeup; when enough calls are already in, it returns true
  // at once.
  return call_arrived_.wait_for(lock, timeout,
                                [&] { return calls_.size() >= count; });
}

void RecordingService::SendInitialMetadata(std::string key, std::string value) {
  std::lock_guard<std::mutex> lock(mutex_);
  initial_metadata_.emplace_back(std::move(key), std::move(value));
}

grpc::Status RecordingService::Record(grpc::ServerContext* context,
                                      const char* method, int64_t value,
                                      TpdCommonReply* reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The context is touched only when metadata has been configured, so a handler called with a null
  // context, as ToHandlers does, works until SendInitialMetadata is used.
  for (const auto& [key, text] : initial_metadata_) {
    context->AddInitialMetadata(key, text);
  }
  calls_.push_back({method, value});
  call_arrived_.notify_all();
  reply->set_state(state_);
  // The status defaults to OK, so calls succeed until AnswerStatus sets another; state_ starts
  // true.
  return status_;
}

}  // namespace tarsel::testing

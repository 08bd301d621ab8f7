#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tarsel_ptz_driver_entry.grpc.pb.h"

namespace tarsel::testing {

// One call as a command service received it: the method and the value of
// the request's one field (direction, multi, or a bool as 0/1).
struct ReceivedCall {
  std::string method;
  int64_t value = 0;
  bool operator==(const ReceivedCall& other) const {
    return method == other.method && value == other.value;
  }
};
void PrintTo(const ReceivedCall& call, std::ostream* out);

// A command service that records every call and answers each with the same
// configured reply state or status, and initial metadata when asked to.
class RecordingService final : public tpdentry::TarselPtzDriverEntry::Service {
 public:
  grpc::Status tpdPan(grpc::ServerContext*, const tpdentry::MoveRequest*,
                      tpdentry::TpdCommonReply*) override;
  grpc::Status tpdTilt(grpc::ServerContext*, const tpdentry::MoveRequest*,
                       tpdentry::TpdCommonReply*) override;
  grpc::Status tpdZoom(grpc::ServerContext*, const tpdentry::MoveRequest*,
                       tpdentry::TpdCommonReply*) override;
  grpc::Status tpdFocus(grpc::ServerContext*, const tpdentry::SintRequest*,
                        tpdentry::TpdCommonReply*) override;
  grpc::Status tpdLight(grpc::ServerContext*, const tpdentry::BoolRequest*,
                        tpdentry::TpdCommonReply*) override;
  grpc::Status tpdReset(grpc::ServerContext*, const tpdentry::TpdNullRequest*,
                        tpdentry::TpdCommonReply*) override;

  void AnswerState(bool state);
  void AnswerStatus(grpc::Status status);
  // Every answer from now on sends this pair as initial metadata.
  void SendInitialMetadata(std::string key, std::string value);

  std::vector<ReceivedCall> Calls() const;
  // True once at least `count` calls arrived; false after `timeout`.
  bool WaitForCalls(size_t count, std::chrono::milliseconds timeout) const;

 private:
  grpc::Status Record(grpc::ServerContext* context, const char* method,
                      int64_t value, tpdentry::TpdCommonReply* reply);

  mutable std::mutex mutex_;
  mutable std::condition_variable call_arrived_;
  std::vector<ReceivedCall> calls_;
  bool state_ = true;
  grpc::Status status_;
  std::vector<std::pair<std::string, std::string>> initial_metadata_;
};

}  // namespace tarsel::testing

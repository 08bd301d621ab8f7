// The ThreadSanitizer build must turn a race between two handlers into a
// failed test. This service has one, planted, and the load that the
// driver's own concurrency test uses must bring it to light.
#include <gtest/gtest.h>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/command_load.h"

namespace {

// ThreadSanitizer ends the program with this code after its first report.
constexpr int kThreadSanitizerExitCode = 66;

// Remembers the light as the driver does, but reads and writes it without
// the lock that should guard it.
class PlantedRaceService final
    : public tpdentry::TarselPtzDriverEntry::Service {
 public:
  grpc::Status tpdLight(grpc::ServerContext*,
                        const tpdentry::BoolRequest* request,
                        tpdentry::TpdCommonReply* reply) override {
    const bool on = request->state();
    if (on == last_light_) return grpc::Status::OK;
    last_light_ = on;
    reply->set_state(true);
    return grpc::Status::OK;
  }

 private:
  bool last_light_ = false;
};

void RunLoadOnThePlantedRace() {
  PlantedRaceService service;
  tarsel::testing::RunMixedLoad(4, 120, false,
                                tarsel::testing::ToHandlers(service));
}

TEST(PlantedRaceTest, ThreadSanitizerReportsARaceBetweenTwoHandlers) {
  // The load runs in a fresh process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunLoadOnThePlantedRace(),
              ::testing::ExitedWithCode(kThreadSanitizerExitCode),
              "WARNING: ThreadSanitizer: data race.*"
              "tpdLight [^ ]*planted_race_test\\.cc");
}

}  // namespace

// How precisely the watchdog stops idle motion: the delay from the last pan
// command to the stand-in camera's stop ("set_ptz_ctrl 0 0 0" in its
// trace). The watchdog ticks at its own rhythm, so each trial waits a
// different part of a tick after the previous stop before it pans: the
// trials spread over the whole range the delay can take.
#include <stdexcept>
#include <thread>

#include "bench_support.h"
#include "tests/support/temp_dir.h"

namespace tarsel::bench {
namespace {

constexpr char kMove[] = "set_ptz_ctrl 60 0 0";
constexpr char kStop[] = "set_ptz_ctrl 0 0 0";
constexpr auto kTick = std::chrono::seconds(1);
constexpr auto kStopLimit = std::chrono::seconds(10);

void StopDelay(benchmark::State& state) {
  try {
    testing::TempDir dir;
    const std::string trace_path = dir.File("trace");
    auto driver =
        ServerProcess::Driver({{"TARSEL_PTZ_CAMERA_TRACE", trace_path}});
    TraceReader trace(trace_path);
    auto stub = driver->NewStub();
    const auto trials = static_cast<int>(state.max_iterations);
    std::vector<double> delays;
    for (auto _ : state) {
      std::this_thread::sleep_for(Clock::duration(kTick) * delays.size() /
                                  trials);
      const Clock::time_point sent = Clock::now();
      TimedPan(*stub, tpdentry::posi);
      if (!trace.WaitFor(kMove, kStopLimit) ||
          !trace.WaitFor(kStop, kStopLimit)) {
        throw std::runtime_error("the camera did not move and stop");
      }
      delays.push_back(
          std::chrono::duration<double>(Clock::now() - sent).count());
    }
    Report(state, "min_s", Quantile(delays, 0.0));
    Report(state, "median_s", Quantile(delays, 0.5));
    Report(state, "max_s", Quantile(delays, 1.0));
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void Define(const Scale& scale) {
  benchmark::RegisterBenchmark("StopDelay", StopDelay)
      ->Iterations(scale.Pick(20, 1))
      ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace tarsel::bench

int main(int argc, char** argv) {
  return tarsel::bench::BenchmarkMain(argc, argv, tarsel::bench::Define);
}

// One command from the command line: `tarsel_ptz_demo -p 1` against a
// running driver, from process start to exit, beside the minimal one-shot
// client (one blocking pan, gRPC linked dynamically). The two runs of each
// pair alternate which goes first.
#include <stdexcept>

#include "bench_support.h"

namespace tarsel::bench {
namespace {

constexpr int kWarmUpRuns = 3;

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

void OneShot(benchmark::State& state) {
  try {
    auto driver = ServerProcess::Driver({}, kDemoPort);
    const std::vector<std::string> demo = {DemoProgram(), "-p", "1"};
    const std::vector<std::string> baseline = {OneShotClientProgram()};
    for (int i = 0; i < kWarmUpRuns; ++i) {
      TimedRun(demo);
      TimedRun(baseline);
    }
    std::vector<double> ours;
    std::vector<double> base;
    int64_t pair = 0;
    for (auto _ : state) {
      if (pair++ % 2 == 0) {
        ours.push_back(Milliseconds(TimedRun(demo)));
        base.push_back(Milliseconds(TimedRun(baseline)));
      } else {
        base.push_back(Milliseconds(TimedRun(baseline)));
        ours.push_back(Milliseconds(TimedRun(demo)));
      }
    }
    const double ours_ms = Quantile(ours, 0.5);
    const double base_ms = Quantile(base, 0.5);
    Report(state, "ours_ms", ours_ms);
    Report(state, "base_ms", base_ms);
    Report(state, "ratio", ours_ms / base_ms);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void Define(const Scale& scale) {
  benchmark::RegisterBenchmark("OneShot", OneShot)
      ->Iterations(scale.Pick(30, 2))
      ->Repetitions(scale.Pick(5, 1))
      ->DisplayAggregatesOnly()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace tarsel::bench

int main(int argc, char** argv) {
  return tarsel::bench::BenchmarkMain(argc, argv, tarsel::bench::Define);
}

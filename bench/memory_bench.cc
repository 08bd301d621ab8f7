// What the driver holds: its resident set right after start, and how much a
// long run of commands adds to it once gRPC's own caches are warm; the bare
// service beside it. The commands repeat the remembered pan (no camera
// call): the stand-in camera keeps a record of every call it gets, which
// would grow with a run of camera calls in any driver.
#include <stdexcept>

#include "bench_support.h"

namespace tarsel::bench {
namespace {

double Mebibytes(long kib) { return kib / 1024.0; }

void AtStart(benchmark::State& state) {
  try {
    std::vector<double> ours;
    std::vector<double> base;
    for (auto _ : state) {
      ours.push_back(Mebibytes(ServerProcess::Driver()->ResidentKiB()));
      base.push_back(Mebibytes(ServerProcess::BareService()->ResidentKiB()));
    }
    Report(state, "ours_mib", Quantile(ours, 0.5));
    Report(state, "base_mib", Quantile(base, 0.5));
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

// Calls to the two servers alternate, so that both get the same commands.
void Growth(benchmark::State& state, int warm_up, int commands) {
  try {
    auto driver = ServerProcess::Driver();
    auto bare = ServerProcess::BareService();
    auto driver_stub = driver->NewStub();
    auto bare_stub = bare->NewStub();
    auto run = [&](int count) {
      for (int i = 0; i < count; ++i) {
        TimedPan(*driver_stub, PanDirection(PanKind::kRepeat, i));
        TimedPan(*bare_stub, PanDirection(PanKind::kRepeat, i));
      }
    };
    for (auto _ : state) {
      run(warm_up);
      const long ours_warm = driver->ResidentKiB();
      const long base_warm = bare->ResidentKiB();
      run(commands);
      Report(state, "ours_growth_kib",
             static_cast<double>(driver->ResidentKiB() - ours_warm));
      Report(state, "base_growth_kib",
             static_cast<double>(bare->ResidentKiB() - base_warm));
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void Define(const Scale& scale) {
  benchmark::RegisterBenchmark("MemoryAtStart", AtStart)
      ->Iterations(scale.Pick(5, 1))
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("MemoryGrowth", Growth, scale.Pick(20000, 200),
                               scale.Pick(100000, 1000))
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace tarsel::bench

int main(int argc, char** argv) {
  return tarsel::bench::BenchmarkMain(argc, argv, tarsel::bench::Define);
}

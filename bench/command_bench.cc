// Commands on kept channels: the driver (stand-in camera, trace off) beside
// the bare service, both running as programs on loopback ports.
//   RoundTrip       one client; calls to the two servers alternate, so
//                   that both see the same noise of the machine
//   Throughput      8 concurrent clients, each on a connection of its own;
//                   phases on the two servers alternate
//   PanDuringReset  pans sent while a reset pauses, over idle pans (its own
//                   driver, on the demo's port)
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bench_support.h"
#include "tests/support/temp_dir.h"

namespace tarsel::bench {
namespace {

constexpr int kWarmUpCalls = 200;
constexpr int kClients = 8;
constexpr int kIdlePansPerTrial = 2000;
constexpr auto kResetLimit = std::chrono::seconds(20);
constexpr char kResetZoom[] = "reset_zoom";
constexpr char kResetPosition[] = "reset_position";

struct Servers {
  std::unique_ptr<ServerProcess> driver = ServerProcess::Driver();
  std::unique_ptr<ServerProcess> bare = ServerProcess::BareService();
};

// Started once for all benchmarks of the program.
Servers& SharedServers() {
  static Servers servers;
  return servers;
}

const char* KindName(PanKind kind) {
  return kind == PanKind::kRepeat ? "repeat" : "camera";
}

void RoundTrip(benchmark::State& state, PanKind kind) {
  try {
    Servers& servers = SharedServers();
    auto driver = servers.driver->NewStub();
    auto bare = servers.bare->NewStub();
    int64_t index = 0;
    for (; index < kWarmUpCalls; ++index) {
      TimedPan(*driver, PanDirection(kind, index));
      TimedPan(*bare, PanDirection(kind, index));
    }
    std::vector<double> ours;
    std::vector<double> base;
    for (auto _ : state) {
      const tpdentry::Direction direction = PanDirection(kind, index);
      // Which server goes first alternates too.
      if (index % 2 == 0) {
        ours.push_back(Microseconds(TimedPan(*driver, direction)));
        base.push_back(Microseconds(TimedPan(*bare, direction)));
      } else {
        base.push_back(Microseconds(TimedPan(*bare, direction)));
        ours.push_back(Microseconds(TimedPan(*driver, direction)));
      }
      ++index;
    }
    const double ours_p50 = Quantile(ours, 0.50);
    const double ours_p99 = Quantile(ours, 0.99);
    const double base_p50 = Quantile(base, 0.50);
    const double base_p99 = Quantile(base, 0.99);
    Report(state, "ours_p50_us", ours_p50);
    Report(state, "base_p50_us", base_p50);
    Report(state, "p50_ratio", ours_p50 / base_p50);
    Report(state, "ours_p99_us", ours_p99);
    Report(state, "base_p99_us", base_p99);
    Report(state, "p99_ratio", ours_p99 / base_p99);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

// `clients` run `calls` pans each at once; calls per second.
double Phase(std::vector<std::unique_ptr<Stub>>& clients, PanKind kind,
             int calls) {
  std::mutex mutex;
  std::condition_variable start;
  bool go = false;
  std::vector<std::thread> threads;
  std::vector<std::exception_ptr> failures(clients.size());
  for (size_t c = 0; c < clients.size(); ++c) {
    threads.emplace_back([&, c] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        start.wait(lock, [&] { return go; });
      }
      try {
        for (int i = 0; i < calls; ++i) {
          TimedPan(*clients[c], PanDirection(kind, i));
        }
      } catch (...) {
        failures[c] = std::current_exception();
      }
    });
  }
  const Clock::time_point begin = Clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  start.notify_all();
  for (std::thread& thread : threads) thread.join();
  const double seconds =
      std::chrono::duration<double>(Clock::now() - begin).count();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return static_cast<double>(calls) * clients.size() / seconds;
}

void Throughput(benchmark::State& state, PanKind kind, int calls) {
  try {
    Servers& servers = SharedServers();
    std::vector<std::unique_ptr<Stub>> driver_clients;
    std::vector<std::unique_ptr<Stub>> bare_clients;
    for (int c = 0; c < kClients; ++c) {
      driver_clients.push_back(servers.driver->NewStub());
      bare_clients.push_back(servers.bare->NewStub());
    }
    Phase(driver_clients, kind, kWarmUpCalls / kClients);
    Phase(bare_clients, kind, kWarmUpCalls / kClients);
    std::vector<double> ours;
    std::vector<double> base;
    int64_t round = 0;
    for (auto _ : state) {
      if (round++ % 2 == 0) {
        ours.push_back(Phase(driver_clients, kind, calls));
        base.push_back(Phase(bare_clients, kind, calls));
      } else {
        base.push_back(Phase(bare_clients, kind, calls));
        ours.push_back(Phase(driver_clients, kind, calls));
      }
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); ++i)
      ratios.push_back(ours[i] / base[i]);
    Report(state, "ours_calls_per_s", Quantile(ours, 0.5));
    Report(state, "base_calls_per_s", Quantile(base, 0.5));
    Report(state, "ratio", Quantile(ratios, 0.5));
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

// Pans back to back on one kept channel, first with the driver idle, then
// while a reset that the demo sends (from a process of its own, as a user
// would) pauses: from the camera's reset_zoom to its reset_position, as the
// trace shows them. A lone pan after a quiet spell would pay for waking the
// stack (about half a millisecond on the bare service too), so both sides
// are measured the same, hot way.
void PanDuringReset(benchmark::State& state) {
  try {
    testing::TempDir dir;
    const std::string trace_path = dir.File("trace");
    auto driver = ServerProcess::Driver(
        {{"TARSEL_PTZ_CAMERA_TRACE", trace_path}}, kDemoPort);
    TraceReader trace(trace_path);
    auto panner = driver->NewStub();
    int64_t index = 0;
    // Each timed pan is followed by a look at the trace, idle or not.
    auto pan = [&] {
      const double took = Microseconds(
          TimedPan(*panner, PanDirection(PanKind::kCamera, index++)));
      return std::make_pair(took, trace.NewLines());
    };
    auto saw = [](const std::vector<std::string>& lines, const char* line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (int i = 0; i < kWarmUpCalls; ++i) pan();
    std::vector<double> p50_ratios;
    std::vector<double> p99_ratios;
    std::vector<double> idle_p50s;
    std::vector<double> during_p50s;
    for (auto _ : state) {
      std::vector<double> idle;
      for (int i = 0; i < kIdlePansPerTrial; ++i) idle.push_back(pan().first);
      testing::RunningProgram demo({DemoProgram(), "-r"});
      const Clock::time_point limit = Clock::now() + kResetLimit;
      while (!saw(pan().second, kResetZoom)) {
        if (Clock::now() > limit) throw std::runtime_error("no reset came");
      }
      std::vector<double> during;
      for (bool done = false; !done;) {
        auto [took, lines] = pan();
        during.push_back(took);
        done = saw(lines, kResetPosition);
        if (Clock::now() > limit) throw std::runtime_error("reset hangs");
      }
      if (demo.Wait(kResetLimit).exit_code != 0) {
        throw std::runtime_error("the demo's reset failed");
      }
      const double idle_p50 = Quantile(idle, 0.5);
      const double during_p50 = Quantile(during, 0.5);
      idle_p50s.push_back(idle_p50);
      during_p50s.push_back(during_p50);
      p50_ratios.push_back(during_p50 / idle_p50);
      p99_ratios.push_back(Quantile(during, 0.99) / Quantile(idle, 0.99));
    }
    Report(state, "during_reset_p50_us", Quantile(during_p50s, 0.5));
    Report(state, "idle_p50_us", Quantile(idle_p50s, 0.5));
    Report(state, "p50_ratio", Quantile(p50_ratios, 0.5));
    Report(state, "p99_ratio", Quantile(p99_ratios, 0.5));
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void Define(const Scale& scale) {
  for (PanKind kind : {PanKind::kRepeat, PanKind::kCamera}) {
    benchmark::RegisterBenchmark(
        (std::string("RoundTrip/") + KindName(kind)).c_str(), RoundTrip, kind)
        ->Iterations(scale.Pick(5000, 50))
        ->Repetitions(scale.Pick(9, 1))
        ->DisplayAggregatesOnly()
        ->Unit(benchmark::kMillisecond);
  }
  for (PanKind kind : {PanKind::kRepeat, PanKind::kCamera}) {
    benchmark::RegisterBenchmark(
        (std::string("Throughput/") + KindName(kind)).c_str(), Throughput, kind,
        scale.Pick(400, 10))
        ->Iterations(scale.Pick(6, 1))
        ->Repetitions(scale.Pick(5, 1))
        ->DisplayAggregatesOnly()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("PanDuringReset", PanDuringReset)
      ->Iterations(scale.Pick(7, 1))
      ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace tarsel::bench

int main(int argc, char** argv) {
  return tarsel::bench::BenchmarkMain(argc, argv, tarsel::bench::Define);
}

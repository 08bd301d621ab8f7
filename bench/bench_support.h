#pragma once

#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/subprocess.h"

namespace tarsel::bench {

using Clock = std::chrono::steady_clock;
using Stub = tpdentry::TarselPtzDriverEntry::Stub;
using tarsel::testing::Environment;

// How long each benchmark runs: the full counts for the table, or the short
// ones of a smoke run, which shows only that every benchmark works.
struct Scale {
  bool smoke = false;
  int Pick(int full, int smoke_count) const {
    return smoke ? smoke_count : full;
  }
};

// The main of each benchmark program: `define` registers the benchmarks at
// the given scale. A `--smoke` argument, taken off before Google Benchmark
// reads the rest, picks the smoke counts.
int BenchmarkMain(int argc, char** argv, void (*define)(const Scale&));

// A server program run for a benchmark on a loopback port, with its
// standard output going to a file: the driver (stand-in camera, trace off
// unless `env` sets it) or the bare service.
class ServerProcess {
 public:
  // Throws when the program does not come up.
  static std::unique_ptr<ServerProcess> Driver(const Environment& env = {},
                                               int port = 0);
  static std::unique_ptr<ServerProcess> BareService(int port = 0);

  pid_t pid() const { return program_.pid(); }
  int port() const { return port_; }
  // A stub on a channel with a connection of its own, so that concurrent
  // clients do not share one.
  std::unique_ptr<Stub> NewStub() const;
  // The program's resident set now, in KiB.
  long ResidentKiB() const;

 private:
  ServerProcess(const std::vector<std::string>& argv, const Environment& env,
                int port);

  int port_;
  testing::RunningProgram program_;
};

// The programs under benchmark and the one-shot baseline.
const char* DemoProgram();
const char* OneShotClientProgram();

// The port the demo always talks to.
constexpr int kDemoPort = 48057;

// Follows the stand-in camera's trace file (TARSEL_PTZ_CAMERA_TRACE) as the
// driver appends to it.
class TraceReader {
 public:
  explicit TraceReader(const std::string& path);
  ~TraceReader();
  TraceReader(const TraceReader&) = delete;
  TraceReader& operator=(const TraceReader&) = delete;

  // The whole lines appended since the last call.
  std::vector<std::string> NewLines();
  // Reads on until `line` comes; false when `timeout` passes first.
  bool WaitFor(const std::string& line, Clock::duration timeout);

 private:
  int fd_;
  std::string partial_;
};

// One blocking pan, timed from the call to its reply. Throws when the call
// fails.
Clock::duration TimedPan(Stub& stub, tpdentry::Direction direction);

// The direction a pan carries on its `index`th call: kRepeat repeats the
// driver's remembered stop (no camera call), kCamera changes it each time
// (one camera call and one line each).
enum class PanKind { kRepeat, kCamera };
tpdentry::Direction PanDirection(PanKind kind, int64_t index);

// Runs a program to its end with standard streams on /dev/null; how long it
// took from start to exit. Throws when it does not exit with 0.
Clock::duration TimedRun(const std::vector<std::string>& argv);

// The sample at quantile `q` (0..1, nearest rank); sorts `samples`.
double Quantile(std::vector<double>& samples, double q);

double Microseconds(Clock::duration duration);

// Sets a counter that the table reads (its median over the repetitions).
void Report(benchmark::State& state, const std::string& name, double value);

}  // namespace tarsel::bench

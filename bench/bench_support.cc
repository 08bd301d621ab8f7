/*
 * Shared plumbing for the benchmark programs. BenchmarkMain takes `--smoke` off the arguments and
 * points TMPDIR at /dev/shm before Google Benchmark reads the rest. ServerProcess starts a server
 * program with its port filled in and blocks until the listening line appears, so NewStub and
 * ResidentKiB always meet a server that takes calls. TimedPan and TimedRun produce raw durations,
 * and Quantile and Report turn them into counters. TraceReader keeps an unfinished trailing line
 * between reads, so a line written in pieces is returned whole.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tests/support/poll.h"

// Handed to posix_spawn, so a timed program inherits this process's environment, including a
// TMPDIR set by BenchmarkMain.
extern char** environ;

namespace tarsel::bench {
namespace {

constexpr char kSmokeFlag[] = "--smoke";
constexpr char kMemoryDir[] = "/dev/shm";
constexpr char kPortToken[] = "{port}";
constexpr char kListening[] = "[Info] Server listening on ";
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kConnectLimit = std::chrono::seconds(10);
constexpr auto kCallLimit = std::chrono::seconds(10);
constexpr auto kTracePoll = std::chrono::milliseconds(1);

// Only words equal to the whole token are replaced. With port 50051, {"prog", "{port}"} becomes
// {"prog", "50051"}, while "x{port}" would stay unchanged.
std::vector<std::string> WithPort(std::vector<std::string> argv, int port) {
  for (std::string& word : argv) {
    if (word == kPortToken) word = std::to_string(port);
  }
  return argv;
}

}  // namespace

int BenchmarkMain(int argc, char** argv, void (*define)(const Scale&)) {
  Scale scale;
  // Google Benchmark rejects arguments it does not know.
  int kept = 1;
  // Compacts argv in place, with `kept` counting the words kept after argv[0]. For example, `prog
  // --smoke --x` leaves `prog --x` and argc 2.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kSmokeFlag) == 0) {
      scale.smoke = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  // The servers' standard output (a line per camera action) goes to files
  // in the scratch directory. Unless TMPDIR says otherwise, those files are
  // kept in memory, as on a board whose log lives in RAM: a disk file
  // system's journal would otherwise count as part of each command.
  if (std::getenv("TMPDIR") == nullptr && access(kMemoryDir, W_OK) == 0) {
    setenv("TMPDIR", kMemoryDir, 1);
  }
  // Initialize removes the flags it knows, so any word still left is unrecognized and makes the
  // program return 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  define(scale);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

std::unique_ptr<ServerProcess> ServerProcess::Driver(const Environment& env,
                                                     int port) {
  return std::unique_ptr<ServerProcess>(
      new ServerProcess({TARSEL_PTZ_DRIVER, "-i", "127.0.0.1", "-p", kPortToken,
                         "-u", "bench", "-k", "bench"},
                        env, port));
}

std::unique_ptr<ServerProcess> ServerProcess::BareService(int port) {
  return std::unique_ptr<ServerProcess>(
      new ServerProcess({TARSEL_PTZ_BARE_SERVICE, kPortToken}, {}, port));
}

// Members are initialized in declaration order, so port_ is set before program_ and WithPort sees
// the chosen port. A port of 0 means a free port is picked.
ServerProcess::ServerProcess(const std::vector<std::string>& argv,
                             const Environment& env, int port)
    : port_(port != 0 ? port : testing::PickFreePort()),
      program_(WithPort(argv, port_), env) {
  // Waits up to 20 seconds for the listening line. If it never comes, the exception carries the
  // program's standard error.
  if (!program_.WaitForStdout(kListening, kStartLimit)) {
    throw std::runtime_error(argv[0] + " did not start: " + program_.Stderr());
  }
}

std::unique_ptr<Stub> ServerProcess::NewStub() const {
  grpc::ChannelArguments args;
  // A local subchannel pool stops this channel from reusing another channel's connection to the
  // same address, so each stub has a connection of its own.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel =
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_),
                                grpc::InsecureChannelCredentials(), args);
  // Waits up to 10 seconds, so connection setup is never counted in the first timed call.
  if (!channel->WaitForConnected(std::chrono::system_clock::now() +
                                 kConnectLimit)) {
    throw std::runtime_error("no connection to port " + std::to_string(port_));
  }
  return tpdentry::TarselPtzDriverEntry::NewStub(channel);
}

long ServerProcess::ResidentKiB() const {
  std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The value follows the 6 characters of "VmRSS:". stol skips the leading spaces and stops at
    // the unit, so "VmRSS:    1234 kB" gives 1234.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  // Also reached when the status file cannot be opened, because the loop then reads no lines.
  throw std::runtime_error("no resident set for process " +
                           std::to_string(pid()));
}

const char* DemoProgram() { return TARSEL_PTZ_DEMO; }

const char* OneShotClientProgram() { return TARSEL_PTZ_ONE_SHOT_CLIENT; }

TraceReader::TraceReader(const std::string& path)
    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("cannot read the trace " + path);
}

TraceReader::~TraceReader() { close(fd_); }

std::vector<std::string> TraceReader::NewLines() {
  char buffer[4096];
  ssize_t got;
  // Reads until read returns 0 at the current end of the file (or -1). The descriptor's offset is
  // kept, so the next call picks up only newly appended bytes.
  while ((got = read(fd_, buffer, sizeof(buffer))) > 0) {
    partial_.append(buffer, static_cast<size_t>(got));
  }
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits at each newline, and the text after the last newline stays in partial_. For example,
  // "a\nb" returns {"a"} and keeps "b" for the next call.
  for (size_t end; (end = partial_.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(partial_.substr(start, end - start));
  }
  partial_.erase(0, start);
  return lines;
}

bool TraceReader::WaitFor(const std::string& line, Clock::duration timeout) {
  // Each poll consumes what it reads. Lines seen here without a match are gone and will not be
  // returned by a later NewLines.
  const auto appeared = [&] {
    const std::vector<std::string> lines = NewLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  return testing::PollUntil(appeared, timeout, kTracePoll);
}

Clock::duration TimedPan(Stub& stub, tpdentry::Direction direction) {
  tpdentry::MoveRequest request;
  request.set_direction(direction);
  tpdentry::TpdCommonReply reply;
  grpc::ClientContext context;
  // The deadline caps the call at 10 seconds. The clock starts after the request is built, so only
  // the call itself is timed.
  context.set_deadline(std::chrono::system_clock::now() + kCallLimit);
  const Clock::time_point start = Clock::now();
  const grpc::Status status = stub.tpdPan(&context, request, &reply);
  const Clock::duration took = Clock::now() - start;
  if (!status.ok()) {
    throw std::runtime_error("pan failed: " + status.error_message());
  }
  return took;
}

tpdentry::Direction PanDirection(PanKind kind, int64_t index) {
  // kRepeat always sends stop. kCamera sends posi on even indexes and nega on odd ones, so
  // direction 0, 1, 2 gives posi, nega, posi.
  if (kind == PanKind::kRepeat) return tpdentry::stop;
  return index % 2 == 0 ? tpdentry::posi : tpdentry::nega;
}

Clock::duration TimedRun(const std::vector<std::string>& argv) {
  std::vector<std::string> words = argv;
  std::vector<char*> c_argv;
  for (std::string& word : words) c_argv.push_back(word.data());
  c_argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input, output and error of the child all go to /dev/null, so its output neither fills
  // a pipe nor mixes with the benchmark's.
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  }
  // The clock starts before posix_spawn and stops after waitpid reaps the child, so process
  // creation and exit are both counted.
  const Clock::time_point start = Clock::now();
  pid_t pid;
  const int failure =
      posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " +
                             std::strerror(failure));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const Clock::duration took = Clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed");
  }
  return took;
}

double Quantile(std::vector<double>& samples, double q) {
  if (samples.empty()) throw std::runtime_error("no samples");
  std::sort(samples.begin(), samples.end());
  // Nearest rank: rank = ceil(q·n), clamped to 1..n, and the result is element rank−1. With n =
  // 10, q = 0.5 gives the 5th value, q = 0.99 gives the 10th, and q = 0 clamps to the 1st.
  const auto rank = static_cast<size_t>(std::ceil(q * samples.size()));
  return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
}

double Microseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

void Report(benchmark::State& state, const std::string& name, double value) {
  // A Counter with default flags is reported as the value given, not divided by iterations or
  // time.
  state.counters[name] = benchmark::Counter(value);
}

}  // namespace tarsel::bench

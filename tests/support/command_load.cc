/*
 * Drives a command service with several concurrent clients, then checks what the driver printed
 * and its camera received against what the clients saw. A Connect runs once on each client's
 * thread to make that client's SendCommand, and Dispatch turns each Command into its request and
 * matching member. RunClients starts one thread per client and holds them at a StartGate until all
 * have connected. It then joins the threads and sums their separate LoadTally values. The two load
 * runners build on RunClients, and the final check compares the summed tally with the captured
 * output and camera calls.
 */
#include "tests/support/command_load.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/driver_program.h"
#include "tests/support/poll.h"

namespace tarsel::testing {
namespace {

using tpdentry::TpdCommonReply;

// Counted to wait for a new stop and, in the final check, as camera calls that got no reply.
constexpr char kAutoStopLine[] = "[Info] No new command in 3s, auto stop.";
constexpr char kResetLine[] = "[Info] tpdReset: reset ptz.";
// The stop comes on the third one-second tick after the last command.
constexpr auto kAutoStopLimit = std::chrono::seconds(6);
// Between two focus commands while the watchdog is awaited: enough to keep
// commands coming, not so many that they crowd out the rest.
constexpr auto kFocusGap = std::chrono::milliseconds(1);

// Any captured line outside this set fails the final check, so a new driver message must be added
// here.
const std::set<std::string> kDriverLines = {
    "[Info] tpdPan: direction stop.",
    "[Info] tpdPan: direction clockwise.",
    "[Info] tpdPan: direction counterclockwise.",
    "[Info] tpdTilt: direction stop.",
    "[Info] tpdTilt: direction up.",
    "[Info] tpdTilt: direction down.",
    "[Info] tpdZoom: zoom stop.",
    "[Info] tpdZoom: zoom +.",
    "[Info] tpdZoom: zoom -.",
    "[Info] tpdLight: light on.",
    "[Info] tpdLight: light off.",
    kResetLine,
    kAutoStopLine};

// The cast does no range check, so MixedCommand's value 3 reaches the driver as a direction
// outside the enum.
tpdentry::MoveRequest MoveTo(int32_t direction) {
  tpdentry::MoveRequest request;
  request.set_direction(static_cast<tpdentry::Direction>(direction));
  return request;
}

// Builds the command's request and hands it to `call` together with the
// member of `Target` (the service base or the stub) for its method.
template <typename Target, typename Call>
grpc::Status Dispatch(const Command& command, Call&& call) {
  // Each enumerator returns from the switch; control only passes beyond it for a Method value cast
  // from an integer outside the enum.
  switch (command.method) {
    case Method::kPan:
      return call(&Target::tpdPan, MoveTo(command.value));
    case Method::kTilt:
      return call(&Target::tpdTilt, MoveTo(command.value));
    case Method::kZoom:
      return call(&Target::tpdZoom, MoveTo(command.value));
    case Method::kFocus: {
      tpdentry::SintRequest request;
      request.set_multi(command.value);
      return call(&Target::tpdFocus, request);
    }
    case Method::kLight: {
      tpdentry::BoolRequest request;
      request.set_state(command.value != 0);
      return call(&Target::tpdLight, request);
    }
    case Method::kReset: {
      tpdentry::TpdNullRequest request;
      request.set_dummy(true);
      return call(&Target::tpdReset, request);
    }
  }
  // Records a non-fatal failure and returns INTERNAL, so Send also counts the command as a failed
  // call.
  ADD_FAILURE() << "no such method: " << static_cast<int>(command.method);
  return grpc::Status(grpc::StatusCode::INTERNAL, "no such method");
}

// Lets the clients go together once all of them are ready.
class StartGate {
 public:
  explicit StartGate(int clients) : waiting_(clients) {}

  // The last arrival brings the count to zero and wakes the rest. With four clients the first
  // three see 3, 2 and 1 and wait, and the fourth sees 0. A fifth arrival would see -1 and block
  // forever.
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) all_here_.notify_all();
    all_here_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_here_;
  int waiting_;
};

LoadTally& operator+=(LoadTally& total, const LoadTally& more) {
  total.failed_calls += more.failed_calls;
  total.true_replies += more.true_replies;
  total.resets += more.resets;
  return total;
}

using Client =
    std::function<void(int client, const SendCommand& send, LoadTally* tally)>;

LoadTally RunClients(int clients, const Connect& connect,
                     const Client& client) {
  // Each thread writes only its own element, and the elements are read only after every join, so
  // the tallies add no locking between clients.
  std::vector<LoadTally> tallies(clients);
  StartGate gate(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const SendCommand send = connect();
      gate.Arrive();
      client(c, send, &tallies[c]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  LoadTally total;
  for (const LoadTally& tally : tallies) total += tally;
  return total;
}

// The reply is inspected even when the call failed, and a reset counts as sent whatever its
// status.
void Send(const SendCommand& send, const Command& command, LoadTally* tally) {
  TpdCommonReply reply;
  if (!send(command, &reply).ok()) ++tally->failed_calls;
  if (reply.state()) ++tally->true_replies;
  if (command.method == Method::kReset) ++tally->resets;
}

// The method depends on the step alone, the value on the client too.
Command MixedCommand(int client, int step, int commands) {
  // For example, client 1 at step 7 sends zoom with (7 + 1) % 4 = 0. Focus takes the same value on
  // every client, rising through zero: with 120 commands, steps 4 to 119 send -56 to 59.
  switch (step % 5) {
    case 0:  // 3 is no direction
      return {Method::kPan, (step + client) % 4};
    case 1:
      return {Method::kTilt, (step + client) % 4};
    case 2:
      return {Method::kZoom, (step + client) % 4};
    case 3:
      return {Method::kLight, (step + client) % 2};
    default:
      return {Method::kFocus, step - commands / 2};
  }
}

int CountLines(const std::string& text, const std::string& line) {
  int count = 0;
  for (const std::string& each : Lines(text)) count += each == line;
  return count;
}

}  // namespace

// The Connect and every sender it makes hold a reference to `service`, which must outlive them;
// handlers get a null ServerContext.
Connect ToHandlers(tpdentry::TarselPtzDriverEntry::Service& service) {
  using Service = tpdentry::TarselPtzDriverEntry::Service;
  return [&service]() -> SendCommand {
    return [&service](const Command& command, TpdCommonReply* reply) {
      return Dispatch<Service>(command, [&](auto handler, const auto& request) {
        return (service.*handler)(nullptr, &request, reply);
      });
    };
  };
}

Connect ThroughStubs(std::shared_ptr<grpc::Channel> channel) {
  using Stub = tpdentry::TarselPtzDriverEntry::StubInterface;
  return [channel]() -> SendCommand {
    std::shared_ptr<Stub> stub =
        tpdentry::TarselPtzDriverEntry::NewStub(channel);
    return [stub](const Command& command, TpdCommonReply* reply) {
      return Dispatch<Stub>(command, [&](auto method, const auto& request) {
        grpc::ClientContext context;
        return (stub.get()->*method)(&context, request, reply);
      });
    };
  };
}

LoadTally RunMixedLoad(int clients, int commands, bool with_resets,
                       const Connect& connect) {
  return RunClients(
      clients, connect,
      [&](int client, const SendCommand& send, LoadTally* tally) {
        // Spreads the resets evenly over the load: with 4 clients and 120 commands, the clients
        // reset at steps 24, 48, 72 and 96. Without resets the step is -1, which no step reaches.
        const int reset_step =
            with_resets ? (client + 1) * commands / (clients + 1) : -1;
        for (int step = 0; step < commands; ++step) {
          Send(send,
               step == reset_step ? Command{Method::kReset, 1}
                                  : MixedCommand(client, step, commands),
               tally);
        }
      });
}

LoadTally RunLoadBesideTheWatchdog(int clients, int commands,
                                   const Connect& connect,
                                   const StdoutCapture& out) {
  LoadTally total = RunMixedLoad(clients, commands, true, connect);

  // The first phase may already have printed stops; only a stop printed after this count ends the
  // middle phase.
  const int stops_before = CountLines(out.Text(), kAutoStopLine);
  std::atomic<bool> stopped{false};
  // The watcher sets `stopped` whether or not the stop came, so the clients' loop ends either way.
  std::thread watcher([&] {
    EXPECT_TRUE(PollUntil(
        [&] { return CountLines(out.Text(), kAutoStopLine) > stops_before; },
        kAutoStopLimit))
        << "no automatic stop";
    stopped = true;
  });
  total +=
      RunClients(clients, connect,
                 [&](int client, const SendCommand& send, LoadTally* tally) {
                   while (!stopped) {
                     if (client % 2 == 0) {
                       Send(send, {Method::kReset, 1}, tally);
                     } else {
                       Send(send, {Method::kFocus, client}, tally);
                       std::this_thread::sleep_for(kFocusGap);
                     }
                   }
                 });
  watcher.join();

  total += RunMixedLoad(clients, commands, false, connect);
  return total;
}

void ExpectLinesCallsAndRepliesAgree(const std::string& out,
                                     const std::vector<std::string>& calls,
                                     const LoadTally& tally) {
  int auto_stops = 0;
  int resets = 0;
  const std::vector<std::string> lines = Lines(out);
  for (const std::string& line : lines) {
    EXPECT_EQ(kDriverLines.count(line), 1u) << line;
    if (line == kAutoStopLine) ++auto_stops;
    if (line == kResetLine) ++resets;
  }
  std::map<std::string, int> calls_of;
  int open_resets = 0;
  int during_a_pause = 0;
  // Reset_zoom opens a reset and reset_position closes it; any other call while one is open counts
  // as reaching the camera during a pause.
  for (const std::string& call : calls) {
    const std::string member = call.substr(0, call.find(' '));
    ++calls_of[member];
    if (member == "reset_zoom") {
      ++open_resets;
    } else if (member == "reset_position") {
      --open_resets;
    } else if (open_resets > 0) {
      ++during_a_pause;
    }
  }
  EXPECT_EQ(tally.failed_calls, 0);
  EXPECT_GE(auto_stops, 1);
  EXPECT_EQ(resets, tally.resets);
  EXPECT_EQ(calls_of["reset_zoom"], resets);
  EXPECT_EQ(calls_of["reset_position"], resets);
  // Every line other than a reset's stands for one set_ptz_ctrl or set_ptz_aux call: 100 lines
  // with 4 resets mean 96 such calls.
  const int moves_and_lights =
      calls_of["set_ptz_ctrl"] + calls_of["set_ptz_aux"];
  EXPECT_EQ(moves_and_lights, static_cast<int>(lines.size()) - resets);
  // Every handler's camera call succeeded; the watchdog's stops have no
  // reply.
  EXPECT_EQ(tally.true_replies, moves_and_lights - auto_stops + resets);
  EXPECT_GT(during_a_pause, 0) << "nothing reached the camera during a reset";
}

}  // namespace tarsel::testing

// Bad input to the driver program: malformed requests, garbage and idle
// connections, a flood of slow calls. After each, a good command is still
// answered and moves the camera.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/driver_program.h"
#include "tests/support/rpc_table.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using tarsel::testing::AllRpcs;
using tarsel::testing::ContextWithDeadline;
using tarsel::testing::DriverProgram;
using tarsel::testing::Lines;
using tarsel::testing::Rpc;
using tarsel::testing::RpcName;
using tarsel::testing::SendMove;
using ::testing::ElementsAre;
using tpdentry::TarselPtzDriverEntry;

constexpr char kServicePath[] = "/tpdentry.TarselPtzDriverEntry/";
constexpr char kOpenLine[] = "open 127.0.0.1";
constexpr int kStartLines = 3;

// Pan moves clockwise: the call answers true and reaches the camera.
void ExpectAGoodCommandMovesTheCamera(DriverProgram& driver) {
  constexpr char kClockwise[] = "set_ptz_ctrl 60 0 0";
  const auto moves = [&driver, kClockwise] {
    const std::vector<std::string> trace = Lines(driver.Trace());
    return std::count(trace.begin(), trace.end(), kClockwise);
  };
  const auto moves_before = moves();
  auto stub = TarselPtzDriverEntry::NewStub(driver.NewChannel());
  EXPECT_TRUE(
      SendMove(*stub, &TarselPtzDriverEntry::Stub::tpdPan, tpdentry::posi));
  EXPECT_EQ(moves(), moves_before + 1);
}

// Request bytes that break the binary encoding.
struct Malformed {
  const char* name;
  std::string bytes;
};

std::string Noise(size_t size) {
  std::mt19937 random(20240611);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

const std::vector<Malformed>& MalformedRequests() {
  static const std::vector<Malformed> requests = {
      {"KeyWithoutValue", std::string("\x08", 1)},
      {"CutVarint", std::string("\x08\x80", 2)},
      {"CutLengthDelimited", std::string("\x0a\x05\x01", 3)},
      {"WireTypeSix", std::string("\x0e\x01", 2)},
      {"WireTypeSeven", std::string("\x0f\x01", 2)},
      {"EndGroupWithoutStart", std::string("\x0c", 1)},
      {"GroupNeverEnded", std::string("\x0b\x08\x01", 3)},
      {"ElevenByteVarint", "\x08" + std::string(10, '\xff') + "\x01"},
      {"OneMiBOfNoise", Noise(1 << 20)},
  };
  return requests;
}

// The raw bytes as the whole request message on `method`'s path.
grpc::Status RawCall(grpc::GenericStub& stub, const std::string& method,
                     const std::string& bytes) {
  grpc::Slice slice(bytes);
  grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer response;
  auto context = ContextWithDeadline();
  std::promise<grpc::Status> done;
  stub.UnaryCall(context.get(), kServicePath + method, grpc::StubOptions(),
                 &request, &response,
                 [&done](grpc::Status status) { done.set_value(status); });
  return done.get_future().get();
}

class MalformedRequestTest : public ::testing::TestWithParam<Rpc> {};

TEST_P(MalformedRequestTest, FailsTheCallAndCallsNoCamera) {
  const Rpc& rpc = GetParam();
  DriverProgram driver(TARSEL_PTZ_DRIVER);
  ASSERT_TRUE(driver.WaitUntilListening()) << driver.process().Stderr();
  grpc::GenericStub stub(driver.NewChannel());

  for (const Malformed& malformed : MalformedRequests()) {
    SCOPED_TRACE(malformed.name);
    // Sure to be malformed for this method's request type.
    ASSERT_FALSE(rpc.request()->ParseFromString(malformed.bytes));
    const grpc::Status status = RawCall(stub, rpc.method, malformed.bytes);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL)
        << status.error_message();
  }
  EXPECT_THAT(Lines(driver.Trace()), ElementsAre(kOpenLine));
  EXPECT_EQ(Lines(driver.process().Stdout()).size(),
            static_cast<size_t>(kStartLines));
  ExpectAGoodCommandMovesTheCamera(driver);
}

INSTANTIATE_TEST_SUITE_P(EachMethod, MalformedRequestTest,
                         ::testing::ValuesIn(AllRpcs()), RpcName);

// A plain TCP connection to the driver, outside gRPC.
class Connection {
 public:
  explicit Connection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address),
                                     sizeof(address)) == 0;
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Ends the sending side and reads what the driver sends until it hangs
  // up; false when it holds the connection open past `limit`.
  bool FinishAndWaitForHangUp(milliseconds limit) {
    shutdown(fd_, SHUT_WR);
    const auto deadline = steady_clock::now() + limit;
    char buffer[4096];
    while (steady_clock::now() < deadline) {
      pollfd readable{fd_, POLLIN, 0};
      if (poll(&readable, 1, 50) > 0 &&
          recv(fd_, buffer, sizeof(buffer), 0) <= 0) {
        return true;
      }
    }
    return false;
  }
  // Hangs up with a reset instead of an orderly close.
  void Abort() {
    linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
};

constexpr milliseconds kHangUpLimit(20000);
constexpr char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

struct GarbageCase {
  const char* name;
  std::string bytes;
};

const GarbageCase kGarbage[] = {
    {"Nothing", ""},
    {"Noise", Noise(64 << 10)},
    {"HalfPreface", std::string(kPreface, 10)},
    {"PrefaceAlone", kPreface},
    {"PrefaceThenNoise", kPreface + Noise(4096)},
    {"HttpOneRequest", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
};

TEST(GarbageConnectionTest, TheDriverServesOnAfterEachKind) {
  DriverProgram driver(TARSEL_PTZ_DRIVER);
  ASSERT_TRUE(driver.WaitUntilListening()) << driver.process().Stderr();

  for (const GarbageCase& garbage : kGarbage) {
    SCOPED_TRACE(garbage.name);
    Connection aborted(driver.port());
    ASSERT_TRUE(aborted.connected());
    aborted.Send(garbage.bytes);  // the driver may hang up first
    aborted.Abort();
    // The driver has dealt with this one when it hangs up.
    Connection closed(driver.port());
    ASSERT_TRUE(closed.connected());
    closed.Send(garbage.bytes);
    EXPECT_TRUE(closed.FinishAndWaitForHangUp(kHangUpLimit));
  }
  EXPECT_THAT(Lines(driver.Trace()), ElementsAre(kOpenLine));
  ExpectAGoodCommandMovesTheCamera(driver);
  EXPECT_EQ(driver.process().Stdout(),
            "[Info] Version 0.1.4\n[Info] Server init successfully.\n"
            "[Info] Server listening on 0.0.0.0:" +
                std::to_string(driver.port()) +
                "\n[Info] tpdPan: direction clockwise.\n");
  EXPECT_EQ(driver.process().Stderr(), "");
}

TEST(GarbageConnectionTest, IdleConnectionsHeldOpenBlockNoCommand) {
  constexpr int kIdle = 64;
  DriverProgram driver(TARSEL_PTZ_DRIVER);
  ASSERT_TRUE(driver.WaitUntilListening()) << driver.process().Stderr();

  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<Connection>(driver.port()));
    ASSERT_TRUE(idle.back()->connected());
    // Half of them stop in the middle of the preface.
    if (i % 2 == 1) idle.back()->Send(std::string(kPreface, 10));
  }
  ExpectAGoodCommandMovesTheCamera(driver);
  idle.clear();
  // Moving again needs a change of direction first.
  auto stub = TarselPtzDriverEntry::NewStub(driver.NewChannel());
  auto context = ContextWithDeadline();
  tpdentry::MoveRequest stop;
  stop.set_direction(tpdentry::stop);
  tpdentry::TpdCommonReply reply;
  ASSERT_TRUE(stub->tpdPan(context.get(), stop, &reply).ok());
  ExpectAGoodCommandMovesTheCamera(driver);
}

// Each reset holds a worker for its two-second pause.
TEST(ResetFloodTest, EveryResetIsAnsweredAndAPanGoesThroughMeanwhile) {
  constexpr int kResets = 200;
  constexpr milliseconds kResetPause(2000);
  constexpr auto kFloodLimit = std::chrono::seconds(60);
  DriverProgram driver(TARSEL_PTZ_DRIVER);
  ASSERT_TRUE(driver.WaitUntilListening()) << driver.process().Stderr();
  const std::shared_ptr<grpc::Channel> channel = driver.NewChannel();
  // gRPC's C++ client holds back a crowd of calls started on a channel that
  // is still connecting, for seconds (the driver is not the cause: calls
  // from grpc-js on a fresh channel are all answered in one pause).
  ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() +
                                        kFloodLimit));
  auto stub = TarselPtzDriverEntry::NewStub(channel);

  struct Pending {
    std::unique_ptr<grpc::ClientContext> context;
    tpdentry::TpdCommonReply reply;
    grpc::Status status;
  };
  std::vector<Pending> resets(kResets);
  grpc::CompletionQueue queue;
  tpdentry::TpdNullRequest request;
  request.set_dummy(true);
  for (int i = 0; i < kResets; ++i) {
    resets[i].context = ContextWithDeadline(kFloodLimit);
    stub->AsynctpdReset(resets[i].context.get(), request, &queue)
        ->Finish(&resets[i].reply, &resets[i].status, &resets[i]);
  }
  // Every reset has reached the camera: the last ones are in their pause,
  // and nothing waits to be served ahead of the pan.
  const auto count = [&driver](const std::string& call) {
    const std::vector<std::string> trace = Lines(driver.Trace());
    return std::count(trace.begin(), trace.end(), call);
  };
  const auto flood_deadline = steady_clock::now() + kFloodLimit;
  while (count("reset_zoom") < kResets &&
         steady_clock::now() < flood_deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  const auto pan_sent = steady_clock::now();
  ExpectAGoodCommandMovesTheCamera(driver);
  const auto pan_took = steady_clock::now() - pan_sent;
  EXPECT_LT(count("reset_position"), kResets) << "the flood was over";
  EXPECT_LT(pan_took, kResetPause / 4);
  RecordProperty(
      "pan_ms",
      static_cast<int>(
          std::chrono::duration_cast<milliseconds>(pan_took).count()));

  void* tag;
  bool ok;
  for (int i = 0; i < kResets; ++i) {
    ASSERT_TRUE(queue.Next(&tag, &ok));
    ASSERT_TRUE(ok);
  }
  for (const Pending& reset : resets) {
    EXPECT_TRUE(reset.status.ok())
        << reset.status.error_code() << ": " << reset.status.error_message();
    EXPECT_TRUE(reset.reply.state());
  }
  queue.Shutdown();
  while (queue.Next(&tag, &ok)) {
  }

  const std::vector<std::string> out = Lines(driver.process().Stdout());
  EXPECT_EQ(std::count(out.begin(), out.end(), "[Info] tpdReset: reset ptz."),
            kResets);
  EXPECT_EQ(count("reset_zoom"), kResets);
  EXPECT_EQ(count("reset_position"), kResets);
}

}  // namespace

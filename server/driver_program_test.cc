// The driver program run as a subprocess, with the stand-in camera's trace.

#include "tests/support/driver_program.h"

#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "tarsel_ptz_driver_entry.grpc.pb.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace {

using tarsel::testing::Environment;
using tarsel::testing::PickFreePort;
using tarsel::testing::ProgramResult;
using tarsel::testing::ReadFile;
using tarsel::testing::RunningProgram;
using tarsel::testing::SendMove;
using tarsel::testing::TempDir;
using tarsel::testing::UnderEmulator;
using ::testing::HasSubstr;
using ::testing::Not;

// TARSEL_PTZ_DRIVER comes from the build; Command runs it as the first word, and it also appears
// in the usage text.
constexpr char kDriver[] = TARSEL_PTZ_DRIVER;
constexpr char kCameraIp[] = "127.0.0.1";
// A placeholder in argument lists that Command replaces with the test's free port, so the cases
// can be written as constants.
constexpr char kPortToken[] = "{port}";

// The exact standard output of every usage case, which also exits with status 1.
const std::string kUsage = std::string("[Info] Usage: ") + kDriver +
                           " -i <camera_ip> -p <port> -u <user> -k <password>\n"
                           "Option:\n"
                           "  -h, --help        help information\n"
                           "  -i, --ip          ip of ptz camera\n"
                           "  -p, --port        grpc server port\n"
                           "  -u, --user        username of ptz camera\n"
                           "  -k, --password    password of ptz camera\n"
                           "\n";
constexpr char kListeningPrefix[] = "[Info] Server listening on ";
constexpr char kPanLine[] = "[Info] tpdPan: direction clockwise.\n";

constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kCallLimit = std::chrono::seconds(10);

// What a started driver has printed once it listens, given the address it binds.
std::string StartLines(const std::string& address) {
  return "[Info] Version 0.1.4\n[Info] Server init successfully.\n" +
         std::string(kListeningPrefix) + address + "\n";
}

std::string AllInterfaces(int port) {
  return "0.0.0.0:" + std::to_string(port);
}

// The driver's words: the program, then `args` with the token replaced by
// `port`.
std::vector<std::string> Command(std::vector<std::string> args, int port) {
  for (std::string& arg : args) {
    // Only the first token in each word is replaced; for port 5000, "--port={port}" becomes
    // "--port=5000".
    const size_t at = arg.find(kPortToken);
    if (at != std::string::npos) {
      arg.replace(at, std::string(kPortToken).size(), std::to_string(port));
    }
  }
  // The program name is put in front after the replacement, so it is never searched for the token.
  args.insert(args.begin(), kDriver);
  return args;
}

std::vector<std::string> FourOptions(const std::string& port_text,
                                     const std::string& user = "admin",
                                     const std::string& password = "pw") {
  // A full set of the four required options; AccountTest passes other users and passwords.
  return {"-i", kCameraIp, "-p", port_text, "-u", user, "-k", password};
}

// Sends pan `posi` to a driver on this machine; the reply's state.
bool PanThrough(int port) {
  // A new channel on loopback for each pan; kCallLimit is handed to SendMove to bound the wait.
  auto stub = tpdentry::TarselPtzDriverEntry::NewStub(grpc::CreateChannel(
      "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  return SendMove(*stub, &tpdentry::TarselPtzDriverEntry::Stub::tpdPan,
                  tpdentry::posi, kCallLimit);
}

// Each test has its own camera trace and a free port.
class DriverTest : public ::testing::Test {
 protected:
  Environment CameraEnvironment() const {
    // The driver's camera writes one line per operation to the file this variable names, as the
    // expected traces show; Trace reads it back.
    return {{"TARSEL_PTZ_CAMERA_TRACE", trace_}};
  }
  std::string Trace() const { return ReadFile(trace_); }

  TempDir dir_;
  // dir_ is declared first, so it exists when trace_ is formed from it.
  const std::string trace_ = dir_.File("trace");
  const int port_ = PickFreePort();
};

// How a command line ends.
enum class Outcome { kPrintsUsage, kServes };

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  Outcome outcome;
  bool complaint;         // the option parser wrote to standard error
  // When set, the trace must hold exactly one "open <ip>" line; when null, it must be empty,
  // because a usage case never opens the camera.
  const char* opened_ip;  // the camera opened, nullptr: not opened
};

void PrintTo(const OptionCase& option, std::ostream* out) {
  *out << option.name;
}

class OptionTest : public DriverTest,
                   public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionTest, UsageOrStart) {
  const OptionCase& option = GetParam();
  RunningProgram driver(Command(option.args, port_), CameraEnvironment());
  ProgramResult result;
  // A serving driver does not end by itself, so it is stopped with SIGTERM once it listens; a
  // usage case must exit on its own within kStartLimit.
  if (option.outcome == Outcome::kServes) {
    EXPECT_TRUE(driver.WaitForStdout(kListeningPrefix, kStartLimit));
    result = driver.Stop(SIGTERM);
    EXPECT_EQ(result.signal, SIGTERM) << "the driver ended by itself";
    EXPECT_EQ(result.out, StartLines(AllInterfaces(port_)));
  } else {
    result = driver.Wait(kStartLimit);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, kUsage);
  }
  // Standard error is empty exactly when the case expects no complaint from the option parser.
  EXPECT_EQ(result.err.empty(), !option.complaint) << result.err;
  EXPECT_EQ(Trace(), option.opened_ip == nullptr
                         ? ""
                         : "open " + std::string(option.opened_ip) + "\n");
}

// NoArguments and ThreeOfFour print usage without a complaint. A missing value, the unknown -x,
// help, and --p (which matches both --port and --password) each print usage with a complaint, even
// after four good options. LaterOptionWins shows that the last -i and --port take effect, so port
// 1 is never bound.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, OptionTest,
    ::testing::Values(
        OptionCase{"NoArguments", {}, Outcome::kPrintsUsage, false, nullptr},
        OptionCase{"ShortHelp", {"-h"}, Outcome::kPrintsUsage, true, nullptr},
        OptionCase{
            "LongHelp", {"--help"}, Outcome::kPrintsUsage, true, nullptr},
        OptionCase{"ThreeOfFour",
                   {"-i", kCameraIp, "-p", kPortToken, "-u", "admin"},
                   Outcome::kPrintsUsage,
                   false,
                   nullptr},
        OptionCase{"ValueMissing",
                   {"-i", kCameraIp, "-p", kPortToken, "-u", "admin", "-k"},
                   Outcome::kPrintsUsage,
                   true,
                   nullptr},
        OptionCase{"BadOptionAfterFourGood",
                   {"-i", kCameraIp, "-p", kPortToken, "-u", "admin", "-k",
                    "pw", "-x"},
                   Outcome::kPrintsUsage,
                   true,
                   nullptr},
        OptionCase{"HelpAfterFourGood",
                   {"-i", kCameraIp, "-p", kPortToken, "-u", "admin", "-k",
                    "pw", "--help"},
                   Outcome::kPrintsUsage,
                   true,
                   nullptr},
        OptionCase{
            "AmbiguousPrefix",
            {"-i", kCameraIp, "--p", kPortToken, "-u", "admin", "-k", "pw"},
            Outcome::kPrintsUsage,
            true,
            nullptr},
        OptionCase{
            "ShortOptions",
            {"-i", kCameraIp, "-p", kPortToken, "-u", "admin", "-k", "pw"},
            Outcome::kServes,
            false,
            kCameraIp},
        OptionCase{"LaterOptionWins",
                   {"-i", "127.0.0.9", "-p", "1", "-u", "admin", "-k", "pw",
                    "-i", "127.0.0.2", "--port", kPortToken},
                   Outcome::kServes,
                   false,
                   "127.0.0.2"},
        OptionCase{"LongOptionsWithValueAsNextWord",
                   {"--ip", kCameraIp, "--port", kPortToken, "--user", "admin",
                    "--password", "pw"},
                   Outcome::kServes,
                   false,
                   kCameraIp},
        OptionCase{"LongOptionsWithEquals",
                   {"--ip=127.0.0.1", "--port={port}", "--user=admin",
                    "--password=pw"},
                   Outcome::kServes,
                   false,
                   kCameraIp},
        OptionCase{
            "UnambiguousPrefixes",
            {"-i", kCameraIp, "--po", kPortToken, "-u", "admin", "--pa", "pw"},
            Outcome::kServes,
            false,
            kCameraIp},
        OptionCase{"WordsThatAreNoOptionsAreIgnored",
                   {"extra", "-i", kCameraIp, "-p", kPortToken, "more", "-u",
                    "admin", "-k", "pw"},
                   Outcome::kServes,
                   false,
                   kCameraIp}),
    [](const ::testing::TestParamInfo<OptionCase>& param) {
      return std::string(param.param.name);
    });

// A port text and the port it gives; -1 (or any number no server can use)
// makes the start fail.
struct PortCase {
  const char* name;
  // text turns the test's free port into the word given to -p; port gives the port the listening
  // line must show.
  std::string (*text)(int free_port);
  int (*port)(int free_port);
};

void PrintTo(const PortCase& port, std::ostream* out) { *out << port.name; }

class PortTextTest : public DriverTest,
                     public ::testing::WithParamInterface<PortCase> {};

// The listening line shows the port parsed from the text, not the text itself.
TEST_P(PortTextTest, ListensOnThePortTheTextGives) {
  const PortCase& port_case = GetParam();
  RunningProgram driver(Command(FourOptions(port_case.text(port_)), port_),
                        CameraEnvironment());
  ASSERT_TRUE(driver.WaitForStdout(kListeningPrefix, kStartLimit))
      << driver.Stderr();
  const ProgramResult result = driver.Stop(SIGTERM);
  EXPECT_EQ(result.out, StartLines(AllInterfaces(port_case.port(port_))));
  EXPECT_EQ(result.err, "");
}

// For a free port of 5000: "5000x" listens on 5000; 4294972296, which is 2^32 plus 5000, keeps its
// low 32 bits and gives 5000; "abc" gives 0.
INSTANTIATE_TEST_SUITE_P(
    PortTexts, PortTextTest,
    ::testing::Values(
        PortCase{"TrailingTextIsIgnored",
                 [](int port) { return std::to_string(port) + "x"; },
                 [](int port) { return port; }},
        PortCase{
            "LowThirtyTwoBitsCount",
            [](int port) { return std::to_string((int64_t{1} << 32) + port); },
            [](int port) { return port; }},
        // Port 0: the system picks one; the line shows the address as formed.
        PortCase{"NoDigitsGivePortZero", [](int) { return std::string("abc"); },
                 [](int) { return 0; }}),
    [](const ::testing::TestParamInfo<PortCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(DriverTest, ANegativePortFailsToStartWithStatusTwo) {
  RunningProgram driver(Command(FourOptions("-1"), port_), CameraEnvironment());
  const ProgramResult result = driver.Wait(kStartLimit);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out,
            "[Info] Version 0.1.4\n[Info] Server init successfully.\n");
  EXPECT_THAT(result.err,
              HasSubstr("[Info] Server failed to listen on 0.0.0.0:-1\n"));
}

TEST_F(DriverTest, ServesCommandsThatMoveTheCamera) {
  RunningProgram driver(Command(FourOptions(kPortToken), port_),
                        CameraEnvironment());
  ASSERT_TRUE(driver.WaitForStdout(kListeningPrefix, kStartLimit))
      << driver.Stderr();
  EXPECT_EQ(driver.Stdout(), StartLines(AllInterfaces(port_)));

  EXPECT_TRUE(PanThrough(port_));
  // Waiting for the pan line before Stop ensures it is in the output compared below.
  EXPECT_TRUE(driver.WaitForStdout(kPanLine, kCallLimit));
  // The camera is opened once at start, then one control call for the pan follows.
  EXPECT_EQ(Trace(), "open 127.0.0.1\nset_ptz_ctrl 60 0 0\n");
  const ProgramResult result = driver.Stop(SIGTERM);
  EXPECT_EQ(result.out, StartLines(AllInterfaces(port_)) + kPanLine);
  EXPECT_EQ(result.err, "");
}

TEST_F(DriverTest, ASecondDriverOnTheSamePortFailsAndTheFirstServesOn) {
  RunningProgram first(Command(FourOptions(kPortToken), port_),
                       CameraEnvironment());
  ASSERT_TRUE(first.WaitForStdout(kListeningPrefix, kStartLimit))
      << first.Stderr();

  TempDir second_dir;
  // A separate trace file, so the second driver's camera lines stay apart from the first's.
  RunningProgram second(
      Command(FourOptions(kPortToken), port_),
      {{"TARSEL_PTZ_CAMERA_TRACE", second_dir.File("trace")}});
  // The second driver opens its camera but cannot bind the port the first holds, so it exits with
  // status 2.
  const ProgramResult refused = second.Wait(kStartLimit);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out,
            "[Info] Version 0.1.4\n[Info] Server init successfully.\n");
  EXPECT_THAT(refused.err, HasSubstr("[Info] Server failed to listen on " +
                                     AllInterfaces(port_) + "\n"));

  // Every call reaches the first driver, as it did before.
  for (int i = 0; i < 3; ++i) PanThrough(port_);
  EXPECT_TRUE(first.WaitForStdout(kPanLine, kCallLimit));
  EXPECT_EQ(Trace(), "open 127.0.0.1\nset_ptz_ctrl 60 0 0\n");
  // The refused driver opened its camera and did nothing more.
  EXPECT_EQ(ReadFile(second_dir.File("trace")), "open 127.0.0.1\n");
}

// User and password reach the camera as "user:password", unchanged: the
// stand-in accepts only the account it is given.
struct AccountCase {
  const char* name;
  const char* user;
  const char* password;
  // The account the camera accepts, passed through TARSEL_PTZ_CAMERA_ACCOUNT; accepted says
  // whether "user:password" matches it.
  const char* account;
  bool accepted;
};

void PrintTo(const AccountCase& account, std::ostream* out) {
  *out << account.name;
}

class AccountTest : public DriverTest,
                    public ::testing::WithParamInterface<AccountCase> {};

TEST_P(AccountTest, CredentialsReachTheCameraUnchanged) {
  const AccountCase& account = GetParam();
  Environment env = CameraEnvironment();
  env.emplace_back("TARSEL_PTZ_CAMERA_ACCOUNT", account.account);
  RunningProgram driver(
      Command(FourOptions(kPortToken, account.user, account.password), port_),
      env);
  ASSERT_TRUE(driver.WaitForStdout(kListeningPrefix, kStartLimit))
      << driver.Stderr();
  // The reply's state follows the camera's verdict. The pan line and the control call appear
  // either way, and " refused" marks the open line.
  EXPECT_EQ(PanThrough(port_), account.accepted);
  EXPECT_TRUE(driver.WaitForStdout(kPanLine, kCallLimit));
  EXPECT_EQ(Trace(), std::string("open 127.0.0.1") +
                         (account.accepted ? "" : " refused") +
                         "\nset_ptz_ctrl 60 0 0\n");
}

// The colon and empty-user cases show that the user and password are neither split nor escaped;
// OtherAccount sends a:b:pw against a:b:px and is refused.
INSTANTIATE_TEST_SUITE_P(
    Accounts, AccountTest,
    ::testing::Values(
        AccountCase{"UserWithColon", "a:b", "pw", "a:b:pw", true},
        AccountCase{"EmptyUser", "", "pw", ":pw", true},
        AccountCase{"PasswordWithColon", "admin", "p:w", "admin:p:w", true},
        AccountCase{"OtherAccount", "a:b", "pw", "a:b:px", false}),
    [](const ::testing::TestParamInfo<AccountCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(DriverTest, ThePasswordShowsNowhere) {
  constexpr char kEarlier[] = "Earlier-Secret-0815";
  constexpr char kPassword[] = "Secret-Pass-4711";
  Environment env = CameraEnvironment();
  env.emplace_back("TARSEL_PTZ_CAMERA_ACCOUNT",
                   std::string("admin:") + kPassword);
  // An earlier --password is followed by FourOptions' -k, which wins; neither value may appear in
  // the output, the trace or the command line.
  std::vector<std::string> args = {std::string("--password=") + kEarlier};
  for (const std::string& arg : FourOptions(kPortToken, "admin", kPassword)) {
    args.push_back(arg);
  }
  RunningProgram driver(Command(args, port_), env);
  ASSERT_TRUE(driver.WaitForStdout(kListeningPrefix, kStartLimit))
      << driver.Stderr();
  // Accepted: the later password reached the camera before it was wiped.
  EXPECT_TRUE(PanThrough(port_));
  // Read while the driver runs, since the file goes away once the process ends.
  const std::string cmdline =
      ReadFile("/proc/" + std::to_string(driver.pid()) + "/cmdline");
  const ProgramResult result = driver.Stop(SIGTERM);

  for (const char* secret : {kEarlier, kPassword}) {
    EXPECT_THAT(result.out, Not(HasSubstr(secret)));
    EXPECT_THAT(result.err, Not(HasSubstr(secret)));
    EXPECT_THAT(Trace(), Not(HasSubstr(secret)));
  }
  // Under an emulator the cmdline file describes the emulator, so only the output and trace checks
  // apply.
  if (UnderEmulator()) {
    GTEST_SKIP() << "/proc/<pid>/cmdline is the emulator's";
  }
  // Finding the user shows the file came from the driver, so the absent passwords mean they were
  // removed from its arguments.
  EXPECT_THAT(cmdline, HasSubstr("admin"));  // read from the driver
  for (const char* secret : {kEarlier, kPassword}) {
    EXPECT_THAT(cmdline, Not(HasSubstr(secret)));
  }
}

}  // namespace

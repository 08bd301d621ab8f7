/*
 * Starts a program under test with posix_spawn. The emulator's words from TARSEL_TEST_LAUNCHER
 * come first, and the environment is the test's own plus overrides. Standard input is /dev/null,
 * and standard output and error go to files in the object's temporary directory. Reap records the
 * wait status once; WaitForStdout, Wait, Stop and the destructor all rely on it, and each of them
 * sends SIGKILL when the child outlasts them. The file also tells whether an emulator is in use
 * and picks a loopback port.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <stdexcept>

#include "tests/support/poll.h"

extern char** environ;

namespace tarsel::testing {
namespace {

// The emulator's words (for example "/usr/bin/qemu-aarch64-static;-L;/"),
// empty on a native build.
std::vector<std::string> LauncherWords() {
  std::vector<std::string> words;
  std::string launcher = TARSEL_TEST_LAUNCHER;
  size_t start = 0;
  // Splits on ';' and skips empty pieces, so "a;;b;" gives {"a", "b"}.
  while (start < launcher.size()) {
    size_t end = launcher.find(';', start);
    if (end == std::string::npos) end = launcher.size();
    if (end > start) words.push_back(launcher.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::vector<std::string> MergedEnvironment(const Environment& overrides) {
  // The map lets an override replace an inherited variable of the same name, for example PATH=/x
  // over PATH=/bin. Entries without '=' are dropped, and the result comes out sorted by name.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals != std::string::npos) {
      merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  for (const auto& [name, value] : overrides) merged[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

// The pointers point into the strings' own buffers, so `words` must outlive them and must not be
// changed. The closing nullptr is what argv and envp require.
std::vector<char*> CStrings(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& argv,
                               const Environment& env) {
  std::vector<std::string> words = LauncherWords();
  // The launcher words go first, so the emulator receives the program's path as its argument.
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<std::string> env_words = MergedEnvironment(env);
  std::vector<char*> c_argv = CStrings(words);
  std::vector<char*> c_env = CStrings(env_words);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These file actions run in the child before exec, so the parent's own descriptors stay
  // untouched.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = dir_.File("stdout");
  const std::string err = dir_.File("stderr");
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn does not search PATH, so the first word must be a path. It returns an error number
  // instead of setting errno, which is why `failure` is passed to strerror.
  int failure = posix_spawn(&pid_, c_argv[0], &actions, nullptr, c_argv.data(),
                            c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) {
    throw std::runtime_error("cannot start " + words[0] + ": " +
                             std::strerror(failure));
  }
}

RunningProgram::~RunningProgram() {
  // A non-blocking check comes first, so a child that has already ended is not signalled.
  if (!Reap(false)) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
}

std::string RunningProgram::Stdout() const {
  return ReadFile(dir_.File("stdout"));
}

std::string RunningProgram::Stderr() const {
  return ReadFile(dir_.File("stderr"));
}

bool RunningProgram::WaitForStdout(const std::string& text,
                                   std::chrono::milliseconds timeout,
                                   size_t from) {
  const auto written = [&] {
    return Stdout().find(text, from) != std::string::npos;
  };
  // A program that has ended writes no more.
  PollUntil([&] { return written() || Reap(false); }, timeout);
  return written();
}

ProgramResult RunningProgram::Wait(std::chrono::milliseconds timeout) {
  if (!PollUntil([this] { return Reap(false); }, timeout)) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  return Result();
}

ProgramResult RunningProgram::Stop(int signal) {
  if (!Reap(false)) {
    kill(pid_, signal);
    // After ten seconds, Wait falls back to SIGKILL.
    return Wait(std::chrono::seconds(10));
  }
  return Result();
}

bool RunningProgram::Reap(bool block) {
  // A reaped pid may already belong to another process, so waitpid is never repeated.
  if (reaped_) return true;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs; that leaves reaped_ false.
  pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (done == pid_) {
    reaped_ = true;
    status_ = status;
  }
  return reaped_;
}

ProgramResult RunningProgram::Result() const {
  ProgramResult result;
  // Exactly one of these applies, so the other field keeps its default of -1 or 0.
  if (WIFEXITED(status_)) result.exit_code = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  result.out = Stdout();
  result.err = Stderr();
  return result;
}

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const Environment& env,
                         std::chrono::milliseconds timeout) {
  RunningProgram program(argv, env);
  return program.Wait(timeout);
}

bool UnderEmulator() { return !LauncherWords().empty(); }

int PickFreePort() {
  // Binding to port 0 makes the kernel choose a free port, which getsockname then reads back.
  // Closing the socket frees the port again, so another process may take it before the test does.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace tarsel::testing

/*
 * Starts a program with posix_spawn, with stdin from /dev/null and stdout to a file. Stderr goes
 * either to a file or to a pseudo-terminal. RunTool then polls every 10 ms until the child exits
 * or 60 seconds pass, handing the error text collected so far to the watch callback each round,
 * and kills the child at the deadline. A counter gives each run its own pair of output files.
 * CatchesSignal and BlocksSignal read signal masks from /proc/<pid>/status.
 */
#include "support/run_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/test_media.h"

// The child is given this process's environment.
extern char** environ;

namespace orvo::testing {
namespace {

using namespace std::chrono_literals;

// A terminal for the tool's standard error, passing bytes through unchanged.
struct Terminal {
  int master = -1;
  int slave = -1;
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. Clearing OPOST
  // stops output processing such as turning newlines into carriage return and newline. The
  // non-blocking master lets Drain return when nothing is waiting.
  bool Open() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios mode{};
    if (slave < 0 || tcgetattr(slave, &mode) != 0) return false;
    mode.c_oflag &= ~tcflag_t(OPOST);
    fcntl(master, F_SETFL, O_NONBLOCK);
    return tcsetattr(slave, TCSANOW, &mode) == 0;
  }
  // Reads until read returns 0, or -1 when a non-blocking master has nothing more, and appends the
  // bytes to `into`.
  void Drain(std::string& into) const {
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) into.append(buffer, size_t(n));
  }
  ~Terminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

}  // namespace

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::function<void(pid_t, const std::string&)>& watch, bool terminal) {
  // The counter gives each run in this process distinct output and error file names.
  static int runs = 0;
  const std::string base = MediaPath("tool-run-" + std::to_string(++runs));
  const std::string outPath = base + ".out", errPath = base + ".err";

  Terminal tty;
  std::string ttyText;
  if (terminal && !tty.Open()) {
    ADD_FAILURE() << "no terminal";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child gets the terminal's slave end as its stderr; the parent keeps its own copy open
  // until tty is destroyed.
  if (terminal)
    posix_spawn_file_actions_adddup2(&actions, tty.slave, STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // argv[0] is the program path, followed by the arguments and a closing null. The pointers stay
  // valid because argvText lives past the spawn.
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  ToolRun run;
  pid_t pid = 0;
  // posix_spawn reports failure through its return value; nonzero means the child never started.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs. On a waitpid failure or at the deadline, the child
    // is killed and reaped before the failure is recorded.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the tool did not finish in time";
      return run;
    }
    // Reading the terminal every round keeps its buffer from filling, which would block the child
    // writing to stderr.
    if (terminal) tty.Drain(ttyText);
    if (watch) watch(pid, terminal ? ttyText : ReadBytes(errPath));
    std::this_thread::sleep_for(10ms);
  }
  // exitCode is set only for a normal exit; a death by signal records the signal number and fails
  // the test.
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
    ADD_FAILURE() << program << " died of signal " << run.signal;
  }
  run.out = ReadBytes(outPath);
  // A final drain picks up what the child wrote between the last poll and its exit.
  if (terminal) tty.Drain(ttyText);
  run.err = terminal ? ttyText : ReadBytes(errPath);
  return run;
}

namespace {

// Whether `signal` is in the signal mask the status file gives under `field` ("SigCgt:", ...).
bool InStatusMask(pid_t pid, const std::string& field, int signal) {
  // The mask is hex, with bit signal-1 standing for each signal, so signal 15 is bit 14. A missing
  // field or an unreadable file gives false.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // rfind at position 0 works as a prefix test on the line.
    if (line.rfind(field, 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(field.size()), nullptr, 16);
    return (mask >> (signal - 1)) & 1;
  }
  return false;
}

}  // namespace

bool CatchesSignal(pid_t pid, int signal) { return InStatusMask(pid, "SigCgt:", signal); }

bool BlocksSignal(pid_t pid, int signal) { return InStatusMask(pid, "SigBlk:", signal); }

}  // namespace orvo::testing

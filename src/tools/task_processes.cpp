/*
 * Runs tasks as child copies of the running program, at most `jobs` at a time. Each child's
 * standard error is read through its own pipe: progress lines are redrawn per task and other lines
 * are passed on. A child is reaped when its pipe reaches end of file. Before each start, the state
 * of every output is recorded, so a child killed by a signal has only the files it wrote removed,
 * along with its staging folders. Spawn passes the parent's pid in kParentVariable, which
 * StopWithParent reads on the child side. The per-task results (0, 1 or 130) and an overall status
 * come back.
 */
#include "tools/task_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/output_staging.h"

extern char** environ;

namespace orvo::convert {
namespace {

// An output as it stood before its task started: a file the task did not touch stays.
struct TBefore {
  // Existed false means no file was there at the start, so any regular file found after a kill is
  // removed.
  bool Existed = false;
  timespec Written{};
  ino_t Inode = 0;
};

// stat follows links; a name that cannot be stat'ed gives the default, "did not exist", state.
TBefore StateOf(const std::string& name) {
  TBefore state;
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0) {
    state.Existed = true;
    state.Written = info.st_mtim;
    state.Inode = info.st_ino;
  }
  return state;
}

struct TRunning {
  size_t Task = 0;
  pid_t Pid = -1;
  // Set to -1 once the pipe ends, which marks the entry for removal from the running list.
  int ErrorPipe = -1;
  std::string Pending;  // text after the last line break
  std::vector<TBefore> Outputs;
  std::chrono::steady_clock::time_point Started;
};

// rfind with position 0 tests only for a prefix.
bool IsProgressLine(const std::string& line) {
  return line.rfind("frame=", 0) == 0 || line.rfind("size=", 0) == 0;
}

// The progress lines of the tasks: one per task rewritten in place on a terminal, one line per
// report otherwise, numbered like the tasks of a single process.
class TTaskLines {
 public:
  // One slot per task, empty until that task reports progress, so lines are shown in task order.
  TTaskLines(bool terminal, size_t tasks) : terminal_(terminal), lines_(tasks) {}

  void Progress(size_t task, const std::string& line) {
    const std::string numbered = "[" + std::to_string(task + 1) + "] " + line;
    if (!terminal_) {
      std::fprintf(stderr, "%s\n", numbered.c_str());
    } else {
      lines_[task] = numbered;
      // The cursor moves back to the first drawn line, and every non-empty slot is redrawn with
      // ESC[K clearing leftovers. With tasks 1 and 3 shown, drawn_ is 2 and the next call moves up
      // one line.
      if (drawn_ > 1) std::fprintf(stderr, "\x1b[%dA", drawn_ - 1);
      std::fputc('\r', stderr);
      int count = 0;
      for (const std::string& shown : lines_) {
        if (shown.empty()) continue;
        if (count > 0) std::fputc('\n', stderr);
        std::fprintf(stderr, "%s\x1b[K", shown.c_str());
        ++count;
      }
      drawn_ = count;
    }
    std::fflush(stderr);
  }

  void Text(const std::string& line) {
    // Ends the progress block first so the text gets its own line; the next Progress draws a new
    // block under it.
    End();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }

  void End() {
    if (terminal_ && drawn_ > 0) std::fputc('\n', stderr);
    drawn_ = 0;
  }

 private:
  bool terminal_;
  std::vector<std::string> lines_;
  int drawn_ = 0;
};

// Starts "/proc/self/exe ARGS" with its standard error into a new pipe; -1 when it cannot.
pid_t Spawn(const std::vector<std::string>& args, int& readEnd) {
  int ends[2];
  // O_CLOEXEC keeps both ends out of other children; the dup2 copy on standard error does not
  // carry the flag, so the child keeps it.
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> words{"orvo-convert"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers stay valid only while `words` is alive, which covers the posix_spawn call.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  // The parent's stop handler is no concern of the child; the child starts with the stop signals
  // blocked, as from the command users run, and takes them once its own handler is in place.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t stops, defaults;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &stops);
  // SETSIGDEF puts SIGINT, SIGTERM and SIGPIPE back to their default action in the child, whatever
  // the parent had installed.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The child learns its parent, so that it stops when the parent dies without a word.
  std::vector<std::string> variables;
  const std::string parentPrefix = std::string(kParentVariable) + "=";
  // Any inherited value of the variable is dropped, so the child sees only this process's pid.
  for (char** variable = environ; *variable; ++variable)
    if (std::string(*variable).rfind(parentPrefix, 0) != 0) variables.push_back(*variable);
  variables.push_back(std::string(kParentVariable) + "=" + std::to_string(::getpid()));
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (error != 0) {
    ::close(ends[0]);
    // posix_spawn returns its error rather than setting errno; it is copied there for the caller's
    // strerror.
    errno = error;
    return -1;
  }
  readEnd = ends[0];
  return pid;
}

// Removes what a dead task wrote under `name`: a regular file made or changed since it started.
void RemoveWritten(const std::string& name, const TBefore& before) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const bool untouched = before.Existed && before.Inode == info.st_ino &&
                         before.Written.tv_sec == info.st_mtim.tv_sec &&
                         before.Written.tv_nsec == info.st_mtim.tv_nsec;
  if (!untouched) ::unlink(name.c_str());
}

void RemoveStaging(const std::string& output, pid_t pid) {
  std::string folder = std::filesystem::path(output).parent_path().string();
  if (folder.empty()) folder = ".";
  const std::string prefix = StagingPrefix(pid);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace

void StopWithParent() {
  const char* parent = std::getenv(kParentVariable);
  if (!parent) return;
  // The expected pid is compared with getppid below.
  const pid_t expected = pid_t(std::atol(parent));
  ::unsetenv(kParentVariable);
  // Standard error is a pipe to the parent: once it is gone, writing there must not end the
  // task before it has put its files in order.
  ::signal(SIGPIPE, SIG_IGN);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A parent gone before the request was made is seen here.
  if (::getppid() != expected) ::raise(SIGTERM);
}

std::string SignalName(int signal) {
  // For 15 this gives "SIGTERM (Terminated)" with glibc; an unnamed signal gives "signal N".
  const char* abbreviation = sigabbrev_np(signal);
  const char* description = strsignal(signal);
  std::string name = abbreviation ? std::string("SIG") + abbreviation
                                  : "signal " + std::to_string(signal);
  if (description) name += std::string(" (") + description + ")";
  return name;
}

int RunTaskProcesses(const std::vector<TTaskProcess>& tasks, int jobs, bool terminal,
                     const std::atomic<bool>& interrupted, std::vector<int>* outcomes,
                     const std::string& dropPrefix,
                     const std::function<void(const TTaskEnd&)>& ended) {
  TTaskLines lines(terminal, tasks.size());
  // Only a successful start (running) or a failed one (1) replaces this value.
  std::vector<int> ends(tasks.size(), 130);  // a task never started counts as stopped
  std::vector<TRunning> running;
  size_t next = 0;
  bool failed = false, stopped = false, stopSent = false;

  auto failTask = [&](size_t task, const std::string& why) {
    failed = true;
    ends[task] = 1;
    lines.Text("Task " + std::to_string(task + 1) + " (" + tasks[task].Label + ") failed: " + why);
  };
  // Complete lines are split off Pending with a trailing '\r' removed, and lines starting with
  // dropPrefix are discarded. With `all` set, the unterminated tail is shown too, because no more
  // text will follow.
  auto takeLines = [&](TRunning& child, bool all) {
    size_t start = 0;
    for (size_t end; (end = child.Pending.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string line = child.Pending.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (IsProgressLine(line))
        lines.Progress(child.Task, line);
      else if (dropPrefix.empty() || line.rfind(dropPrefix, 0) != 0)
        lines.Text(line);
    }
    child.Pending.erase(0, start);
    if (all && !child.Pending.empty() &&
        (dropPrefix.empty() || child.Pending.rfind(dropPrefix, 0) != 0)) {
      lines.Text(child.Pending);
      child.Pending.clear();
    }
  };
  auto reap = [&](TRunning& child) {
    int status = 0;
    // Repeats only when a signal interrupts the wait.
    while (::waitpid(child.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit 0 gives 0, exit 130 gives 130, and any other exit or a signal gives 1.
    ends[child.Task] = WIFEXITED(status) && WEXITSTATUS(status) == 0     ? 0
                       : WIFEXITED(status) && WEXITSTATUS(status) == 130 ? 130
                                                                         : 1;
    // A killed child could not tidy up: its changed outputs and any staging folder named with its
    // pid are removed here.
    if (WIFSIGNALED(status)) {
      const std::vector<std::string>& outputs = tasks[child.Task].Outputs;
      for (size_t o = 0; o < outputs.size() && o < child.Outputs.size(); ++o) {
        RemoveWritten(outputs[o], child.Outputs[o]);
        RemoveStaging(outputs[o], child.Pid);
      }
      failTask(child.Task, "killed by " + SignalName(WTERMSIG(status)));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 130) {
      stopped = true;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      failTask(child.Task, "exit status " + std::to_string(WEXITSTATUS(status)));
    }
    // The callback gets the mapped status, the killing signal or 0, and seconds since the start.
    if (ended) {
      TTaskEnd end;
      end.Task = child.Task;
      end.Status = ends[child.Task];
      end.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      end.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - child.Started)
                        .count();
      ended(end);
    }
  };

  while (next < tasks.size() || !running.empty()) {
    // SIGINT is sent once to each running child; after the interruption no new task starts, so
    // unstarted ones keep 130.
    if (interrupted && !stopSent) {
      stopSent = true;
      for (const TRunning& child : running) ::kill(child.Pid, SIGINT);
    }
    while (!interrupted && next < tasks.size() && int(running.size()) < jobs) {
      TRunning child;
      child.Task = next++;
      for (const std::string& output : tasks[child.Task].Outputs)
        child.Outputs.push_back(StateOf(output));
      child.Started = std::chrono::steady_clock::now();
      child.Pid = Spawn(tasks[child.Task].Args, child.ErrorPipe);
      // A task that cannot start is marked failed and never enters `running`.
      if (child.Pid < 0)
        failTask(child.Task, std::string("cannot start: ") + std::strerror(errno));
      else
        running.push_back(std::move(child));
    }
    // Once interrupted and with nothing left running, the loop ends.
    if (interrupted && running.empty()) break;
    if (running.empty()) continue;

    std::vector<pollfd> waits;
    for (const TRunning& child : running) waits.push_back({child.ErrorPipe, POLLIN, 0});
    // The 100 ms timeout makes the loop recheck `interrupted` even while every child is silent.
    if (::poll(waits.data(), waits.size(), 100) <= 0) continue;  // timeout or a signal
    for (size_t i = 0; i < waits.size(); ++i) {
      if (!waits[i].revents) continue;
      TRunning& child = running[i];
      char buffer[4096];
      const ssize_t count = ::read(child.ErrorPipe, buffer, sizeof buffer);
      // A read error other than EINTR is handled like end of file: the pipe is closed and the
      // child reaped.
      if (count < 0 && errno == EINTR) continue;
      if (count > 0) {
        child.Pending.append(buffer, size_t(count));
        takeLines(child, false);
        continue;
      }
      // End of its standard error: the child is ending.
      takeLines(child, true);
      ::close(child.ErrorPipe);
      child.ErrorPipe = -1;
      // Reaping waits for the child's exit after its standard error has closed.
      reap(child);
    }
    // Finished children are removed only after the scan, so the indices into `waits` and `running`
    // stay matched.
    running.erase(std::remove_if(running.begin(), running.end(),
                                 [](const TRunning& child) { return child.ErrorPipe < 0; }),
                  running.end());
  }
  lines.End();
  if (outcomes) *outcomes = ends;
  // An interruption outranks failures, and a failure outranks a task that stopped itself with 130.
  if (interrupted) return 130;
  if (failed) return 1;
  if (stopped) return 130;
  return 0;
}

}  // namespace orvo::convert

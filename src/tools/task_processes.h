#pragma once
// Runs the tasks of one orvo-convert call each in a process of its own (the program starting
// itself with one task's arguments), so that a library that aborts or crashes ends its task
// alone. The children's standard error is read line by line: progress lines are shown per
// task, everything else is passed on as it comes.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace orvo::convert {

struct TTaskProcess {
  std::vector<std::string> Args;     // the arguments after the program name
  std::string Label;                 // how messages name the task (its first input)
  // Its final output names: when the task dies of a signal, what it wrote under them since it
  // started and its staging folders beside them (StagingPrefix(its pid) + a unique end) go.
  std::vector<std::string> Outputs;
};

// How a task process ended, for the caller's own record of each task.
struct TTaskEnd {
  size_t Task = 0;
  int Status = 0;       // 0, 1 or 130 as in `outcomes`
  int Signal = 0;       // the signal that killed it, 0 when it exited
  double Seconds = 0;   // from its start to its end
};

// The environment variable through which a task process learns its parent's id.
inline constexpr char kParentVariable[] = "ORVO_CONVERT_PARENT";

// In a task process: asks for SIGTERM when the parent that started it dies (killed, even with
// SIGKILL), so its conversion stops as on Ctrl+C rather than running on alone. Nothing in a
// process started otherwise.
void StopWithParent();

// "SIGABRT (Aborted)" for SIGABRT.
std::string SignalName(int signal);

// Starts the tasks `jobs` at a time. When `interrupted` becomes true no further task starts and
// the running ones are sent SIGINT, so they stop as a single run does. Returns the exit status
// of the whole run: 0 all finished, 1 any failed, 130 stopped.
// `outcomes`, when given, gets each task's own status (0, 1 or 130); lines of the children
// that start with `dropPrefix` (when not empty) are not shown. `ended`, when given, is called as
// each started task ends.
int RunTaskProcesses(const std::vector<TTaskProcess>& tasks, int jobs, bool terminal,
                     const std::atomic<bool>& interrupted, std::vector<int>* outcomes = nullptr,
                     const std::string& dropPrefix = {},
                     const std::function<void(const TTaskEnd&)>& ended = {});

}  // namespace orvo::convert

#pragma once
// Runs one of the project's command-line programs as its own process, the way a user would.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace orvo::testing {

struct ToolRun {
  int exitCode = -1;  // -1: killed or did not finish
  int signal = 0;     // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

// Runs `program` with `args`: no input, standard output and error in files of the media folder
// (standard error on a terminal when `terminal`). `watch` is called every few milliseconds with
// the process id and the standard error written so far. A run that takes more than a minute is
// killed and reported as a test failure, and so is a run that dies of a signal.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::function<void(pid_t, const std::string&)>& watch = {},
                bool terminal = false);

// Whether the running process `pid` has a handler of its own for `signal` (Linux /proc).
bool CatchesSignal(pid_t pid, int signal);
// Whether the running process `pid` holds `signal` back (blocked: it stays pending).
bool BlocksSignal(pid_t pid, int signal);

}  // namespace orvo::testing

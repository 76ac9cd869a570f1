#pragma once
// What orvo-convert shows while and after it converts: the progress lines on standard error and
// the one-line summary of each finished output.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "component/FFmpegVCL.h"

namespace orvo::convert {

// One progress line per task: rewritten in place on a terminal, appended otherwise. Each line
// carries the speed (media time per wall time) and the time left at that speed; a finished task
// gets a last line at 100 %, whichever stream the engine's time followed.
class TProgressLines {
 public:
  TProgressLines(bool terminal, int tasks);

  void Show(const TProgressInfo& info);
  // The task ended with its outputs complete.
  void Finish(int taskIndex);
  // Leaves the lines shown as they are; what is printed next goes below them.
  void End();
  // The media time of the task's last report; -1 before any.
  int64_t LastTime(int taskIndex) const;

 private:
  using Clock = std::chrono::steady_clock;
  struct TTask {
    bool Started = false;
    Clock::time_point Start;
    TProgressInfo Last;
    bool Reported = false;
  };
  std::string Line(const TProgressInfo& info, double percent, Clock::time_point now) const;
  void Put(int taskIndex, const std::string& line);
  void Redraw();

  bool terminal_;
  std::vector<std::string> lines_;
  std::vector<TTask> tasks_;
  Clock::time_point runStart_;
  Clock::time_point lastEnd_;
  int drawn_ = 0;
};

// "Output PATH: 00:00:02.000, 123 kB, video mpeg4 320x240, audio mp2 44100 Hz"; empty for
// anything but a regular file. `knownDuration` (microseconds, -1: none) stands in for a
// container that does not tell its duration.
std::string OutputSummary(const std::string& path, int64_t knownDuration = -1);

// The duration of a written file in seconds; -1 when it cannot be read or does not tell.
double OutputSeconds(const std::string& path);

}  // namespace orvo::convert

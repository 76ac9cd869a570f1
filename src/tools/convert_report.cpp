/*
 * Draws one progress line per task and reads finished outputs back through libavformat for their
 * duration and a one-line summary. TProgressLines keeps a text line and a timing record per task.
 * Show and Finish build a line with Line and hand it to Put, which either appends it to standard
 * error or stores it and redraws every line in place. A task's clock starts at its first report,
 * no earlier than the last Finish, so speed and time left cover that task alone. OutputSeconds and
 * OutputSummary share FileDuration for a written file's length.
 */
#include "tools/convert_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "binding/display_helpers.h"

namespace orvo::convert {

// At least one slot even for zero or negative task counts, so the `size() - 1` clamps below never
// underflow.
TProgressLines::TProgressLines(bool terminal, int tasks)
    : terminal_(terminal),
      lines_(size_t(std::max(tasks, 1))),
      tasks_(size_t(std::max(tasks, 1))),
      runStart_(Clock::now()),
      lastEnd_(runStart_) {}

std::string TProgressLines::Line(const TProgressInfo& info, double percent,
                                 Clock::time_point now) const {
  std::string line;
  char part[128];
  // The "[N] " prefix, numbered from 1, appears only when more than one line is kept.
  if (lines_.size() > 1) {
    std::snprintf(part, sizeof part, "[%d] ", info.TaskIndex + 1);
    line += part;
  }
  if (info.FrameNumber >= 0) {
    std::snprintf(part, sizeof part, "frame=%5d fps=%3d q=%4.1f ", info.FrameNumber, info.FPS,
                  double(info.Quality));
    line += part;
  }
  std::snprintf(part, sizeof part, "size=%8.0fkB time=%s bitrate=%6.1fkbits/s",
                double(info.CurrentSize) / 1024, FormatClock(info.CurrentDuration).c_str(),
                double(info.BitRate));
  line += part;
  // An index out of range falls onto the first or last task rather than past the vector.
  const size_t index = std::min(size_t(std::max(info.TaskIndex, 0)), tasks_.size() - 1);
  // Work done: a stream that ended early does not hold it back.
  const int64_t done = std::max(info.CurrentDuration, info.FurthestDuration);
  const double wall = std::chrono::duration<double>(now - tasks_[index].Start).count();
  // Media microseconds over wall seconds: 10 000 000 µs done in 4 s gives a speed of 2.5x; no
  // speed is shown before any wall time has passed.
  const double speed = wall > 0 ? double(done) / 1e6 / wall : 0;
  if (speed > 0) {
    std::snprintf(part, sizeof part, " speed=%.3gx", speed);
    line += part;
  }
  if (percent >= 0) {
    if (speed > 0) {
      // The remaining media at the current speed: a 60 s total with 10 s done at 2.5x leaves (60 -
      // 10) / 2.5 = 20 s; at 100 % it is 0.
      const double left =
          percent >= 100 ? 0 : std::max(0.0, double(info.TotalDuration - done)) / 1e6 / speed;
      line += " left=" + FormatHMS(std::llround(left));
    }
    std::snprintf(part, sizeof part, " %5.1f%%", percent);
    line += part;
  }
  return line;
}

void TProgressLines::Show(const TProgressInfo& info) {
  const size_t index = std::min(size_t(std::max(info.TaskIndex, 0)), tasks_.size() - 1);
  TTask& task = tasks_[index];
  const Clock::time_point now = Clock::now();
  // A task starts when the one before it ended (or with the run).
  if (!task.Started) {
    task.Started = true;
    task.Start = std::max(runStart_, lastEnd_);
  }
  task.Last = info;
  task.Reported = true;
  const int64_t done = std::max(info.CurrentDuration, info.FurthestDuration);
  // Taken from the further of the two times and capped at 100; -1 when the total is unknown, which
  // drops both the percentage and the time left from the line.
  const double percent =
      info.TotalDuration > 0
          ? std::min(100.0, 100.0 * double(done) / double(info.TotalDuration))
          : -1;
  Put(info.TaskIndex, Line(info, percent, now));
}

void TProgressLines::Finish(int taskIndex) {
  const size_t index = std::min(size_t(std::max(taskIndex, 0)), tasks_.size() - 1);
  TTask& task = tasks_[index];
  const Clock::time_point now = Clock::now();
  lastEnd_ = now;
  // lastEnd_ moves even for a task that was never reported, so the next task's clock starts here,
  // but no line is drawn for this one.
  if (!task.Reported) return;
  TProgressInfo info = task.Last;
  info.TaskIndex = taskIndex;
  // The engine's time follows one stream; the task is complete whichever ended first.
  Put(taskIndex, Line(info, 100.0, now));
}

void TProgressLines::Put(int taskIndex, const std::string& line) {
  if (!terminal_) {
    std::fprintf(stderr, "%s\n", line.c_str());
  } else {
    const size_t index = std::min(size_t(std::max(taskIndex, 0)), lines_.size() - 1);
    lines_[index] = line;
    Redraw();
  }
  std::fflush(stderr);
}

int64_t TProgressLines::LastTime(int taskIndex) const {
  if (taskIndex < 0 || size_t(taskIndex) >= tasks_.size() || !tasks_[size_t(taskIndex)].Reported)
    return -1;
  return tasks_[size_t(taskIndex)].Last.CurrentDuration;
}

void TProgressLines::End() {
  // The newline puts the cursor below the block, and a zero drawn_ makes the next Redraw start a
  // new block instead of moving up over text printed since.
  if (terminal_ && drawn_ > 0) std::fputc('\n', stderr);
  drawn_ = 0;
}

void TProgressLines::Redraw() {
  // Back to the first line drawn, then every line again (blanks cover longer old text).
  if (drawn_ > 1) std::fprintf(stderr, "\x1b[%dA", drawn_ - 1);
  std::fputc('\r', stderr);
  int count = 0;
  for (const std::string& line : lines_) {
    // Leading empty lines (tasks not yet reported) are skipped so the block starts at the first
    // task with text; later empty ones are drawn blank.
    if (line.empty() && count == 0) continue;
    if (count > 0) std::fputc('\n', stderr);
    std::fprintf(stderr, "%s\x1b[K", line.c_str());
    ++count;
  }
  drawn_ = count;
}

namespace {

// The container's duration, else its longest stream's; 0 when none tells.
int64_t FileDuration(const AVFormatContext* file) {
  int64_t duration = file->duration == AV_NOPTS_VALUE ? 0 : file->duration;
  // Streams are consulted only while no positive duration is known, so a container duration wins;
  // stream times are rescaled to AV_TIME_BASE microseconds.
  for (unsigned i = 0; i < file->nb_streams && duration <= 0; ++i) {
    const AVStream* stream = file->streams[i];
    if (stream->duration > 0)
      duration = std::max(duration, av_rescale_q(stream->duration, stream->time_base,
                                                 AVRational{1, AV_TIME_BASE}));
  }
  return duration;
}

}  // namespace

double OutputSeconds(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return -1;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> file(
      raw, [](AVFormatContext* c) { avformat_close_input(&c); });
  // Probing fills stream durations and codec parameters; its failure is ignored and whatever was
  // read is used.
  avformat_find_stream_info(file.get(), nullptr);
  const int64_t duration = FileDuration(file.get());
  return duration > 0 ? double(duration) / AV_TIME_BASE : -1;
}

std::string OutputSummary(const std::string& path, int64_t knownDuration) {
  struct stat info {};
  // Missing files, devices and pipes give an empty summary.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  std::string text = "Output " + path + ":";
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    char size[64];
    // A regular file the library cannot open still reports its size.
    std::snprintf(size, sizeof size, " %.0f kB, not readable", double(info.st_size) / 1024);
    return text + size;
  }
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> file(
      raw, [](AVFormatContext* c) { avformat_close_input(&c); });
  avformat_find_stream_info(file.get(), nullptr);
  char part[160];
  int64_t duration = FileDuration(file.get());
  if (duration <= 0) duration = knownDuration;
  const std::string clock = duration > 0 ? FormatClock(duration) : "duration unknown";
  std::snprintf(part, sizeof part, " %s, %.0f kB", clock.c_str(), double(info.st_size) / 1024);
  text += part;
  for (unsigned i = 0; i < file->nb_streams; ++i) {
    const AVCodecParameters* codec = file->streams[i]->codecpar;
    const char* name = avcodec_get_name(codec->codec_id);
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
      std::snprintf(part, sizeof part, ", video %s %dx%d", name, codec->width, codec->height);
    } else if (codec->codec_type == AVMEDIA_TYPE_AUDIO) {
      std::snprintf(part, sizeof part, ", audio %s %d Hz", name, codec->sample_rate);
    } else {
      const char* kind = av_get_media_type_string(codec->codec_type);
      // The library gives no name for some media types; "data" stands in then.
      std::snprintf(part, sizeof part, ", %s %s", kind ? kind : "data", name);
    }
    text += part;
  }
  return text;
}

}  // namespace orvo::convert

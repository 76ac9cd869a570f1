#include "app/FileAdder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "component/FFmpegVCL.h"
#include "platform/main_thread.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos;
       start = at + 1, at = text.find(separator, start))
    parts.emplace_back(text.substr(start, at - start));
  parts.emplace_back(text.substr(start));
  return parts;
}

// Lower-case extensions with their dot, from the patterns of the filter's two "All Supported"
// entries.
const std::set<std::string>& MediaExtensions() {
  static const std::set<std::string> extensions = [] {
    std::set<std::string> found;
    const std::vector<std::string> entries = Split(kAddFilesFilter, '|');
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
      if (entries[i] != "All Supported Video Formats" && entries[i] != "All Supported Audio Formats")
        continue;
      for (const std::string& pattern : Split(entries[i + 1], ';'))
        if (pattern.size() > 2 && pattern.starts_with("*.")) found.insert(Lower(pattern.substr(1)));
    }
    return found;
  }();
  return extensions;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Digit runs by value: leading zeros aside, the longer run is the larger number.
      size_t endA = i, endB = j;
      while (endA < a.size() && IsDigit(a[endA])) ++endA;
      while (endB < b.size() && IsDigit(b[endB])) ++endB;
      size_t startA = i, startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      const std::string_view numberA(a.data() + startA, endA - startA);
      const std::string_view numberB(b.data() + startB, endB - startB);
      if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
      if (numberA != numberB) return numberA < numberB;
      i = endA;
      j = endB;
      continue;
    }
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[j]));
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return j < b.size();  // the shorter one first
  return a < b;  // equal but for case or leading zeros: still a strict order
}

std::optional<std::string> UnusableFileReason(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) return std::string(kLeftOutMissing);
  // Pipes and devices are not opened at all: a pipe would keep the reader waiting.
  if (!fs::is_regular_file(status)) return std::string(kLeftOutUnreadable);
  const std::uintmax_t size = fs::file_size(path, error);
  if (!error && size == 0) return std::string(kLeftOutEmpty);
  if (!std::ifstream(path, std::ios::binary).is_open()) return std::string(kLeftOutUnreadable);
  return std::nullopt;
}

bool IsMediaFileName(const std::string& path) {
  return MediaExtensions().contains(Lower(fs::path(path).extension().string()));
}

std::vector<std::string> ExpandDroppedPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> expanded;
  for (const std::string& path : paths) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
      expanded.push_back(path);
      continue;
    }
    std::vector<std::string> media;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
      std::error_code ignored;
      if (entry.is_regular_file(ignored) && IsMediaFileName(entry.path().string()))
        media.push_back(entry.path().string());
    }
    std::sort(media.begin(), media.end(), [](const std::string& a, const std::string& b) {
      return NaturalLess(fs::path(a).filename().string(), fs::path(b).filename().string());
    });
    expanded.insert(expanded.end(), media.begin(), media.end());
  }
  return expanded;
}

// One add: the paths to probe (more may join while it runs), the settings read at its start and
// the task component the worker probes with.
struct TFileAdder::TRun {
  std::mutex Lock;
  std::vector<std::string> Queue;  // guarded by Lock
  size_t Next = 0;                 // guarded: the next path the worker takes
  bool Ending = false;             // guarded: the worker has taken its last path
  std::atomic<bool> Cancelled{false};
  std::string Zoom;
  std::vector<TLeftOutFile> LeftOut;  // main thread
  TFFmpegVCL Component;  // the worker's alone once started
  int Added = 0;         // main thread
  int Done = 0;          // main thread

  int Total() {
    std::lock_guard lock(Lock);
    return static_cast<int>(Queue.size());
  }
};

TFileAdder::TFileAdder(TFileList& list, std::string settingsFile, std::string formatFile,
                       TUserPrompts prompts, TAppendRow appendRow)
    : list_(list),
      settingsFile_(std::move(settingsFile)),
      formatFile_(std::move(formatFile)),
      prompts_(std::move(prompts)),
      appendRow_(std::move(appendRow)) {
  if (!appendRow_) {
    appendRow_ = [this](const std::string& path, const std::string& destFile, int64_t durationUs,
                        const std::string& zoom) {
      return list_.AddRow(path, destFile, durationUs, zoom);
    };
  }
}

TFileAdder::~TFileAdder() {
  // Nobody listens any more; what the worker still hands over is dropped.
  OnRowAdded = nullptr;
  OnProgress = nullptr;
  OnFinished = nullptr;
  closing_ = true;
  if (run_) run_->Cancelled = true;
  JoinExitedWorkers(true);
}

void TFileAdder::Add(const std::vector<std::string>& paths) {
  JoinExitedWorkers(false);
  std::vector<std::string> fresh;
  auto queued = [&](const std::string& path) {
    return std::find(fresh.begin(), fresh.end(), path) != fresh.end();
  };
  for (const std::string& path : paths)
    if (list_.AcceptsSource(path) && !queued(path)) fresh.push_back(path);

  if (run_) {
    std::unique_lock lock(run_->Lock);
    if (!run_->Ending && !run_->Cancelled) {
      for (std::string& path : fresh)
        if (std::find(run_->Queue.begin(), run_->Queue.end(), path) == run_->Queue.end())
          run_->Queue.push_back(std::move(path));
      return;
    }
    // The running add is past its last file: this one runs on its own.
  }

  auto run = std::make_shared<TRun>();
  run->Queue = std::move(fresh);
  if (run->Queue.empty() || !run->Component.LoadAVLib()) {
    if (OnFinished) OnFinished(0, false);
    return;
  }
  run->Zoom = ReadAddZoom(settingsFile_);
  run_ = run;
  auto exited = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, run, exited] {
    Probe(run);
    *exited = true;
    WakeMainThreadWait();
  });
  workers_.push_back(TWorker{std::move(thread), exited});
}

void TFileAdder::Cancel() {
  if (run_) run_->Cancelled = true;
}

bool TFileAdder::Wait(std::chrono::milliseconds timeout) {
  return WaitProcessingCalls([this] { return run_ == nullptr; }, timeout);
}

// Worker thread.
void TFileAdder::Probe(const std::shared_ptr<TRun>& run) {
  for (;;) {
    std::string path;
    {
      std::lock_guard lock(run->Lock);
      if (run->Cancelled || run->Next >= run->Queue.size()) {
        run->Ending = true;
        break;
      }
      path = run->Queue[run->Next++];
    }
    std::optional<int64_t> duration;
    // A path that has become a folder since it was queued is passed over like any folder.
    std::error_code error;
    const bool folder = fs::is_directory(path, error);
    std::optional<std::string> unusable;
    if (!folder) unusable = UnusableFileReason(path);
    if (!folder && !unusable) {
      duration = ProbeSourceDuration(run->Component, path);
      if (!duration) unusable = kLeftOutNotMedia;
    }
    try {
      RunInMainThread([&] { Deliver(*run, path, duration, unusable.value_or(std::string())); });
    } catch (...) {
      // A failing listener must not end the worker with the add still marked running.
    }
  }
  run->Component.ClearTasks();
  RunInMainThread([&] { Finish(run); });
}

// Main thread: the row of one probed file, or the reason it is left out (empty: passed over).
void TFileAdder::Deliver(TRun& run, const std::string& path, std::optional<int64_t> duration,
                         const std::string& leftOutReason) {
  if (closing_) return;
  ++run.Done;
  // A row may have come in by another way while the file was probed: nothing to add or tell.
  if (!list_.HasCaption(path)) {
    if (!duration) {
      if (!leftOutReason.empty()) run.LeftOut.push_back(TLeftOutFile{path, leftOutReason});
    } else {
      // The rule is read now: the profile or the folder may change while an add runs.
      const std::string destination =
          list_.NextDestination(path, ReadDestinationRule(settingsFile_, formatFile_));
      const int row = appendRow_(path, destination, *duration, run.Zoom);
      ++run.Added;
      if (list_.Selected() < 0) list_.Select(0);
      if (OnRowAdded) OnRowAdded(row);
    }
  }
  if (OnProgress) OnProgress(run.Done, run.Total());
}

// Main thread: the end of one add.
void TFileAdder::Finish(const std::shared_ptr<TRun>& run) {
  if (run_ == run) run_ = nullptr;
  if (closing_) return;
  if (run->Added > 0) list_.Select(0);
  if (OnFinished) OnFinished(run->Added, run->Cancelled);
  if (!run->LeftOut.empty() && !closing_)
    prompts_.ShowWarning(kLeftOutCaption, LeftOutMessage(run->LeftOut));
}

void TFileAdder::JoinExitedWorkers(bool all) {
  if (all) {
    WaitProcessingCalls([this] {
      return std::all_of(workers_.begin(), workers_.end(),
                         [](const TWorker& worker) { return worker.Exited->load(); });
    });
  }
  // A worker that has not exited is still inside its last main-thread call: it is joined later.
  std::erase_if(workers_, [](TWorker& worker) {
    if (!worker.Exited->load()) return false;
    worker.Thread.join();
    return true;
  });
}

}  // namespace orvo

#include "app/BatchConversion.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "app/FileList.h"
#include "app/HardwareOutput.h"
#include "app/OutputBuilder.h"
#include "app/SettingsStore.h"
#include "app/WaterMark.h"
#include "platform/main_thread.h"
#include "platform/memory.h"

namespace orvo {

namespace {

// The prompts of a task opening on its own thread: every box is shown by the main thread, which
// the caller waits for.
TUserPrompts OnMainThread(const TUserPrompts& prompts) {
  auto shown = std::make_shared<const TUserPrompts>(prompts);
  TUserPrompts relayed;
  relayed.DefaultAnswer = prompts.DefaultAnswer;
  relayed.Warn = [shown](const std::string& caption, const std::string& text) {
    RunInMainThread([&] { shown->ShowWarning(caption, text); });
  };
  relayed.AskYesNo = [shown](const std::string& caption, const std::string& text) {
    bool answer = shown->DefaultAnswer;
    RunInMainThread([&] { answer = shown->Ask(caption, text); });
    return answer;
  };
  return relayed;
}

// What a row's task needs when it starts. The row's record stays the list's: the list is not
// edited while its batch runs, and the frame hook reads it the same way.
struct TRowTask {
  std::string Source;
  std::string Destination;
  const TlvFilesRecord* Record = nullptr;
  int Code = 0;
  TBuildContext Context;
};

// Opens a row's task as it starts, on the task's thread: the source is probed and the output
// record built from what the probe found, as the profile and the row's edits say.
void OpenRowTask(TTaskOpening& opening, const TRowTask& task) {
  const TlvFilesRecord& record = *task.Record;
  TInputOptions input;
  InitInputOptions(input);
  input.FileName = task.Source;
  input.StartTime = record.TrimStart;
  TOutputOptions output;
  InitOutputOptions(output);
  output.FileName = task.Destination;
  if (record.HasCrop()) {
    output.CropTop = record.CropTop;
    output.CropBottom = record.CropBottom;
    output.CropLeft = record.CropLeft;
    output.CropRight = record.CropRight;
  }
  if (record.TrimLength > 0) output.RecordingTime = record.TrimLength;
  {
    TAVProbe probe;
    if (!probe.LoadFile(task.Source))
      throw std::runtime_error("Cannot open " + task.Source + ": " + probe.LastErrorMessage());
    BuildOutputOptions(record, task.Code, output, SourcePictureOf(probe), input, task.Context);
  }
  output.CustomHook = record.NeedsFrameHook();
  opening.OpenInput(task.Source, &input);
  opening.OpenOutput(task.Destination, &output);
}

// The cheap look at a source before its task is planned: "" when it can be read.
std::string UnreadableReason(const std::string& path) {
  if (::access(path.c_str(), R_OK) == 0) return {};
  return std::strerror(errno);
}

}  // namespace

TBatchConversion::TBatchConversion(TFFmpegVCL& component, TFileList& files,
                                   std::string settingsFile, std::string formatFile,
                                   TBatchCallbacks callbacks)
    : component_(component),
      files_(files),
      settingsFile_(std::move(settingsFile)),
      formatFile_(std::move(formatFile)),
      callbacks_(std::move(callbacks)) {
  component_.OnProgress = [this](TCustomFFmpegVCL&, TProgressInfo* info) {
    if (info) HandleProgress(*info);
  };
  component_.OnTerminate = [this](TCustomFFmpegVCL&, const TTerminateInfo& info) {
    HandleTerminate(info);
  };
  component_.OnCustomHook = [this](TCustomFFmpegVCL&, THookInfo* info) {
    if (info) HandleCustomHook(*info);
  };
}

TBatchConversion::~TBatchConversion() {
  component_.OnProgress = nullptr;
  component_.OnTerminate = nullptr;
  component_.OnCustomHook = nullptr;
}

bool TBatchConversion::Prepare() {
  const TIniFile settings(settingsFile_);
  TThreadPriority priority;
  if (ReadThreadPriority(settings, priority)) component_.ThreadPriority = priority;

  const std::vector<int> checked = files_.CheckedRows();
  if (checked.empty()) {
    callbacks_.Prompts.ShowWarning("Warning", "Please select a file by clicking the check box!");
    return false;
  }
  taskRows_.clear();
  taskRows_.reserve(checked.size());
  taskEnded_.clear();
  oldestRunning_ = 0;
  component_.ClearTasks();

  const int code = ProfileCodeOverride >= 0 ? ProfileCodeOverride : ReadFormatCode(settings);
  // A graphics card that does not open fails every picture of the batch: said once, up front.
  if (const std::string problem = HardwareDeviceProblem(
          settings.ReadString(FormatSection(code), "paraVideoEncoder", ""));
      !problem.empty()) {
    callbacks_.Prompts.ShowWarning("Warning", problem);
    return false;
  }
  // The names come from the same rule as the list's "Destination File" column, and the column
  // is set to them: what it showed is what is written, unless the folder had to be replaced.
  const TDestinationRule rule = ReadDestinationRule(
      settingsFile_, formatFile_, code,
      OutputFolderOverride.empty() ? PrepareOutputFolder(settingsFile_, callbacks_.Prompts)
                                   : OutputFolderOverride);
  files_.UpdateDestinations(rule);
  const TBuildContext context{settingsFile_, formatFile_, OnMainThread(callbacks_.Prompts)};
  const std::string zoom = ZoomOverride.empty() ? ReadProfileZoom(settings, code) : ZoomOverride;

  // Each row becomes a plan: its source is probed, its output built and its files opened only
  // when its task starts, so Start answers at once and a long batch holds no more open files
  // and codecs than it has tasks running.
  for (const int rowIndex : checked) {
    TFileRow& row = files_.Row(rowIndex);
    TlvFilesRecord& record = *row.Record;
    // A file that went away since it was added is skipped with a word, rather than converted
    // with the options of another file.
    if (const std::string reason = UnreadableReason(row.Caption); !reason.empty()) {
      callbacks_.Prompts.ShowWarning("Warning", "Cannot open " + row.Caption + ": " + reason);
      continue;
    }
    record.Zoom = zoom;
    TTaskPlan plan;
    plan.InputFile = row.Caption;
    plan.OutputFile = record.DestFile;
    plan.Open = [task = TRowTask{row.Caption, record.DestFile, &record, code, context}](
                    TTaskOpening& opening) { OpenRowTask(opening, task); };
    const int task = component_.AddTaskPlan(std::move(plan));
    if (task < 0) {
      callbacks_.Prompts.ShowWarning("Warning", component_.LastErrMsg());
      continue;
    }
    taskRows_.push_back(rowIndex);
  }
  taskEnded_.assign(taskRows_.size(), 0);
  summary_.Begin(CheckedCount());
  return !taskRows_.empty();
}

bool TBatchConversion::FollowsTask(int taskIndex) const {
  // Before and after a run every report is shown; while it runs, the oldest running task's.
  if (!component_.Working() || component_.AllDone()) return true;
  return taskIndex == oldestRunning_;
}

std::string TBatchConversion::ShortOutputText(const std::string& caption) {
  if (caption.size() < 51) return caption;
  return caption.substr(0, 44) + ".." + std::filesystem::path(caption).extension().string();
}

TProgressView TBatchConversion::MakeProgressView(const TProgressInfo& info, int row,
                                                 int tasksCount, const std::string& caption) {
  TProgressView view;
  view.Row = row;
  // An unknown or zero total shows 0 rather than a division by it.
  int64_t percent = info.TotalDuration > 0 ? info.CurrentDuration * 100 / info.TotalDuration : 0;
  view.Percent = static_cast<int>(std::clamp<int64_t>(percent, 0, 100));
  view.RowProgress = std::to_string(view.Percent) + "%";
  view.TimeText = std::to_string(info.CurrentDuration / 1000000) + " Second";
  view.LengthText = std::to_string(std::max<int64_t>(info.TotalDuration, 0) / 1000000) + " Second";
  view.SizeText = std::to_string(info.CurrentSize / 1000) + " kb";
  view.ProgressText =
      "[" + std::to_string(info.TaskIndex + 1) + "/" + std::to_string(tasksCount) + "]";
  view.OutputText = ShortOutputText(caption);
  return view;
}

void TBatchConversion::HandleProgress(const TProgressInfo& info) {
  if (info.TaskIndex < 0 || info.TaskIndex >= static_cast<int>(taskRows_.size())) return;
  const int row = taskRows_[info.TaskIndex];
  TFileRow& fileRow = files_.Row(row);
  TProgressView view = MakeProgressView(info, row, component_.TasksCount(), fileRow.Caption);
  view.Current = FollowsTask(info.TaskIndex);
  fileRow.Progress = view.RowProgress;
  if (callbacks_.Progress) callbacks_.Progress(view);
}

void TBatchConversion::HandleTerminate(const TTerminateInfo& info) {
  // Threaded runs tell the end on a thread of their own: the list and the window's callbacks
  // belong to the main thread.
  RunInMainThread([this, &info] {
    if (info.TaskIndex < 0) {
      summary_.SetOutputFolder(OutputFolder());
      component_.ClearTasks();
      // The batch's engines, buffers and codecs are freed by now: their memory goes back.
      ReturnFreedMemory();
      if (callbacks_.RunEnded) callbacks_.RunEnded();
      return;
    }
    if (info.TaskIndex >= static_cast<int>(taskRows_.size())) return;
    // The window follows the task through its end callbacks; the next one after them.
    struct TFollowNext {
      TBatchConversion& batch;
      ~TFollowNext() {
        while (size_t(batch.oldestRunning_) < batch.taskEnded_.size() &&
               batch.taskEnded_[size_t(batch.oldestRunning_)])
          ++batch.oldestRunning_;
      }
    } followNext{*this};
    if (size_t(info.TaskIndex) < taskEnded_.size())
      taskEnded_[size_t(info.TaskIndex)] = info.Finished ? kEndedFinished : kEnded;
    const int row = taskRows_[info.TaskIndex];
    summary_.TaskEnded(files_.Row(row).Caption, info);
    if (callbacks_.TaskEnded) callbacks_.TaskEnded(row, info);
    if (!info.Finished) return;
    files_.Row(row).Progress = "100%";
    if (callbacks_.RowProgress) callbacks_.RowProgress(row, "100%");
    // After the last task of the batch finished, once no task runs any more (tasks running
    // side by side may end in any order).
    if (taskEnded_.empty() || taskEnded_.back() != kEndedFinished ||
        std::find(taskEnded_.begin(), taskEnded_.end(), 0) != taskEnded_.end())
      return;
    if (callbacks_.OpenFolderWanted && callbacks_.OpenFolderWanted() && callbacks_.OpenFolder)
      callbacks_.OpenFolder(OutputFolder());
    if (callbacks_.ShutDownWanted && callbacks_.ShutDownWanted() && callbacks_.ShutDown)
      callbacks_.ShutDown();
  });
}

std::string TBatchConversion::OutputFolder() const {
  return OutputFolderOverride.empty() ? ReadOutputDir(TIniFile(settingsFile_))
                                      : OutputFolderOverride;
}

void TBatchConversion::HandleCustomHook(THookInfo& info) {
  // The component holds the frame's canvas lock for the whole call; only the row's record is
  // read and only the frame is drawn into.
  if (!info.Bitmap || info.TaskIndex < 0 || info.TaskIndex >= static_cast<int>(taskRows_.size()))
    return;
  RenderWaterMarks(*info.Bitmap, files_.Record(taskRows_[info.TaskIndex]), info.PTS);
}

}  // namespace orvo

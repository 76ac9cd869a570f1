#include "component/FFmpegVCL.h"

#include <algorithm>
#include <chrono>
#include <deque>

#include "binding/FFmpegLogger.h"
#include "binding/file_helpers.h"
#include "engine/ConvertThread.h"
#include "platform/main_thread.h"

namespace orvo {

// ---------------------------------------------------------------------------------------------
// Task and task list

TFFmpeg::~TFFmpeg() {
  // The probes only look at the inputs' contexts; they let go before the engine closes them.
  for (auto& probe : probes_) probe->CloseFile();
}

TAVProbe* TFFmpeg::Probe(int index) const {
  return index >= 0 && index < int(probes_.size()) ? probes_[size_t(index)].get() : nullptr;
}

void TFFmpeg::AttachProbeToLastInput() {
  auto probe = std::make_unique<TAVProbe>();
  probe->AttachContext(InputFile(InputFileCount() - 1).Context.get());
  probes_.push_back(std::move(probe));
}

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> task) {
  std::lock_guard<std::mutex> lock(lock_);
  tasks_.push_back(TEntry{std::shared_ptr<TFFmpeg>(std::move(task)), nullptr});
  return static_cast<int>(tasks_.size()) - 1;
}

int TFFmpegList::AddPlan(TPlanned plan) {
  std::lock_guard<std::mutex> lock(lock_);
  tasks_.push_back(TEntry{nullptr, std::make_unique<TPlanned>(std::move(plan))});
  return static_cast<int>(tasks_.size()) - 1;
}

void TFFmpegList::Delete(int index) {
  TEntry gone;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (index < 0 || index >= static_cast<int>(tasks_.size())) return;
    gone = std::move(tasks_[size_t(index)]);
    tasks_.erase(tasks_.begin() + index);
  }
  // Freed outside the lock: freeing waits for the worker, which may still look itself up.
}

void TFFmpegList::Clear() {
  std::vector<TEntry> gone;
  {
    std::lock_guard<std::mutex> lock(lock_);
    gone.swap(tasks_);
  }
  for (TEntry& task : gone) task.Engine.reset();
}

int TFFmpegList::Count() const {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int>(tasks_.size());
}

TFFmpeg* TFFmpegList::At(int index) const {
  std::lock_guard<std::mutex> lock(lock_);
  return index >= 0 && index < static_cast<int>(tasks_.size())
             ? tasks_[size_t(index)].Engine.get()
             : nullptr;
}

int TFFmpegList::IndexOf(const TCustomFFmpeg* task) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (size_t i = 0; i < tasks_.size(); ++i) {
    if (tasks_[i].Engine.get() == task) return static_cast<int>(i);
  }
  return -1;
}

bool TFFmpegList::IsPlan(int index) const {
  std::lock_guard<std::mutex> lock(lock_);
  return index >= 0 && index < static_cast<int>(tasks_.size()) && tasks_[size_t(index)].Plan;
}

bool TFFmpegList::StartPlan(int index, const std::shared_ptr<TFFmpeg>& engine, TPlanned& taken) {
  std::lock_guard<std::mutex> lock(lock_);
  if (index < 0 || index >= static_cast<int>(tasks_.size())) return false;
  TEntry& entry = tasks_[size_t(index)];
  if (!entry.Plan || entry.Started) return false;
  entry.Started = true;
  entry.Engine = engine;
  // The opener goes with the engine; the names stay for TaskOutputFile.
  taken.Plan.Open = std::move(entry.Plan->Plan.Open);
  entry.Plan->Plan.Open = nullptr;
  taken.Threads = entry.Plan->Threads;
  taken.StrictOptions = entry.Plan->StrictOptions;
  return true;
}

std::shared_ptr<TFFmpeg> TFFmpegList::ReleasePlanEngine(const TCustomFFmpeg* engine) {
  std::lock_guard<std::mutex> lock(lock_);
  for (TEntry& entry : tasks_) {
    if (entry.Plan && entry.Engine.get() == engine) return std::move(entry.Engine);
  }
  return nullptr;
}

std::string TFFmpegList::OutputFileOf(int index) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (index < 0 || index >= static_cast<int>(tasks_.size())) return {};
  const TEntry& entry = tasks_[size_t(index)];
  if (entry.Plan) return entry.Plan->Plan.OutputFile;
  return entry.Engine && !entry.Engine->OutputRecords.empty()
             ? entry.Engine->OutputRecords.front().FileName
             : std::string();
}

std::vector<std::shared_ptr<TFFmpeg>> TFFmpegList::Snapshot() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::shared_ptr<TFFmpeg>> engines;
  engines.reserve(tasks_.size());
  for (const TEntry& entry : tasks_)
    if (entry.Engine) engines.push_back(entry.Engine);
  return engines;
}

// The broadcasts work on a snapshot: stopping waits for workers that look themselves up.
void TFFmpegList::Pause() {
  for (const std::shared_ptr<TFFmpeg>& task : Snapshot()) task->PauseConvert();
}

void TFFmpegList::Resume() {
  for (const std::shared_ptr<TFFmpeg>& task : Snapshot()) task->ResumeConvert();
}

void TFFmpegList::Stop(bool wait) {
  for (const std::shared_ptr<TFFmpeg>& task : Snapshot()) task->Stop(wait);
}

void TFFmpegList::SetPreviewBit(int bit, bool on) {
  for (const std::shared_ptr<TFFmpeg>& task : Snapshot()) {
    const int flags = task->PreviewFlags();
    task->SetPreviewFlags(on ? flags | bit : flags & ~bit);
  }
}

// ---------------------------------------------------------------------------------------------
// Component

TCustomFFmpegVCL::TCustomFFmpegVCL() = default;

TCustomFFmpegVCL::~TCustomFFmpegVCL() { Shutdown(); }

void TCustomFFmpegVCL::Shutdown() {
  // A component being freed tells no more events, and no further task starts.
  ends_.Close();
  notices_.Close();
  {
    std::lock_guard<std::recursive_mutex> starting(startLock_);
    std::lock_guard<std::mutex> lock(stateLock_);
    stopping_ = true;
    remaining_ = 0;
  }
  tasks_.Stop(true);
  tasks_.Clear();
}

bool TCustomFFmpegVCL::LoadAVLib(const std::string& libraryFolder) {
  FFLoader().SetLibraryPath(libraryFolder);
  if (FFLoader().LoadLibraries(ConverterLibraries)) return true;
  std::lock_guard<std::mutex> lock(stateLock_);
  lastErrMsg_ = FFLoader().LastError();
  return false;
}

std::string TCustomFFmpegVCL::LastErrMsg() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return lastErrMsg_;
}

void TCustomFFmpegVCL::Fail(const std::string& message) {
  std::lock_guard<std::mutex> lock(stateLock_);
  lastErrMsg_ = message;
}

void TCustomFFmpegVCL::CheckIdle(const char* operation) const {
  if (working_) throw std::runtime_error(FormatText("Cannot %s while working.", operation));
}

void TCustomFFmpegVCL::SetUpEngine(TFFmpeg& task, int threads, bool strict) {
  task.ResetEngine();
  task.DispatchOption("v", "1");
  task.DispatchOption("threads", std::to_string(threads));
  task.SetStrictOptions(strict);
  task.SetPreviewFlags((preview_ ? kPreviewWindow : 0) | (previewBitmap_ ? kPreviewBitmap : 0));
  task.OnPreviewBitmap = [this](TCustomFFmpeg& engine, TBitmap& bitmap, int64_t pts, int frame) {
    DoPreviewBitmap(engine, bitmap, pts, frame);
  };
}

void TCustomFFmpegVCL::WireEngineEvents(TFFmpeg& task) {
  task.OnProgress = [this](TCustomFFmpeg& engine, const TConversionProgress& info) {
    DoProgress(engine, info);
  };
  task.OnTerminate = [this](TCustomFFmpeg& engine) { DoTerminate(engine); };
}

void TCustomFFmpegVCL::OpenTaskInput(TFFmpeg& task, const std::string& fileName,
                                     const TInputOptions* options) {
  if (options) {
    TInputOptions record = *options;
    if (record.FileName.empty()) record.FileName = fileName;
    ApplyInputOptions(task, record);
    task.InputRecords.push_back(record);
  }
  if (!task.OpenInputFile(fileName)) throw std::runtime_error(task.LastErrorText());
  task.AttachProbeToLastInput();
}

void TCustomFFmpegVCL::OpenTaskOutput(TFFmpeg& task, const std::string& fileName,
                                      const TOutputOptions* options) {
  if (task.OutputFileCount() >= MAX_FILES)
    throw std::runtime_error(FormatText("max output files %d reached", MAX_FILES));
  int result = -1;
  if (options) {
    TOutputOptions record = *options;
    if (record.FileName.empty()) record.FileName = fileName;
    TPendingStreamOptions pending;
    ApplyOutputOptions(task, record, pending, LocalBaseBiasMinutes());
    if (record.CustomHook) {
      task.OnCustomHook = [this](TCustomFFmpeg& engine, TBitmap& bitmap, bool& stop, bool& update,
                                 int64_t pts, int frame) {
        DoCustomHook(engine, bitmap, stop, update, pts, frame);
      };
    }
    result = task.OpenOutputFile(fileName, record.Join);
    if (result >= 0) AddExtraStreams(task, record, pending);
    task.OutputRecords.push_back(record);
  } else {
    result = task.OpenOutputFile(fileName, false);
  }
  if (result < 0) throw std::runtime_error(task.LastErrorText());
}

void TTaskOpening::OpenInput(const std::string& fileName, const TInputOptions* options) {
  owner_.OpenTaskInput(task_, fileName, options);
}

void TTaskOpening::OpenOutput(const std::string& fileName, const TOutputOptions* options) {
  owner_.OpenTaskOutput(task_, fileName, options);
}

int TCustomFFmpegVCL::AddTask(const std::string& fileName, const TInputOptions* options) {
  CheckIdle("AddTask");
  auto task = std::make_unique<TFFmpeg>();
  try {
    SetUpEngine(*task, Threads, StrictOptions);
    OpenTaskInput(*task, fileName, options);
  } catch (const std::exception& error) {
    Fail(error.what());
    return -1;
  }
  WireEngineEvents(*task);
  return tasks_.Add(std::move(task));
}

int TCustomFFmpegVCL::AddTaskPlan(TTaskPlan plan) {
  CheckIdle("AddTaskPlan");
  return tasks_.AddPlan(TFFmpegList::TPlanned{std::move(plan), Threads, StrictOptions});
}

std::string TCustomFFmpegVCL::TaskOutputFile(int taskIndex) const {
  return tasks_.OutputFileOf(taskIndex);
}

bool TCustomFFmpegVCL::SetOutputFile(int taskIndex, const std::string& fileName,
                                     const TOutputOptions* options) {
  CheckIdle("SetOutputFile");
  TFFmpeg* task = tasks_.At(taskIndex);
  if (!task) {
    Fail(tasks_.IsPlan(taskIndex)
             ? FormatText("Task %d opens its files when it starts", taskIndex)
             : FormatText("Task index %d out of range", taskIndex));
    return false;
  }
  try {
    OpenTaskOutput(*task, fileName, options);
  } catch (const std::exception& error) {
    Fail(error.what());
    return false;
  }
  return true;
}

std::shared_ptr<TFFmpeg> TCustomFFmpegVCL::StartPlannedEngine(int index) {
  auto engine = std::make_shared<TFFmpeg>();
  TFFmpegList::TPlanned taken;
  if (!tasks_.StartPlan(index, engine, taken)) return nullptr;
  std::function<void()> open;
  try {
    SetUpEngine(*engine, taken.Threads, taken.StrictOptions);
    TFFmpeg* task = engine.get();
    open = [this, task, opener = std::move(taken.Plan.Open)] {
      if (!opener) throw std::runtime_error("The task has no files to open");
      TTaskOpening opening(*this, *task);
      opener(opening);
    };
  } catch (const std::exception& error) {
    // Told as the task's failure when it starts, like any other reason it cannot open.
    open = [message = std::string(error.what())] { throw std::runtime_error(message); };
  }
  engine->OpenFilesOnStart = std::move(open);
  WireEngineEvents(*engine);
  return engine;
}

void TCustomFFmpegVCL::RemoveTask(int taskIndex) {
  CheckIdle("RemoveTask");
  tasks_.Delete(taskIndex);
}

void TCustomFFmpegVCL::ClearTasks() {
  if (working_ && !allDone_) throw std::runtime_error("Cannot ClearTasks while working.");
  tasks_.Clear();
  std::lock_guard<std::mutex> lock(stateLock_);
  lastErrMsg_.clear();
  finishedCount_ = 0;
  nextTask_ = -1;
  remaining_ = 0;
  allDone_ = false;
  threaded_ = false;
  working_ = false;
  stopping_ = false;
}

void TCustomFFmpegVCL::StartTask(int parallelCount) {
  CheckIdle("StartTask");
  // Nothing to run: no run starts, so none would ever end; the component stays idle.
  if (tasks_.Count() == 0) return;
  {
    std::lock_guard<std::recursive_mutex> starting(startLock_);
    paused_ = false;  // a new run starts unpaused
  }
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    finishedCount_ = 0;
    nextTask_ = 0;
    remaining_ = tasks_.Count();
    allDone_ = false;
    threaded_ = parallelCount > 0;
    working_ = true;
    stopping_ = false;
  }
  // A handler of a run in this thread may free the component.
  const TEventChannel::TWatch freed = ends_.Watch();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(stateLock_);
      if (remaining_ <= 0 || stopping_) break;
    }
    StartNextTask();
    if (freed.Closed()) return;
    if (threaded_ && --parallelCount <= 0) break;
  }
}

void TCustomFFmpegVCL::StartNextTask() {
  // Declared before the start lock, so a planned engine this call still holds goes after the
  // lock is let go: freeing it waits for its worker, which may be starting the next task.
  std::shared_ptr<TFFmpeg> planned;
  // A run in the calling thread runs the task right here; its handlers may stop the run.
  std::unique_lock<std::recursive_mutex> starting(startLock_, std::defer_lock);
  if (threaded_) starting.lock();
  int index = -1;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (remaining_ <= 0 || stopping_) return;
    --remaining_;
    index = nextTask_++;
  }
  // A plan gets its engine now; its files are opened by the engine's own body.
  if (tasks_.IsPlan(index)) planned = StartPlannedEngine(index);
  TFFmpeg* task = planned ? planned.get() : tasks_.At(index);
  if (!task) return;
  task->ProgressInterval = int64_t(progressInterval_) * 1000;
  if (threaded_) {
    if (TConvertThread* worker = task->StartConvert(true, ThreadPriority)) {
      if (paused_) task->PauseConvert();
      worker->Start();
    }
  } else {
    task->StartConvert(false, ThreadPriority);
  }
}

// Under the start lock: a task starting meanwhile is either in the broadcast or starts paused.
void TCustomFFmpegVCL::PauseTask() {
  std::lock_guard<std::recursive_mutex> starting(startLock_);
  paused_ = true;
  tasks_.Pause();
}

void TCustomFFmpegVCL::ResumeTask() {
  std::lock_guard<std::recursive_mutex> starting(startLock_);
  paused_ = false;
  tasks_.Resume();
}

void TCustomFFmpegVCL::StopTask(bool wait) {
  int neverStarted = -1;
  {
    std::lock_guard<std::recursive_mutex> starting(startLock_);
    std::lock_guard<std::mutex> lock(stateLock_);
    // The first stop of a run: the tasks from here on will never start.
    if (working_ && !stopping_ && nextTask_ >= 0) neverStarted = nextTask_;
    stopping_ = true;
    remaining_ = 0;
  }
  tasks_.Stop(wait);
  if (neverStarted >= 0) EndPlansNeverStarted(neverStarted);
}

void TCustomFFmpegVCL::EndPlansNeverStarted(int from) {
  for (int index = from; index < tasks_.Count(); ++index) {
    // Engines that never started end from threads of their own (TFFmpegList::Stop).
    if (!tasks_.IsPlan(index) || tasks_.At(index)) continue;
    TTerminateInfo info;
    info.TaskIndex = index;
    if (!TaskEnded(info, nullptr)) return;
  }
}

TAVProbe* TCustomFFmpegVCL::AVProbes(int taskIndex, int inputIndex) const {
  const TFFmpeg* task = tasks_.At(taskIndex);
  return task ? task->Probe(inputIndex) : nullptr;
}

void TCustomFFmpegVCL::SetPreview(bool on) {
  preview_ = on;
  tasks_.SetPreviewBit(kPreviewWindow, on);
}

void TCustomFFmpegVCL::SetPreviewBitmap(bool on) {
  previewBitmap_ = on;
  tasks_.SetPreviewBit(kPreviewBitmap, on);
}

// ---------------------------------------------------------------------------------------------
// Events

void TCustomFFmpegVCL::DoCustomHook(TCustomFFmpeg& engine, TBitmap& bitmap, bool& stop,
                                    bool& update, int64_t pts, int frame) {
  if (!OnCustomHook) return;
  std::lock_guard<std::mutex> lock(hookLock_);
  hookInfo_.TaskIndex = tasks_.IndexOf(&engine);
  hookInfo_.Bitmap = &bitmap;
  hookInfo_.FrameNumber = frame;
  hookInfo_.PTS = pts;
  hookInfo_.Update = update;
  hookInfo_.StopHook = stop;
  {
    std::lock_guard<TBitmap> canvas(bitmap);
    OnCustomHook(*this, &hookInfo_);
  }
  update = hookInfo_.Update;
  stop = hookInfo_.StopHook;
}

void TCustomFFmpegVCL::DoPreviewBitmap(TCustomFFmpeg& engine, TBitmap& bitmap, int64_t pts,
                                       int frame) {
  if (!OnPreviewBitmap) return;
  std::lock_guard<std::mutex> lock(previewLock_);
  previewInfo_.TaskIndex = tasks_.IndexOf(&engine);
  previewInfo_.Bitmap = &bitmap;
  previewInfo_.FrameNumber = frame;
  previewInfo_.PTS = pts;
  if (TriggerEventInMainThread)
    RunInMainThread([this] { OnPreviewBitmap(*this, previewInfo_); });
  else
    OnPreviewBitmap(*this, previewInfo_);
}

void TCustomFFmpegVCL::DoProgress(TCustomFFmpeg& engine, const TConversionProgress& info) {
  if (!OnProgress) return;
  TProgressInfo progress;
  progress.TaskIndex = tasks_.IndexOf(&engine);
  progress.FileIndex = info.FileIndex;
  progress.FrameNumber = info.Frame;
  progress.FPS = info.Fps;
  progress.Quality = info.Quality;
  progress.BitRate = info.BitRate;
  progress.CurrentSize = info.Size;
  progress.CurrentDuration = info.Time;
  progress.TotalDuration = info.Total;
  progress.FurthestDuration = info.Furthest;
  if (TriggerEventInMainThread) {
    // Posted: the conversion goes on while the main thread is busy, which then sees only the
    // latest report of each task.
    notices_.PostLatest(uint64_t(uint32_t(progress.TaskIndex)), [this, progress] {
      TProgressInfo told = progress;
      // From a copy: the handler may free the component, and the handler with it.
      const TProgressEvent handler = OnProgress;
      if (handler) handler(*this, &told);
    });
    return;
  }
  std::lock_guard<std::mutex> lock(progressLock_);
  progressInfo_ = progress;
  OnProgress(*this, &progressInfo_);
}

bool TCustomFFmpegVCL::DeliverTerminate(const TTerminateInfo& info) {
  if (!threaded_) {
    // In the calling thread, now; the handler may free the component.
    return ends_.Send([this, &info] {
      const TTerminateEvent handler = OnTerminate;
      if (handler) handler(*this, info);
    });
  }
  // In threaded runs the end is told on the teller thread, in the order the tasks ended, the
  // run's end last.
  ends_.Post([this, info] {
    const TTerminateEvent handler = OnTerminate;
    if (handler) handler(*this, info);
  });
  return true;
}

void TCustomFFmpegVCL::DoTerminate(TCustomFFmpeg& engine) {
  if (ends_.Closed()) return;
  TTerminateInfo info;
  info.TaskIndex = tasks_.IndexOf(&engine);
  // An engine that has left the list is being freed: its end is no task's end any more.
  if (info.TaskIndex < 0) return;
  info.Finished = engine.Finished();
  info.Exception = engine.Error();
  info.ExceptionMsg = engine.ErrorText();
  TaskEnded(info, &engine);
}

bool TCustomFFmpegVCL::TaskEnded(const TTerminateInfo& info, const TCustomFFmpeg* engine) {
  bool startNext = false;
  // In the calling thread the events are told after the lock is let go: a handler that stops
  // the run waits for the ends of the tasks that never started, which come from other threads
  // through this same lock.
  std::vector<TTerminateInfo> toTell;
  if (ends_.Closed()) return false;
  {
    std::lock_guard<std::mutex> lock(terminateLock_);
    toTell.push_back(info);

    bool runEnded = false;
    {
      std::lock_guard<std::mutex> state(stateLock_);
      ++finishedCount_;
      if (remaining_ < 1)
        runEnded = finishedCount_ >= tasks_.Count();
      else
        startNext = threaded_;
    }
    if (runEnded) {
      TTerminateInfo end;
      end.TaskIndex = -1;
      end.Finished = true;
      toTell.push_back(end);
    }
    if (threaded_) {
      // In threaded runs the run is done before its end is told, so the handler may clear the
      // tasks; the events go to their own threads in this order.
      if (runEnded) allDone_ = true;
      for (const TTerminateInfo& i : toTell) DeliverTerminate(i);
      toTell.clear();
    }
  }
  // In the calling thread the handler runs inside the last task's run, which must not be freed
  // under it: there the run is done after its end was told.
  for (const TTerminateInfo& i : toTell) {
    if (!DeliverTerminate(i)) return false;  // freed by the handler
    if (i.TaskIndex < 0) allDone_ = true;
  }
  // A planned task's engine leaves its entry once its end is told and before the next task
  // starts, so a run holds the engines of its running tasks only. A worker cannot free its own
  // engine: in threaded runs the teller thread frees it after the end's handler, waiting for the
  // worker to leave the task body.
  if (engine) {
    std::shared_ptr<TFFmpeg> released = tasks_.ReleasePlanEngine(engine);
    if (released && threaded_) ends_.Post([released = std::move(released)]() mutable {});
  }
  // Outside the lock: a task that cannot start ends at once, in this same thread.
  if (startNext) StartNextTask();
  return true;
}

}  // namespace orvo

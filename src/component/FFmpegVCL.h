#pragma once
// The task list component: the application's way to convert files. It holds a list of tasks,
// each a conversion engine with its input and output records, runs them one after another or
// several at once in worker threads, and reports progress, preview bitmaps, hooked pictures and
// the end of each task (and of the whole run) through four events.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding/FFmpegLoader.h"
#include "component/AVProbe.h"
#include "component/TaskOptions.h"
#include "engine/FFmpeg.h"
#include "platform/bitmap.h"
#include "platform/event_channel.h"
#include "platform/threads.h"

namespace orvo {

// A task: an engine that also keeps a probe on each opened input and the records it was given.
class TFFmpeg : public TCustomFFmpeg {
 public:
  TFFmpeg() = default;
  ~TFFmpeg() override;

  // The probe attached to input `index`; null when there is none.
  TAVProbe* Probe(int index) const;
  void AttachProbeToLastInput();

  std::vector<TInputOptions> InputRecords;
  std::vector<TOutputOptions> OutputRecords;

 private:
  std::vector<std::unique_ptr<TAVProbe>> probes_;
};

class TCustomFFmpegVCL;

// What a planned task's opener is handed when its task starts, on the task's own thread: the
// task's engine, with the component's settings and nothing open yet, and the component's ways
// of opening its files. Both throw with the reason when a file cannot be opened.
class TTaskOpening {
 public:
  TTaskOpening(TCustomFFmpegVCL& owner, TFFmpeg& task) : owner_(owner), task_(task) {}
  // As AddTask does: the input with its record and a probe attached to it.
  void OpenInput(const std::string& fileName, const TInputOptions* options = nullptr);
  // As SetOutputFile does.
  void OpenOutput(const std::string& fileName, const TOutputOptions* options = nullptr);
  TFFmpeg& Task() const { return task_; }

 private:
  TCustomFFmpegVCL& owner_;
  TFFmpeg& task_;
};

// A task kept as a record until it starts, so that a long list holds no open file, decoder or
// encoder for the tasks still waiting. The names are known before anything is opened.
struct TTaskPlan {
  std::string InputFile;
  std::string OutputFile;
  // Opens the task's input and outputs when it starts; throws with the reason when it cannot,
  // and the task then ends failed with that message.
  std::function<void(TTaskOpening& opening)> Open;
};

// Owns the tasks; broadcasts pause, resume, stop and the preview bits to all of them. Workers
// look their engine up while the list may change, so the list is guarded; a removed engine
// leaves the list before it is freed (freeing waits for its worker). An entry is an engine, or a
// plan that has an engine only from its start until its end was told.
class TFFmpegList {
 public:
  // What a plan started with: the settings the component had when the plan was added.
  struct TPlanned {
    TTaskPlan Plan;
    int Threads = 0;
    bool StrictOptions = false;
  };

  int Add(std::unique_ptr<TFFmpeg> task);
  int AddPlan(TPlanned plan);
  void Delete(int index);
  void Clear();
  int Count() const;
  // Null for a plan that has not started or has ended.
  TFFmpeg* At(int index) const;
  // -1 for an engine that is not (or no longer) in the list.
  int IndexOf(const TCustomFFmpeg* task) const;
  bool IsPlan(int index) const;
  // A plan not started yet: its opener and settings are handed over and `engine` becomes its
  // task. False (nothing changed) for anything else.
  bool StartPlan(int index, const std::shared_ptr<TFFmpeg>& engine, TPlanned& taken);
  // A plan's engine leaves its entry; the caller frees it (outside any lock the worker needs).
  std::shared_ptr<TFFmpeg> ReleasePlanEngine(const TCustomFFmpeg* engine);
  std::string OutputFileOf(int index) const;

  void Pause();
  void Resume();
  void Stop(bool wait);
  void SetPreviewBit(int bit, bool on);

 private:
  struct TEntry {
    std::shared_ptr<TFFmpeg> Engine;
    std::unique_ptr<TPlanned> Plan;
    bool Started = false;  // a plan that was handed its engine
  };
  // The broadcasts hold their tasks while they run: a handler served while one waits may clear
  // the list, and the tasks then go when the broadcast lets go of them.
  std::vector<std::shared_ptr<TFFmpeg>> Snapshot() const;
  mutable std::mutex lock_;
  std::vector<TEntry> tasks_;
};

struct TProgressInfo {
  int32_t TaskIndex = 0;
  int32_t FileIndex = -1;
  int32_t FrameNumber = -1;
  int32_t FPS = -1;
  float Quality = -1.0f;
  float BitRate = 0;
  int64_t CurrentSize = 0;
  int64_t CurrentDuration = 0;
  int64_t TotalDuration = -1;
  int64_t FurthestDuration = 0;  // how far the stream written furthest has come
};

struct TTerminateInfo {
  int32_t TaskIndex = -1;  // -1: the whole run has ended
  bool Finished = false;
  bool Exception = false;
  std::string ExceptionMsg;
};

struct THookInfo {
  int32_t TaskIndex = 0;
  TBitmap* Bitmap = nullptr;
  int32_t FrameNumber = 0;
  int64_t PTS = 0;  // µs on the source file's clock, from its start (a trimmed task starts late)
  bool Update = true;
  bool StopHook = false;
};

struct TPreviewInfo {
  int32_t TaskIndex = 0;
  TBitmap* Bitmap = nullptr;
  int32_t FrameNumber = 0;
  int64_t PTS = 0;
};

using TCustomHookEvent = std::function<void(TCustomFFmpegVCL& sender, THookInfo* info)>;
using TPreviewBitmapEvent =
    std::function<void(TCustomFFmpegVCL& sender, const TPreviewInfo& info)>;
using TProgressEvent = std::function<void(TCustomFFmpegVCL& sender, TProgressInfo* info)>;
using TTerminateEvent = std::function<void(TCustomFFmpegVCL& sender, const TTerminateInfo& info)>;

class TCustomFFmpegVCL {
 public:
  TCustomFFmpegVCL();
  virtual ~TCustomFFmpegVCL();
  TCustomFFmpegVCL(const TCustomFFmpegVCL&) = delete;
  TCustomFFmpegVCL& operator=(const TCustomFFmpegVCL&) = delete;

  // Loads the converter's libraries; false with LastErrMsg.
  bool LoadAVLib(const std::string& libraryFolder = std::string());
  // A task for the input file; its index, or -1 with LastErrMsg.
  int AddTask(const std::string& fileName, const TInputOptions* options = nullptr);
  // An output file of a task; false with LastErrMsg.
  bool SetOutputFile(int taskIndex, const std::string& fileName,
                     const TOutputOptions* options = nullptr);
  // A task opened only when it starts (see TTaskPlan), with the settings the component has now;
  // its index. Task() is null for it until it starts, and again once its end has been told:
  // its engine is freed then. Ends failed when its opener throws; the run goes on.
  int AddTaskPlan(TTaskPlan plan);
  // The output file a task writes: a plan's, else its engine's first output record's; "" when
  // there is none. Cheap, and whether or not the task has an engine.
  std::string TaskOutputFile(int taskIndex) const;
  void RemoveTask(int taskIndex);
  void ClearTasks();
  // Runs every task: parallelCount > 0 tasks at once in worker threads (returns at once);
  // otherwise one after another in the calling thread (returns when all have ended).
  void StartTask(int parallelCount);
  void PauseTask();
  void ResumeTask();
  void StopTask(bool wait);
  int TasksCount() const { return tasks_.Count(); }
  // Null like Task() for a plan without its engine; a plan's probes are made as it opens, on its
  // own thread, so they are for its handlers rather than for other threads.
  TAVProbe* AVProbes(int taskIndex, int inputIndex) const;
  // Null out of range and for a plan without its engine (not started, or ended).
  TFFmpeg* Task(int taskIndex) const { return tasks_.At(taskIndex); }
  // The component's own probe, for looking at files.
  TAVProbe& Probe() { return probe_; }

  std::string LastErrMsg() const;
  bool Working() const { return working_; }
  bool AllDone() const { return allDone_; }
  const std::string& Version() const { return version_; }
  std::string About;

  bool Preview() const { return preview_; }
  void SetPreview(bool on);
  bool PreviewBitmap() const { return previewBitmap_; }
  void SetPreviewBitmap(bool on);
  // Milliseconds; values up to 100 are stored as 100.
  int ProgressInterval() const { return progressInterval_; }
  void SetProgressInterval(int ms) { progressInterval_ = ms <= 100 ? 100 : ms; }
  TThreadPriority ThreadPriority = TThreadPriority::tpNormal;
  bool TriggerEventInMainThread = true;
  // Codec threads of every task added afterwards: 0 lets the libraries choose.
  int Threads = 0;
  // Tasks added afterwards refuse options nobody knows and values a library refuses, instead
  // of converting without them (the command line's strict mode).
  bool StrictOptions = false;

  TCustomHookEvent OnCustomHook;
  TPreviewBitmapEvent OnPreviewBitmap;
  TProgressEvent OnProgress;
  TTerminateEvent OnTerminate;

 protected:
  // The engines' four callbacks land here.
  virtual void DoCustomHook(TCustomFFmpeg& engine, TBitmap& bitmap, bool& stop, bool& update,
                            int64_t pts, int frame);
  virtual void DoPreviewBitmap(TCustomFFmpeg& engine, TBitmap& bitmap, int64_t pts, int frame);
  virtual void DoProgress(TCustomFFmpeg& engine, const TConversionProgress& info);
  virtual void DoTerminate(TCustomFFmpeg& engine);

 private:
  friend class TTaskOpening;
  void CheckIdle(const char* operation) const;
  // A new engine with the component's settings and preview callback, nothing opened.
  void SetUpEngine(TFFmpeg& task, int threads, bool strict);
  void WireEngineEvents(TFFmpeg& task);
  // Open a task's files; throw with the reason.
  void OpenTaskInput(TFFmpeg& task, const std::string& fileName, const TInputOptions* options);
  void OpenTaskOutput(TFFmpeg& task, const std::string& fileName, const TOutputOptions* options);
  // The engine of plan `index`, in its entry, set to open its files first thing in its body.
  std::shared_ptr<TFFmpeg> StartPlannedEngine(int index);
  void StartNextTask();
  // False when the handler freed the component.
  bool DeliverTerminate(const TTerminateInfo& info);
  // Counts a task's end and tells it (the run's end after the last one); a planned task's
  // engine (`engine`, may be null) is let go before the next task starts. False when a handler
  // freed the component.
  bool TaskEnded(const TTerminateInfo& info, const TCustomFFmpeg* engine);
  // A stopped run's plans that never started end as stopped, without ever having an engine.
  void EndPlansNeverStarted(int from);
  void Fail(const std::string& message);

  TFFmpegList tasks_;
  TAVProbe probe_;
  std::mutex hookLock_, previewLock_, progressLock_, terminateLock_;
  mutable std::mutex stateLock_;  // counters, flags, last error
  // Held while a threaded run starts a task and while stopping begins, so a stop never meets a
  // task half started. Recursive: a task that cannot start ends at once and starts the next.
  std::recursive_mutex startLock_;
  THookInfo hookInfo_;
  TPreviewInfo previewInfo_;
  TProgressInfo progressInfo_;
  int finishedCount_ = 0;
  int nextTask_ = -1;
  int remaining_ = 0;
  std::atomic<bool> allDone_{false};
  bool threaded_ = false;
  std::atomic<bool> working_{false};
  bool stopping_ = false;
  // Paused by PauseTask: a task started meanwhile starts paused. Under startLock_.
  bool paused_ = false;
  std::string lastErrMsg_;
  std::string version_ = "3.3";
  bool preview_ = false;
  bool previewBitmap_ = false;
  int progressInterval_ = 500;
  // Progress bound for the main thread (only the latest of each task while it is busy), and the
  // ends of threaded runs, told in order on the teller thread. Closing the ends' channel is how
  // the component knows it is being freed, also from inside one of its own handlers.
  TEventChannel notices_{TEventDelivery::MainThread};
  TEventChannel ends_{TEventDelivery::TellerThread};

 protected:
  // Tells no more events, stops and frees every task; a second call does nothing. The most
  // derived destructor calls it first.
  void Shutdown();
};

class TFFmpegVCL : public TCustomFFmpegVCL {
 public:
  using TCustomFFmpegVCL::TCustomFFmpegVCL;
  // Stops the tasks while the object is still whole: a task still running calls back through
  // the virtual handlers until it has stopped.
  ~TFFmpegVCL() override { Shutdown(); }
};

}  // namespace orvo

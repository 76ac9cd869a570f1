// The life of one conversion task: starting it in a worker thread or in the caller's thread,
// pausing, resuming and stopping it, the task body with its clean-up, and delivering the end.
#include <mutex>
#include <thread>

#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "engine/ConvertThread.h"
#include "engine/FFmpeg.h"
#include "engine/stages.h"
#include "engine/transcode_state.h"
#include "platform/event_channel.h"
#include "platform/main_thread.h"

namespace orvo {

// ---------------------------------------------------------------------------------------------
// Worker thread

TConvertThread::TConvertThread(TCustomFFmpeg& engine, TThreadPriority priority)
    : engine_(engine), state_(engine.threadState_), priority_(priority) {
  // Busy from its creation: a stop with waiting waits for the body even before it started.
  state_->SetRunActive(true);
}

void TConvertThread::Start() {
  if (started_) return;
  started_ = true;
  // The terminate callback may free the engine and with it this object: the thread holds only
  // what it needs after the task body.
  // Created under the state's lock, which the worker takes first: the worker sees thread_ set.
  std::lock_guard<std::mutex> lock(state_->Lock);
  thread_ = std::thread([engine = &engine_, state = state_, priority = priority_] {
    {
      std::lock_guard<std::mutex> lock(state->Lock);
      state->Worker = std::this_thread::get_id();
    }
    SetCurrentThreadPriority(priority);
    engine->RunTask();
    {
      std::lock_guard<std::mutex> lock(state->Lock);
      state->Worker = std::thread::id();
    }
    state->SetRunActive(false);
  });
}

TConvertThread::~TConvertThread() {
  if (!OnWorkerThread()) {
    Join();
    return;
  }
  // Freed from its own end callback: a thread cannot join itself, so the teller thread joins it
  // once its last steps are done.
  auto ended = std::make_shared<std::thread>(std::move(thread_));
  RunOnTellerThread([ended] { ended->join(); });
}

bool TConvertThread::OnWorkerThread() const {
  std::lock_guard<std::mutex> lock(state_->Lock);
  return state_->Worker == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------------------------
// Control

void TEngineThreadState::SetRunActive(bool active) {
  {
    std::lock_guard<std::mutex> lock(Lock);
    RunActive = active;
  }
  NotifyWaits(Changed);
}

void TEngineThreadState::SetTerminateActive(bool active) {
  {
    std::lock_guard<std::mutex> lock(Lock);
    TerminateActive = active;
  }
  NotifyWaits(Changed);
}

bool TEngineThreadState::Freed() {
  std::lock_guard<std::mutex> lock(Lock);
  return EngineFreed;
}

namespace {

// Waits until the thread clears its busy flag; on the main thread the calls handed to it keep
// running meanwhile.
void WaitUntilCleared(TEngineThreadState& state, bool TEngineThreadState::*busy) {
  std::unique_lock<std::mutex> lock(state.Lock);
  WaitOnCondition(lock, state.Changed, [&] { return !(state.*busy); });
}

}  // namespace

TConvertThread* TCustomFFmpeg::StartConvert(bool threaded, TThreadPriority priority) {
  if (running_ || terminated_) return nullptr;
  const char* missing = MissingFiles();
  // The files of a task opened at its start are checked once they are open.
  if (missing && !OpenFilesOnStart) {
    CleanupEngine();
    RecordFailure(missing);
    DeliverEnd();
    return nullptr;
  }
  running_ = true;
  stopRequested_ = false;
  finished_ = false;
  terminated_ = false;
  if (!threaded) {
    RunTask();
    return nullptr;
  }
  if (worker_) worker_->Join();
  worker_ = std::make_unique<TConvertThread>(*this, priority);
  return worker_.get();
}

void TCustomFFmpeg::StopConvert(bool wait) {
  stopRequested_ = true;
  // A worker that was never started runs now and ends at once; a paused one goes on.
  if (worker_ && !worker_->Started()) worker_->Start();
  ResumeConvert();
  if (!wait || !worker_) return;
  if (worker_->OnWorkerThread()) return;  // a callback asking to stop cannot wait for itself
  WaitUntilCleared(*threadState_, &TEngineThreadState::RunActive);
  worker_->Join();
}

void TCustomFFmpeg::Stop(bool wait) {
  if (running_) {
    StopConvert(wait);
    return;
  }
  if (terminated_) return;
  // Never started: the end is told on the teller thread.
  {
    std::lock_guard<std::mutex> lock(threadState_->Lock);
    if (threadState_->TerminateActive) return;
    threadState_->TerminateActive = true;
  }
  // The callback may free the engine: afterwards only the state is touched.
  auto tell = [this, state = threadState_] {
    try {
      DeliverEnd();
    } catch (...) {
      // The terminate callback's failure does not keep the end from being signalled.
    }
    state->SetTerminateActive(false);
  };
  // Asked from an end told on the teller thread: it is told right here, as waiting for the
  // teller would be waiting for itself.
  if (OnTellerThread()) {
    tell();
    return;
  }
  endChannel_.Post(std::move(tell));
  if (!wait) return;
  WaitUntilCleared(*threadState_, &TEngineThreadState::TerminateActive);
}

void TCustomFFmpeg::PauseConvert() {
  if (!worker_) return;
  std::lock_guard<std::mutex> lock(pauseMutex_);
  paused_ = true;
}

void TCustomFFmpeg::ResumeConvert() {
  {
    std::lock_guard<std::mutex> lock(pauseMutex_);
    paused_ = false;
  }
  pauseChanged_.notify_all();
}

// Holds the conversion while paused. Called between packets and output frames, where the
// worker holds no shared lock.
void TCustomFFmpeg::WaitWhilePaused() {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  pauseChanged_.wait(lock, [this] { return !paused_ || stopRequested_; });
}

void TCustomFFmpeg::ResetEngine() {
  if (!FFLoader().AreLoaded(ConverterLibraries)) return;
  if (worker_) {
    StopConvert(true);
    worker_.reset();
  }
  CleanupEngine();
  ResetOptions();
  running_ = false;
  stopRequested_ = false;
  finished_ = false;
  terminated_ = false;
  paused_ = false;
  progressTotal_ = -1;
}

// ---------------------------------------------------------------------------------------------
// Task body

void TCustomFFmpeg::RecordFailure(const std::string& message) {
  Logger().Log(this, llQuiet, message);
  error_ = true;
  std::lock_guard<std::mutex> lock(pauseMutex_);
  errorText_ = message;
}

std::string TCustomFFmpeg::ErrorText() const {
  std::lock_guard<std::mutex> lock(pauseMutex_);
  return errorText_;
}

void TCustomFFmpeg::RunTask() {
  finished_ = false;
  // Each step runs whatever happened in the one before.
  auto guarded = [this](auto step) {
    try {
      step();
    } catch (const std::exception& failure) {
      RecordFailure(failure.what());
    } catch (...) {
      RecordFailure("Unknown error");
    }
  };
  bool opened = true;
  if (OpenFilesOnStart) {
    const std::function<void()> open = std::move(OpenFilesOnStart);
    OpenFilesOnStart = nullptr;
    opened = false;
    guarded([&] {
      if (stopRequested_) return;  // stopped before it began: no file is made
      open();
      if (const char* missing = MissingFiles()) throw FFmpegException(missing);
      // Stopped while opening: the files go again without a picture written.
      opened = !stopRequested_;
    });
  }
  if (opened) guarded([this] { Transcode(); });
  guarded([this] { CloseOpenCodecs(); });
  guarded([this] { run_.reset(); });
  guarded([this] { CleanupEngine(); });
  guarded([this] { DeliverEnd(); });
}

const char* TCustomFFmpeg::MissingFiles() const {
  return job_.OutputFiles.empty()  ? "At least one output file must be specified"
         : job_.InputFiles.empty() ? "At least one input file must be specified"
                               : nullptr;
}

void TCustomFFmpeg::Transcode() {
  TOptionDefaults defaults;
  defaults.Scaler = scalerDefaults_.get();
  for (size_t kind = 0; kind < codecDefaults_.size(); ++kind)
    defaults.Codecs[kind] = codecDefaults_[kind].get();
  TRunSettings settings;
  settings.DecodeAhead = decodeAhead_;
  settings.ProgressTotal = progressTotal_;
  settings.ProgressInterval = ProgressInterval;
  TRunControl& control = *this;  // the run asks the task through this side only
  run_ = std::make_unique<TConversionRun>(control, opt_, defaults, job_, settings);
  try {
    run_->Execute();
  } catch (...) {
    readAhead_ = run_->ReadAhead();
    throw;  // the run stays for the task body's clean-up
  }
  readAhead_ = run_->ReadAhead();
  finished_ = !stopRequested_;
  run_.reset();
}

void TCustomFFmpeg::CloseOpenCodecs() {
  if (run_) run_->CloseOpenCodecs();
}

void TCustomFFmpeg::CleanupEngine() {
  if (!FFLoader().AreLoaded(ConverterLibraries)) return;
  run_.reset();
  CloseFiles();
  job_.HardwareDevice.reset();
  job_.HardwareDevicePath.clear();
  FrameHookRelease(frameHooks_);
  opt_.IntraMatrix.reset();
  opt_.InterMatrix.reset();
  opt_.VideoCodecName.reset();
  opt_.AudioCodecName.reset();
  opt_.SubtitleCodecName.reset();
  opt_.VStatsFileName.reset();
  opt_.VideoStandard.reset();
  opt_.VideoLanguage.clear();
  opt_.AudioLanguage.clear();
  opt_.SubtitleLanguage.clear();
  opt_.VideoBitstreamFilters.clear();
  opt_.AudioBitstreamFilters.clear();
  opt_.SubtitleBitstreamFilters.clear();
  hookConverter_.Reset();
  previewConverter_.Reset();
  deinterlacer_.reset();
}

void TCustomFFmpeg::DeliverEnd() {
  running_ = false;
  terminated_ = true;
  if (!OnTerminate) return;
  // The callback may free the engine: it runs from a copy, and once it returns the engine is
  // not touched again when it was freed (not even to record the callback's failure).
  const TTerminateCallback terminate = OnTerminate;
  const std::shared_ptr<TEngineThreadState> state = threadState_;
  try {
    terminate(*this);
  } catch (...) {
    if (state->Freed()) return;
    throw;
  }
}

// Called first thing by the destructor.
void TCustomFFmpeg::ReleaseThreads() {
  {
    std::lock_guard<std::mutex> lock(threadState_->Lock);
    threadState_->EngineFreed = true;
  }
  // An end still to be told is dropped; one being told on another thread is waited for.
  endChannel_.Close();
  if (worker_) {
    StopConvert(true);
    worker_.reset();  // freed from the worker's own callback, the teller thread joins it
  }
}

}  // namespace orvo

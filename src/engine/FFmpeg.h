#pragma once
// The conversion engine: one conversion task configured by named text options. The options are
// interpreted into TEngineOptions (FFmpegOptions.cpp), inputs and outputs are opened from them into
// the task's job (FFmpegSetup.cpp), and a TConversionRun converts the job (conversion_run.h) on
// the task's thread (FFmpegWorker.cpp). The engine keeps the option state, the job, the task's
// life and its handlers; its public members stay the task list component's and the tools' way in.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "binding/FrameHook.h"
#include "binding/Previewer.h"
#include "binding/av_handles.h"
#include "engine/conversion_run.h"
#include "engine/engine_options.h"
#include "engine/job.h"
#include "engine/job_setup.h"
#include "engine/media_texts.h"
#include "platform/bitmap.h"
#include "platform/event_channel.h"
#include "platform/threads.h"

namespace orvo {

class TCustomFFmpeg;
class TConvertThread;
struct TDeinterlacer;

using TProgressCallback =
    std::function<void(TCustomFFmpeg& sender, const TConversionProgress& info)>;
using TTerminateCallback = std::function<void(TCustomFFmpeg& sender)>;
// Called on the converting thread with each decoded picture as a 24-bit bitmap; the handler may
// draw on it (update stays true) or leave it (update := false), and stop further calls. pts is
// the picture's time on its source file's clock (µs from the file's start), whatever start
// position the input was opened at.
using TCustomHookCallback = std::function<void(TCustomFFmpeg& sender, TBitmap& bitmap,
                                               bool& stop, bool& update, int64_t pts,
                                               int frame)>;
using TPreviewBitmapCallback =
    std::function<void(TCustomFFmpeg& sender, TBitmap& bitmap, int64_t pts, int frame)>;

// Preview flags.
constexpr int kPreviewWindow = 1;
constexpr int kPreviewBitmap = 2;

// The busy flags of an engine's worker and end-delivering threads.
struct TEngineThreadState {
  std::mutex Lock;
  std::condition_variable Changed;
  bool RunActive = false;        // a worker exists whose task body has not ended
  bool TerminateActive = false;  // the end of a never-started task is being delivered
  bool EngineFreed = false;
  std::thread::id Worker;  // the worker thread while its body runs

  // Clearing a flag wakes the waits on it, also a main-thread wait.
  void SetRunActive(bool active);
  void SetTerminateActive(bool active);
  bool Freed();
};

class TCustomFFmpeg : private TRunControl {
 public:
  TCustomFFmpeg();
  virtual ~TCustomFFmpeg();
  TCustomFFmpeg(const TCustomFFmpeg&) = delete;
  TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

  // The option table's names in dispatch order (a name given for several rows appears once
  // for each).
  static std::vector<std::string> OptionTableNames();
  // Whether a row's value is a Boolean, a flag or ignored, so a command line may leave it out.
  static bool IsSwitchOption(const std::string& name);

  // Back to the reset values: option state, default contexts, recorded names, hook list.
  void ResetOptions();

  // Carries out one option (name without a leading dash). Throws FFmpegException.
  void DispatchOption(const std::string& name, const std::string& value);
  // Sets an option into the libraries' default contexts; true when accepted.
  bool SetDefaultOption(const std::string& name, const std::string& value);
  // Whether the table or one of the libraries' option classes knows `name`.
  static bool IsKnownOption(const std::string& name);
  // Strict engines raise FFmpegException where the pass-through would ignore an option: a
  // name nobody knows ("Unrecognized option 'NAME'") or a value the library refuses.
  void SetStrictOptions(bool strict) { strictOptions_ = strict; }
  bool StrictOptions() const { return strictOptions_; }
  // Whether decoding runs in a thread of its own, ahead of filtering, encoding and writing (the
  // default); off, the run decodes each packet in turn on the converting thread.
  // An output whose encoder runs frame threads of its own is converted without reading ahead.
  void SetDecodeAhead(bool on) { decodeAhead_ = on; }
  bool DecodeAhead() const { return decodeAhead_; }
  // Whether the last run read and decoded ahead on a thread of its own.
  bool ReadAhead() const { return readAhead_; }

  // Setters used by the task component; they take the same path as the options.
  void SetFormatName(const std::string& value) { DispatchOption("f", value); }
  void SetStartTime(const std::string& value) { DispatchOption("ss", value); }
  void SetProgramId(const std::string& value) { DispatchOption("programid", value); }
  void SetFrameRate(const std::string& value) { DispatchOption("r", value); }
  void SetFrameSize(const std::string& value) { DispatchOption("s", value); }
  void SetAspectRatio(const std::string& value) { DispatchOption("aspect", value); }
  void SetCropTop(const std::string& value) { DispatchOption("croptop", value); }
  void SetCropBottom(const std::string& value) { DispatchOption("cropbottom", value); }
  void SetCropLeft(const std::string& value) { DispatchOption("cropleft", value); }
  void SetCropRight(const std::string& value) { DispatchOption("cropright", value); }
  void SetVideoCodec(const std::string& value) { DispatchOption("vcodec", value); }
  void SetAudioCodec(const std::string& value) { DispatchOption("acodec", value); }
  void SetSubtitleCodec(const std::string& value) { DispatchOption("scodec", value); }
  void SetVideoFilters(const std::string& value) { DispatchOption("vfilters", value); }
  void SetAudioFilters(const std::string& value) { DispatchOption("afilters", value); }

  // Settings the task records set directly (times in µs, the output time stamp in seconds
  // since 1970).
  void SetStartTimeUs(int64_t us) { opt_.StartTime = us; }
  void SetRecordingTimeUs(int64_t us) {
    opt_.RecordingTime = us;
    progressTotal_ = us;
  }
  void SetRecTimestamp(int64_t seconds) { opt_.RecTimestamp = seconds; }

  // Disc and tape standards ("vcd", "svcd", "dvd", "dv", "dv50"). The norm is "pal", "ntsc",
  // "film" or anything else to detect it; defaultNorm decides when detection finds nothing.
  // Throws FFmpegException; settings made before a failure stay made.
  void SetTarget(const std::string& target, const std::string& norm,
                 const std::string& defaultNorm);

  const TEngineOptions& Options() const { return opt_; }
  // The names accepted by SetDefaultOption, in order, duplicates kept.
  const std::vector<std::string>& RecordedOptionNames() const { return recordedNames_; }
  // Options accepted because an encoder's private class knows them.
  const std::vector<TPrivateOption>& RecordedPrivateOptions() const { return privateOptions_; }
  AVCodecContext* DefaultCodecContext(int kind) const;
  AVFormatContext* DefaultFormatContext() const { return formatDefaults_.get(); }
  SwsContext* DefaultScalerContext() const { return scalerDefaults_.get(); }
  TFrameHookList& FrameHooks() { return frameHooks_; }
  // Set by "t": the total the progress reports count towards (-1: unknown).
  int64_t ProgressTotal() const { return progressTotal_; }

  // Opens an input file with the current option state and consumes the input settings. False
  // with LastErrorText when the file cannot be used; option errors raise FFmpegException.
  bool OpenInputFile(const std::string& fileName);
  // Creates an output file with its streams; the number of output slots afterwards, or -1 with
  // LastErrorText. Join asks for one output fed by every input in turn.
  int OpenOutputFile(const std::string& fileName, bool join);
  // Add one stream of that kind to an output file; raise FFmpegException on failure.
  void new_video_stream(TOutputFile& file);
  void new_audio_stream(TOutputFile& file);
  // The input streams the pending selecting maps name, in order; "" or the failure's text.
  std::string ResolveStreamMaps(std::vector<TStreamMap>& sources) const;
  // One output stream per source, each with the options given for its kind.
  void NewMappedStreams(TOutputFile& file, const std::vector<TStreamMap>& sources);
  void new_subtitle_stream(TOutputFile& file);
  // Which kinds the inputs hold (with join, the first input only). False with the message in
  // `error` when a stream has a kind the libraries do not define.
  bool check_audio_video_sub_inputs(bool join, bool& hasVideo, bool& hasAudio,
                                    bool& hasSubtitle, std::string& error) const;
  // Closes every file: outputs first (an output that stayed empty is deleted), then inputs.
  void CloseFiles();

  // ---- Conversion run and its control.

  // Runs the conversion over the opened tables in the calling thread. Raises FFmpegException.
  void Transcode();
  // Starts the task: threaded, a worker is created and returned not yet started (the caller
  // calls its Start); otherwise the task runs in the caller's thread and null is returned.
  TConvertThread* StartConvert(bool threaded, TThreadPriority priority);
  void StopConvert(bool wait);
  void Stop(bool wait);
  // Pausing holds the worker at its next packet or output frame.
  void PauseConvert();
  void ResumeConvert();
  bool Paused() const { return paused_; }
  // Back to a fresh engine (keeps the error flag and text).
  void ResetEngine();

  bool Running() const { return running_; }
  bool Finished() const { return finished_; }
  bool Terminated() const { return terminated_; }
  bool StopRequested() const override { return stopRequested_; }
  // For a program stopping on a signal; safe in a signal handler. From then on the inputs of
  // every engine give up wherever they would wait: opening, probing and reading.
  static void InterruptBlockingInput();
  bool Error() const { return error_; }
  std::string ErrorText() const;

  int64_t ProgressInterval = 500000;  // µs
  int64_t PreviewInterval = 100000;   // µs
  TProgressCallback OnProgress;
  TTerminateCallback OnTerminate;
  TCustomHookCallback OnCustomHook;
  TPreviewBitmapCallback OnPreviewBitmap;
  // A task whose files are opened only when it starts: called first in the task body, on the
  // task's own thread, to open its inputs and outputs; it throws with the reason when it cannot.
  // Not called when the task was stopped before its body began, so nothing is written then.
  std::function<void()> OpenFilesOnStart;
  // Preview bits (kPreviewWindow, kPreviewBitmap), under the process-wide preview lock.
  void SetPreviewFlags(int flags);
  int PreviewFlags() const;
  // Decoded video pictures counted by the hook step.
  int FrameCounter() const { return frameCounter_; }

  const std::string& LastErrorText() const { return lastErrorText_; }
  // The files and streams opened so far.
  const TJob& Job() const { return job_; }
  bool JoinMode() const { return job_.JoinMode; }
  int InputFileCount() const { return static_cast<int>(job_.InputFiles.size()); }
  const TInputFile& InputFile(int index) const { return job_.InputFiles.at(size_t(index)); }
  // Every input stream over all input files in opening order (the input decoder list).
  const std::vector<TInputStream>& InputStreams() const { return job_.InputStreams; }
  int OutputFileCount() const { return static_cast<int>(job_.OutputFiles.size()); }
  TOutputFile& OutputFile(int index) const { return *job_.OutputFiles.at(size_t(index)); }
  // Per created output stream: the encoder chosen by name, or none.
  const std::vector<const AVCodec*>& OutputCodecs() const { return job_.OutputCodecs; }
  // The hardware device opened for the outputs ("vaapi_device"), or null.
  AVBufferRef* HardwareDevice() const { return job_.HardwareDevice.get(); }

 protected:
  // Codec time bases of the video streams of the opened input files, files and streams in
  // order. Empty while no input is open.
  virtual std::vector<AVRational> InputVideoTimeBases() const;

  TEngineOptions opt_;
  int64_t progressTotal_ = -1;

 private:
  friend struct TOptionHandlers;
  void ResetDefaultContexts();
  // `error` gets the library's answer to the last value tried.
  bool SetPrivateEncoderOption(const std::string& name, const std::string& value, bool& found,
                               int& error);
  bool SetPrivateMuxerOption(const std::string& name, const std::string& value, bool& found,
                             int& error);
  // Opens into the job from the options (FFmpegSetup.cpp).
  TJobSetup Setup();

  std::array<CodecContextPtr, 5> codecDefaults_;
  OutputFormatContextPtr formatDefaults_;  // never gets an output format; only holds options
  SwsContextPtr scalerDefaults_;
  std::vector<std::string> recordedNames_;
  std::vector<TPrivateOption> privateOptions_;
  bool strictOptions_ = false;
  bool decodeAhead_ = true;
  std::atomic<bool> readAhead_{false};
  TFrameHookList frameHooks_;

  // ---- The task: its body on the worker or the calling thread (FFmpegWorker.cpp); the run
  // asks the task through TRunControl (picture hooks and previews in FFmpegHooks.cpp).
  friend class TConvertThread;
  void RunTask();
  // Why the task cannot run for want of files; null when it has its inputs and outputs.
  const char* MissingFiles() const;
  void DeliverEnd();
  // Waits for or lets go of the worker and end threads; the engine is being freed.
  void ReleaseThreads();
  void RecordFailure(const std::string& message);
  void CleanupEngine();
  void CloseOpenCodecs();

  void WaitWhilePaused() override;
  const void* LogOwner() const override { return this; }
  bool TakesProgress() const override { return static_cast<bool>(OnProgress); }
  bool HooksPictures() const override { return static_cast<bool>(OnCustomHook); }
  void ReportProgress(const TConversionProgress& info) override;
  void PreprocessPicture(AVFrame* picture, int64_t sourceTime) override;
  bool PreviewOn() const override { return PreviewFlags() != 0; }
  void PreviewPicture(const AVFrame* picture, int64_t pts) override;

  std::unique_ptr<TConversionRun> run_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> error_{false};
  std::string errorText_;
  std::unique_ptr<TConvertThread> worker_;
  // Guards the pause flag and the error text.
  mutable std::mutex pauseMutex_;
  // Shared with the threads that deliver the end: the terminate callback may free the engine,
  // and they still signal their end afterwards.
  std::shared_ptr<TEngineThreadState> threadState_ = std::make_shared<TEngineThreadState>();
  // Where the end of a task that never started is told.
  TEventChannel endChannel_{TEventDelivery::TellerThread};
  std::condition_variable pauseChanged_;
  std::atomic<bool> paused_{false};
  int frameCounter_ = 0;
  TBitmapConverter hookConverter_;
  TBitmapConverter previewConverter_;
  std::unique_ptr<TDeinterlacer> deinterlacer_;
  int previewFlags_ = 0;  // under the process-wide preview lock
  int64_t lastPreview_ = 0;
  std::shared_ptr<TPreviewer> previewer_;  // under the preview lock

  std::string lastErrorText_;
  TJob job_;
};

// Finds an encoder or decoder by name for a stream of `kind`. No name: success with no codec.
// Old encoder names are served by their current equivalents ("libfaac" by "aac").
struct TCodecLookup {
  bool Ok = true;
  const AVCodec* Codec = nullptr;
  std::string Error;
};
TCodecLookup FindCodecByName(const std::optional<std::string>& name, AVMediaType kind,
                             bool encoder, int strictness);
// The fraction of a ratio as the stream headers take it: at most 255/255.
AVRational AspectFraction(double ratio);

}  // namespace orvo

#pragma once
// The conversion engine: one conversion job configured by named text options. This header holds
// the engine class with its option state, the option dispatcher and the pass-through of other
// names into the libraries' default option contexts.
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
#include "engine/media_texts.h"
#include "platform/bitmap.h"
#include "platform/event_channel.h"
#include "platform/threads.h"

namespace orvo {

// Every option and setup validation error of the engine.
class FFmpegException : public std::runtime_error {
 public:
  explicit FFmpegException(const std::string& message) : std::runtime_error(message) {}
};

// Table limits of one engine.
constexpr int MAX_FILES = 20;
constexpr int MAX_STREAMS = 20;

// One "map" entry: input file and stream, and the stream whose clock it follows. A selecting
// entry ("0:a", "0:v:0", "-0:s", "0:m:language:eng") names any number of streams of its file by
// a stream specifier; the output it applies to then gets one stream per selected stream.
struct TStreamMap {
  int FileIndex = 0;
  int StreamIndex = 0;
  int SyncFileIndex = 0;
  int SyncStreamIndex = 0;
  bool Selects = false;
  bool Negative = false;   // takes out what the selecting entries before it named
  std::string Specifier;   // after the file number; empty: every stream of the file
  std::string Text;        // as given, for messages
};

// A stream the probe found no usable parameters for (sound without a rate or channels,
// pictures without a size): what is missing, or "" when it is usable.
std::string UnusableStreamReason(const AVStream* stream);

// One "map_meta_data" entry.
struct TMetaDataMap {
  int OutFile = 0;
  int InFile = 0;
};

// One bitstream filter of a chain: the filter and the text given with it.
struct TBitstreamFilterEntry {
  const AVBitStreamFilter* Filter = nullptr;
  std::string Text;  // the option value as given (name, optionally "=" and arguments)
};
using TBitstreamFilterChain = std::vector<TBitstreamFilterEntry>;

// An option of an encoder's private class: kept by name and value, since the default contexts
// have no private data to hold it.
struct TPrivateOption {
  std::string Name;
  std::string Value;
  AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;  // the kind of the encoder that knows it
  bool ForMuxer = false;                    // known to a muxer's own class instead
};

// One stream of an opened input file, with the decoder settings the conversion opens it with.
struct TInputStream {
  int FileIndex = 0;
  AVStream* Stream = nullptr;      // owned by the file's context
  CodecContextPtr Codec;           // decoder settings; empty for data, attachment and unknown
  const AVCodec* Decoder = nullptr;  // chosen by name, or none (then chosen by codec id)
};

// One opened input file.
struct TInputFile {
  InputFormatContextPtr Context;
  int64_t TsOffset = 0;                        // added to every timestamp, µs
  std::array<double, MAX_STREAMS> TsScale{};  // per stream; 0 = none
};

// One stream created in an output file, as set up before the conversion opens its encoder.
struct TOutputStream {
  AVStream* Stream = nullptr;  // owned by the file's context
  CodecContextPtr Codec;       // encoder settings (or the copied stream's parameters)
  bool StreamCopy = false;
  float Quality = 0;           // fixed quality, in lambda units; 0 = none
  // Video: the rate and aspect were given for this output (see TEngineOptions).
  bool RateGiven = false;
  bool AspectGiven = false;
  TBitstreamFilterChain BitstreamFilters;
};

// One created output file. In join mode one file stands in several slots of the table.
struct TOutputFile {
  OutputFormatContextPtr Context;
  std::vector<TOutputStream> Streams;
  bool HeaderWritten = false;  // the trailer is still to be written
  // Once the muxer wrote the header, packets were due: a file with the header and no packet
  // holds no playable media.
  bool Muxed = false;
  int64_t PacketsWritten = 0;
  // The first input's global tags are copied in unless a metadata map names this file.
  bool KeepInputTags = true;
  // The source of each stream when selecting maps made the streams; empty otherwise.
  std::vector<TStreamMap> Sources;
};

using TQuantMatrix = std::array<uint16_t, 64>;

// The engine's own settings; the member initialisers are the reset values.
struct TEngineOptions {
  std::string FormatName;  // forced container for the next input or output
  bool PgmYuv = false;     // "f pgmyuv" was given

  int FrameWidth = 0;
  int FrameHeight = 0;
  float FrameAspectRatio = 0;
  int FramePixFmt = -1;
  AVRational FrameRate{0, 0};
  // The rate and the aspect were given as options since the last input set them from its
  // stream: a video filter graph's own rate and pixel shape then give way to them.
  bool FrameRateGiven = false;
  bool FrameAspectGiven = false;

  int AudioSampleRate = 44100;
  int AudioChannels = 2;
  bool AudioChannelsGiven = false;  // "ac" since the last input or output was opened
  int64_t AudioChannelLayout = 0;
  int AudioSampleFmt = -1;

  int FrameTopBand = 0;
  int FrameBottomBand = 0;
  int FrameLeftBand = 0;
  int FrameRightBand = 0;

  int MaxVideoFrames = std::numeric_limits<int32_t>::max();
  int MaxAudioFrames = std::numeric_limits<int32_t>::max();
  int MaxDataFrames = std::numeric_limits<int32_t>::max();

  float VideoQScale = 0;
  std::optional<TQuantMatrix> IntraMatrix;
  std::optional<TQuantMatrix> InterMatrix;
  std::optional<std::string> VideoRcOverride;

  bool VideoDisable = false;
  bool AudioDisable = false;
  bool SubtitleDisable = false;
  int VideoDiscard = 0;

  std::optional<std::string> VideoCodecName;
  std::optional<std::string> AudioCodecName;
  std::optional<std::string> SubtitleCodecName;

  bool VideoStreamCopy = false;
  bool AudioStreamCopy = false;
  bool SubtitleStreamCopy = false;

  uint32_t VideoCodecTag = 0;
  uint32_t AudioCodecTag = 0;
  uint32_t SubtitleCodecTag = 0;

  std::string VideoLanguage;
  std::string AudioLanguage;
  std::string SubtitleLanguage;

  bool SameQuality = false;
  bool DoDeinterlace = false;
  int TopFieldFirst = -1;
  int MeThreshold = 0;
  int IntraDcPrecision = 8;
  bool IntraOnly = false;
  bool LoopInput = false;
  int LoopOutput = -1;
  bool QpHist = false;
  std::string VideoFilters;
  // The sound filter chain of the audio outputs (empty: none).
  std::string AudioFilters;
  float AudioQScale = -99999;
  float MuxPreload = 0.5f;
  float MuxMaxDelay = 0.7f;

  int64_t RecordingTime = std::numeric_limits<int64_t>::max();
  int64_t StartTime = 0;
  int64_t RecTimestamp = 0;  // whole seconds
  int64_t InputTsOffset = 0;
  // Timestamp scale per stream of the next input file; 0 = none.
  std::array<double, MAX_STREAMS> InputTsScale{};

  std::vector<std::pair<std::string, std::string>> Metadata;
  std::vector<TStreamMap> StreamMaps;
  std::vector<TMetaDataMap> MetaDataMaps;

  bool DoPktDump = false;
  bool DoHexDump = false;
  bool DoPsnr = false;
  int DoPass = 0;
  std::string PassLogFileName;
  int VideoSyncMethod = -1;
  int AudioSyncMethod = 0;
  float AudioDriftThreshold = 0.1f;
  bool CopyTs = false;
  bool OptShortest = false;
  int VideoGlobalHeader = 0;
  std::optional<std::string> VStatsFileName;
  int OptProgramId = 0;
  int CopyInitialNonKeyframes = 0;
  bool RateEmu = false;
  int VideoChannel = 0;
  std::optional<std::string> VideoStandard;
  int AudioVolume = 256;
  bool ExitOnError = false;
  bool UsingVHook = false;
  int Verbose = 1;
  int ThreadCount = 1;
  bool InputSync = false;
  int64_t LimitFileSize = 0;
  bool ForceFps = false;
  float DtsDeltaThreshold = 10;
  int SwsFlags = SWS_BICUBIC;
  std::array<int, MAX_STREAMS> StreamIdMap{};

  // The VAAPI device the outputs opened from now on encode on (empty: none): the picture
  // filters get it for hwupload, encoders of VAAPI pictures take the graph's frames.
  std::string VaapiDevice;

  TBitstreamFilterChain VideoBitstreamFilters;
  TBitstreamFilterChain AudioBitstreamFilters;
  TBitstreamFilterChain SubtitleBitstreamFilters;
};

class TCustomFFmpeg;
class TConvertThread;
struct TTranscodeState;
struct TInputStreamState;
struct TOutputStreamState;
struct TDeinterlacer;
struct TDecodedItem;
struct TRunStages;
struct TStreamClock;
template <typename T>
class TBoundedQueue;

// The values of one progress report.
struct TConversionProgress {
  int FileIndex = -1;      // input file being read; -1 on the final report
  int64_t Total = -1;      // µs; -1 when no duration is known
  int64_t Time = 0;        // output time, µs
  int64_t Furthest = 0;    // µs, how far the stream written furthest has come
  int64_t Size = 0;        // output bytes
  float BitRate = 0;       // kbit/s
  float Quality = -1;      // -1: none or stream copy
  int Fps = -1;            // -1: no video
  int Frame = -1;          // -1: no video
};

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

// Lookup flags of the default codec contexts by media kind (0 video ... 4 attachment).
constexpr std::array<int, 5> kDefaultContextFlags = {AV_OPT_FLAG_VIDEO_PARAM,
                                                     AV_OPT_FLAG_AUDIO_PARAM, 0,
                                                     AV_OPT_FLAG_SUBTITLE_PARAM, 0};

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

class TCustomFFmpeg {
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
  bool StopRequested() const { return stopRequested_; }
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
  bool JoinMode() const { return joinMode_; }
  int InputFileCount() const { return static_cast<int>(inputFiles_.size()); }
  const TInputFile& InputFile(int index) const { return inputFiles_.at(size_t(index)); }
  // Every input stream over all input files in opening order (the input decoder list).
  const std::vector<TInputStream>& InputStreams() const { return inputStreams_; }
  int OutputFileCount() const { return static_cast<int>(outputFiles_.size()); }
  TOutputFile& OutputFile(int index) const { return *outputFiles_.at(size_t(index)); }
  // Per created output stream: the encoder chosen by name, or none.
  const std::vector<const AVCodec*>& OutputCodecs() const { return outputCodecs_; }
  // The hardware device opened for the outputs ("vaapi_device"), or null.
  AVBufferRef* HardwareDevice() const { return hardwareDevice_.get(); }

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
  // Copies the recorded options whose flags hold all of `flags` from a default context.
  void CopyRecordedOptions(void* target, void* source, int flags) const;
  void ApplyPrivateOptions(AVCodecContext* ctx) const;
  void ApplyPrivateOptions(AVFormatContext* ctx) const;
  AVStream* NewOutputStream(TOutputFile& file, AVMediaType kind);
  struct TNamedDecoders {
    const AVCodec* Video;
    const AVCodec* Audio;
    const AVCodec* Subtitle;
  };
  void OpenInputStreams(TInputFile& file, int fileIndex, const TNamedDecoders& named);
  int OutputFailure(const std::string& text);
  // Opens the device "vaapi_device" names, once per task; the failure's text or "".
  std::string OpenHardwareDevice();
  // Why writing `fileName` would overwrite an input or an output of this task; empty when not.
  std::string OverwriteConflict(const std::string& fileName) const;

  std::array<CodecContextPtr, 5> codecDefaults_;
  OutputFormatContextPtr formatDefaults_;  // never gets an output format; only holds options
  SwsContextPtr scalerDefaults_;
  std::vector<std::string> recordedNames_;
  std::vector<TPrivateOption> privateOptions_;
  bool strictOptions_ = false;
  bool decodeAhead_ = true;
  std::atomic<bool> readAhead_{false};
  TFrameHookList frameHooks_;

  // ---- Conversion run: the stages are wired in FFmpegTranscode.cpp; the decoders in
  // FFmpegDecoder.cpp, the video path in FFmpegVideo.cpp, the sound path in FFmpegAudio.cpp,
  // the writer in FFmpegWriter.cpp; reading ahead in FFmpegDecodeAhead.cpp; the hand-over of
  // decoded items, copied packets, subtitles and the report in FFmpegPackets.cpp; picture hooks
  // and previews in FFmpegHooks.cpp.
  friend class TConvertThread;
  friend class TStage;
  void RunTask();
  // Why the task cannot run for want of files; null when it has its inputs and outputs.
  const char* MissingFiles() const;
  void DeliverEnd();
  // Waits for or lets go of the worker and end threads; the engine is being freed.
  void ReleaseThreads();
  void RecordFailure(const std::string& message);
  void CleanupEngine();
  void CloseOpenCodecs();
  void WaitWhilePaused();
  void DumpOutputs();
  // The outputs' format dump, the text logged as an error, then raised.
  [[noreturn]] void FailWithDump(const std::string& text);

  // Setting up a run, step by step.
  void MakeInputStates();
  // The map entries name existing streams, one for each output stream.
  void CheckStreamMaps() const;
  // Each output stream's source: by the map, or the input's best stream of that kind.
  void MapOutputStreams();
  // Copied streams take their source's parameters; the others get their path set up.
  void SetUpOutputStreams();
  // A subtitle stream's codec (copy, the source's, or the container's text codec), the
  // combinations refused, and the encoder's settings from the source's decoder.
  void SetUpSubtitleStream(TOutputStreamState& ost, TInputStreamState& ist);
  void OpenEncoders();
  void OpenBitstreamFilters();
  void CopyTags();
  // Chapters, shifted by the start and cut at the recording time.
  void CopyChapters();
  void LogStreamMapping() const;

  // ---- Reading, handing what the decoders give to the outputs.
  using TItemSink = std::function<void(TDecodedItem&&)>;
  // Reads and decodes on the converting thread, each packet handed to the outputs in turn;
  // afterwards the decoders and the encoders they feed are drained.
  void ReadLoop();
  // The same with reading and decoding on a thread of their own, a few frames ahead.
  bool CanDecodeAhead() const;
  void DecodeAheadLoop();
  void DecodeAheadBody(TBoundedQueue<TDecodedItem>& queue);
  // Reads one packet and hands what it decodes to `sink`: the file read, or one of the
  // kRead... values. Several inputs are read in the order of their outputs' clocks only when
  // `byOutputClocks` (the outputs' side owns those clocks).
  int ReadNextPacket(AVPacket* packet, const TItemSink& sink, bool byOutputClocks);
  int ChooseInputFile(bool byOutputClocks) const;
  // Whether a frame limit or the size limit ends the run; `skipped` streams are not counted.
  bool OutputsComplete(const std::function<bool(int)>& skipped) const;
  // True when reading ends with this input.
  bool EndOfInput(int fileIndex, const TItemSink& sink);
  // Serves one item on the outputs' side.
  void ConsumeItem(TDecodedItem& item);
  void OutputDecodedFrame(TInputStreamState& ist, int istIndex, AVFrame* frame);
  // The encoders fed by the stream drain what they hold.
  void FlushEncoders(int istIndex);
  void ReportIfDue(int fileIndex);
  void OutputSubtitle(TOutputStreamState& ost, TInputStreamState& ist, const AVSubtitle& subtitle,
                      int64_t pts);
  void CopyPacket(TOutputStreamState& ost, TInputStreamState& ist, const AVPacket& packet);
  void PrintReport(bool isLast, int fileIndex);

  void PreprocessPicture(TInputStreamState& ist, AVFrame* picture);
  // Where the stream's current picture lies on its file's own clock, from the file's start (µs).
  int64_t SourceTimeOf(const TInputStreamState& ist) const;
  void PreviewPicture(const AVFrame* picture, const AVCodecContext* encoder, int64_t pts);

  std::unique_ptr<TTranscodeState> run_;
  std::unique_ptr<TRunStages> stages_;  // of the run, over run_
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
  std::vector<TInputFile> inputFiles_;
  std::vector<TInputStream> inputStreams_;
  std::vector<std::shared_ptr<TOutputFile>> outputFiles_;
  std::vector<const AVCodec*> outputCodecs_;
  BufferRefPtr hardwareDevice_;
  std::string hardwareDevicePath_;
  bool joinMode_ = false;
  bool filtersInUse_ = false;  // decided by the output file opened last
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

#pragma once
// One conversion run over a job: its set-up (stream states, each output stream's source, the
// stages, encoders, bitstream filters, tags, chapters), reading in timestamp order (or reading
// and decoding ahead on a thread of its own) until the inputs end, a limit is reached or the task
// stops it, and the trailers. The run owns its state and its stages; what it needs of the task
// it runs for (stop, pause, log owner, progress, picture hooks, previews) it asks through
// TRunControl.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "engine/engine_options.h"
#include "engine/job.h"

namespace orvo {

struct TTranscodeState;
struct TInputStreamState;
struct TOutputStreamState;
struct TDecodedItem;
struct TRunStages;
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

// What a run asks of the task it runs for. Called on the converting thread (and, for stop and
// pause, on the thread reading ahead).
class TRunControl {
 public:
  virtual bool StopRequested() const = 0;
  // Holds the run while the task is paused.
  virtual void WaitWhilePaused() = 0;
  // Whose log lines the run's are.
  virtual const void* LogOwner() const = 0;
  // Whether the task takes progress reports (without it they are logged), and one report.
  virtual bool TakesProgress() const = 0;
  virtual void ReportProgress(const TConversionProgress& info) = 0;
  // Whether the task's own handler hooks decoded pictures (a copied stream has none to hook).
  virtual bool HooksPictures() const = 0;
  // A decoded picture before it is scaled and encoded (deinterlacing, the task's hooks);
  // `sourceTime` is its time on its file's clock from the file's start (µs).
  virtual void PreprocessPicture(AVFrame* picture, int64_t sourceTime) = 0;
  // Previews of the pictures about to be encoded.
  virtual bool PreviewOn() const = 0;
  virtual void PreviewPicture(const AVFrame* picture, int64_t pts) = 0;

 protected:
  ~TRunControl() = default;
};

// The defaults the options gave for the scalers and codecs a run makes.
struct TOptionDefaults {
  const SwsContext* Scaler = nullptr;
  std::array<const AVCodecContext*, 5> Codecs{};  // by media kind
};

// How the task wants its run made.
struct TRunSettings {
  // Reading and decoding on a thread of their own where the job allows it.
  bool DecodeAhead = true;
  int64_t ProgressTotal = -1;  // µs the reports count towards; -1: unknown
  int64_t ProgressInterval = 500000;  // µs between reports
};

// The outputs' format dump.
void DumpOutputs(const std::vector<std::shared_ptr<TOutputFile>>& outputs);
// The outputs' format dump, the text logged as an error by `logOwner`, then raised.
[[noreturn]] void FailWithOutputsDump(const void* logOwner,
                                      const std::vector<std::shared_ptr<TOutputFile>>& outputs,
                                      const std::string& text);

class TConversionRun {
 public:
  TConversionRun(TRunControl& control, const TEngineOptions& options,
                 const TOptionDefaults& defaults, TJob& job, const TRunSettings& settings);
  ~TConversionRun();
  TConversionRun(const TConversionRun&) = delete;
  TConversionRun& operator=(const TConversionRun&) = delete;

  // Sets the run up and converts to the end or a stop. Raises FFmpegException.
  void Execute();
  // Whether the run read and decoded ahead on a thread of its own.
  bool ReadAhead() const { return readAhead_; }
  // The codecs count as closed: their contexts belong to the job's tables, which keep them until
  // the files are closed, and are not touched again.
  void CloseOpenCodecs();

 private:
  [[noreturn]] void FailWithDump(const std::string& text) const;

  // Setting up, step by step.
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
  // Where the stream's current picture lies on its file's own clock, from the file's start (µs).
  int64_t SourceTimeOf(const TInputStreamState& ist) const;

  TRunControl& control_;
  const void* const logOwner_;
  const TEngineOptions& opt_;
  const TOptionDefaults defaults_;
  TJob& job_;
  const TRunSettings settings_;
  std::unique_ptr<TTranscodeState> run_;
  std::unique_ptr<TRunStages> stages_;  // over run_
  bool readAhead_ = false;
};

}  // namespace orvo

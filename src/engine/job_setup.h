#pragma once
// Opening inputs and outputs into a job from the engine's option state. Each open takes the
// options given since the one before (format, codec names, sizes, maps, metadata, ...) and uses
// up those that belong to one file; the job's tables grow by the file and its streams.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "binding/av_handles.h"
#include "engine/engine_options.h"
#include "engine/job.h"

namespace orvo {

// What the setup reads of the options: the interpreted values (some used up by each open), the
// libraries' default contexts the passed-through names were set into, and which names those are.
struct TSetupOptions {
  TEngineOptions& Values;
  const std::array<CodecContextPtr, 5>& CodecDefaults;
  const OutputFormatContextPtr& FormatDefaults;
  const std::vector<std::string>& RecordedNames;
  const std::vector<TPrivateOption>& PrivateOptions;
};

// The input streams the selecting entries of `maps` name, in order; "" or the failure's text.
// Streams left out for want of usable parameters are named in a warning of `logOwner`'s.
std::string ResolveStreamMaps(const std::vector<TStreamMap>& maps, const TJob& job,
                              std::vector<TStreamMap>& sources, const void* logOwner);
// Which kinds the job's inputs hold (with join, the first input only). False with the message in
// `error` when a stream has a kind the libraries do not define.
bool CheckInputKinds(const TJob& job, bool join, bool& hasVideo, bool& hasAudio,
                     bool& hasSubtitle, std::string& error);

class TJobSetup {
 public:
  // `lastErrorText` gets why an open failed; `progressTotal` follows the inputs' durations.
  // Log lines are `logOwner`'s.
  TJobSetup(const TSetupOptions& options, TJob& job, int64_t& progressTotal,
            std::string& lastErrorText, const void* logOwner);

  // False with the error text when the file cannot be used; option errors raise FFmpegException.
  bool OpenInputFile(const std::string& fileName);
  // The number of output slots afterwards, or -1 with the error text.
  int OpenOutputFile(const std::string& fileName, bool join);
  // One stream of that kind in an output file; raise FFmpegException on failure.
  void new_video_stream(TOutputFile& file);
  void new_audio_stream(TOutputFile& file);
  void new_subtitle_stream(TOutputFile& file);
  // One output stream per source, each with the options given for its kind.
  void NewMappedStreams(TOutputFile& file, const std::vector<TStreamMap>& sources);
  // Outputs first (an output that stayed empty is deleted), then inputs.
  void CloseFiles();

 private:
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

  TEngineOptions& opt_;
  const std::array<CodecContextPtr, 5>& codecDefaults_;
  const OutputFormatContextPtr& formatDefaults_;
  const std::vector<std::string>& recordedNames_;
  const std::vector<TPrivateOption>& privateOptions_;
  TJob& job_;
  int64_t& progressTotal_;
  std::string& lastErrorText_;
  const void* const logOwner_;
};

}  // namespace orvo

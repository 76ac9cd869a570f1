#pragma once
// What one conversion is made of, as its setup opened it: the input files with their streams and
// decoder settings, the output files with their streams and encoder settings, and the choices
// that apply to the whole job. The engine fills it from its options; a run converts it.
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "binding/av_handles.h"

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

// The job: the tables a run converts, filled by opening inputs and outputs.
struct TJob {
  std::vector<TInputFile> InputFiles;
  // Every input stream over all input files in opening order (the input decoder list).
  std::vector<TInputStream> InputStreams;
  // One slot per output; in join mode one file stands in every slot.
  std::vector<std::shared_ptr<TOutputFile>> OutputFiles;
  // Per created output stream: the encoder chosen by name, or none.
  std::vector<const AVCodec*> OutputCodecs;
  // The device "vaapi_device" opened for the outputs, and its path; none when not asked for.
  BufferRefPtr HardwareDevice;
  std::string HardwareDevicePath;
  bool JoinMode = false;
  bool FiltersInUse = false;  // decided by the output file opened last
};

}  // namespace orvo

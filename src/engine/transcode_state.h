#pragma once
// The state of one conversion run: per input stream, per input file, per output stream, and the
// counters and buffers the whole run shares. Built when the conversion starts from the tables of
// the input and output setup, freed when it ends.
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
}

#include "binding/av_handles.h"

namespace orvo {

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file) std::fclose(file);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct BsfContextDeleter {
  void operator()(AVBSFContext* ctx) const { av_bsf_free(&ctx); }
};
using BsfContextPtr = std::unique_ptr<AVBSFContext, BsfContextDeleter>;

struct FilterGraphDeleter {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

// A video filter graph fed by one input stream: "src" buffer source, the user's chain, sink.
struct TVideoFilterGraph {
  FilterGraphPtr Graph;
  AVFilterContext* Source = nullptr;  // owned by Graph
  AVFilterContext* Sink = nullptr;    // owned by Graph
  // The pictures the source was built for; another size or format needs a new graph.
  int Width = 0, Height = 0, PixFmt = -1;
  // The stamp of the last picture pushed (µs); the source closed and the graph drained.
  int64_t LastPts = AV_NOPTS_VALUE;
  bool Drained = false;
};

// Deinterlaces one picture at a time with the filter library's yadif: fed the picture and then
// the end of the stream, it interpolates from that picture alone and gives it back at once.
struct TDeinterlacer {
  FilterGraphPtr Graph;
  AVFilterContext* Source = nullptr;
  AVFilterContext* Sink = nullptr;

  bool Build(const AVFrame* picture);
  // Replaces the picture by its deinterlaced version; false leaves it as it was.
  bool Run(AVFrame* picture);
};

// A sound filter graph of one output stream: "src" buffer source, the user's chain, the
// encoder's sample format, rate and channel layout, sink.
struct TSoundFilterGraph {
  FilterGraphPtr Graph;
  AVFilterContext* Source = nullptr;  // owned by Graph
  AVFilterContext* Sink = nullptr;    // owned by Graph
  // The sound the source was built for; another format, rate or layout needs a new graph.
  int Format = -1;
  int Rate = 0;
  std::string Layout;
  // Where the sound given out last ends (µs), for blocks the chain leaves unstamped.
  int64_t NextTime = AV_NOPTS_VALUE;
  FramePtr Out;  // the block taken from the sink last
};

// What the outputs of an input stream see of it: its setup, and its clock as of the decoded
// frame or packet being handed to them.
struct TInputStreamState {
  int FileIndex = 0;
  int StreamIndex = 0;                // within its file
  AVStream* Stream = nullptr;         // owned by the input file
  AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
  AVCodecContext* Decoder = nullptr;  // the setup's decoder settings (TInputStream::Codec)
  const AVCodec* DecoderByName = nullptr;
  bool DecoderOpen = false;
  bool Discard = true;  // until an output stream takes this stream
  bool DecodingNeeded = false;
  int64_t Pts = 0;                    // µs
  int64_t NextPts = AV_NOPTS_VALUE;   // µs
  // The decoder's pixel shape and the file's timestamp offset (µs) when the frame was decoded.
  AVRational SampleAspect{0, 1};
  int64_t TsOffset = 0;
  int SampleRate = 0;  // the decoder's, as opened
  // Where the input ends on its own clock (start plus duration, µs); none when unknown.
  int64_t InputEnd = AV_NOPTS_VALUE;
  bool IsStart = true;
  int64_t WallClockStart = 0;  // µs, real-time reading
  float Quality = 0;  // of the last decoded picture
  // The picture last pulled from a filter graph of an output stream fed by this one.
  FramePtr FilteredPicture;
};

// The reading side's own view of an input stream: where its packets and frames stand, and the
// repairs of its timestamps. Only the thread that reads and decodes touches it.
struct TInputDecodeState {
  int64_t Pts = 0;                    // µs
  int64_t NextPts = AV_NOPTS_VALUE;   // µs
  bool PastRecordingTime = false;
  bool Flushed = false;
  bool ShowedMultipleFrames = false;
  // A stamp jump seen on the last packets, µs, until the stream has kept it long enough to
  // tell a real jump from a damaged stamp.
  int64_t PendingJump = AV_NOPTS_VALUE;
  int64_t PendingJumpSince = 0;  // µs, where the stream stood when it was first seen
  // The decode time (dts, µs) of the packet being decoded; none while draining.
  int64_t PacketTime = AV_NOPTS_VALUE;
};

struct SubtitleDeleter {
  void operator()(AVSubtitle* subtitle) const {
    avsubtitle_free(subtitle);
    delete subtitle;
  }
};
using SubtitlePtr = std::unique_ptr<AVSubtitle, SubtitleDeleter>;

// The clock of an input stream as the reading side had it when it handed something over.
struct TStreamClock {
  int64_t Pts = 0;
  int64_t NextPts = AV_NOPTS_VALUE;
  AVRational SampleAspect{0, 1};
  int64_t TsOffset = 0;
};

// What reading one packet may end in besides the index of the file read.
constexpr int kReadAgain = -2;  // nothing for the outputs: read on
constexpr int kReadEnded = -1;  // every input ended, or reading is to end

// One hand-over from reading and decoding to the outputs.
struct TDecodedItem {
  enum class TKind {
    Frame,      // a decoded picture or block of sound
    Copy,       // a packet of a stream copied as it is
    Subtitle,   // a decoded subtitle
    StreamEnd,  // the decoder was drained: its encoders may be drained too
    PacketEnd,  // everything of one read packet was handed over
    Failure,    // reading or decoding failed; Error holds why
  };
  TKind Kind = TKind::Frame;
  int Stream = -1;  // index into the input stream states
  TStreamClock Clock;
  FramePtr Frame;
  PacketPtr Packet;
  SubtitlePtr Subtitle;
  int64_t SubtitlePts = AV_NOPTS_VALUE;
  // PacketEnd: the file read, and which of its first 64 streams are past the recording time.
  int FileIndex = -1;
  uint64_t PastRecordingTime = 0;
  std::exception_ptr Error;
};

struct TInputFileState {
  int FirstStream = 0;
  int StreamCount = 0;
  bool Eof = false;
  bool NoPacket = false;  // the demuxer asked to try again
};

struct TOutputStreamState {
  int FileIndex = 0;     // output slot
  int Index = 0;         // stream index within the file
  AVStream* Stream = nullptr;
  AVCodecContext* Encoder = nullptr;  // the setup's encoder settings (TOutputStream::Codec)
  const AVCodec* EncoderByName = nullptr;
  bool EncoderOpen = false;
  bool StreamCopy = false;
  float StreamQuality = 0;  // fixed quality of the setup (lambda units)
  int SourceIndex = -1;     // into the input stream states
  int SyncIndex = -1;
  bool EncodingNeeded = false;
  int FrameNumber = 0;
  int64_t SyncOpts = 0;     // next output timestamp, encoder time base
  bool Report = false;
  // End of the last written packet (pts + duration), stream time base; the stream's clock.
  int64_t EndPts = AV_NOPTS_VALUE;
  // Quality and per-plane errors of the last coded picture (from the packet's side data).
  int LastQuality = -1;
  std::array<uint64_t, 4> LastError{};
  std::array<uint64_t, 4> TotalError{};
  // Bitstream filters handed over by the setup, one context per chain entry.
  std::vector<BsfContextPtr> Bsfs;
  std::vector<std::string> BsfNames;

  // Video: crop and scale path.
  bool Crop = false;
  int TopBand = 0, BottomBand = 0, LeftBand = 0, RightBand = 0;
  int FirstTopBand = 0, FirstBottomBand = 0, FirstLeftBand = 0, FirstRightBand = 0;
  bool VideoResample = false;
  SwsContextPtr Scaler;
  FramePtr TempPicture;  // encoder size and pixel format
  int ResampleWidth = 0, ResampleHeight = 0, ResamplePixFmt = -1;
  int OriginalWidth = 0, OriginalHeight = 0;

  // Audio: conversion to the encoder's format, rate and channels, and its input FIFO.
  AudioFifoPtr Fifo;
  bool AudioResample = false;
  SwrContextPtr Resampler;
  int ReformatPair = -1;  // encoder format + 5 x decoder format the converter was made for
  int64_t AudioSamplesIn = 0;
  // Audio output path (FFmpegAudio.cpp): the sample-format converter used without the resample
  // flag, and the input format (sample format, rate, channels) the resampler was made for.
  SwrContextPtr Converter;
  int ResamplerFormat = -1;
  int ResamplerRate = 0;
  int ResamplerChannels = 0;
  // The sound filter graph of this stream (FFmpegSoundFilters.cpp), when a chain is given.
  std::unique_ptr<TSoundFilterGraph> SoundFilters;

  // Two-pass log.
  FilePtr PassLog;
  std::string PassLogName;
  AvBufferPtr PassStats;  // pass-2 statistics handed to the encoder


  // Video filter graph of this stream (FFmpegVideo.cpp): one graph per output stream, so that
  // several outputs fed by one input each get every picture. The size the encoder was asked for
  // before the graph set it (join mode sets later segments up against it).
  std::unique_ptr<TVideoFilterGraph> Filters;
  int RequestedWidth = 0, RequestedHeight = 0;
  // The rate and aspect given for this output; without them the graph's output sets both.
  bool RateGiven = false;
  bool AspectGiven = false;
  // The time of the picture last pulled from the graph, on the input's clock (µs).
  int64_t FilteredTime = AV_NOPTS_VALUE;
  // Picture type of the last coded picture (from the packet's quality side data).
  AVPictureType LastPictureType = AV_PICTURE_TYPE_NONE;

  // Added to the timestamps of every packet the encoder gives (encoder time base): sound
  // encoders stamp their priming samples before zero, which a container without negative
  // timestamps cannot take.
  int64_t EncoderShift = 0;
  int64_t LastDts = AV_NOPTS_VALUE;  // of the last written packet, stream time base
};

struct TTranscodeState {
  std::vector<TInputStreamState> InputStreams;
  std::vector<TInputDecodeState> Decoding;  // parallel to InputStreams
  std::vector<TInputFileState> InputFiles;
  std::vector<TOutputStreamState> OutputStreams;

  int64_t VideoBytes = 0;
  int64_t AudioBytes = 0;
  int64_t ExtraBytes = 0;
  int DupFrames = 0;
  int DropFrames = 0;
  bool DupDropChanged = false;

  int64_t StartClock = 0;       // µs, when the run started
  double LastReportTime = 0;    // s, the output time reported last; reports never go back
  int64_t LastReportClock = 0;  // µs
  std::array<int, 52> QpHistogram{};
  FilePtr VStats;

  int JoinSegment = 0;
  // While a join segment that is not the last is drained: its encoders go on with the next.
  bool KeepEncodersOpen = false;

  AvBufferPtr SubtitleBuffer;  // 1 MiB, for encoded subtitles

  // Audio output path (FFmpegAudio.cpp), shared by the audio output streams.
  FramePtr AudioFrame;    // one frame of encoder input read from a FIFO
  FramePtr AudioWork;     // converted samples on their way into a FIFO, encoder format
  FramePtr AudioSilence;  // silence in an input's format, for inserted samples
};

}  // namespace orvo

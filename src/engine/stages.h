#pragma once
// The stages a conversion run is wired from: the decoders, the video path (filters, scaler,
// frame-rate sync, encoder), the sound path (resampler, FIFO, encoder) and the writer. Each has
// a small interface: set up before the first frame, take what the stage before it gives, flush
// at the end. The run itself only connects them (FFmpegTranscode.cpp).
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

#include "engine/conversion_run.h"
#include "engine/media_texts.h"
#include "engine/transcode_state.h"

namespace orvo {

// What the stages of one run share: the task they work for (the owner of their log lines, their
// pause and stop, previews), its options and their defaults, the run's state and the files.
struct TStageContext {
  TRunControl& Control;
  const TEngineOptions& Options;
  const TOptionDefaults& Defaults;
  TTranscodeState& Run;
  std::vector<TInputFile>& Inputs;
  const std::vector<std::shared_ptr<TOutputFile>>& Outputs;
  AVBufferRef* HardwareDevice = nullptr;
  bool JoinMode = false;
  bool FiltersInUse = false;
};

// The shared part of every stage: the context under the names the run's own code uses.
class TStage {
 public:
  explicit TStage(TStageContext& context)
      : opt_(context.Options),
        run_(&context.Run),
        inputFiles_(context.Inputs),
        outputFiles_(context.Outputs),
        joinMode_(context.JoinMode),
        filtersInUse_(context.FiltersInUse),
        control_(context.Control),
        defaults_(context.Defaults),
        hardwareDevice_(context.HardwareDevice) {}
  TStage(const TStage&) = delete;
  TStage& operator=(const TStage&) = delete;

 protected:
  // What a stage may ask of the task it works for. Log lines of a stage are the task's.
  const void* LogOwner() const { return control_.LogOwner(); }
  void WaitWhilePaused() { control_.WaitWhilePaused(); }
  bool StopRequested() const { return control_.StopRequested(); }
  // The outputs' format dump, the text logged as an error, then raised.
  [[noreturn]] void FailWithDump(const std::string& text);
  void PreviewPicture(const AVFrame* picture, int64_t pts) { control_.PreviewPicture(picture, pts); }
  bool PreviewOn() const { return control_.PreviewOn(); }
  // The defaults the options gave for scalers and for codecs of a kind.
  const SwsContext* ScalerDefaults() const { return defaults_.Scaler; }
  const AVCodecContext* CodecDefaults(AVMediaType kind) const {
    return kind >= 0 && size_t(kind) < defaults_.Codecs.size() ? defaults_.Codecs[size_t(kind)]
                                                              : nullptr;
  }
  AVBufferRef* HardwareDevice() const { return hardwareDevice_; }

  const TEngineOptions& opt_;
  TTranscodeState* run_;
  std::vector<TInputFile>& inputFiles_;
  const std::vector<std::shared_ptr<TOutputFile>>& outputFiles_;
  const bool joinMode_;
  const bool filtersInUse_;

 private:
  TRunControl& control_;
  const TOptionDefaults& defaults_;
  AVBufferRef* const hardwareDevice_;
};

// Opens the decoders, decodes packets into items for the outputs and drains the decoders at the
// end of their input. Runs on the thread that reads.
class TDecoderStage : public TStage {
 public:
  using TItemSink = std::function<void(TDecodedItem&&)>;
  using TStage::TStage;

  // Opens the decoders of the streams to decode and starts every stream's clock.
  void Setup();
  // Opens one stream's decoder, unless it is open already (subtitle encoders need theirs early).
  void Open(TInputStreamState& ist);
  // Decodes one packet (or hands it over to be copied) into items; -1 when decoding failed.
  int Take(int istIndex, AVPacket* packet, const TItemSink& sink);
  // What the stream's decoder still holds, then the item that says the stream ended.
  void Flush(int istIndex, const TItemSink& sink);

 private:
  // The reading side's timing of a decoded frame.
  void StampFrame(int istIndex, const AVFrame* frame);
  TStreamClock ClockOf(int istIndex) const;
  void HandOver(int istIndex, FramePtr frame, const TItemSink& sink);
  // Hands over every frame the stream's decoder has ready; -1 when decoding failed. Several
  // sound frames from one packet are reported; the frames of the final drain are not.
  int ReceiveFrames(int istIndex, const TItemSink& sink, bool fromPacket);

  // The frame the next receive fills: the last receive of each packet finds nothing, and
  // keeping its frame spares an allocation per packet.
  FramePtr spare_;
};

// Writes the packets of every output stream: headers, each stream's bitstream filters, the
// interleaving writer, trailers.
class TWriterStage : public TStage {
 public:
  using TStage::TStage;

  // Writes the headers (in join mode the first slot's file stands for all).
  void Setup();
  // Writes one packet of `ost`, stamped in its stream's time base; takes the packet's data.
  void Take(TOutputStreamState& ost, AVPacket* packet);
  // Writes the trailers; a run that wrote no packet to an output (and was not stopped) fails.
  void Flush();
};

// The part of both encoding paths that hands frames to an encoder and its packets on.
class TEncodingPath : public TStage {
 public:
  TEncodingPath(TStageContext& context, TWriterStage& writer) : TStage(context), writer_(writer) {}

  // Sends one frame (null: drains) to the stream's encoder and writes every packet it gives.
  // Returns the bytes written.
  int EncodeAndWrite(TOutputStreamState& ost, const AVFrame* frame);

 protected:
  TWriterStage& writer_;
};

// Pictures of the video output streams: filter graph or crop and scaler, frame-rate sync by
// duplicating and dropping, the encoder.
class TVideoPath : public TEncodingPath {
 public:
  using TEncodingPath::TEncodingPath;

  // Sets the stream's pictures up: sizes, crop bands, scaler or filter graph.
  void Setup(TOutputStreamState& ost, TInputStreamState& ist);
  // One decoded picture of the stream's source. Before the output's start the filter graph is
  // still fed (it may hold pictures back) but nothing is encoded.
  void Take(TOutputStreamState& ost, TInputStreamState& ist, AVFrame* picture, bool encode);
  // The encoder's delayed pictures at the end.
  void Flush(TOutputStreamState& ost) { EncodeAndWrite(ost, nullptr); }
  // Closes the filter graphs of the outputs fed by the input stream and encodes every picture
  // they still hold (after a stop, only the first few seconds of them).
  void DrainGraphs(int istIndex);

 private:
  // The encoder's rate and time base, and its pixel shape, from the graph's output unless the
  // options gave them.
  void TakeGraphTiming(TOutputStreamState& ost);
  // Closes the graph's source at `end` (µs; none: where the input ended) and encodes what
  // comes out (when `encode`).
  void DrainFilters(TOutputStreamState& ost, TInputStreamState& ist, bool encode, int64_t end);
  // Builds the stream's filter graph and sets the encoder's size from it; for a `picture` of a
  // new size, rebuilds it to end at the open encoder's size.
  void BuildFilters(TOutputStreamState& ost, TInputStreamState& ist,
                    const AVFrame* picture = nullptr);
  void PushFilterPicture(TOutputStreamState& ost, TInputStreamState& ist, const AVFrame* picture);
  bool PullFilterPicture(TInputStreamState& ist, TOutputStreamState& ost);
  int EncodeFrame(TOutputStreamState& ost, TInputStreamState& ist, AVFrame* picture);
  // The most frames one picture may become when it follows a gap.
  int MaxGapFrames(const TOutputStreamState& ost, const TInputStreamState& ist) const;
  void WriteStats(TOutputStreamState& ost, int frameSize);

  // While a graph is drained after a stop its pictures are still encoded.
  bool encodeAfterStop_ = false;
};

// Sound of the audio output streams: kept in step with its input clock, converted to the
// encoder's channels, rate and format, collected into encoder-sized frames, encoded.
class TSoundPath : public TEncodingPath {
 public:
  using TEncodingPath::TEncodingPath;

  void Setup(TOutputStreamState& ost, TInputStreamState& ist);
  void Take(TOutputStreamState& ost, TInputStreamState& ist, const AVFrame* samples);
  // What the FIFO still holds (padded when the encoder needs whole frames), then the encoder's
  // delayed packets.
  void Flush(TOutputStreamState& ost);

 private:
  // Converts `count` input samples into the stream's FIFO through `converter` or as they are
  // (null planes: what the converter still holds); false when the block is dropped.
  bool PushSamples(TOutputStreamState& ost, SwrContext* converter, const uint8_t* const* planes,
                   int count);
  // Encodes one frame of `total` samples, the first `take` from the FIFO and the rest silence.
  void EncodeFromFifo(TOutputStreamState& ost, int take, int total);
  void FlushFifo(TOutputStreamState& ost);
  // Keeps a block on the output's clock at `syncTime` (µs), converts it into the FIFO and
  // encodes the whole frames.
  void TakeAt(TOutputStreamState& ost, TInputStreamState& ist, const AVFrame* samples,
              int64_t syncTime);

  // The sound filter graph (FFmpegSoundFilters.cpp). Built at setup from the decoder's format,
  // so a chain that cannot be built fails before anything is written.
  void SetupSoundFilters(TOutputStreamState& ost, TInputStreamState& ist);
  void BuildSoundFilters(TOutputStreamState& ost, int format, int rate,
                         const AVChannelLayout& layout);
  // Feeds one block to the graph (rebuilt for a block of another format) and takes what it
  // gives out.
  void FilterSamples(TOutputStreamState& ost, TInputStreamState& ist, const AVFrame* samples);
  void PullFilteredSamples(TOutputStreamState& ost, TInputStreamState& ist);
  // Ends the graph's input and takes every block it still holds.
  void DrainSoundFilters(TOutputStreamState& ost, TInputStreamState& ist);
};

// Opens a codec under the process-wide codec lock.
int OpenCodecLocked(AVCodecContext* ctx, const AVCodec* codec);

// Scales sound by the volume option (256 = unchanged).
void ApplyVolume(AVFrame* samples, int volume);

// The stages of one run.
struct TRunStages {
  explicit TRunStages(const TStageContext& context)
      : Context(context),
        Decoder(Context),
        Writer(Context),
        Video(Context, Writer),
        Sound(Context, Writer) {}

  TStageContext Context;
  TDecoderStage Decoder;
  TWriterStage Writer;
  TVideoPath Video;
  TSoundPath Sound;
};

}  // namespace orvo

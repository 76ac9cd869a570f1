/*
 * Builds small media files for tests with the FFmpeg libraries. Each wanted stream comes from a
 * lavfi filter graph, which is decoded, scaled or resampled to the encoder's format, encoded and
 * written into the container the recipe names. WriteTestMedia checks the recipe, makes one Track
 * per stream, writes the header, and then keeps stepping whichever unfinished track lags furthest
 * behind until all are done. Files go to one temporary folder per process, which is removed at
 * exit, and MediaOnce writes each named file once. The remaining helpers write raw, random or
 * truncated bytes and a program stream with one altered sound packet.
 */
#include "support/test_media.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "binding/av_handles.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace orvo::testing {
namespace {

// Every failure in this file ends here or in the same runtime_error, so WriteTestMedia's catch can
// delete a partly written file and rethrow.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("test media: " + what); }

// The zeroed buffer of AV_ERROR_MAX_STRING_SIZE bytes holds av_strerror's text, which is cut to
// fit.
std::string ErrorText(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

// Only negative results fail. FFmpeg calls return counts or indices on success, so Check also lets
// through stream indices and sample counts, as at the stream lookup and the resampler capacity.
void Check(int err, const std::string& what) {
  if (err < 0) Fail(what + ": " + ErrorText(err));
}

// The lavfi input lives in libavdevice and cannot be found before devices are registered.
// call_once keeps repeated WriteTestMedia calls from registering twice.
void RegisterDevices() {
  static std::once_flag once;
  std::call_once(once, [] { avdevice_register_all(); });
}

// One decoded lavfi source: a graph opened through the lavfi input and its stream's decoder.
class LavfiSource {
 public:
  // The graph text is handed to the lavfi input as if it were a URL. The best stream of the wanted
  // type picks the decoder, whose context is filled from the stream parameters before it is
  // opened. A failed step throws, and the members reset so far free what they hold.
  LavfiSource(const std::string& graph, AVMediaType type) : graph_(graph) {
    const AVInputFormat* lavfi = av_find_input_format("lavfi");
    if (!lavfi) Fail("the lavfi input is not available");
    AVFormatContext* raw = nullptr;
    Check(avformat_open_input(&raw, graph.c_str(), lavfi, nullptr), "cannot open lavfi graph '" + graph + "'");
    input_.reset(raw);
    const AVCodec* decoder = nullptr;
    stream_ = av_find_best_stream(raw, type, -1, -1, &decoder, 0);
    // av_find_best_stream returns a negative error when the graph has no such stream, so stream_
    // is checked before it is used as an index.
    Check(stream_, "no stream in lavfi graph '" + graph + "'");
    decoder_.reset(avcodec_alloc_context3(decoder));
    if (!decoder_) Fail("cannot allocate a decoder for '" + graph + "'");
    const AVStream* st = raw->streams[stream_];
    Check(avcodec_parameters_to_context(decoder_.get(), st->codecpar), "cannot set up the decoder of '" + graph + "'");
    // Without the packet time base, the decoder cannot interpret the packet timestamps of the
    // lavfi stream.
    decoder_->pkt_timebase = st->time_base;
    Check(avcodec_open2(decoder_.get(), decoder, nullptr), "cannot open the decoder of '" + graph + "'");
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) Fail("out of memory");
  }

  // The next decoded frame (valid until the next call), or nullptr after the last one.
  AVFrame* Next() {
    // Receive first. EAGAIN means the decoder wants input, so one packet is read and sent. At the
    // end of input a null packet starts draining, after which receiving runs until AVERROR_EOF.
    for (;;) {
      // Dropping the last frame here is why a returned frame is valid only until the next call.
      av_frame_unref(frame_.get());
      int ret = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (ret == 0) return frame_.get();
      if (ret == AVERROR_EOF) return nullptr;
      if (ret != AVERROR(EAGAIN)) Check(ret, "cannot decode '" + graph_ + "'");
      // Once draining has begun, no more input can be sent, so another EAGAIN would make this loop
      // spin forever.
      if (drained_) Fail("the decoder of '" + graph_ + "' stalled while draining");
      ret = av_read_frame(input_.get(), packet_.get());
      if (ret == AVERROR_EOF) {
        drained_ = true;
        Check(avcodec_send_packet(decoder_.get(), nullptr), "cannot drain the decoder of '" + graph_ + "'");
        continue;
      }
      Check(ret, "cannot read '" + graph_ + "'");
      // Packets of other streams are dropped. ret then still holds the zero from av_read_frame, so
      // the Check below passes.
      if (packet_->stream_index == stream_) ret = avcodec_send_packet(decoder_.get(), packet_.get());
      av_packet_unref(packet_.get());
      Check(ret, "cannot decode '" + graph_ + "'");
    }
  }

 private:
  std::string graph_;
  InputFormatContextPtr input_;
  CodecContextPtr decoder_;
  PacketPtr packet_;
  FramePtr frame_;
  int stream_ = -1;
  bool drained_ = false;
};

// One output stream: a lavfi source, converted and encoded step by step into the muxer.
class Track {
 public:
  virtual ~Track() = default;
  // Decodes, converts and encodes the next source frame; the last step flushes the encoder.
  virtual void Step() = 0;
  bool Done() const { return done_; }
  // Packets stamped at or after `at` seconds are moved by `seconds`. Leaving the shift at zero
  // keeps Encode from calling Jump at all.
  void SetJump(double at, double seconds) {
    jumpAt_ = at;
    jumpSeconds_ = seconds;
  }
  // Where the encoder input stands, in seconds: the writer advances the track that lags most.
  double Position() const { return static_cast<double>(nextPts_) * av_q2d(encoder_->time_base); }

 protected:
  // The global-header flag must be set before the encoder opens so that the codec headers go into
  // extradata for containers that want them. Subclasses then fill in their settings and call
  // OpenAndAddStream.
  Track(AVFormatContext* out, const AVCodec* codec) : out_(out), codec_(codec) {
    encoder_.reset(avcodec_alloc_context3(codec));
    packet_.reset(av_packet_alloc());
    if (!encoder_ || !packet_) Fail("out of memory");
    if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }

  // Opens the encoder (settings made) and adds its stream to the muxer.
  void OpenAndAddStream(const std::map<std::string, std::string>& metadata) {
    // The encoder is opened before the stream exists so that the copied parameters include its
    // final settings and extradata. Streams are numbered in creation order, which the program
    // stream indices in WriteTestMedia rely on.
    Check(avcodec_open2(encoder_.get(), codec_, nullptr), std::string("cannot open encoder '") + codec_->name + "'");
    stream_ = avformat_new_stream(out_, nullptr);
    if (!stream_) Fail("cannot add a stream");
    Check(avcodec_parameters_from_context(stream_->codecpar, encoder_.get()), "cannot copy the encoder parameters");
    stream_->time_base = encoder_->time_base;  // a hint; the muxer may choose its own at the header
    for (const auto& [key, value] : metadata)
      Check(av_dict_set(&stream_->metadata, key.c_str(), value.c_str(), 0), "cannot set stream tag '" + key + "'");
  }

  // Sends one frame (nullptr: end of stream) and writes every packet it gives.
  void Encode(AVFrame* frame) {
    // EAGAIN (wants more frames) and AVERROR_EOF (fully flushed) both end the loop after every
    // ready packet has been written.
    const std::string name = codec_->name;
    Check(avcodec_send_frame(encoder_.get(), frame), "cannot encode with '" + name + "'");
    for (;;) {
      int ret = avcodec_receive_packet(encoder_.get(), packet_.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      Check(ret, "cannot encode with '" + name + "'");
      // Video packets last one frame; the encoder's time base is one frame.
      if (packet_->duration == 0 && encoder_->codec_type == AVMEDIA_TYPE_VIDEO) packet_->duration = 1;
      // The stream's time base is read here, after the header, when the muxer has fixed it. For
      // example, at 25 fps into a 1/1000 Matroska time base, pts 3 becomes 120.
      av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
      if (jumpSeconds_ != 0) Jump(packet_.get());
      packet_->stream_index = stream_->index;
      Check(av_interleaved_write_frame(out_, packet_.get()), "cannot write a '" + name + "' packet");
    }
  }

  // Moves a packet stamped at or after the jump point by the jump.
  void Jump(AVPacket* packet) const {
    // The decode stamp decides and the presentation stamp stands in when it is missing. Unstamped
    // packets stay where they are.
    const AVRational tb = stream_->time_base;
    const int64_t at = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (at == AV_NOPTS_VALUE || double(at) * av_q2d(tb) < jumpAt_) return;
    // The jump is rounded to microseconds and then rescaled. For example, 2.5 s into a 1/1000 time
    // base gives 2500 ticks. pts and dts move together, so their order is kept. A negative jump
    // moves packets back.
    const int64_t shift = av_rescale_q(std::llround(jumpSeconds_ * 1000000.0), AVRational{1, 1000000}, tb);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
  }

  AVFormatContext* out_;
  const AVCodec* codec_;
  double jumpAt_ = 0;
  double jumpSeconds_ = 0;
  CodecContextPtr encoder_;
  AVStream* stream_ = nullptr;
  PacketPtr packet_;
  // Counted in the encoder time base, which is frames for video and samples for audio. It advances
  // as frames are handed to the encoder.
  int64_t nextPts_ = 0;
  // Set only after the final flush, so the interleaving loop in WriteTestMedia stops picking this
  // track.
  bool done_ = false;
};

// Locale-independent, so a host program's numeric locale cannot break the graph text.
std::string SecondsText(double seconds) {
  char text[64];
  // Fixed notation with six decimals turns 1.5 into "1.500000", a form the lavfi duration option
  // accepts.
  const auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 6);
  return std::string(text, result.ptr);
}

class VideoTrack final : public Track {
 public:
  // Without a source of its own, the track uses testsrc. For 320x240 at 25/1 for 2 s the graph is
  // "testsrc=size=320x240:rate=25/1:duration=2.000000".
  VideoTrack(AVFormatContext* out, const AVCodec* codec, const TestMediaSpec& recipe) : Track(out, codec) {
    source_ = std::make_unique<LavfiSource>(
        !recipe.videoSource.empty()
            ? recipe.videoSource
            : "testsrc=size=" + std::to_string(recipe.width) + "x" + std::to_string(recipe.height) +
                  ":rate=" + std::to_string(recipe.frameRate.num) + "/" +
                  std::to_string(recipe.frameRate.den) + ":duration=" + SecondsText(recipe.seconds),
        AVMEDIA_TYPE_VIDEO);
    AVCodecContext* enc = encoder_.get();
    enc->width = recipe.width;
    enc->height = recipe.height;
    // The codec's first listed format is used unless the recipe names one, and an unknown name
    // fails.
    enc->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    if (!recipe.pixelFormat.empty()) {
      enc->pix_fmt = av_get_pix_fmt(recipe.pixelFormat.c_str());
      if (enc->pix_fmt == AV_PIX_FMT_NONE) Fail("unknown pixel format " + recipe.pixelFormat);
    }
    // A time base of one frame lets pts count frames, one per Step.
    enc->time_base = av_inv_q(recipe.frameRate);
    enc->framerate = recipe.frameRate;
    enc->gop_size = 12;
    enc->bit_rate = recipe.videoBitRate;
    if (recipe.sampleAspect.num > 0 && recipe.sampleAspect.den > 0) enc->sample_aspect_ratio = recipe.sampleAspect;
    // The preset is set on the codec's private options, and a failure to set it is ignored.
    if (std::strcmp(codec->name, "libx264") == 0) av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
    for (const auto& [name, value] : recipe.videoOptions) {
      // AV_OPT_SEARCH_CHILDREN lets recipe options reach the codec's private options too. An
      // option that cannot be set fails the whole file.
      if (av_opt_set(enc, name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN) < 0)
        Fail("video encoder option " + name + "=" + value);
    }
    OpenAndAddStream(recipe.videoMetadata);
    // These stream fields can only be set after OpenAndAddStream, which creates stream_.
    stream_->avg_frame_rate = recipe.frameRate;
    stream_->sample_aspect_ratio = enc->sample_aspect_ratio;
    // The resize is kept only when both sizes are positive. A resizeWidth_ of zero means no resize
    // is pending.
    if (recipe.resizeWidth > 0 && recipe.resizeHeight > 0) {
      resizeAt_ = recipe.resizeAt;
      resizeWidth_ = recipe.resizeWidth;
      resizeHeight_ = recipe.resizeHeight;
    }
  }

  // At the end of the source the encoder is flushed and the track is marked done.
  void Step() override {
    const AVFrame* in = source_->Next();
    if (!in) {
      Encode(nullptr);
      done_ = true;
      return;
    }
    // Position counts frames already sent. At 25 fps with resizeAt 1.0, the frame with pts 25 is
    // the first one encoded at the new size.
    if (resizeWidth_ > 0 && Position() >= resizeAt_) Resize();
    AVCodecContext* enc = encoder_.get();
    // The scaler is made from the first decoded frame's size and format. Resize drops it so that
    // it is rebuilt for the new output size.
    if (!scaler_) {
      scaler_.reset(sws_getContext(in->width, in->height, static_cast<AVPixelFormat>(in->format), enc->width,
                                   enc->height, enc->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr));
      if (!scaler_) Fail(std::string("cannot convert pictures to ") + av_get_pix_fmt_name(enc->pix_fmt));
    }
    // A fresh frame each time: the encoder may keep a reference to the previous one.
    FramePtr frame(av_frame_alloc());
    if (!frame) Fail("out of memory");
    frame->format = enc->pix_fmt;
    frame->width = enc->width;
    frame->height = enc->height;
    Check(av_frame_get_buffer(frame.get(), 0), "cannot allocate a picture");
    // sws_scale returns the output height on success, which Check lets through.
    Check(sws_scale(scaler_.get(), in->data, in->linesize, 0, in->height, frame->data, frame->linesize),
          "cannot convert a picture");
    // One counter runs across a resize, so timestamps keep rising in the single stream.
    frame->pts = nextPts_++;
    frame->sample_aspect_ratio = enc->sample_aspect_ratio;
    Encode(frame.get());
  }

 private:
  // Ends the coded stream so far and goes on in the same stream with a new encoder of the
  // new size.
  void Resize() {
    // Flushing writes the old encoder's remaining packets before the new encoder starts. The
    // settings are copied from the old context, flags included, so the global-header choice stays.
    Encode(nullptr);
    const AVCodecContext* old = encoder_.get();
    CodecContextPtr next(avcodec_alloc_context3(codec_));
    if (!next) Fail("out of memory");
    next->width = resizeWidth_;
    next->height = resizeHeight_;
    next->pix_fmt = old->pix_fmt;
    next->time_base = old->time_base;
    next->framerate = old->framerate;
    next->gop_size = old->gop_size;
    next->bit_rate = old->bit_rate;
    next->flags = old->flags;
    next->sample_aspect_ratio = old->sample_aspect_ratio;
    Check(avcodec_open2(next.get(), codec_, nullptr), std::string("cannot open encoder '") + codec_->name + "'");
    encoder_ = std::move(next);
    scaler_.reset();
    // Clearing the width makes the resize happen only once.
    resizeWidth_ = 0;
  }

  std::unique_ptr<LavfiSource> source_;
  SwsContextPtr scaler_;
  double resizeAt_ = 0;
  int resizeWidth_ = 0;
  int resizeHeight_ = 0;
};

class AudioTrack final : public Track {
 public:
  // Without a source of its own, the track uses a 440 Hz sine at the recipe's rate and duration.
  AudioTrack(AVFormatContext* out, const AVCodec* codec, const TestMediaSpec& recipe) : Track(out, codec) {
    const std::string name = codec->name;
    source_ = std::make_unique<LavfiSource>(
        !recipe.audioSource.empty()
            ? recipe.audioSource
            : "sine=frequency=440:sample_rate=" + std::to_string(recipe.sampleRate) +
                  ":duration=" + SecondsText(recipe.seconds),
        AVMEDIA_TYPE_AUDIO);
    AVCodecContext* enc = encoder_.get();
    enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    // The encoder's rate list ends in zero. A rate missing from it fails before any encoding
    // starts.
    if (codec->supported_samplerates) {
      const int* rate = codec->supported_samplerates;
      while (*rate && *rate != recipe.sampleRate) ++rate;
      if (!*rate) Fail("encoder '" + name + "' does not take " + std::to_string(recipe.sampleRate) + " Hz");
    }
    enc->sample_rate = recipe.sampleRate;
    // The default layout for the channel count must appear in the encoder's list, which ends in an
    // entry with zero channels. With 6 channels, for example, the default six-channel layout is
    // looked up.
    av_channel_layout_default(&enc->ch_layout, recipe.channels);
    if (codec->ch_layouts) {
      const AVChannelLayout* layout = codec->ch_layouts;
      while (layout->nb_channels && av_channel_layout_compare(layout, &enc->ch_layout) != 0) ++layout;
      if (!layout->nb_channels)
        Fail("encoder '" + name + "' does not take " + std::to_string(recipe.channels) + " channels");
    }
    // A time base of one sample lets pts count samples.
    enc->time_base = AVRational{1, recipe.sampleRate};
    enc->bit_rate = 128000;
    OpenAndAddStream(recipe.audioMetadata);

    // Encoders without a fixed frame size (PCM) take any count; feed them modest chunks.
    frameSize_ = enc->frame_size > 0 ? enc->frame_size : 1024;
    // When this is true, a final frame shorter than frameSize_ may be sent as it is. Otherwise
    // Drain pads it with silence.
    shortLastFrame_ = enc->frame_size <= 0 ||
                      (codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
    // The FIFO starts at one frame and grows as resampled sound is written.
    fifo_.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, frameSize_));
    if (!fifo_) Fail("out of memory");
  }

  // At the end of the source, what the resampler still holds goes into the FIFO first, then the
  // final drain sends the last partial frame, and only then is the encoder flushed. In another
  // order, tail samples would be lost.
  void Step() override {
    const AVFrame* in = source_->Next();
    if (in) {
      Convert(in);
      Drain(false);
      return;
    }
    if (resampler_) Convert(nullptr);  // what the resampler still holds
    Drain(true);
    Encode(nullptr);
    done_ = true;
  }

 private:
  // Resamples a source frame (nullptr: flush) into the FIFO in the encoder's format.
  void Convert(const AVFrame* in) {
    // The resampler is built on the first real frame, so a flush call presumes it already exists,
    // as Step ensures. It converts from that frame's layout, format and rate to the encoder's.
    AVCodecContext* enc = encoder_.get();
    if (!resampler_) {
      AVChannelLayout inLayout{};
      // A layout with an unspecified order is replaced by the default one for its channel count,
      // so the resampler gets known channel positions.
      if (in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, in->ch_layout.nb_channels);
      else
        Check(av_channel_layout_copy(&inLayout, &in->ch_layout), "cannot copy a channel layout");
      SwrContext* raw = nullptr;
      int ret = swr_alloc_set_opts2(&raw, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &inLayout,
                                    static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&inLayout);
      resampler_.reset(raw);
      Check(ret, "cannot set up the resampler");
      Check(swr_init(resampler_.get()), "cannot set up the resampler");
    }
    const int inCount = in ? in->nb_samples : 0;
    // This is an upper bound on output for inCount inputs plus what is buffered. For instance,
    // 1024 samples from 44100 Hz to 48000 Hz give roughly 1115 plus the delay. Zero on a flush
    // means nothing is left.
    const int capacity = swr_get_out_samples(resampler_.get(), inCount);
    Check(capacity, "cannot resample");
    if (capacity == 0) return;
    FramePtr buffer = AllocFrame(capacity);
    const int got = swr_convert(resampler_.get(), buffer->extended_data, capacity,
                                in ? const_cast<const uint8_t**>(in->extended_data) : nullptr, inCount);
    Check(got, "cannot resample");
    // A FIFO write that stores fewer samples than asked counts as a failure.
    if (got > 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(buffer->extended_data), got) < got)
      Fail("cannot queue resampled sound");
  }

  // Encodes whole frames from the FIFO; at the end also the rest, short or padded with silence.
  void Drain(bool final) {
    // Until the final call, less than one frame stays queued for the next step. On the final call,
    // whatever is left is sent as one last frame.
    for (;;) {
      const int queued = av_audio_fifo_size(fifo_.get());
      if (queued == 0 || (queued < frameSize_ && !final)) return;
      const int count = std::min(queued, frameSize_);
      // With frame size 1152 and no short-frame support, 500 leftover samples become a 1152-sample
      // frame whose last 652 samples are silence.
      FramePtr frame = AllocFrame(shortLastFrame_ ? count : frameSize_);
      if (count < frame->nb_samples)
        av_samples_set_silence(frame->extended_data, count, frame->nb_samples - count,
                               encoder_->ch_layout.nb_channels, encoder_->sample_fmt);
      if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), count) < count)
        Fail("cannot read queued sound");
      frame->pts = nextPts_;
      // pts advances by the frame's full sample count, so padding counts in the timeline.
      nextPts_ += frame->nb_samples;
      Encode(frame.get());
    }
  }

  // One helper serves as the resampler's target buffer and as the encoder input frame, both in the
  // encoder's format, rate and layout.
  FramePtr AllocFrame(int samples) {
    FramePtr frame(av_frame_alloc());
    if (!frame) Fail("out of memory");
    frame->format = encoder_->sample_fmt;
    frame->sample_rate = encoder_->sample_rate;
    frame->nb_samples = samples;
    Check(av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout), "cannot copy a channel layout");
    Check(av_frame_get_buffer(frame.get(), 0), "cannot allocate sound buffers");
    return frame;
  }

  std::unique_ptr<LavfiSource> source_;
  SwrContextPtr resampler_;
  AudioFifoPtr fifo_;
  int frameSize_ = 0;
  bool shortLastFrame_ = false;
};

// Looked up by name, and the encoder must also be of the wanted type. Asking for "mp2" as video
// fails, with "a video"/"an audio" chosen for the message.
const AVCodec* FindEncoder(const std::string& name, AVMediaType type) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec) Fail("unknown encoder '" + name + "'");
  if (codec->type != type)
    Fail("encoder '" + name + "' is not a" + (type == AVMEDIA_TYPE_VIDEO ? " video" : "n audio") + " encoder");
  return codec;
}

void Validate(const TestMediaSpec& recipe) {
  if (recipe.videoEncoder.empty() && recipe.audioEncoder.empty()) Fail("neither a video nor an audio encoder given");
  // Written as a negation so that a NaN duration fails too.
  if (!(recipe.seconds > 0)) Fail("the duration must be positive");
  if (!recipe.videoEncoder.empty()) {
    if (recipe.width <= 0 || recipe.height <= 0) Fail("the picture size must be positive");
    if (recipe.frameRate.num <= 0 || recipe.frameRate.den <= 0) Fail("the frame rate must be positive");
  }
  if (!recipe.audioEncoder.empty() && (recipe.sampleRate <= 0 || recipe.channels <= 0))
    Fail("the sample rate and the channel count must be positive");
}

}  // namespace

// The container is guessed from the path's extension when the recipe names none. Every failure
// after the context exists goes through the catch below.
std::string WriteTestMedia(const std::string& path, const TestMediaSpec& recipe) {
  Validate(recipe);
  RegisterDevices();
  const AVCodec* videoCodec = recipe.videoEncoder.empty() ? nullptr : FindEncoder(recipe.videoEncoder, AVMEDIA_TYPE_VIDEO);
  const AVCodec* audioCodec = recipe.audioEncoder.empty() ? nullptr : FindEncoder(recipe.audioEncoder, AVMEDIA_TYPE_AUDIO);

  AVFormatContext* raw = nullptr;
  Check(avformat_alloc_output_context2(&raw, nullptr, recipe.container.empty() ? nullptr : recipe.container.c_str(),
                                       path.c_str()),
        "unknown container '" + recipe.container + "'");
  OutputFormatContextPtr out(raw);

  bool created = false;
  try {
    std::vector<std::unique_ptr<Track>> tracks;
    // Each pair adds video then audio, so with both encoders and secondPair the streams are 0
    // video, 1 audio, 2 video, 3 audio.
    const int pairs = recipe.secondPair ? 2 : 1;
    for (int pair = 0; pair < pairs; ++pair) {
      if (videoCodec) tracks.push_back(std::make_unique<VideoTrack>(out.get(), videoCodec, recipe));
      if (audioCodec) tracks.push_back(std::make_unique<AudioTrack>(out.get(), audioCodec, recipe));
      // The last stream is the second pair's audio, which was just added. Its tags are set after
      // audioMetadata, so equal keys are overwritten.
      if (audioCodec && pair == 1)
        for (const auto& [key, value] : recipe.secondAudioMetadata)
          Check(av_dict_set(&out->streams[out->nb_streams - 1]->metadata, key.c_str(), value.c_str(), 0),
                "cannot set stream tag '" + key + "'");
    }
    if (recipe.jumpSeconds != 0)
      for (const auto& track : tracks) track->SetJump(recipe.jumpAt, recipe.jumpSeconds);

    for (const auto& [key, value] : recipe.metadata)
      Check(av_dict_set(&out->metadata, key.c_str(), value.c_str(), 0), "cannot set tag '" + key + "'");
    // Programs are made after every stream exists, because their indices are checked against
    // nb_streams.
    for (const TestProgram& program : recipe.programs) {
      AVProgram* made = av_new_program(out.get(), program.id);
      if (!made) Fail("cannot add program " + std::to_string(program.id));
      for (const auto& [key, value] : program.metadata)
        Check(av_dict_set(&made->metadata, key.c_str(), value.c_str(), 0), "cannot set program tag '" + key + "'");
      for (int index : program.streams) {
        if (index < 0 || index >= static_cast<int>(out->nb_streams))
          Fail("program " + std::to_string(program.id) + " names missing stream " + std::to_string(index));
        av_program_add_stream_index(out.get(), program.id, static_cast<unsigned>(index));
      }
    }

    // Formats that do their own I/O get no file. `created` records that there is a file to delete
    // on failure.
    if (!(out->oformat->flags & AVFMT_NOFILE)) {
      Check(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot create '" + path + "'");
      created = true;
    }
    // The header fixes each stream's time base, which Encode rescales to, so it must come before
    // the first Step.
    Check(avformat_write_header(out.get(), nullptr), "cannot write the header of '" + path + "'");

    // Interleave by advancing whichever stream lags behind.
    for (;;) {
      Track* next = nullptr;
      for (const auto& track : tracks)
        if (!track->Done() && (!next || track->Position() < next->Position())) next = track.get();
      if (!next) break;
      next->Step();
    }
    Check(av_write_trailer(out.get()), "cannot finish '" + path + "'");
    if (out->pb) Check(avio_closep(&out->pb), "cannot close '" + path + "'");
  } catch (...) {
    // The context is released before the partly written file is removed.
    out.reset();
    if (created) std::remove(path.c_str());  // no half-written file for the next test to trip on
    throw;
  }
  return path;
}

namespace {

// The folder lives under TMPDIR, or /tmp when TMPDIR is unset or empty. mkdtemp replaces the
// XXXXXX in place, hence the writable terminated buffer.
struct TemporaryFolder {
  TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvo-test-media-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
      throw std::runtime_error("test media: cannot create a folder like '" + pattern + "': " + std::strerror(errno));
    path = buffer.data();
  }
  // Removes the folder and everything in it, ignoring errors.
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace

const std::string& TestMediaDir() {
  // Made on the first call only, so every media file of one run shares this folder.
  static const TemporaryFolder folder;  // destroyed, and so removed, at process exit
  return folder.path;
}

// The name is joined as given, without checks.
std::string MediaPath(const std::string& name) { return TestMediaDir() + "/" + name; }

// A fixed set of tags, built on first use.
const std::map<std::string, std::string>& SampleTags() {
  static const std::map<std::string, std::string> tags = {
      {"title", "Night Train"}, {"artist", "The Testers"},       {"album", "Clips"},
      {"date", "2019"},         {"comment", "made for a test"}, {"track", "7"}};
  return tags;
}

// Other fields keep the defaults of TestMediaSpec.
TestMediaSpec AviClip(int width, int height, double seconds) {
  TestMediaSpec recipe;
  recipe.container = "avi";
  recipe.videoEncoder = "mpeg4";
  recipe.audioEncoder = "mp2";
  recipe.width = width;
  recipe.height = height;
  recipe.seconds = seconds;
  return recipe;
}

// Both audio tracks get "eng" from audioMetadata, and then the second one's tag is overwritten
// with "fre".
TestMediaSpec TwoLanguageClip() {
  TestMediaSpec recipe;
  recipe.container = "matroska";
  recipe.videoEncoder = "mpeg4";
  recipe.audioEncoder = "mp2";
  recipe.width = 160;
  recipe.height = 120;
  recipe.seconds = 1.0;
  recipe.secondPair = true;
  recipe.audioMetadata = {{"language", "eng"}};
  recipe.secondAudioMetadata = {{"language", "fre"}};
  return recipe;
}

// The recipe uses six channels at 48 kHz with the ac3 encoder.
TestMediaSpec SurroundClip() {
  TestMediaSpec recipe;
  recipe.container = "matroska";
  recipe.videoEncoder = "mpeg4";
  recipe.audioEncoder = "ac3";
  recipe.channels = 6;
  recipe.sampleRate = 48000;
  recipe.width = 160;
  recipe.height = 120;
  recipe.seconds = 1.0;
  return recipe;
}

// made[name] inserts an empty path on the first lookup. If writing throws, the path stays empty
// and the next call tries again. Map nodes do not move, so the returned reference stays valid. A
// later call with the same name but another recipe returns the first file.
const std::string& MediaOnce(const std::string& name, const TestMediaSpec& recipe) {
  static std::map<std::string, std::string> made;  // name -> path; the tests run on one thread
  std::string& path = made[name];
  if (path.empty()) path = WriteTestMedia(MediaPath(name), recipe);
  return path;
}

// A file that cannot be opened yields an empty string, not an exception.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Closing before the check means a failed final flush is also reported.
std::string WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw std::runtime_error("test media: cannot write '" + path + "'");
  return path;
}

std::string WriteRandomBytes(const std::string& path, size_t count, unsigned seed) {
  // mt19937's output is fixed by the standard, unlike the distributions: same seed, same bytes.
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  // Each byte is the low eight bits of one 32-bit output.
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return WriteBytes(path, bytes);
}

// A source shorter than keepBytes is copied whole, because gcount trims the buffer. Only bad()
// counts as a read error, since running into the end is expected.
std::string WriteTruncatedCopy(const std::string& source, const std::string& path, size_t keepBytes) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw std::runtime_error("test media: cannot read '" + source + "'");
  std::string bytes(keepBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(keepBytes));
  if (in.bad()) throw std::runtime_error("test media: cannot read '" + source + "'");
  bytes.resize(static_cast<size_t>(in.gcount()));
  return WriteBytes(path, bytes);
}

// A clean VOB is written next to the target, read back and deleted. Then one MPEG audio packet in
// the middle (start code 00 00 01 C0) is moved to stream id 0xC1 and its payload is zeroed. The
// result is a second sound stream whose only data is zeros.
std::string WriteProgramStreamWithEmptySound(const std::string& path, double seconds) {
  TestMediaSpec recipe;
  recipe.container = "vob";
  recipe.videoEncoder = "mpeg2video";
  recipe.audioEncoder = "mp2";
  recipe.width = 160;
  recipe.height = 120;
  recipe.seconds = seconds;
  const std::string clean = WriteTestMedia(path + ".clean.vob", recipe);
  std::string bytes = ReadBytes(clean);
  std::remove(clean.c_str());
  const std::string soundStart("\0\0\1\xC0", 4);
  std::vector<size_t> soundPackets;
  // The search resumes after each start code, so every occurrence is collected.
  for (size_t at = bytes.find(soundStart); at != std::string::npos; at = bytes.find(soundStart, at + 4))
    soundPackets.push_back(at);
  if (soundPackets.size() < 4) Fail("too few sound packets in '" + clean + "'");
  const size_t at = soundPackets[soundPackets.size() / 2];
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  // The packet ends at the byte after the six-byte prefix plus its 16-bit length. For example,
  // length bytes 07 EC give 2028, so the packet ends at at + 2034.
  const size_t end = at + 6 + (size_t(byte(at + 4)) << 8 | byte(at + 5));
  // MPEG-2 packet header: two flag bytes, then the length of the fields after them.
  const size_t payload = at + 9 + byte(at + 8);
  // The top bits 10 mark the MPEG-2 packet header layout that the offsets above assume. The
  // payload must also lie inside the packet, and the packet inside the file.
  if ((byte(at + 6) & 0xC0) != 0x80 || payload >= end || end > bytes.size())
    Fail("unexpected sound packet header in '" + clean + "'");
  bytes[at + 3] = '\xC1';
  // Only payload bytes are zeroed, so the header and length stay as they were and the file keeps
  // its structure.
  std::fill(bytes.begin() + std::ptrdiff_t(payload), bytes.begin() + std::ptrdiff_t(end), '\0');
  return WriteBytes(path, bytes);
}

// Only file names are returned, sorted bytewise. A missing or unreadable folder gives an empty
// list, because the error_code overload does not throw.
std::vector<std::string> SortedNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orvo::testing

// The decoders of a run: opened before the first packet, each packet decoded into items for
// the outputs with the clock of its stream, drained at the end of their input. Packets of
// copied streams pass through as items of their own.
#include <cmath>
#include <cstdlib>

#include "binding/FFmpegLogger.h"
#include "binding/file_helpers.h"
#include "engine/stages.h"

namespace orvo {

namespace {

int64_t FrameDuration(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
  return frame->duration;
#else
  return frame->pkt_duration;
#endif
}

// Farther than this (µs) from its packet's decode time, a frame's stamp is taken as damaged;
// reordering delays pictures by far less.
constexpr int64_t kDamagedStampDistance = 1000000;

}  // namespace

void TDecoderStage::Open(TInputStreamState& ist) {
  if (ist.DecoderOpen) return;
  const std::string kind = MediaKindName(ist.Stream->codecpar->codec_type);
  const AVCodec* codec =
      ist.DecoderByName ? ist.DecoderByName : avcodec_find_decoder(ist.Stream->codecpar->codec_id);
  if (!codec) {
    FailWithDump(FormatText("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
               int(ist.Stream->codecpar->codec_id), ist.FileIndex, ist.StreamIndex, kind.c_str()));
  }
  if (OpenCodecLocked(ist.Decoder, codec) < 0) {
    FailWithDump(FormatText("Error while opening decoder for input stream #%d.%d (%s)",
                                    ist.FileIndex, ist.StreamIndex, kind.c_str()));
  }
  ist.DecoderOpen = true;
}

void TDecoderStage::Setup() {
  for (TInputStreamState& ist : run_->InputStreams) {
    if (ist.DecodingNeeded) Open(ist);
  }

  // Timestamps: a stream that reorders pictures starts that many frames early.
  for (size_t i = 0; i < run_->InputStreams.size(); ++i) {
    TInputStreamState& ist = run_->InputStreams[i];
    TInputDecodeState& ds = run_->Decoding[i];
    const AVRational rate = ist.Stream->avg_frame_rate;
    const int delay = ist.Decoder ? ist.Decoder->has_b_frames : 0;
    ds.Pts = ist.Pts = rate.num && rate.den ? -std::llround(delay * 1000000.0 / av_q2d(rate)) : 0;
    ds.NextPts = ist.NextPts = AV_NOPTS_VALUE;
    ist.IsStart = true;
    const TInputFile& input = inputFiles_[size_t(ist.FileIndex)];
    ist.TsOffset = input.TsOffset;
    const AVFormatContext* ic = input.Context.get();
    if (ic->duration > 0)
      ist.InputEnd = (ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0) + ic->duration;
  }
}

TStreamClock TDecoderStage::ClockOf(int istIndex) const {
  const TInputDecodeState& ds = run_->Decoding[size_t(istIndex)];
  const TInputStreamState& ist = run_->InputStreams[size_t(istIndex)];
  TStreamClock clock;
  clock.Pts = ds.Pts;
  clock.NextPts = ds.NextPts;
  if (ist.Decoder) clock.SampleAspect = ist.Decoder->sample_aspect_ratio;
  clock.TsOffset = inputFiles_[size_t(ist.FileIndex)].TsOffset;
  return clock;
}

int TDecoderStage::Take(int istIndex, AVPacket* packet, const TItemSink& sink) {
  const TInputStreamState& ist = run_->InputStreams[size_t(istIndex)];
  TInputDecodeState& ds = run_->Decoding[size_t(istIndex)];
  AVStream* st = ist.Stream;
  const AVMediaType kind = ist.Kind;
  if (ds.NextPts == AV_NOPTS_VALUE) ds.NextPts = ds.Pts;
  if (packet->dts != AV_NOPTS_VALUE)
    ds.NextPts = ds.Pts = av_rescale_q(packet->dts, st->time_base, AV_TIME_BASE_Q);
  ds.PacketTime = packet->dts != AV_NOPTS_VALUE ? ds.Pts : AV_NOPTS_VALUE;

  if (!ist.DecodingNeeded) {
    // Stream copy: the clock advances by the packet's length.
    if (kind == AVMEDIA_TYPE_AUDIO && st->codecpar->frame_size > 0 && st->codecpar->sample_rate > 0)
      ds.NextPts += int64_t(1000000) * st->codecpar->frame_size / st->codecpar->sample_rate;
    else if (packet->duration > 0)
      ds.NextPts += av_rescale_q(packet->duration, st->time_base, AV_TIME_BASE_Q);
    else if (kind == AVMEDIA_TYPE_VIDEO && st->avg_frame_rate.num > 0)
      ds.NextPts += av_rescale_q(1, av_inv_q(st->avg_frame_rate), AV_TIME_BASE_Q);
    if (opt_.StartTime == 0 || ds.Pts >= opt_.StartTime) {
      TDecodedItem item;
      item.Kind = TDecodedItem::TKind::Copy;
      item.Stream = istIndex;
      item.Clock = ClockOf(istIndex);
      item.Packet.reset(av_packet_alloc());
      if (!item.Packet) throw FFmpegException("av_packet_alloc failed");
      av_packet_move_ref(item.Packet.get(), packet);
      sink(std::move(item));
    }
    return 0;
  }

  if (kind == AVMEDIA_TYPE_SUBTITLE) {
    SubtitlePtr subtitle(new AVSubtitle{});
    int got = 0;
    if (avcodec_decode_subtitle2(ist.Decoder, subtitle.get(), &got, packet) < 0) return -1;
    if (!got) return 0;
    // Where the container says how long a cue shows, it ends there: picture decoders give the
    // longest time the picture may stay (a DVB page's time-out), not when the next one comes.
    if (packet->duration > 0 && subtitle->num_rects > 0) {
      const int64_t shown = int64_t(subtitle->start_display_time) +
                            av_rescale_q(packet->duration, st->time_base, AVRational{1, 1000});
      if (subtitle->end_display_time == 0 || int64_t(subtitle->end_display_time) > shown)
        subtitle->end_display_time = uint32_t(shown);
    }
    // A cue that began before the start time still shows after it.
    const int64_t end = ds.Pts + int64_t(subtitle->end_display_time) * 1000;
    if (opt_.StartTime == 0 || ds.Pts >= opt_.StartTime || end > opt_.StartTime) {
      TDecodedItem item;
      item.Kind = TDecodedItem::TKind::Subtitle;
      item.Stream = istIndex;
      item.Clock = ClockOf(istIndex);
      item.SubtitlePts = packet->pts != AV_NOPTS_VALUE
                             ? av_rescale_q(packet->pts, st->time_base, AV_TIME_BASE_Q)
                             : AV_NOPTS_VALUE;
      item.Subtitle = std::move(subtitle);
      sink(std::move(item));
    }
    return 0;
  }
  if (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO) return 0;

  const int ret = avcodec_send_packet(ist.Decoder, packet);
  if (ret < 0 && ret != AVERROR(EAGAIN)) return -1;
  return ReceiveFrames(istIndex, sink, true);
}

int TDecoderStage::ReceiveFrames(int istIndex, const TItemSink& sink, bool fromPacket) {
  const TInputStreamState& ist = run_->InputStreams[size_t(istIndex)];
  TInputDecodeState& ds = run_->Decoding[size_t(istIndex)];
  for (int frames = 0;;) {
    if (!spare_) spare_.reset(av_frame_alloc());
    if (!spare_) throw FFmpegException("av_frame_alloc failed");
    const int ret = avcodec_receive_frame(ist.Decoder, spare_.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret < 0) return -1;
    // Pictures come out delayed by reordering; only sound says a packet held several frames.
    if (++frames == 2 && fromPacket && ist.Kind == AVMEDIA_TYPE_AUDIO &&
        ((!ds.ShowedMultipleFrames && opt_.Verbose > 0) || opt_.Verbose > 1)) {
      Logger().Log(LogOwner(), llError, FormatText("Multiple frames in a packet from stream %d",
                                         ist.StreamIndex));
      ds.ShowedMultipleFrames = true;
    }
    HandOver(istIndex, std::move(spare_), sink);
  }
}

void TDecoderStage::Flush(int istIndex, const TItemSink& sink) {
  const TInputStreamState& ist = run_->InputStreams[size_t(istIndex)];
  TInputDecodeState& ds = run_->Decoding[size_t(istIndex)];
  if (ds.NextPts == AV_NOPTS_VALUE) ds.NextPts = ds.Pts;
  ds.PacketTime = AV_NOPTS_VALUE;
  if (ist.DecodingNeeded && ist.DecoderOpen &&
      (ist.Kind == AVMEDIA_TYPE_VIDEO || ist.Kind == AVMEDIA_TYPE_AUDIO) &&
      avcodec_send_packet(ist.Decoder, nullptr) >= 0)
    ReceiveFrames(istIndex, sink, false);
  ds.Flushed = true;
  TDecodedItem end;
  end.Kind = TDecodedItem::TKind::StreamEnd;
  end.Stream = istIndex;
  end.Clock = ClockOf(istIndex);
  sink(std::move(end));
}

void TDecoderStage::StampFrame(int istIndex, const AVFrame* frame) {
  const TInputStreamState& ist = run_->InputStreams[size_t(istIndex)];
  TInputDecodeState& ds = run_->Decoding[size_t(istIndex)];
  AVStream* st = ist.Stream;
  const int64_t best = frame->best_effort_timestamp;
  const int64_t stamp =
      best != AV_NOPTS_VALUE ? av_rescale_q(best, st->time_base, AV_TIME_BASE_Q) : AV_NOPTS_VALUE;
  // A frame stamp far from the packet's decode time is damaged (the decode time is checked
  // for jumps before): the frame continues where the stream stands.
  const bool damaged = stamp != AV_NOPTS_VALUE && ds.PacketTime != AV_NOPTS_VALUE &&
                       std::llabs(stamp - ds.PacketTime) > kDamagedStampDistance;
  if (stamp != AV_NOPTS_VALUE && !damaged)
    ds.Pts = stamp;
  else if (ds.NextPts != AV_NOPTS_VALUE)
    ds.Pts = ds.NextPts;

  if (ist.Kind == AVMEDIA_TYPE_AUDIO) {
    if (frame->sample_rate > 0)
      ds.NextPts = ds.Pts + int64_t(1000000) * frame->nb_samples / frame->sample_rate;
    return;
  }
  int64_t duration = 0;
  if (FrameDuration(frame) > 0) {
    duration = av_rescale_q(FrameDuration(frame), st->time_base, AV_TIME_BASE_Q);
  } else {
    const AVRational rate = ist.Decoder->framerate.num ? ist.Decoder->framerate
                                                        : st->avg_frame_rate;
    if (rate.num > 0 && rate.den > 0)
      duration = av_rescale_q(1 + frame->repeat_pict, av_inv_q(rate), AV_TIME_BASE_Q);
  }
  ds.NextPts = ds.Pts + duration;
}

void TDecoderStage::HandOver(int istIndex, FramePtr frame, const TItemSink& sink) {
  StampFrame(istIndex, frame.get());
  TDecodedItem item;
  item.Stream = istIndex;
  item.Clock = ClockOf(istIndex);
  item.Frame = std::move(frame);
  sink(std::move(item));
}

}  // namespace orvo

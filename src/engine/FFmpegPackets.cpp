// The outputs' side of a run: each decoded item handed to the output streams its stream feeds
// (sound volume and picture hooks first, frames before the start dropped or trimmed), copied
// packets and subtitles, draining the encoders at the end of an input, and the report.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/time.h>
}

#include "binding/FFmpegLogger.h"
#include "binding/file_helpers.h"
#include "engine/FFmpeg.h"
#include "platform/main_thread.h"
#include "engine/stages.h"
#include "engine/transcode_state.h"

namespace orvo {

namespace {

constexpr size_t kSubtitleBufferSize = 1024 * 1024;

}  // namespace

void TConversionRun::ConsumeItem(TDecodedItem& item) {
  using TKind = TDecodedItem::TKind;
  if (item.Kind == TKind::Failure) std::rethrow_exception(item.Error);
  if (item.Kind == TKind::PacketEnd) return;
  TInputStreamState& ist = run_->InputStreams[size_t(item.Stream)];
  ist.Pts = item.Clock.Pts;
  ist.NextPts = item.Clock.NextPts;
  ist.SampleAspect = item.Clock.SampleAspect;
  ist.TsOffset = item.Clock.TsOffset;
  switch (item.Kind) {
    case TKind::Frame:
      OutputDecodedFrame(ist, item.Stream, item.Frame.get());
      break;
    case TKind::Copy:
      for (TOutputStreamState& ost : run_->OutputStreams) {
        if (ost.SourceIndex == item.Stream && ost.StreamCopy) CopyPacket(ost, ist, *item.Packet);
      }
      break;
    case TKind::Subtitle:
      for (TOutputStreamState& ost : run_->OutputStreams) {
        if (ost.SourceIndex == item.Stream && ost.EncodingNeeded)
          OutputSubtitle(ost, ist, *item.Subtitle, item.SubtitlePts);
      }
      break;
    case TKind::StreamEnd:
      FlushEncoders(item.Stream);
      break;
    default:
      break;
  }
}

void TConversionRun::OutputDecodedFrame(TInputStreamState& ist, int istIndex, AVFrame* frame) {
  const AVMediaType kind = ist.Kind;
  if (kind == AVMEDIA_TYPE_AUDIO) {
    if (opt_.AudioVolume != 256) {
      if (av_frame_make_writable(frame) < 0) throw FFmpegException("av_frame_make_writable failed");
      ApplyVolume(frame, opt_.AudioVolume);
    }
  } else {
    ist.Quality = float(frame->quality);
    control_.PreprocessPicture(frame, SourceTimeOf(ist));
  }

  // Real-time reading: never ahead of the wall clock.
  if (opt_.RateEmu) {
    const int64_t elapsed = av_gettime_relative() - ist.WallClockStart;
    if (ist.Pts > elapsed + 1000)
      std::this_thread::sleep_for(std::chrono::milliseconds((ist.Pts - elapsed) / 1000));
  }

  // Without copied timestamps the output starts at zero: what an input positioned by a start
  // time decodes before that point is not written (sound is cut to the sample).
  bool beforeStart = opt_.StartTime != 0 && ist.Pts < opt_.StartTime;
  FramePtr trimmed;
  if (!beforeStart && opt_.StartTime == 0 && !opt_.CopyTs && ist.Pts < 0) {
    beforeStart = true;
    if (kind == AVMEDIA_TYPE_AUDIO && frame->sample_rate > 0) {
      const int64_t skip =
          av_rescale_rnd(-ist.Pts, frame->sample_rate, AV_TIME_BASE, AV_ROUND_NEAR_INF);
      if (skip < frame->nb_samples) {
        trimmed.reset(av_frame_alloc());
        if (!trimmed || av_frame_ref(trimmed.get(), frame) < 0)
          throw FFmpegException("av_frame_ref failed");
        const auto format = static_cast<AVSampleFormat>(frame->format);
        const int channels = frame->ch_layout.nb_channels;
        const bool planar = av_sample_fmt_is_planar(format);
        const size_t step = size_t(skip) * size_t(av_get_bytes_per_sample(format)) *
                            size_t(planar ? 1 : channels);
        for (int i = 0; i < (planar ? channels : 1); ++i) trimmed->extended_data[i] += step;
        // With many channels the plane list is a separate copy of the first pointers.
        if (trimmed->extended_data != trimmed->data)
          for (int i = 0; i < AV_NUM_DATA_POINTERS && i < (planar ? channels : 1); ++i)
            trimmed->data[i] = trimmed->extended_data[i];
        trimmed->nb_samples -= int(skip);
        ist.Pts = 0;
        frame = trimmed.get();
        beforeStart = false;
      }
    }
  }
  // Before the start, filter graphs are still fed: they may hold pictures back.
  if (beforeStart && kind != AVMEDIA_TYPE_VIDEO) return;
  for (TOutputStreamState& ost : run_->OutputStreams) {
    if (ost.SourceIndex != istIndex || !ost.EncodingNeeded) continue;
    if (kind == AVMEDIA_TYPE_AUDIO)
      stages_->Sound.Take(ost, ist, frame);
    else
      stages_->Video.Take(ost, ist, frame, !beforeStart);
  }
}

void TConversionRun::FlushEncoders(int istIndex) {
  // What the stream's filter graphs still hold comes first, at a join segment's end too.
  stages_->Video.DrainGraphs(istIndex);
  if (run_->KeepEncodersOpen) return;  // a join segment ended: the next one goes on encoding
  for (TOutputStreamState& ost : run_->OutputStreams) {
    if (ost.SourceIndex != istIndex || !ost.EncodingNeeded || !ost.EncoderOpen) continue;
    const AVMediaType kind = ost.Encoder->codec_type;
    if (kind == AVMEDIA_TYPE_AUDIO) stages_->Sound.Flush(ost);
    if (kind == AVMEDIA_TYPE_VIDEO) stages_->Video.Flush(ost);
  }
}

void TConversionRun::CopyPacket(TOutputStreamState& ost, TInputStreamState& ist,
                               const AVPacket& packet) {
  // Copying starts at a key frame unless asked otherwise.
  if (ost.FrameNumber == 0 && !(packet.flags & AV_PKT_FLAG_KEY) && !opt_.CopyInitialNonKeyframes)
    return;
  const AVMediaType kind = ist.Stream->codecpar->codec_type;
  if (kind == AVMEDIA_TYPE_AUDIO) {
    run_->AudioBytes += packet.size;
  } else if (kind == AVMEDIA_TYPE_VIDEO) {
    run_->VideoBytes += packet.size;
    ++ost.SyncOpts;
  }
  PacketPtr out(av_packet_clone(&packet));
  if (!out) throw FFmpegException("av_packet_clone failed");
  const AVRational in = ist.Stream->time_base;
  const AVRational outBase = ost.Stream->time_base;
  const int64_t startShift = av_rescale_q(opt_.StartTime, AV_TIME_BASE_Q, outBase);
  out->stream_index = ost.Stream->index;
  out->pts = packet.pts != AV_NOPTS_VALUE ? av_rescale_q(packet.pts, in, outBase) - startShift
                                          : AV_NOPTS_VALUE;
  out->dts = packet.dts != AV_NOPTS_VALUE
                 ? av_rescale_q(packet.dts, in, outBase)
                 : av_rescale_q(ist.Pts, AV_TIME_BASE_Q, outBase);
  out->dts -= startShift;
  out->duration = av_rescale_q(packet.duration, in, outBase);
  stages_->Writer.Take(ost, out.get());
  ++ost.FrameNumber;
}

void TConversionRun::OutputSubtitle(TOutputStreamState& ost, TInputStreamState&,
                                   const AVSubtitle& subtitle, int64_t pts) {
  if (pts == AV_NOPTS_VALUE) {
    if (opt_.ExitOnError) throw FFmpegException("Subtitle packets must have a pts");
    Logger().Log(logOwner_, llError, "Subtitle packets must have a pts");
    return;
  }
  if (!ost.EncoderOpen) return;
  AVCodecContext* enc = ost.Encoder;
  // DVB subtitles are drawn and then cleared by a second, empty one.
  const int passes = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
  // A cue without text or pictures only ends the one before; its packet's duration says that.
  if (passes == 1 && subtitle.num_rects == 0) return;
  // Each output stream times its own copy; the rectangles stay the decoder's.
  AVSubtitle cue = subtitle;
  if (!run_->SubtitleBuffer) {
    run_->SubtitleBuffer.reset(static_cast<uint8_t*>(av_malloc(kSubtitleBufferSize)));
    if (!run_->SubtitleBuffer) throw FFmpegException("av_malloc failed");
  }
  // The output's clock starts at the start time, as the pictures' does.
  pts -= opt_.StartTime;
  if (passes == 1) {
    // Times from the cue's own start; a cue that began before the output's start shows from
    // the output's first moment for what is left of it.
    pts += int64_t(cue.start_display_time) * 1000;
    cue.end_display_time -= cue.start_display_time;
    cue.start_display_time = 0;
    if (pts < 0) {
      const int64_t cut = (-pts + 999) / 1000;  // ms
      if (cut >= int64_t(cue.end_display_time)) return;
      cue.end_display_time -= uint32_t(cut);
      pts = 0;
    }
  }
  for (int i = 0; i < passes; ++i) {
    cue.pts = pts + av_rescale_q(cue.start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
    cue.end_display_time -= cue.start_display_time;
    const uint32_t start = cue.start_display_time;
    cue.start_display_time = 0;
    const unsigned rects = cue.num_rects;
    if (i == 1) cue.num_rects = 0;
    const int size =
        avcodec_encode_subtitle(enc, run_->SubtitleBuffer.get(), int(kSubtitleBufferSize), &cue);
    if (i == 1) cue.num_rects = rects;
    if (size < 0) throw FFmpegException("Subtitle encoding failed");
    PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), size) < 0)
      throw FFmpegException("av_new_packet failed");
    std::memcpy(packet->data, run_->SubtitleBuffer.get(), size_t(size));
    packet->stream_index = ost.Stream->index;
    packet->pts = av_rescale_q(cue.pts, AV_TIME_BASE_Q, ost.Stream->time_base);
    if (passes == 2)
      packet->pts += av_rescale_q(90 * (i == 0 ? int64_t(start) : int64_t(cue.end_display_time)),
                                  AVRational{1, 90000}, ost.Stream->time_base);
    else
      packet->duration = av_rescale_q(cue.end_display_time, AVRational{1, 1000},
                                      ost.Stream->time_base);
    packet->dts = packet->pts;
    stages_->Writer.Take(ost, packet.get());
    ++ost.FrameNumber;
  }
}

int64_t TConversionRun::SourceTimeOf(const TInputStreamState& ist) const {
  // The stream's clock carries the input's offset (which takes away the start position and the
  // file's own first stamp); hooks are given the time on the file's clock from its start, the
  // clock the player and the watermark windows use.
  const AVFormatContext* ic = job_.InputFiles.at(size_t(ist.FileIndex)).Context.get();
  const int64_t fileStart = ic && ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  return ist.Pts - ist.TsOffset - fileStart;
}

void TConversionRun::PrintReport(bool isLast, int fileIndex) {
  TTranscodeState& run = *run_;
  if (job_.OutputFiles.empty()) return;
  AVFormatContext* oc = job_.OutputFiles[0]->Context.get();
  int64_t totalSize = 0;
  if (oc->pb) {
    // The size on disk lags behind what is still in the write buffer.
    totalSize = std::max(avio_size(oc->pb), avio_tell(oc->pb));
    if (totalSize < 0) totalSize = 0;
  }

  std::string line;
  bool haveVideo = false;
  TConversionProgress info;
  info.FileIndex = fileIndex;
  info.Total = settings_.ProgressTotal;
  double time = 1e10;
  double furthest = 0;
  const double elapsed = double(av_gettime_relative() - run.StartClock) / 1000000.0;
  for (TOutputStreamState& ost : run.OutputStreams) {
    const AVCodecContext* enc = ost.Encoder;
    const float q = ost.StreamCopy || ost.LastQuality < 0 ? -1.0f
                                                          : float(ost.LastQuality) / FF_QP2LAMBDA;
    if (!haveVideo && ost.Report && enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      haveVideo = true;
      const int frame = ost.FrameNumber;
      if (frame < 1) return;
      const int fps = elapsed > 1 ? int(double(frame) / elapsed + 0.5) : 0;
      line += FormatText("frame=%5d fps=%3d q=%3.1f ", frame, fps, double(q));
      if (isLast) line += "L";
      if (opt_.QpHist) {
        const int qp = std::clamp(int(std::lround(q)), 0, 51);
        ++run.QpHistogram[size_t(qp)];
        for (int j = 0; j < 32; ++j)
          line += FormatText("%X", int(std::lround(std::log2(run.QpHistogram[size_t(j)] + 1))));
      }
      if ((enc->flags & AV_CODEC_FLAG_PSNR) && enc->width > 0 && enc->height > 0) {
        const double scale = double(enc->width) * enc->height * 255.0 * 255.0 *
                             (isLast ? std::max(frame, 1) : 1);
        double errorSum = 0;
        double scaleSum = 0;
        line += "PSNR=";
        const char planes[3] = {'Y', 'U', 'V'};
        for (int j = 0; j < 3; ++j) {
          const double error =
              double(isLast ? ost.TotalError[size_t(j)] : ost.LastError[size_t(j)]);
          const double s = j == 0 ? scale : scale / 4;
          errorSum += error;
          scaleSum += s;
          const double psnr = error > 0 ? -10.0 * std::log10(error / s) : 99.99;
          line += FormatText("%c:%2.2f ", planes[j], psnr);
        }
        const double psnr = errorSum > 0 ? -10.0 * std::log10(errorSum / scaleSum) : 99.99;
        line += FormatText("*:%2.2f ", psnr);
      }
      info.Quality = q;
      info.Fps = fps;
      info.Frame = frame;
    } else if (enc->codec_type == AVMEDIA_TYPE_VIDEO && ost.Report) {
      line += FormatText("q=%2.1f ", double(q));
    }
    // Streams of finished join segments stand for the same file streams as the current ones.
    if (ost.EndPts != AV_NOPTS_VALUE && (ost.Report || !job_.JoinMode)) {
      const double t = double(ost.EndPts) * av_q2d(ost.Stream->time_base);
      if (t > 0 && t < time) time = t;
      // A stream that ended early (pictures shorter than the sound) holds the time back; the
      // furthest one tells how much of the work is done.
      if (t > 0) furthest = std::max(furthest, t);
    }
  }
  // Nothing written yet counts as the shortest time rather than "forever". A stream that starts
  // writing late must not take the time back.
  if (time >= 1e10) time = 0;
  time = std::max(time, run.LastReportTime);
  run.LastReportTime = time;
  if (time < 0.01) time = 0.01;

  if (control_.TakesProgress() || opt_.Verbose > 0 || isLast) {
    const double bitrate = double(totalSize) * 8 / time / 1000;
    line += FormatText("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", double(totalSize) / 1024,
                   time, bitrate);
    if (run.DupFrames || run.DropFrames)
      line += FormatText(" dup=%d drop=%d", run.DupFrames, run.DropFrames);
    if (run.DupDropChanged && opt_.Verbose >= 0 && control_.TakesProgress()) {
      Logger().Log(logOwner_, llVerbose, line);
      run.DupDropChanged = false;
    }
    info.Time = int64_t(time * 1000000);
    info.Furthest = std::max(info.Time, int64_t(furthest * 1000000));
    info.Size = totalSize;
    info.BitRate = float(bitrate);
    if (control_.TakesProgress())
      control_.ReportProgress(info);
    else if (opt_.Verbose >= 0)
      Logger().Log(logOwner_, llVerbose, line);
  }
  if (isLast && opt_.Verbose >= 0) {
    const double sum = double(run.VideoBytes + run.AudioBytes + run.ExtraBytes);
    const double overhead = sum > 0 ? (double(totalSize) - sum) * 100.0 / sum : 0.0;
    Logger().Log(logOwner_, llVerbose,
                 FormatText("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                        double(run.VideoBytes) / 1024, double(run.AudioBytes) / 1024,
                        double(run.ExtraBytes) / 1024, overhead));
  }
}

}  // namespace orvo

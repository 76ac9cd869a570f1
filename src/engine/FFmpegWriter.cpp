// The writer of a run: the headers, each packet through its stream's bitstream filters into the
// interleaving writer, the trailers. Also the step shared by both encoding paths: a frame into
// its encoder, the encoder's packets on to the writer.
#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include "binding/FFmpegLogger.h"
#include "binding/file_helpers.h"
#include "engine/media_texts.h"
#include "engine/stages.h"

namespace orvo {
namespace {

bool IsWriteFailure(int code) {
  for (const int cause : {ENOSPC, EIO, EFBIG, EROFS, EACCES})
    if (code == AVERROR(cause)) return true;
  return false;
}

}  // namespace

void TWriterStage::Setup() {
  const int slots = static_cast<int>(outputFiles_.size());
  for (int k = 0; k < slots; ++k) {
    if (joinMode_ && k > 0) break;
    AVFormatContext* oc = outputFiles_[size_t(k)]->Context.get();
    if (const int ret = avformat_write_header(oc, nullptr); ret < 0) {
      // A file that cannot be written (full disk, read-only) is named as such; the muxer may
      // return its own code while the file's writer keeps the cause.
      const int written = oc->pb && oc->pb->error < 0 ? oc->pb->error : ret;
      if (IsWriteFailure(written))
        FailWithDump(FormatText("Could not write header for output file #%d: %s", k,
                                LibraryErrorText(written).c_str()));
      FailWithDump(FormatText(
          "Could not write header for output file #%d (incorrect codec parameters ?)", k));
    }
    outputFiles_[size_t(k)]->HeaderWritten = true;
    outputFiles_[size_t(k)]->Muxed = true;
  }
  // Outputs that all stream over RTP get their session description logged.
  bool allRtp = slots > 0;
  for (int k = 0; k < slots; ++k)
    allRtp = allRtp && std::strcmp(outputFiles_[size_t(k)]->Context->oformat->name, "rtp") == 0;
  if (allRtp) {
    std::vector<AVFormatContext*> contexts;
    for (int k = 0; k < slots; ++k) contexts.push_back(outputFiles_[size_t(k)]->Context.get());
    char sdp[2048];
    if (av_sdp_create(contexts.data(), int(contexts.size()), sdp, sizeof sdp) == 0)
      Logger().Log(LogOwner(), llInfo, "SDP:\r\n" + TrimText(sdp));
  }
}

void TWriterStage::Take(TOutputStreamState& ost, AVPacket* packet) {
  AVFormatContext* oc = outputFiles_[size_t(ost.FileIndex)]->Context.get();
  std::vector<PacketPtr> packets;
  packets.emplace_back(av_packet_alloc());
  if (!packets.back()) throw FFmpegException("av_packet_alloc failed");
  av_packet_move_ref(packets.back().get(), packet);

  for (size_t f = 0; f < ost.Bsfs.size(); ++f) {
    AVBSFContext* bsf = ost.Bsfs[f].get();
    std::vector<PacketPtr> filtered;
    for (PacketPtr& in : packets) {
      PacketPtr keep(av_packet_clone(in.get()));
      int ret = av_bsf_send_packet(bsf, in.get());
      while (ret >= 0) {
        PacketPtr out(av_packet_alloc());
        if (!out) throw FFmpegException("av_packet_alloc failed");
        ret = av_bsf_receive_packet(bsf, out.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
          ret = 0;
          break;
        }
        if (ret >= 0) filtered.push_back(std::move(out));
      }
      if (ret < 0) {
        const std::string text =
            FormatText("%s failed for stream %d, codec %s: %s", ost.BsfNames[f].c_str(),
                   ost.Stream->index,
                   ost.StreamCopy ? "copy" : avcodec_get_name(ost.Encoder->codec_id),
                   LibraryErrorText(ret).c_str());
        if (opt_.ExitOnError) throw FFmpegException(text);
        Logger().Log(LogOwner(), llError, text);
        if (keep) filtered.push_back(std::move(keep));  // passes unchanged
      }
    }
    packets = std::move(filtered);
  }

  for (PacketPtr& p : packets) {
    const int64_t start = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (start != AV_NOPTS_VALUE) {
      const int64_t end = start + std::max<int64_t>(p->duration, 0);
      if (ost.EndPts == AV_NOPTS_VALUE || end > ost.EndPts) ost.EndPts = end;
    }
    if (p->dts != AV_NOPTS_VALUE) ost.LastDts = p->dts;
    const int ret = av_interleaved_write_frame(oc, p.get());
    if (ret < 0)
      throw FFmpegException("av_interleaved_write_frame(): " + LibraryErrorText(ret));
    ++outputFiles_[size_t(ost.FileIndex)]->PacketsWritten;
  }
}

void TWriterStage::Flush() {
  const int slots = static_cast<int>(outputFiles_.size());
  for (int k = 0; k < slots; ++k) {
    if (joinMode_ && k > 0) break;
    TOutputFile& file = *outputFiles_[size_t(k)];
    if (!file.HeaderWritten) continue;
    const int ret = av_write_trailer(file.Context.get());
    file.HeaderWritten = false;
    if (ret < 0)
      throw FFmpegException("av_write_trailer(): " + LibraryErrorText(ret));
  }
  // A file holding only its header plays nothing: a run that wrote no packet to an output did
  // not convert anything (start beyond the end, zero duration or frames, nothing decodable).
  // A stop before the first packet is a stop, not a failure.
  for (int k = 0; k < slots && !StopRequested(); ++k) {
    if (joinMode_ && k > 0) break;
    if (outputFiles_[size_t(k)]->PacketsWritten == 0)
      throw FFmpegException(FormatText("Output file #%d received no data: nothing of the input "
                                       "could be converted (start, duration, frame limits, "
                                       "undecodable input)",
                                       k));
  }
}

int TEncodingPath::EncodeAndWrite(TOutputStreamState& ost, const AVFrame* frame) {
  AVCodecContext* enc = ost.Encoder;
  const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
  const char* failure = video ? "Video encoding failed" : "Audio encoding failed";
  int ret = avcodec_send_frame(enc, frame);
  if (ret == AVERROR_EOF) return 0;  // already drained
  if (ret < 0) throw FFmpegException(failure);
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw FFmpegException("av_packet_alloc failed");
  int bytes = 0;
  for (;;) {
    ret = avcodec_receive_packet(enc, packet.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) throw FFmpegException(failure);
    size_t size = 0;
    if (const uint8_t* stats =
            av_packet_get_side_data(packet.get(), AV_PKT_DATA_QUALITY_STATS, &size);
        stats && size >= 5) {
      ost.LastQuality = int(AV_RL32(stats));
      ost.LastPictureType = static_cast<AVPictureType>(stats[4]);
      const int errors = size >= 6 ? std::min<int>(stats[5], 4) : 0;
      for (int i = 0; i < errors && size >= size_t(8 + 8 * (i + 1)); ++i) {
        ost.LastError[size_t(i)] = AV_RL64(stats + 8 + 8 * i);
        ost.TotalError[size_t(i)] += ost.LastError[size_t(i)];
      }
    }
    if ((enc->flags & AV_CODEC_FLAG_PASS1) && ost.PassLog && enc->stats_out)
      std::fputs(enc->stats_out, ost.PassLog.get());
    // A picture lasts one tick of the encoder's clock; the stream's clock runs to its end.
    if (video && packet->duration <= 0) packet->duration = 1;
    if (ost.EncoderShift != 0) {
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += ost.EncoderShift;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts += ost.EncoderShift;
    }
    av_packet_rescale_ts(packet.get(), enc->time_base, ost.Stream->time_base);
    packet->stream_index = ost.Stream->index;
    bytes += packet->size;
    writer_.Take(ost, packet.get());
  }
  if (video)
    run_->VideoBytes += bytes;
  else
    run_->AudioBytes += bytes;
  return bytes;
}

}  // namespace orvo

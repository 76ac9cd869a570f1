// Subtitle output streams: which codec a subtitle stream is written with when none is named
// (the source's where the container takes it, else the container's text codec), the
// combinations refused before anything is written (pictures into a text-only container, text
// into a picture encoder, a copy the container cannot store), and the encoder's settings that
// come from the source's decoder (time base, the ASS header of styles).
#include <cstring>
#include <initializer_list>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "binding/file_helpers.h"
#include "engine/FFmpeg.h"
#include "engine/stages.h"
#include "engine/transcode_state.h"

namespace orvo {

namespace {

bool IsPictureSubtitle(AVCodecID id) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  return d && (d->props & AV_CODEC_PROP_BITMAP_SUB);
}

bool IsTextSubtitle(AVCodecID id) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

// Only a plain yes counts: containers that cannot tell are not offered a codec they may refuse.
bool Takes(const AVOutputFormat* format, AVCodecID id) {
  return avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) == 1;
}

bool TakesAnyPictureSubtitle(const AVOutputFormat* format) {
  for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d;
       d = avcodec_descriptor_next(d)) {
    if (d->type == AVMEDIA_TYPE_SUBTITLE && (d->props & AV_CODEC_PROP_BITMAP_SUB) &&
        Takes(format, d->id))
      return true;
  }
  return false;
}

// A text codec the container takes and the libraries can encode: the source's own first, then
// the container's default, then the common ones.
AVCodecID TextCodecFor(const AVOutputFormat* format, AVCodecID source) {
  for (AVCodecID id : {source, format->subtitle_codec, AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_ASS,
                       AV_CODEC_ID_SUBRIP, AV_CODEC_ID_WEBVTT}) {
    if (id != AV_CODEC_ID_NONE && IsTextSubtitle(id) && Takes(format, id) &&
        avcodec_find_encoder(id))
      return id;
  }
  return AV_CODEC_ID_NONE;
}

}  // namespace

void TConversionRun::SetUpSubtitleStream(TOutputStreamState& ost, TInputStreamState& ist) {
  const AVOutputFormat* format = job_.OutputFiles[size_t(ost.FileIndex)]->Context->oformat;
  const AVCodecID source = ist.Stream->codecpar->codec_id;
  const std::string stream = FormatText("Subtitle stream #%d:%d (%s)", ist.FileIndex,
                                        ist.StreamIndex, avcodec_get_name(source));
  const bool pictures = IsPictureSubtitle(source);
  const auto refusePictures = [&]() {
    if (!TakesAnyPictureSubtitle(format))
      throw FFmpegException(FormatText("%s is a picture subtitle: %s can only take text "
                                       "subtitles; use -sn to leave it out",
                                       stream.c_str(), format->name));
    throw FFmpegException(FormatText("%s is a picture subtitle that %s cannot take; use -sn to "
                                     "leave it out",
                                     stream.c_str(), format->name));
  };

  // Pictures cannot become text: without a codec named they are copied where they fit.
  const bool named = ost.EncoderByName != nullptr || ost.Encoder->codec_id != AV_CODEC_ID_NONE;
  if (pictures && !ost.StreamCopy && !named) {
    if (!Takes(format, source)) refusePictures();
    ost.StreamCopy = true;
  }
  if (ost.StreamCopy) {
    if (Takes(format, source)) return;
    if (pictures) refusePictures();
    const AVCodecID text = TextCodecFor(format, AV_CODEC_ID_NONE);
    if (text != AV_CODEC_ID_NONE)
      throw FFmpegException(FormatText("%s cannot be copied into %s; convert it with -c:s %s or "
                                       "use -sn to leave it out",
                                       stream.c_str(), format->name, avcodec_get_name(text)));
    throw FFmpegException(FormatText("%s cannot be copied into %s, which takes no such "
                                     "subtitles; use -sn to leave it out",
                                     stream.c_str(), format->name));
  }

  AVCodecContext* enc = ost.Encoder;
  if (!named) {
    const AVCodecID text = TextCodecFor(format, IsTextSubtitle(source) ? source : AV_CODEC_ID_NONE);
    if (text == AV_CODEC_ID_NONE)
      throw FFmpegException(FormatText("%s cannot be stored in %s, which takes no text "
                                       "subtitles; use -sn to leave it out",
                                       stream.c_str(), format->name));
    enc->codec_id = text;
    ost.EncoderByName = avcodec_find_encoder(text);
  }
  const AVCodecID target = ost.EncoderByName ? ost.EncoderByName->id : enc->codec_id;
  if (pictures && !IsPictureSubtitle(target))
    throw FFmpegException(FormatText("%s is a picture subtitle and cannot be converted to %s "
                                     "text; use -sn to leave it out",
                                     stream.c_str(), avcodec_get_name(target)));
  if (!pictures && IsPictureSubtitle(target))
    throw FFmpegException(FormatText("%s is a text subtitle and cannot be converted to %s "
                                     "pictures; use -sn to leave it out",
                                     stream.c_str(), avcodec_get_name(target)));
  if (avformat_query_codec(format, target, FF_COMPLIANCE_NORMAL) == 0) {
    const AVCodecID text = pictures ? AV_CODEC_ID_NONE : TextCodecFor(format, AV_CODEC_ID_NONE);
    const std::string instead =
        text != AV_CODEC_ID_NONE ? FormatText("-c:s %s or ", avcodec_get_name(text)) : "";
    throw FFmpegException(FormatText("%s cannot be converted to %s: %s cannot store it; use "
                                     "%s-sn to leave it out",
                                     stream.c_str(), avcodec_get_name(target), format->name,
                                     instead.c_str()));
  }

  // Text encoders need the source's styles; the decoder makes them when it opens.
  stages_->Decoder.Open(ist);
  const AVCodecContext* dec = ist.Decoder;
  if (dec->subtitle_header && dec->subtitle_header_size > 0) {
    av_freep(&enc->subtitle_header);
    enc->subtitle_header = static_cast<uint8_t*>(av_mallocz(size_t(dec->subtitle_header_size) + 1));
    if (!enc->subtitle_header) throw FFmpegException("av_mallocz fail");
    std::memcpy(enc->subtitle_header, dec->subtitle_header, size_t(dec->subtitle_header_size));
    enc->subtitle_header_size = dec->subtitle_header_size;
  }
  // Cue times are handed over in µs; the muxer picks its own base for the stream.
  enc->time_base = AV_TIME_BASE_Q;
  enc->width = dec->width;
  enc->height = dec->height;
}

}  // namespace orvo

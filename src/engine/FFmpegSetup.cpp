// Input and output setup: opening the input files and creating the output files with their
// streams, from the option state at the moment each call runs.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/dv_profile.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "binding/UnicodeProtocol.h"
#include "binding/file_helpers.h"
#include "engine/FFmpeg.h"
#include "engine/hardware.h"
#include "engine/job_setup.h"
#include "engine/media_texts.h"

namespace orvo {

namespace {

// A muxer's private data holds options only when it has a class (the subtitle text muxers
// keep plain state there).
bool PrivateDataHasOptions(const AVFormatContext* ctx) {
  return ctx->priv_data && ctx->oformat && ctx->oformat->priv_class;
}

// DV exists only in fixed formats: NTSC DV25 is 4:1:1, PAL DV25 4:2:0, DV50 4:2:2. A format
// without a DV profile is replaced by the first of the encoder's that has one. The size may still
// be the picture inside letterbox bars here, so a size DV does not know is looked up as the
// standard size of the frame rate's system.
AVPixelFormat DvPixelFormat(const AVCodec& encoder, const AVCodecContext& c) {
  // 29.97 often arrives as 2997/100 rather than 30000/1001.
  const double rate = c.framerate.den > 0 ? av_q2d(c.framerate) : 0;
  // Rates within 0.01 of 30000/1001 or of 30 count as NTSC. Any other rate falls to the 576-line
  // size below, and so does an unknown rate, which reads as 0.
  const bool ntsc = std::fabs(rate - 30000.0 / 1001.0) < 0.01 || std::fabs(rate - 30.0) < 0.01;
  auto known = [&](int width, int height, AVPixelFormat format) {
    return av_dv_codec_profile2(width, height, format, c.framerate) != nullptr;
  };
  int width = c.width, height = c.height;
  bool sizeKnown = false;
  // The size counts as known when DV has a profile for it with any of the encoder's formats, not
  // only with the current one.
  for (const AVPixelFormat* p = encoder.pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    sizeKnown = sizeKnown || known(width, height, *p);
  if (!sizeKnown) {
    width = 720;
    height = ntsc ? 480 : 576;
  }
  // The current format is kept whenever DV has a profile for it. Otherwise the first listed format
  // with a profile wins, and if none has one the current format comes back unchanged.
  if (known(width, height, c.pix_fmt)) return c.pix_fmt;
  for (const AVPixelFormat* p = encoder.pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (known(width, height, *p)) return *p;
  return c.pix_fmt;
}

// Encoder names the current libraries spell differently.
struct TEncoderAlias {
  const char* OldName;
  const char* CurrentName;
};
constexpr TEncoderAlias kEncoderAliases[] = {
    {"libfaac", "aac"},
    {"vorbis", "libvorbis"},
};

const AVCodec* FindByName(const std::string& name, bool encoder) {
  if (!encoder) return avcodec_find_decoder_by_name(name.c_str());
  // Aliases apply only to encoders. If the current spelling of an old name is not found, the
  // lookup falls through to the old name itself.
  for (const TEncoderAlias& alias : kEncoderAliases) {
    if (name == alias.OldName) {
      if (const AVCodec* codec = avcodec_find_encoder_by_name(alias.CurrentName)) return codec;
    }
  }
  return avcodec_find_encoder_by_name(name.c_str());
}

// The default codec of a container's kind. The mp3 container's video codec only carries a
// cover picture, which is no video stream to convert to.
AVCodecID DefaultVideoCodec(const AVOutputFormat* format) {
  if (std::string(format->name) == "mp3") return AV_CODEC_ID_NONE;
  return format->video_codec;
}

// A stream's parameters as the muxer reads them, refreshed from the settings of its codec.
void PublishParameters(TOutputStream& s) {
  if (avcodec_parameters_from_context(s.Stream->codecpar, s.Codec.get()) < 0)
    throw FFmpegException("avcodec_parameters_from_context failed");
}

// The nearest rate of a zero-terminated list of rates; the first of equals.
int NearestSampleRate(const int* rates, int wanted) {
  // Ties keep the earlier rate, because only a strictly smaller distance replaces it. For 44100
  // among 48000 and 32000, the distances 3900 and 12100 pick 48000.
  int best = rates[0];
  for (const int* p = rates; *p; ++p) {
    if (std::abs(*p - wanted) < std::abs(best - wanted)) best = *p;
  }
  return best;
}

}  // namespace

TCodecLookup FindCodecByName(const std::optional<std::string>& name, AVMediaType kind,
                             bool encoder, int strictness) {
  TCodecLookup result;
  // Without a name, the default-constructed result comes back untouched and carries no codec. Past
  // this point the lookup counts as failed until every check passes.
  if (!name) return result;
  const char* role = encoder ? "encoder" : "decoder";
  const AVCodec* codec = FindByName(*name, encoder);
  result.Ok = false;
  if (!codec) {
    result.Error = FormatText("Unknown %s '%s'", role, name->c_str());
    return result;
  }
  // A codec of the wrong media kind, such as an audio decoder named for video, fails with its own
  // message rather than as unknown.
  if (codec->type != kind) {
    result.Error = FormatText("Invalid %s type '%s'", role, name->c_str());
    return result;
  }
  // Experimental codecs are refused unless the strictness is at FF_COMPLIANCE_EXPERIMENTAL or
  // below. The message then suggests the default codec for the same id, if that codec is not
  // experimental.
  if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) &&
      strictness > FF_COMPLIANCE_EXPERIMENTAL) {
    result.Error = FormatText(
        "%s '%s' is experimental and might produce bad results.\r\nAdd '-strict experimental' "
        "if you want to use it.",
        role, codec->name);
    const AVCodec* other =
        encoder ? avcodec_find_encoder(codec->id) : avcodec_find_decoder(codec->id);
    if (other && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
      result.Error += "\r\n" + FormatText("Or use the non experimental %s '%s'.", role, other->name);
    return result;
  }
  result.Ok = true;
  result.Codec = codec;
  return result;
}

AVRational AspectFraction(double ratio) {
  // Scale the value by a power of two that keeps num within 64 bits, then reduce.
  const int exponent =
      std::max(0, int(std::lround(std::log10(std::fabs(ratio) + 1e-20) / std::log(2.0))));
  const int64_t den = int64_t(uint32_t(1) << ((61 - exponent) & 31));
  const double scaled = ratio * double(den) + 0.5;
  // A product that is not finite or does not fit a 64-bit integer becomes 0, so the reduced
  // fraction is 0/1.
  const int64_t num =
      std::isfinite(scaled) && std::fabs(scaled) < 9.2e18 ? int64_t(std::llround(scaled)) : 0;
  AVRational result{0, 1};
  // av_reduce keeps both the numerator and the denominator at 255 or below.
  av_reduce(&result.num, &result.den, num, den, 255);
  return result;
}

// Stores the option values, codec and format defaults, recorded option names and private options
// from TSetupOptions. It also binds the job, progress total and error text it is given. logOwner_
// is the owner named in the log messages written here.
TJobSetup::TJobSetup(const TSetupOptions& options, TJob& job, int64_t& progressTotal,
                     std::string& lastErrorText, const void* logOwner)
    : opt_(options.Values),
      codecDefaults_(options.CodecDefaults),
      formatDefaults_(options.FormatDefaults),
      recordedNames_(options.RecordedNames),
      privateOptions_(options.PrivateOptions),
      job_(job),
      progressTotal_(progressTotal),
      lastErrorText_(lastErrorText),
      logOwner_(logOwner) {}

// Returns one base per video input stream, in InputStreams order: the inverse of the stream's
// r_frame_rate. A rate of 25/1 gives 1/25, and an unknown rate with numerator 0 gives 0/1.
std::vector<AVRational> TCustomFFmpeg::InputVideoTimeBases() const {
  std::vector<AVRational> bases;
  for (const TInputStream& s : job_.InputStreams) {
    if (s.Stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const AVRational rate = s.Stream->r_frame_rate;
    bases.push_back(rate.num ? av_inv_q(rate) : AVRational{0, 1});
  }
  return bases;
}

// Only options recorded by name are copied, each read from source as a string and written to
// target. An option is skipped when the source lacks it, when it lacks any of the flag bits, or
// when it cannot be read. A failed write is ignored.
void TJobSetup::CopyRecordedOptions(void* target, void* source, int flags) const {
  for (const std::string& name : recordedNames_) {
    const AVOption* o = av_opt_find(source, name.c_str(), nullptr, flags, 0);
    if (!o || (o->flags & flags) != flags) continue;
    uint8_t* value = nullptr;
    if (av_opt_get(source, name.c_str(), 0, &value) < 0) continue;
    // av_opt_get hands over an allocated string. The deleter frees it after the set, whether or
    // not the set succeeded.
    std::unique_ptr<uint8_t, AvFreeDeleter> owned(value);
    av_opt_set(target, name.c_str(), reinterpret_cast<const char*>(value), 0);
  }
}

void TJobSetup::ApplyPrivateOptions(AVCodecContext* ctx) const {
  // Private data without a class (some subtitle codecs) has no options to look up.
  if (!ctx->codec || !ctx->priv_data || !ctx->codec->priv_class) return;
  for (const TPrivateOption& p : privateOptions_) {
    // Muxer options and options for another media kind are skipped. A name the codec's private
    // class does not know is skipped silently, so one list can serve every stream.
    if (p.ForMuxer || p.Kind != ctx->codec_type) continue;
    if (av_opt_find(ctx->priv_data, p.Name.c_str(), nullptr, 0, 0))
      av_opt_set(ctx->priv_data, p.Name.c_str(), p.Value.c_str(), 0);
  }
}

void TJobSetup::ApplyPrivateOptions(AVFormatContext* ctx) const {
  if (!PrivateDataHasOptions(ctx)) return;
  for (const TPrivateOption& p : privateOptions_) {
    // Only muxer options reach the format context, and only those its private class declares.
    if (!p.ForMuxer) continue;
    if (av_opt_find(ctx->priv_data, p.Name.c_str(), nullptr, 0, 0))
      av_opt_set(ctx->priv_data, p.Name.c_str(), p.Value.c_str(), 0);
  }
}

bool CheckInputKinds(const TJob& job, bool join, bool& hasVideo, bool& hasAudio,
                     bool& hasSubtitle, std::string& error) {
  // The three flags are cleared first, so they hold only what this call finds, even when it fails.
  hasVideo = hasAudio = hasSubtitle = false;
  // With join, only the first input file is examined, so that file alone decides which kinds the
  // output gets. Without join, every input counts.
  const size_t files = join ? std::min<size_t>(1, job.InputFiles.size()) : job.InputFiles.size();
  for (size_t i = 0; i < files; ++i) {
    const AVFormatContext* ic = job.InputFiles[i].Context.get();
    for (unsigned j = 0; j < ic->nb_streams; ++j) {
      // A stream that cannot be converted does not make the output want its kind.
      if (!UnusableStreamReason(ic->streams[j]).empty()) continue;
      switch (ic->streams[j]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO: hasVideo = true; break;
        case AVMEDIA_TYPE_AUDIO: hasAudio = true; break;
        case AVMEDIA_TYPE_SUBTITLE: hasSubtitle = true; break;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT:
        case AVMEDIA_TYPE_UNKNOWN: break;
        default:
          // A media type outside the five known ones stops the check with an error. The flags keep
          // what was found up to that stream.
          error = "invalid codec_type of input file";
          return false;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Inputs

namespace {

// The format "f" forces on the next input, used up by it; none when not given.
const AVInputFormat* TakeForcedInputFormat(TEngineOptions& o) {
  if (o.FormatName.empty()) return nullptr;
  const AVInputFormat* forced = av_find_input_format(o.FormatName.c_str());
  // An unknown name throws before the name is cleared, so it stays in the options.
  if (!forced) throw FFmpegException("Unknown input format: \"" + o.FormatName + "\"");
  o.FormatName.clear();
  return forced;
}

// Parameters for demuxers that cannot tell them (raw streams, devices).
void SetDemuxerParameters(const TEngineOptions& o, AVDictionary** params) {
  // The rate is passed only when both of its parts are non-zero. Sample rate and channels are
  // always passed, even as 0. Keys no demuxer option takes are left in the dictionary unused.
  if (o.FrameRate.num && o.FrameRate.den)
    av_dict_set(params, "framerate", FormatText("%d/%d", o.FrameRate.num, o.FrameRate.den).c_str(),
                0);
  av_dict_set_int(params, "sample_rate", o.AudioSampleRate, 0);
  av_dict_set_int(params, "channels", o.AudioChannels, 0);
  if (o.FrameWidth > 0 && o.FrameHeight > 0)
    av_dict_set(params, "video_size", FormatText("%dx%d", o.FrameWidth, o.FrameHeight).c_str(), 0);
  // av_get_pix_fmt_name returns null for a value outside the known formats, such as -1. In that
  // case no pixel format is passed.
  if (const char* pixFmt = av_get_pix_fmt_name(static_cast<AVPixelFormat>(o.FramePixFmt)))
    av_dict_set(params, "pixel_format", pixFmt, 0);
  if (o.VideoChannel) av_dict_set_int(params, "channel", o.VideoChannel, 0);
  if (o.VideoStandard) av_dict_set(params, "standard", o.VideoStandard->c_str(), 0);
}

// Every stream outside the program is discarded; false when the file has no such program.
bool KeepOneProgram(AVFormatContext* ic, int programId) {
  bool found = false;
  // All streams are discarded first, and only the chosen program's streams are enabled again. A
  // stream shared by a dropped program and the chosen one therefore stays enabled.
  for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
  for (unsigned i = 0; i < ic->nb_programs; ++i) {
    AVProgram* program = ic->programs[i];
    if (program->id != programId) {
      program->discard = AVDISCARD_ALL;
      continue;
    }
    // Every program carrying the id is kept, not just the first.
    found = true;
    for (unsigned j = 0; j < program->nb_stream_indexes; ++j)
      ic->streams[program->stream_index[j]]->discard = AVDISCARD_DEFAULT;
  }
  return found;
}

std::atomic<bool> gInputInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Returning 1 makes the library abort blocking work on any context whose interrupt callback is
// this function. Each input context gets it before opening.
int InputInterrupted(void*) { return gInputInterrupted.load() ? 1 : 0; }

}  // namespace

// A single lock-free atomic store, which the static_assert above requires. The flag applies to
// every input context at once.
void TCustomFFmpeg::InterruptBlockingInput() { gInputInterrupted.store(true); }

bool TJobSetup::OpenInputFile(const std::string& fileName) {
  // Each call starts with an empty error text, so any failure text belongs to this input.
  lastErrorText_.clear();
  // The limit is checked before the forced format is taken and before the guard exists. A refused
  // file therefore leaves "f" and the codec names for the next attempt.
  if (job_.InputFiles.size() >= size_t(MAX_FILES)) {
    lastErrorText_ = FormatText("Too many input files (at most %d)", MAX_FILES);
    return false;
  }
  // The format is taken before the guard exists, so a later failure still uses it up. An unknown
  // format throws here, before the codec names are dropped.
  const AVInputFormat* forced = TakeForcedInputFormat(opt_);
  // Whatever happens below, the input's codec names and capture channel are used up.
  struct TConsumeInputSettings {
    TEngineOptions& o;
    // Runs on every exit, including exceptions from OpenInputStreams, and only after the streams
    // have read the names.
    ~TConsumeInputSettings() {
      o.VideoCodecName.reset();
      o.AudioCodecName.reset();
      o.SubtitleCodecName.reset();
      o.VideoChannel = 0;
    }
  } consume{opt_};

  // 2. The context, pre-filled with the recorded options.
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) throw FFmpegException("avformat_alloc_context failed");
  InputFormatContextPtr ic(raw);
  // Blocking reads of this input stop once InterruptBlockingInput sets the shared flag.
  ic->interrupt_callback = AVIOInterruptCB{InputInterrupted, nullptr};
  // Recorded format options marked for decoding are set on the context before it is opened.
  CopyRecordedOptions(ic.get(), formatDefaults_.get(), AV_OPT_FLAG_DECODING_PARAM);

  AVDictionary* rawParams = nullptr;
  // The dictionary is freed on every exit. After opening, it holds only the parameters the demuxer
  // did not take.
  std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> params(&rawParams, av_dict_free);
  SetDemuxerParameters(opt_, params.get());

  // 5. Codecs forced by name.
  const TCodecLookup video =
      FindCodecByName(opt_.VideoCodecName, AVMEDIA_TYPE_VIDEO, false, ic->strict_std_compliance);
  const TCodecLookup audio =
      FindCodecByName(opt_.AudioCodecName, AVMEDIA_TYPE_AUDIO, false, ic->strict_std_compliance);
  const TCodecLookup subtitle = FindCodecByName(opt_.SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE,
                                                false, ic->strict_std_compliance);
  // The first failed lookup, in the order video, audio, subtitle, supplies the error text.
  for (const TCodecLookup* lookup : {&video, &audio, &subtitle}) {
    if (!lookup->Ok) {
      lastErrorText_ = lookup->Error;
      return false;
    }
  }
  // Both the id and the codec are set, so the named decoder is used for streams of that kind.
  if (video.Codec) ic->video_codec_id = video.Codec->id, ic->video_codec = video.Codec;
  if (audio.Codec) ic->audio_codec_id = audio.Codec->id, ic->audio_codec = audio.Codec;
  if (subtitle.Codec)
    ic->subtitle_codec_id = subtitle.Codec->id, ic->subtitle_codec = subtitle.Codec;

  // 6.
  if (opt_.PgmYuv) ic->video_codec_id = AV_CODEC_ID_PGMYUV;

  // 7. Open. On failure the library frees the context itself.
  AVFormatContext* opened = ic.release();
  const std::string url = ToLibraryFileName(fileName);
  // A null forced format lets the library probe the container from the data and the name.
  int ret = avformat_open_input(&opened, url.c_str(), forced, params.get());
  if (ret < 0) {
    lastErrorText_ = orvo::ErrorText(fileName, ret);
    return false;
  }
  // Ownership returns to the smart pointer only after a successful open.
  ic.reset(opened);

  // 8. One program only.
  if (opt_.OptProgramId) {
    // On failure the context is freed with ic, and the program id stays set for the next input.
    if (!KeepOneProgram(ic.get(), opt_.OptProgramId)) {
      lastErrorText_ = "Specified program id not found";
      return false;
    }
    // The program id is used up only by an input that has the program.
    opt_.OptProgramId = 0;
  }

  // 10. Stream information.
  {
    // Probing runs under the engine's global codec lock.
    std::lock_guard<std::mutex> lock(GlobalCodecLock());
    ret = avformat_find_stream_info(ic.get(), nullptr);
  }
  if (ret < 0 && opt_.Verbose >= 0) {
    lastErrorText_ = FormatText("%s: could not find codec parameters", fileName.c_str());
    Logger().Log(logOwner_, llVerbose, lastErrorText_);
    return false;
  }

  // 11. Start position.
  int64_t timestamp = opt_.StartTime;
  // The seek target adds the file's own start. A start option of 2 s on a file starting at 1.4 s
  // seeks to 3,400,000 µs.
  if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
  // Without a start option there is no seek, but timestamp still holds the file's own start time
  // for the offset below.
  if (opt_.StartTime != 0) {
    ret = av_seek_frame(ic.get(), -1, timestamp, AVSEEK_FLAG_BACKWARD);
    if (ret < 0 && opt_.Verbose > 0)
      Logger().Log(logOwner_, llVerbose,
                   FormatText("%s: could not seek to position %0.3f", fileName.c_str(),
                          double(timestamp) / AV_TIME_BASE));
    opt_.StartTime = 0;
  }

  // 12. The streams; the decoder names still stand until the guard above drops them.
  TInputFile file;
  file.Context = std::move(ic);
  // Streams pushed before an exception are removed again, so InputStreams holds only streams of
  // files that were added. The local file then closes its context.
  const size_t firstStream = job_.InputStreams.size();
  try {
    OpenInputStreams(file, static_cast<int>(job_.InputFiles.size()),
                     {video.Codec, audio.Codec, subtitle.Codec});
  } catch (...) {
    job_.InputStreams.resize(firstStream);
    throw;
  }

  // 13. The longest input sets the total, unless a recording time does.
  const int64_t duration = file.Context->duration;
  // The total only grows to the longest input. A 35 s file raises a total of 20 s to 35,000,000
  // µs. A recording time other than the maximum leaves the total alone.
  if (duration != AV_NOPTS_VALUE && duration > progressTotal_ &&
      opt_.RecordingTime == std::numeric_limits<int64_t>::max())
    progressTotal_ = duration;

  // 14.
  file.TsOffset = opt_.InputTsOffset - (opt_.CopyTs ? 0 : timestamp);
  file.TsScale = opt_.InputTsScale;
  if (opt_.Verbose >= 0)
    av_dump_format(file.Context.get(), static_cast<int>(job_.InputFiles.size()), url.c_str(), 0);
  // The file joins the table only after every step succeeded, so its index matches the fileIndex
  // its streams carry.
  job_.InputFiles.push_back(std::move(file));
  return true;
}

void TJobSetup::OpenInputStreams(TInputFile& file, int fileIndex,
                                     const TNamedDecoders& named) {
  AVFormatContext* ic = file.Context.get();
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    const AVMediaType kind = st->codecpar->codec_type;
    // A type outside the library's range throws. The caller then removes any streams already
    // pushed for this file.
    if (kind < AVMEDIA_TYPE_UNKNOWN || kind >= AVMEDIA_TYPE_NB)
      throw FFmpegException("invalid codec_type");
    // An unusable stream only gets a warning. It still gets an entry, so the file's streams stay
    // numbered as in the file.
    if (std::string reason = UnusableStreamReason(st); !reason.empty())
      Logger().Log(logOwner_, llWarning,
                   FormatText("Stream #%d.%d (%s) cannot be converted: %s; it is left out of "
                              "the automatic stream selection",
                              fileIndex, int(i), MediaKindName(kind).c_str(), reason.c_str()));
    TInputStream entry;
    entry.FileIndex = fileIndex;
    entry.Stream = st;
    auto makeDecoderSettings = [&](const AVCodec* byName, int flags) {
      entry.Decoder = byName;
      const AVCodec* decoder =
          entry.Decoder ? entry.Decoder : avcodec_find_decoder(st->codecpar->codec_id);
      entry.Codec.reset(avcodec_alloc_context3(decoder));
      if (!entry.Codec) throw FFmpegException("avcodec_alloc_context failed");
      if (avcodec_parameters_to_context(entry.Codec.get(), st->codecpar) < 0)
        throw FFmpegException("avcodec_parameters_to_context failed");
      entry.Codec->thread_count = opt_.ThreadCount;
      entry.Codec->pkt_timebase = st->time_base;
      // Subtitles pass 0 and get no recorded options.
      if (flags)
        CopyRecordedOptions(entry.Codec.get(), codecDefaults_[size_t(kind)].get(),
                            flags | AV_OPT_FLAG_DECODING_PARAM);
    };
    switch (kind) {
      case AVMEDIA_TYPE_VIDEO: {
        makeDecoderSettings(named.Video, AV_OPT_FLAG_VIDEO_PARAM);
        AVCodecContext* dec = entry.Codec.get();
        // Each video stream overwrites the frame options. After opening, they describe the last
        // video stream of the last input and serve as the defaults for the next video output.
        opt_.FrameWidth = dec->width;
        opt_.FrameHeight = dec->height;
        double ratio = st->sample_aspect_ratio.num ? av_q2d(st->sample_aspect_ratio)
                                                   : av_q2d(dec->sample_aspect_ratio);
        if (int64_t(dec->width) * dec->height != 0) {
          // The display aspect is width times sample aspect over height. 720x576 with 16/15 gives
          // 1.3333, and 1920x1080 without a sample aspect gives 1.7778. With no size and no sample
          // aspect, 4/3 is assumed.
          ratio = ratio == 0 ? double(dec->width) / dec->height
                             : double(dec->width) * ratio / dec->height;
        } else if (ratio == 0) {
          ratio = 4.0 / 3.0;
        }
        opt_.FrameAspectRatio = static_cast<float>(ratio);
        opt_.FrameAspectGiven = false;
        if (dec->pix_fmt == AV_PIX_FMT_NONE) dec->pix_fmt = static_cast<AVPixelFormat>(0);
        opt_.FramePixFmt = dec->pix_fmt;
        if (dec->lowres > 0) {
          // Reduced decoding shrinks the recorded size by powers of two: lowres 1 turns 1920x1080
          // into 960x540.
          opt_.FrameWidth >>= dec->lowres;
          opt_.FrameHeight >>= dec->lowres;
        }
        // The container's rate against the rate the codec itself announces.
        const AVRational rate = st->r_frame_rate;
        const AVRational codecRate = st->avg_frame_rate;
        if (codecRate.num && rate.num && av_cmp_q(codecRate, rate) != 0 && opt_.Verbose >= 0)
          Logger().Log(
              this, llInfo,
              FormatText("Seems stream %d codec frame rate differs from container frame rate: "
                     "%2.2f (%d/%d) -> %2.2f (%d/%d)",
                     int(i), av_q2d(codecRate), codecRate.num, codecRate.den, av_q2d(rate),
                     rate.num, rate.den));
        // The container's rate, not the average, becomes the default output rate. FrameRateGiven
        // false marks it as taken from the input rather than from the user.
        opt_.FrameRate = rate;
        opt_.FrameRateGiven = false;
        // VideoDisable discards the stream completely. Otherwise a non-zero VideoDiscard sets the
        // discard level.
        if (opt_.VideoDisable)
          st->discard = AVDISCARD_ALL;
        else if (opt_.VideoDiscard)
          st->discard = static_cast<AVDiscard>(opt_.VideoDiscard);
        break;
      }
      case AVMEDIA_TYPE_AUDIO: {
        makeDecoderSettings(named.Audio, AV_OPT_FLAG_AUDIO_PARAM);
        const AVCodecContext* dec = entry.Codec.get();
        if (opt_.AudioDisable) st->discard = AVDISCARD_ALL;
        // A stream without a rate or channels has nothing an output could take over.
        if (!UnusableStreamReason(st).empty()) break;
        opt_.AudioChannelsGiven = false;
        opt_.AudioChannelLayout =
            dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? int64_t(dec->ch_layout.u.mask) : 0;
        opt_.AudioChannels = dec->ch_layout.nb_channels;
        opt_.AudioSampleRate = dec->sample_rate;
        opt_.AudioSampleFmt = dec->sample_fmt;
        break;
      }
      case AVMEDIA_TYPE_SUBTITLE:
        makeDecoderSettings(named.Subtitle, 0);
        if (opt_.SubtitleDisable) st->discard = AVDISCARD_ALL;
        break;
      default:  // data, attachment, unknown: no decoder
        break;
    }
    // Every stream, including data and attachments, gets an entry. A file's streams therefore sit
    // together in InputStreams, starting at the size before the call.
    job_.InputStreams.push_back(std::move(entry));
  }
}

// ---------------------------------------------------------------------------------------------
// Outputs

int TJobSetup::OutputFailure(const std::string& text) {
  // Every refused output returns -1, with the reason in the error text.
  lastErrorText_ = text;
  return -1;
}

namespace {

// Whether two names reach one regular file, whatever the spelling: "./", "..", symbolic or
// hard links all end at the same device and inode.
bool SameRegularFile(const std::string& a, const std::string& b) {
  // Both names must exist, and the first must be a regular file. An output name not yet on disk,
  // or a device, never conflicts.
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         S_ISREG(first.st_mode) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

std::string TJobSetup::OverwriteConflict(const std::string& fileName) const {
  for (const TInputFile& input : job_.InputFiles) {
    // Inputs without a url have no name to compare and are skipped.
    if (!input.Context->url) continue;
    const std::string inputName = FromLibraryFileName(input.Context->url);
    if (SameRegularFile(fileName, inputName))
      return FormatText("Output file '%s' is the same file as the input '%s'", fileName.c_str(),
                        inputName.c_str());
  }
  // Earlier outputs exist on disk already: opening them created them.
  for (const auto& output : job_.OutputFiles) {
    const AVFormatContext* oc = output->Context.get();
    // Each earlier slot is checked, so in join mode the same file is compared once per slot.
    if (oc->url && SameRegularFile(fileName, FromLibraryFileName(oc->url)))
      return FormatText("Output file '%s' is already an output of this task", fileName.c_str());
  }
  return {};
}

std::string TJobSetup::OpenHardwareDevice() {
  const std::string& path = opt_.VaapiDevice;
  // Only one device serves a job. The same path reuses it and any other path is refused.
  if (job_.HardwareDevice) {
    if (path == job_.HardwareDevicePath) return {};
    // The graphs and encoders of one run share one device.
    return FormatText("Cannot use the VAAPI device '%s': this task encodes on '%s'", path.c_str(),
                      job_.HardwareDevicePath.c_str());
  }
  // A failed open returns the opener's error text. On success the device and its path are kept for
  // later outputs.
  THardwareDevice opened = OpenVaapiDevice(path);
  if (!opened.Device) return opened.Error;
  job_.HardwareDevice = std::move(opened.Device);
  job_.HardwareDevicePath = path;
  return {};
}

namespace {

// The container of the next output: the one "f" forces (used up by it) or the one the file
// name suggests; null with the reason in `failure`.
const AVOutputFormat* TakeOutputFormat(TEngineOptions& o, const std::string& fileName,
                                       std::string& failure) {
  if (o.FormatName.empty()) {
    const AVOutputFormat* format = av_guess_format(nullptr, fileName.c_str(), nullptr);
    if (!format)
      failure = FormatText("Unable to find a suitable output format for '%s'", fileName.c_str());
    return format;
  }
  // The given name is matched against muxer short names only. An unmatched name stays in the
  // options.
  const AVOutputFormat* format = av_guess_format(o.FormatName.c_str(), nullptr, nullptr);
  if (!format) {
    failure = FormatText("Requested output format '%s' is not a suitable output format",
                         o.FormatName.c_str());
    return nullptr;
  }
  o.FormatName.clear();
  return format;
}

// The file's time stamp (the muxers take it as the creation time) and the metadata given, used
// up by this file; for a key given twice the first value stays.
void TakeOutputMetadata(TEngineOptions& o, AVFormatContext* oc) {
  // A non-zero timestamp is read as seconds and written in UTC with zero fractional seconds. If
  // the conversion or formatting fails, no creation time is set.
  if (o.RecTimestamp != 0) {
    char stamp[40];
    const std::time_t t = static_cast<std::time_t>(o.RecTimestamp);
    std::tm utc{};
    if (gmtime_r(&t, &utc) &&
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000000Z", &utc) > 0)
      av_dict_set(&oc->metadata, "creation_time", stamp, 0);
  }
  // av_dict_set replaces existing keys, so walking backwards lets the first value win. For title=A
  // then title=B, B is written first and then replaced by A.
  for (auto it = o.Metadata.rbegin(); it != o.Metadata.rend(); ++it)
    av_dict_set(&oc->metadata, it->first.c_str(), it->second.c_str(), 0);
  o.Metadata.clear();
}

}  // namespace

int TJobSetup::OpenOutputFile(const std::string& fileName, bool join) {
  lastErrorText_.clear();
  // After a join the table holds one file in several slots, so no further output may be added.
  if (job_.JoinMode) return OutputFailure("Cannot join more than one output file.");
  if (job_.OutputFiles.size() >= size_t(MAX_FILES))
    return OutputFailure(FormatText("Too many output files (at most %d)", MAX_FILES));
  // Replacing an input or another output would destroy it before it is read or written.
  if (std::string conflict = OverwriteConflict(fileName); !conflict.empty())
    return OutputFailure(conflict);

  // The device is opened before the container is taken, so a device failure leaves "f" in place.
  if (!opt_.VaapiDevice.empty()) {
    if (std::string failure = OpenHardwareDevice(); !failure.empty()) return OutputFailure(failure);
  }

  // 2.
  job_.FiltersInUse = !opt_.VideoFilters.empty();

  // 4. The container.
  std::string formatFailure;
  const AVOutputFormat* format = TakeOutputFormat(opt_, fileName, formatFailure);
  if (!format) return OutputFailure(formatFailure);
  // 3, 5. The context with the container, its own settings and the file name.
  const std::string url = ToLibraryFileName(fileName);
  auto file = std::make_shared<TOutputFile>();
  AVFormatContext* allocated = nullptr;
  // A failed allocation throws rather than returning -1.
  if (avformat_alloc_output_context2(&allocated, format, nullptr, url.c_str()) < 0 || !allocated)
    throw FFmpegException("avformat_alloc_context failed");
  file->Context.reset(allocated);
  AVFormatContext* oc = allocated;

  // 7-9. The kinds this file gets.
  bool useVideo = opt_.VideoStreamCopy || DefaultVideoCodec(format) != AV_CODEC_ID_NONE ||
                  opt_.VideoCodecName.has_value();
  bool useAudio = opt_.AudioStreamCopy || format->audio_codec != AV_CODEC_ID_NONE ||
                  opt_.AudioCodecName.has_value();
  bool useSubtitle = opt_.SubtitleStreamCopy || format->subtitle_codec != AV_CODEC_ID_NONE ||
                     opt_.SubtitleCodecName.has_value();
  // Once inputs exist, a kind is kept only if some input has a usable stream of it. With no input
  // yet, the container alone decides.
  if (!job_.InputFiles.empty()) {
    bool hasVideo = false, hasAudio = false, hasSubtitle = false;
    std::string error;
    if (!CheckInputKinds(job_, join, hasVideo, hasAudio, hasSubtitle, error))
      return OutputFailure("check_audio_video_sub_inputs fail: " + error);
    useVideo = useVideo && hasVideo;
    useAudio = useAudio && hasAudio;
    useSubtitle = useSubtitle && hasSubtitle;
  }
  if (opt_.AudioDisable) useAudio = false;
  if (opt_.VideoDisable) useVideo = false;
  if (opt_.SubtitleDisable) useSubtitle = false;

  // Selecting maps: the streams follow the maps, less the kinds switched off.
  const bool selecting = std::any_of(opt_.StreamMaps.begin(), opt_.StreamMaps.end(),
                                     [](const TStreamMap& m) { return m.Selects; });
  std::vector<TStreamMap> sources;
  if (selecting) {
    std::string error = orvo::ResolveStreamMaps(opt_.StreamMaps, job_, sources, logOwner_);
    // The maps are used up by this output whether or not they resolve.
    opt_.StreamMaps.clear();
    if (!error.empty()) return OutputFailure(error);
    // Sources of a switched-off kind are dropped here, including numbered entries.
    std::erase_if(sources, [&](const TStreamMap& m) {
      const AVMediaType kind =
          job_.InputFiles[size_t(m.FileIndex)].Context->streams[m.StreamIndex]->codecpar->codec_type;
      return (kind == AVMEDIA_TYPE_VIDEO && opt_.VideoDisable) ||
             (kind == AVMEDIA_TYPE_AUDIO && opt_.AudioDisable) ||
             (kind == AVMEDIA_TYPE_SUBTITLE && opt_.SubtitleDisable);
    });
  }

  // 10. The streams. A failure leaves the codec table as it was. A kind left out because it
  // was disabled is enabled again for the next file, as a created stream would do.
  opt_.VideoDisable = opt_.AudioDisable = opt_.SubtitleDisable = false;
  const size_t codecsBefore = job_.OutputCodecs.size();
  // step names the creator that ran last and prefixes the error text.
  const char* step = "";
  try {
    if (selecting) {
      step = "new_stream";
      NewMappedStreams(*file, sources);
    } else {
      if (useVideo) step = "new_video_stream", new_video_stream(*file);
      if (useAudio) step = "new_audio_stream", new_audio_stream(*file);
      if (useSubtitle) step = "new_subtitle_stream", new_subtitle_stream(*file);
    }
  } catch (const FFmpegException& error) {
    // Only OutputCodecs needs rolling back. The new streams live in file, which is dropped on
    // return.
    job_.OutputCodecs.resize(codecsBefore);
    return OutputFailure(FormatText("%s fail: %s", step, error.what()));
  } catch (...) {
    job_.OutputCodecs.resize(codecsBefore);
    throw;
  }
  // Failures after the streams exist also shrink the codec table back.
  auto rollBack = [&](const std::string& text) {
    job_.OutputCodecs.resize(codecsBefore);
    return OutputFailure(text);
  };

  // 11.
  TakeOutputMetadata(opt_, oc);

  // 13. Numbered file names.
  if ((format->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(url.c_str()))
    return rollBack(fileName + ": Number syntax expected in filename");
  // 14. The file itself; an existing one is replaced.
  if (!(format->flags & AVFMT_NOFILE)) {
    // Opening for writing creates or truncates the file. Containers flagged AVFMT_NOFILE do their
    // own output and skip this.
    const int ret = avio_open(&oc->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) return rollBack(orvo::ErrorText(fileName, ret));
  }
  // 16. Muxing settings.
  oc->max_delay = static_cast<int>(opt_.MuxMaxDelay * 1000000);
  oc->flags |= AVFMT_FLAG_NONBLOCK;
  CopyRecordedOptions(oc, formatDefaults_.get(), AV_OPT_FLAG_ENCODING_PARAM);
  if (PrivateDataHasOptions(oc)) {
    const std::string preload = std::to_string(static_cast<int>(opt_.MuxPreload * 1000000));
    if (av_opt_find(oc->priv_data, "preload", nullptr, 0, 0))
      av_opt_set(oc->priv_data, "preload", preload.c_str(), 0);
    if (av_opt_find(oc->priv_data, "loop", nullptr, 0, 0))
      av_opt_set_int(oc->priv_data, "loop", opt_.LoopOutput, 0);
  }
  // Private muxer options run after preload and loop, so a private option of the same name wins.
  ApplyPrivateOptions(oc);
  // 17.
  opt_.StreamIdMap.fill(0);

  // The channel count counts as given only until this output is set up.
  opt_.AudioChannelsGiven = false;

  // 12, 18. Into the table; with join, once per input file.
  job_.OutputFiles.push_back(file);
  // With join, the one file fills one slot per input. The first output joined over three inputs
  // returns 3.
  if (join && job_.InputFiles.size() > 1) {
    job_.JoinMode = true;
    int64_t total = 0;
    for (const TInputFile& input : job_.InputFiles) {
      if (input.Context->duration != AV_NOPTS_VALUE && input.Context->duration > 0)
        total += input.Context->duration;
    }
    // Only known positive durations are added: 10 s, 20 s and one unknown give 30,000,000 µs. With
    // no known duration the total is -1.
    progressTotal_ = total == 0 ? -1 : total;
    for (size_t i = 1; i < job_.InputFiles.size(); ++i) job_.OutputFiles.push_back(file);
  }
  return static_cast<int>(job_.OutputFiles.size());
}

std::string UnusableStreamReason(const AVStream* stream) {
  const AVCodecParameters* par = stream->codecpar;
  switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      // Audio needs both a sample rate and channels. When both are missing the message names both.
      if (par->sample_rate <= 0 && par->ch_layout.nb_channels <= 0)
        return "no sample rate, no channels";
      if (par->sample_rate <= 0) return "no sample rate";
      if (par->ch_layout.nb_channels <= 0) return "no channels";
      return "";
    case AVMEDIA_TYPE_VIDEO:
      return par->width <= 0 || par->height <= 0 ? "no picture size" : "";
    default:
      // Subtitle, data and other kinds are never reported unusable.
      return "";
  }
}

std::string ResolveStreamMaps(const std::vector<TStreamMap>& maps, const TJob& job,
                              std::vector<TStreamMap>& sources, const void* logOwner) {
  // Streams a selecting map leaves out, warned about unless a negative map takes them out too.
  std::vector<std::pair<TStreamMap, std::string>> leftOut;
  // Maps are handled in order. A negative map removes only what earlier maps added, and a later
  // selecting map can add the same streams back.
  for (const TStreamMap& map : maps) {
    if (map.FileIndex >= int(job.InputFiles.size()))
      return FormatText("Invalid input file index %d in map '%s'", map.FileIndex,
                        map.Text.c_str());
    AVFormatContext* ic = job.InputFiles[size_t(map.FileIndex)].Context.get();
    if (!map.Selects) {
      // A numbered entry among selecting ones names its stream directly.
      if (map.StreamIndex >= int(ic->nb_streams))
        return FormatText("Could not find input stream #%d.%d", map.FileIndex, map.StreamIndex);
      const AVStream* st = ic->streams[map.StreamIndex];
      if (std::string reason = UnusableStreamReason(st); !reason.empty())
        return FormatText("Stream #%d.%d (%s) cannot be converted: %s", map.FileIndex,
                          map.StreamIndex, MediaKindName(st->codecpar->codec_type).c_str(),
                          reason.c_str());
      // Direct entries keep their own sync fields.
      sources.push_back(map);
      continue;
    }
    std::vector<int> matched;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      // An empty specifier matches every stream of the file.
      const int match = map.Specifier.empty()
                            ? 1
                            : avformat_match_stream_specifier(ic, ic->streams[i],
                                                              map.Specifier.c_str());
      if (match < 0) return FormatText("Invalid stream specifier in map '%s'", map.Text.c_str());
      if (match > 0) matched.push_back(int(i));
    }
    if (map.Negative) {
      auto taken = [&](const TStreamMap& s) {
        return s.FileIndex == map.FileIndex &&
               std::find(matched.begin(), matched.end(), s.StreamIndex) != matched.end();
      };
      // Removed streams also lose their pending warnings, so a stream both left out and negated is
      // not warned about.
      std::erase_if(sources, taken);
      std::erase_if(leftOut, [&](const auto& entry) { return taken(entry.first); });
      continue;
    }
    // A stream that cannot be converted fails a map naming only it; among others it is left
    // out with a warning.
    std::string unusable;
    size_t added = 0;
    for (int index : matched) {
      const AVStream* st = ic->streams[index];
      if (std::string reason = UnusableStreamReason(st); !reason.empty()) {
        unusable = FormatText("Stream #%d.%d (%s) cannot be converted: %s", map.FileIndex, index,
                              MediaKindName(st->codecpar->codec_type).c_str(), reason.c_str());
        // For a map matching streams 1 and 2, where stream 2 has no sample rate, stream 1 becomes
        // a source and stream 2 a pending warning. A map matching stream 2 alone fails with its
        // reason.
        if (matched.size() > 1) {
          TStreamMap stream = map;
          stream.StreamIndex = index;
          leftOut.emplace_back(stream, unusable + "; map '" + map.Text + "' leaves it out");
        }
        continue;
      }
      TStreamMap source = map;
      // A selecting map syncs each picked stream to itself.
      source.StreamIndex = source.SyncStreamIndex = index;
      source.SyncFileIndex = map.FileIndex;
      sources.push_back(source);
      ++added;
    }
    // When every matched stream is unusable, the map fails with the reason of the last one.
    if (added == 0 && !unusable.empty()) return unusable;
    if (matched.empty()) return FormatText("Stream map '%s' matches no streams", map.Text.c_str());
  }
  // Warnings are logged only when every map resolved.
  for (const auto& entry : leftOut) Logger().Log(logOwner, llWarning, entry.second);
  return "";
}

void TJobSetup::NewMappedStreams(TOutputFile& file, const std::vector<TStreamMap>& sources) {
  // Creating a stream consumes the settings of its kind; every stream of that kind gets them.
  const TEngineOptions given = opt_;
  // Before each stream, the fields the creators of its kind clear are restored: codec name, copy
  // flag, language, bitstream filters, and the pixel format for video. The disable flags were
  // already cleared by OpenOutputFile.
  for (const TStreamMap& source : sources) {
    const AVStream* in = job_.InputFiles[size_t(source.FileIndex)].Context->streams[source.StreamIndex];
    switch (in->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        opt_.VideoCodecName = given.VideoCodecName;
        opt_.VideoStreamCopy = given.VideoStreamCopy;
        opt_.VideoLanguage = given.VideoLanguage;
        opt_.VideoBitstreamFilters = given.VideoBitstreamFilters;
        opt_.FramePixFmt = given.FramePixFmt;
        new_video_stream(file);
        break;
      case AVMEDIA_TYPE_AUDIO:
        opt_.AudioCodecName = given.AudioCodecName;
        opt_.AudioStreamCopy = given.AudioStreamCopy;
        opt_.AudioLanguage = given.AudioLanguage;
        opt_.AudioBitstreamFilters = given.AudioBitstreamFilters;
        // Without a count of the user's, the sound keeps its source's channels.
        if (!given.AudioChannelsGiven) {
          // Each mapped audio stream takes its own source's count, so a mono and a 5.1 source stay
          // mono and 5.1.
          opt_.AudioChannels = in->codecpar->ch_layout.nb_channels;
          opt_.AudioChannelLayout = in->codecpar->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
                                        ? int64_t(in->codecpar->ch_layout.u.mask)
                                        : 0;
        }
        new_audio_stream(file);
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        opt_.SubtitleCodecName = given.SubtitleCodecName;
        opt_.SubtitleStreamCopy = given.SubtitleStreamCopy;
        opt_.SubtitleLanguage = given.SubtitleLanguage;
        opt_.SubtitleBitstreamFilters = given.SubtitleBitstreamFilters;
        new_subtitle_stream(file);
        break;
      // Data, attachment and unknown streams get no output stream and no Sources entry. Sources
      // therefore lines up in order with the streams created for it.
      default:
        Logger().Log(logOwner_, llWarning,
                     FormatText("Stream #%d.%d (%s) cannot be written and is left out",
                                source.FileIndex, source.StreamIndex,
                                MediaKindName(in->codecpar->codec_type).c_str()));
        continue;
    }
    file.Sources.push_back(source);
  }
}

AVStream* TJobSetup::NewOutputStream(TOutputFile& file, AVMediaType kind) {
  AVFormatContext* oc = file.Context.get();
  // The limit is checked before a stream is added, so the failing file keeps at most MAX_STREAMS
  // streams.
  if (oc->nb_streams >= unsigned(MAX_STREAMS))
    throw FFmpegException(FormatText("Too many streams in one output file (at most %d)", MAX_STREAMS));
  AVStream* st = avformat_new_stream(oc, nullptr);
  if (!st) throw FFmpegException("Could not alloc stream");
  // The id comes from StreamIdMap at the new stream's index. That is 0 wherever nothing was set
  // after the last reset.
  st->id = opt_.StreamIdMap[st->index];
  TOutputStream entry;
  entry.Stream = st;
  // A context without a codec. The encoding paths swap it for one bound to the encoder through
  // ContextForEncoder.
  entry.Codec.reset(avcodec_alloc_context3(nullptr));
  if (!entry.Codec) throw FFmpegException("avcodec_alloc_context failed");
  entry.Codec->codec_type = kind;
  TBitstreamFilterChain& chain = kind == AVMEDIA_TYPE_VIDEO   ? opt_.VideoBitstreamFilters
                                 : kind == AVMEDIA_TYPE_AUDIO ? opt_.AudioBitstreamFilters
                                                              : opt_.SubtitleBitstreamFilters;
  entry.BitstreamFilters = std::move(chain);
  // The moved-from chain is cleared, so the next stream of this kind starts without filters.
  chain.clear();
  // Callers reach the new entry as file.Streams.back(). It stays valid until the next push.
  file.Streams.push_back(std::move(entry));
  return st;
}

namespace {

// A fresh context for the chosen encoder that keeps what was already set on `old`.
CodecContextPtr ContextForEncoder(const AVCodec* encoder, const AVCodecContext* old) {
  CodecContextPtr ctx(avcodec_alloc_context3(encoder));
  if (!ctx) throw FFmpegException("avcodec_alloc_context failed");
  // Only the type, thread count, tag and the two flag words carry over. Anything else set on old,
  // such as recorded options, must be applied again.
  ctx->codec_type = old->codec_type;
  ctx->thread_count = old->thread_count;
  ctx->codec_tag = old->codec_tag;
  ctx->flags = old->flags;
  ctx->flags2 = old->flags2;
  return ctx;
}

// The codec a container gets for a kind when no name is given.
AVCodecID GuessCodec(const AVOutputFormat* format, const char* url, AVMediaType kind) {
  // mp3 gets no video codec, matching DefaultVideoCodec.
  if (kind == AVMEDIA_TYPE_VIDEO && DefaultVideoCodec(format) == AV_CODEC_ID_NONE)
    return AV_CODEC_ID_NONE;
  return av_guess_codec(format, nullptr, url, nullptr, kind);
}

void ParseRcOverride(AVCodecContext* ctx, const std::string& text) {
  std::vector<RcOverride> overrides;
  const char* p = text.c_str();
  for (;;) {
    int start = 0, end = 0, q = 0;
    // Entries are "start,end,q" joined by '/'. For "0,99,5/100,199,-50", frames 0–99 get qscale 5
    // and frames 100–199 a quality factor of 0.5. A trailing '/' with nothing after it throws.
    if (std::sscanf(p, "%d,%d,%d", &start, &end, &q) != 3)
      throw FFmpegException("error parsing rc_override");
    RcOverride o{};
    o.start_frame = start;
    o.end_frame = end;
    if (q > 0) {
      o.qscale = q;
      o.quality_factor = 1.0f;
    } else {
      o.qscale = 0;
      o.quality_factor = -float(q) / 100.0f;
    }
    overrides.push_back(o);
    p = std::strchr(p, '/');
    if (!p) break;
    ++p;
  }
  ctx->rc_override =
      static_cast<RcOverride*>(av_malloc_array(overrides.size(), sizeof(RcOverride)));
  if (!ctx->rc_override) throw FFmpegException("av_malloc failed");
  std::copy(overrides.begin(), overrides.end(), ctx->rc_override);
  ctx->rc_override_count = static_cast<int>(overrides.size());
}

uint16_t* CopyMatrix(const TQuantMatrix& matrix) {
  // The copy is a 64-entry av_malloc buffer set as the context's matrix.
  auto* copy = static_cast<uint16_t*>(av_malloc(sizeof(uint16_t) * 64));
  if (!copy) throw FFmpegException("av_malloc failed");
  std::copy(matrix.begin(), matrix.end(), copy);
  return copy;
}

}  // namespace

void TJobSetup::new_video_stream(TOutputFile& file) {
  AVFormatContext* oc = file.Context.get();
  // The codec name is used up even when the stream fails.
  struct TDropCodecName {
    // The guard drops the video codec name on every exit, including a thrown lookup error.
    std::optional<std::string>& name;
    ~TDropCodecName() { name.reset(); }
  } drop{opt_.VideoCodecName};

  AVStream* st = NewOutputStream(file, AVMEDIA_TYPE_VIDEO);
  TOutputStream& out = file.Streams.back();
  // These defaults are shared by all video streams, so flags written into them persist for later
  // streams.
  AVCodecContext* defaults = codecDefaults_[AVMEDIA_TYPE_VIDEO].get();
  out.Codec->thread_count = opt_.ThreadCount;
  if (opt_.VideoCodecTag) out.Codec->codec_tag = opt_.VideoCodecTag;
  // Global headers: forced (bit 0), by container (mode 0); local headers (bit 1).
  if ((opt_.VideoGlobalHeader & 1) ||
      (opt_.VideoGlobalHeader == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER))) {
    out.Codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    defaults->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (opt_.VideoGlobalHeader & 2) {
    out.Codec->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    defaults->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
  }
  // The sample aspect is the display aspect times height over width: 16:9 at 720x576 gives 1.4222.
  // With no size, a 4:3 frame is assumed, so 16:9 gives 1.3333.
  const double frameAspect = int64_t(opt_.FrameWidth) * opt_.FrameHeight == 0
                                 ? opt_.FrameAspectRatio * 3.0 / 4.0
                                 : double(opt_.FrameAspectRatio) * opt_.FrameHeight /
                                       opt_.FrameWidth;
  const AVRational sampleAspect = AspectFraction(frameAspect);

  if (opt_.VideoStreamCopy) {
    out.StreamCopy = true;
    // OutputCodecs gets one entry per created stream, and a copy records null.
    job_.OutputCodecs.push_back(nullptr);
    out.Codec->sample_aspect_ratio = st->sample_aspect_ratio = sampleAspect;
  } else {
    // Without a rate, 25/1 is used.
    AVRational rate = opt_.FrameRate.num ? opt_.FrameRate : AVRational{25, 1};
    const TCodecLookup lookup = FindCodecByName(opt_.VideoCodecName, AVMEDIA_TYPE_VIDEO, true,
                                                out.Codec->strict_std_compliance);
    if (!lookup.Ok) throw FFmpegException(lookup.Error);
    const AVCodecID id = lookup.Codec ? lookup.Codec->id
                                      : GuessCodec(oc->oformat, oc->url, AVMEDIA_TYPE_VIDEO);
    // For a guessed id with no encoder, encoder stays null. The context is then generic and every
    // encoder-specific choice below is skipped.
    const AVCodec* encoder = lookup.Codec ? lookup.Codec : avcodec_find_encoder(id);
    // Only a named codec is recorded, and a guessed one records null.
    job_.OutputCodecs.push_back(lookup.Codec);
    out.Codec = ContextForEncoder(encoder, out.Codec.get());
    AVCodecContext* c = out.Codec.get();
    c->codec_id = id;
    CopyRecordedOptions(c, defaults, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    ApplyPrivateOptions(c);
    // Unless the rate is forced, an encoder with a rate list gets its nearest entry: 30/1 among
    // 24000/1001 and 30000/1001 becomes 30000/1001.
    if (encoder && encoder->supported_framerates && !opt_.ForceFps)
      rate = encoder->supported_framerates[av_find_nearest_q_idx(rate,
                                                                encoder->supported_framerates)];
    // The codec and stream time bases are both set to one frame.
    c->time_base = av_inv_q(rate);
    c->framerate = rate;
    st->time_base = c->time_base;
    out.RateGiven = opt_.FrameRateGiven;
    out.AspectGiven = opt_.FrameAspectGiven;
    c->width = opt_.FrameWidth;
    c->height = opt_.FrameHeight;
    c->sample_aspect_ratio = st->sample_aspect_ratio = sampleAspect;
    c->pix_fmt = static_cast<AVPixelFormat>(opt_.FramePixFmt);
    if (encoder && encoder->pix_fmts) {
      // MJPEG keeps yuv420p or yuv422p under negative strictness even when they are not listed.
      const bool mjpegKeeps = encoder->id == AV_CODEC_ID_MJPEG && c->strict_std_compliance < 0 &&
                              (c->pix_fmt == AV_PIX_FMT_YUV420P || c->pix_fmt == AV_PIX_FMT_YUV422P);
      bool listed = false;
      for (const AVPixelFormat* p = encoder->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        listed = listed || *p == c->pix_fmt;
      if (!listed && !mjpegKeeps) c->pix_fmt = encoder->pix_fmts[0];
      // DV replaces any choice made above with a format from its fixed profiles.
      if (encoder->id == AV_CODEC_ID_DVVIDEO) c->pix_fmt = DvPixelFormat(*encoder, *c);
    }
    if (opt_.IntraOnly) c->gop_size = 0;
    if (opt_.VideoQScale != 0 || opt_.SameQuality) {
      c->flags |= AV_CODEC_FLAG_QSCALE;
      // qscale 3 becomes 3 × FF_QP2LAMBDA, and the same value goes into global_quality.
      out.Quality = float(FF_QP2LAMBDA) * opt_.VideoQScale;
      c->global_quality = static_cast<int>(out.Quality);
    }
    if (opt_.IntraMatrix) c->intra_matrix = CopyMatrix(*opt_.IntraMatrix);
    if (opt_.InterMatrix) c->inter_matrix = CopyMatrix(*opt_.InterMatrix);
    if (opt_.VideoRcOverride) ParseRcOverride(c, *opt_.VideoRcOverride);
    // An unset initial occupancy becomes three quarters of the buffer: 2,000,000 gives 1,500,000.
    if (c->rc_initial_buffer_occupancy == 0)
      c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
    c->intra_dc_precision = opt_.IntraDcPrecision - 8;
    if (opt_.DoPsnr) c->flags |= AV_CODEC_FLAG_PSNR;
    if (opt_.DoPass == 1) c->flags |= AV_CODEC_FLAG_PASS1;
    if (opt_.DoPass == 2) c->flags |= AV_CODEC_FLAG_PASS2;
  }
  if (!opt_.VideoLanguage.empty()) {
    av_dict_set(&st->metadata, "language", opt_.VideoLanguage.c_str(), 0);
    opt_.VideoLanguage.clear();
  }
  // Parameters are published last, so the muxer sees every setting made above.
  PublishParameters(out);
  opt_.VideoDisable = false;
  opt_.VideoStreamCopy = false;
  // The stream's kind settings are used up, and the pixel format goes back to none (-1).
  opt_.FramePixFmt = -1;
}

// The encoder's listed layout nearest to the wanted one: the same layout, else one with as many
// channels, else the one with the most channels below the wanted count, else the smallest above.
static void NearestChannelLayout(const AVCodec* encoder, AVChannelLayout& layout) {
  const AVChannelLayout* listed = encoder->ch_layouts;
  // An encoder with no list, or an empty one, leaves the layout as it is.
  if (!listed || listed[0].nb_channels == 0) return;
  const int wanted = layout.nb_channels;
  const AVChannelLayout* best = nullptr;
  int bestScore = std::numeric_limits<int>::min();
  for (const AVChannelLayout* l = listed; l->nb_channels != 0; ++l) {
    // An exact match of the wanted layout ends the search with the layout unchanged.
    if (av_channel_layout_compare(l, &layout) == 0) return;
    const int n = l->nb_channels;
    // An equal count scores 1000, a smaller count scores itself and a larger count its negative;
    // the first of equals wins. Wanting 2 from a list of 6 and 8 channels scores -6 and -8, so 6
    // is picked.
    const int score = n == wanted ? 1000 : n < wanted ? n : -n;
    if (score > bestScore) best = l, bestScore = score;
  }
  AVChannelLayout chosen{};
  // If the copy fails, the wanted layout stays.
  if (av_channel_layout_copy(&chosen, best) < 0) return;
  av_channel_layout_uninit(&layout);
  layout = chosen;
}

void TJobSetup::new_audio_stream(TOutputFile& file) {
  AVFormatContext* oc = file.Context.get();
  struct TDropCodecName {
    std::optional<std::string>& name;
    ~TDropCodecName() { name.reset(); }
  } drop{opt_.AudioCodecName};

  AVStream* st = NewOutputStream(file, AVMEDIA_TYPE_AUDIO);
  TOutputStream& out = file.Streams.back();
  AVCodecContext* defaults = codecDefaults_[AVMEDIA_TYPE_AUDIO].get();
  out.Codec->thread_count = opt_.ThreadCount;
  if (opt_.AudioCodecTag) out.Codec->codec_tag = opt_.AudioCodecTag;
  // Unlike video, audio has no option for headers: only the container decides.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) {
    out.Codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    defaults->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  // The layout the options ask for, or the usual one for the channel count.
  auto setLayout = [this](AVCodecContext* c) {
    av_channel_layout_uninit(&c->ch_layout);
    const uint64_t mask = static_cast<uint64_t>(opt_.AudioChannelLayout);
    // The mask counts only when its bit count equals the channel count. A stereo mask with 6
    // channels asked for gives the default 6-channel layout.
    if (mask != 0 && av_popcount64(mask) == opt_.AudioChannels)
      av_channel_layout_from_mask(&c->ch_layout, mask);
    else
      av_channel_layout_default(&c->ch_layout, opt_.AudioChannels);
  };

  if (opt_.AudioStreamCopy) {
    out.StreamCopy = true;
    job_.OutputCodecs.push_back(nullptr);
    setLayout(out.Codec.get());
    out.Codec->sample_rate = opt_.AudioSampleRate;
  } else {
    // The first copy puts the recorded options, including the strictness read just below, into the
    // generic context. The second repeats them on the encoder's context.
    CopyRecordedOptions(out.Codec.get(), defaults,
                        AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    const TCodecLookup lookup = FindCodecByName(opt_.AudioCodecName, AVMEDIA_TYPE_AUDIO, true,
                                                out.Codec->strict_std_compliance);
    if (!lookup.Ok) throw FFmpegException(lookup.Error);
    const AVCodecID id = lookup.Codec ? lookup.Codec->id
                                      : GuessCodec(oc->oformat, oc->url, AVMEDIA_TYPE_AUDIO);
    const AVCodec* encoder = lookup.Codec ? lookup.Codec : avcodec_find_encoder(id);
    job_.OutputCodecs.push_back(lookup.Codec);
    out.Codec = ContextForEncoder(encoder, out.Codec.get());
    AVCodecContext* c = out.Codec.get();
    // The context was replaced for the encoder's own data: the options go in again.
    CopyRecordedOptions(c, defaults, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    ApplyPrivateOptions(c);
    c->codec_id = id;
    // Only a value above the sentinel switches to fixed quality.
    if (opt_.AudioQScale > -99999) {
      c->flags |= AV_CODEC_FLAG_QSCALE;
      out.Quality = float(FF_QP2LAMBDA) * opt_.AudioQScale;
      c->global_quality = static_cast<int>(out.Quality);
    }
    setLayout(c);
    // Without a channel count of the user's, an encoder that cannot take the layout gets the
    // nearest one it lists (5.1 to an encoder of mono and stereo becomes stereo).
    if (!opt_.AudioChannelsGiven && encoder) NearestChannelLayout(encoder, c->ch_layout);
    c->sample_fmt = static_cast<AVSampleFormat>(opt_.AudioSampleFmt);
    c->sample_rate = opt_.AudioSampleRate;
    if (encoder && encoder->sample_fmts) {
      bool listed = false;
      for (const AVSampleFormat* p = encoder->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
        listed = listed || *p == c->sample_fmt;
      // An unlisted sample format is replaced by the encoder's first.
      if (!listed) c->sample_fmt = encoder->sample_fmts[0];
    }
    if (encoder && encoder->supported_samplerates) {
      const int best = NearestSampleRate(encoder->supported_samplerates, c->sample_rate);
      if (best != c->sample_rate) {
        Logger().Log(logOwner_, llWarning,
                     FormatText("Requested sampling rate unsupported using closest supported (%d)",
                            best));
        c->sample_rate = best;
      }
    }
  }
  // One tick per sample: 48000 gives 1/48000, and an unknown rate gives 1/1.
  out.Codec->time_base = AVRational{1, out.Codec->sample_rate > 0 ? out.Codec->sample_rate : 1};
  st->time_base = out.Codec->time_base;
  if (!opt_.AudioLanguage.empty()) {
    av_dict_set(&st->metadata, "language", opt_.AudioLanguage.c_str(), 0);
    opt_.AudioLanguage.clear();
  }
  PublishParameters(out);
  opt_.AudioDisable = false;
  opt_.AudioStreamCopy = false;
}

void TJobSetup::new_subtitle_stream(TOutputFile& file) {
  struct TDropCodecName {
    std::optional<std::string>& name;
    ~TDropCodecName() { name.reset(); }
  } drop{opt_.SubtitleCodecName};

  AVStream* st = NewOutputStream(file, AVMEDIA_TYPE_SUBTITLE);
  TOutputStream& out = file.Streams.back();
  if (opt_.SubtitleCodecTag) out.Codec->codec_tag = opt_.SubtitleCodecTag;
  if (opt_.SubtitleStreamCopy) {
    out.StreamCopy = true;
    job_.OutputCodecs.push_back(nullptr);
  } else {
    AVCodecContext* defaults = codecDefaults_[AVMEDIA_TYPE_SUBTITLE].get();
    CopyRecordedOptions(out.Codec.get(), defaults,
                        AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    const TCodecLookup lookup = FindCodecByName(opt_.SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE,
                                                true, out.Codec->strict_std_compliance);
    if (!lookup.Ok) throw FFmpegException(lookup.Error);
    job_.OutputCodecs.push_back(lookup.Codec);
    // Without a named encoder the context stays generic, with no codec id. Unlike video and audio,
    // no codec is guessed from the container.
    if (lookup.Codec) {
      out.Codec = ContextForEncoder(lookup.Codec, out.Codec.get());
      CopyRecordedOptions(out.Codec.get(), defaults,
                          AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
      ApplyPrivateOptions(out.Codec.get());
      out.Codec->codec_id = lookup.Codec->id;
    }
  }
  if (!opt_.SubtitleLanguage.empty()) {
    av_dict_set(&st->metadata, "language", opt_.SubtitleLanguage.c_str(), 0);
    opt_.SubtitleLanguage.clear();
  }
  PublishParameters(out);
  opt_.SubtitleDisable = false;
  opt_.SubtitleStreamCopy = false;
}

// ---------------------------------------------------------------------------------------------
// Clean-up

void TJobSetup::CloseFiles() {
  // In join mode one file stands in several slots: each file is closed once.
  struct Written {
    std::string url;
    bool holdsMedia = false;  // as far as the muxer tells
  };
  std::vector<Written> written;
  for (size_t i = 0; i < job_.OutputFiles.size(); ++i) {
    // Join pushes a file's slots in a row, so skipping equal neighbours visits each file once.
    if (i > 0 && job_.OutputFiles[i] == job_.OutputFiles[i - 1]) continue;
    AVFormatContext* oc = job_.OutputFiles[i]->Context.get();
    if (oc->oformat && !(oc->oformat->flags & AVFMT_NOFILE) && oc->url)
      written.push_back({oc->url, !job_.OutputFiles[i]->Muxed || job_.OutputFiles[i]->PacketsWritten > 0});
  }
  // A conversion that ended early still leaves files that can be read.
  for (size_t i = 0; i < job_.OutputFiles.size(); ++i) {
    TOutputFile& file = *job_.OutputFiles[i];
    // Clearing the flag before the trailer means a file shared by several slots gets only one
    // trailer.
    if (file.HeaderWritten) {
      file.HeaderWritten = false;
      av_write_trailer(file.Context.get());
    }
  }
  // Dropping the last shared pointer to each file releases its context.
  job_.OutputFiles.clear();  // closes the files
  // An empty file, or one holding only headers, cannot be played and goes. Only a regular file
  // of our own is removed: never a device, a pipe or what a link points at.
  for (const Written& file : written) {
    const std::string fileName = FromLibraryFileName(file.url);
    struct stat info {};
    // lstat does not follow links, so a link itself is not a regular file and is kept.
    if (lstat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        (info.st_size == 0 || !file.holdsMedia))
      std::remove(fileName.c_str());
  }
  // The codec and input tables and join mode are reset, so the next job starts empty.
  job_.OutputCodecs.clear();
  job_.InputStreams.clear();
  job_.InputFiles.clear();
  job_.JoinMode = false;
}

// ---------------------------------------------------------------------------------------------
// The engine's way in

TJobSetup TCustomFFmpeg::Setup() {
  // Each call builds a fresh TJobSetup over the engine's options, defaults, job, progress total
  // and error text, with the engine as the log owner.
  return TJobSetup(TSetupOptions{opt_, codecDefaults_, formatDefaults_, recordedNames_,
                                 privateOptions_},
                   job_, progressTotal_, lastErrorText_, this);
}

bool TCustomFFmpeg::OpenInputFile(const std::string& fileName) {
  return Setup().OpenInputFile(fileName);
}

int TCustomFFmpeg::OpenOutputFile(const std::string& fileName, bool join) {
  return Setup().OpenOutputFile(fileName, join);
}

void TCustomFFmpeg::new_video_stream(TOutputFile& file) { Setup().new_video_stream(file); }
void TCustomFFmpeg::new_audio_stream(TOutputFile& file) { Setup().new_audio_stream(file); }
void TCustomFFmpeg::new_subtitle_stream(TOutputFile& file) { Setup().new_subtitle_stream(file); }

std::string TCustomFFmpeg::ResolveStreamMaps(std::vector<TStreamMap>& sources) const {
  // Unlike OpenOutputFile, this reads the maps without clearing them.
  return orvo::ResolveStreamMaps(opt_.StreamMaps, job_, sources, this);
}

void TCustomFFmpeg::NewMappedStreams(TOutputFile& file, const std::vector<TStreamMap>& sources) {
  Setup().NewMappedStreams(file, sources);
}

bool TCustomFFmpeg::check_audio_video_sub_inputs(bool join, bool& hasVideo, bool& hasAudio,
                                                 bool& hasSubtitle, std::string& error) const {
  // Uses the same first-input-only rule for join as output setup.
  return CheckInputKinds(job_, join, hasVideo, hasAudio, hasSubtitle, error);
}

void TCustomFFmpeg::CloseFiles() { Setup().CloseFiles(); }

}  // namespace orvo

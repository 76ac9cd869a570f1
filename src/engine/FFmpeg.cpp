// Engine state, its reset, and the pass-through of option names into the libraries' default
// option contexts.
#include "engine/FFmpeg.h"
#include "engine/ConvertThread.h"
#include "engine/stages.h"
#include "engine/transcode_state.h"
#include "binding/file_helpers.h"

#include <algorithm>
#include <cctype>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "binding/FFmpegLogger.h"

namespace orvo {

TCustomFFmpeg::TCustomFFmpeg() { ResetOptions(); }

TCustomFFmpeg::~TCustomFFmpeg() {
  ReleaseThreads();
  run_.reset();
  CloseFiles();
}

void TCustomFFmpeg::ResetOptions() {
  opt_ = TEngineOptions{};
  progressTotal_ = -1;
  recordedNames_.clear();
  privateOptions_.clear();
  FrameHookRelease(frameHooks_);
  ResetDefaultContexts();
}

void TCustomFFmpeg::ResetDefaultContexts() {
  for (size_t kind = 0; kind < codecDefaults_.size(); ++kind) {
    CodecContextPtr ctx(avcodec_alloc_context3(nullptr));
    if (!ctx) throw FFmpegException("avcodec_alloc_context failed");
    ctx->codec_type = static_cast<AVMediaType>(kind);
    codecDefaults_[kind] = std::move(ctx);
  }
  formatDefaults_.reset(avformat_alloc_context());
  if (!formatDefaults_) throw FFmpegException("avformat_alloc_context failed");
  scalerDefaults_.reset(sws_getContext(16, 16, static_cast<AVPixelFormat>(0), 16, 16,
                                       static_cast<AVPixelFormat>(0), opt_.SwsFlags, nullptr,
                                       nullptr, nullptr));
  if (!scalerDefaults_) throw FFmpegException("sws_getContext failed");
}

AVCodecContext* TCustomFFmpeg::DefaultCodecContext(int kind) const {
  if (kind < 0 || kind >= static_cast<int>(codecDefaults_.size())) return nullptr;
  return codecDefaults_[kind].get();
}

// Looks the name up in the private classes of the registered encoders. An encoder whose class
// knows it gets a throw-away context to check the value; the first one that takes the value
// decides the option's kind.
bool TCustomFFmpeg::SetPrivateEncoderOption(const std::string& name, const std::string& value,
                                            bool& found, int& error) {
  // The encoders the options named come first: their answer is the one that counts, and the
  // others are not asked about a value meant for them.
  std::vector<const AVCodec*> candidates;
  for (const std::optional<std::string>* named :
       {&opt_.VideoCodecName, &opt_.AudioCodecName, &opt_.SubtitleCodecName}) {
    if (!named->has_value()) continue;
    if (const AVCodec* codec = avcodec_find_encoder_by_name((*named)->c_str()))
      candidates.push_back(codec);
  }
  void* iter = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iter)) {
    if (std::find(candidates.begin(), candidates.end(), codec) == candidates.end())
      candidates.push_back(codec);
  }
  for (const AVCodec* codec : candidates) {
    if (!av_codec_is_encoder(codec) || !codec->priv_class) continue;
    const AVClass* cls = codec->priv_class;
    const AVOption* o = av_opt_find(&cls, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    if (!o || o->type == AV_OPT_TYPE_CONST) continue;
    found = true;
    CodecContextPtr probe(avcodec_alloc_context3(codec));
    if (!probe || !probe->priv_data) continue;
    error = av_opt_set(probe->priv_data, name.c_str(), value.c_str(), 0);
    if (error >= 0) {
      privateOptions_.push_back({name, value, codec->type});
      return true;
    }
  }
  return false;
}

// The same for the private classes of the muxers (e.g. the MPEG program stream's "muxrate").
bool TCustomFFmpeg::SetPrivateMuxerOption(const std::string& name, const std::string& value,
                                          bool& found, int& error) {
  void* iter = nullptr;
  while (const AVOutputFormat* format = av_muxer_iterate(&iter)) {
    if (!format->priv_class) continue;
    const AVClass* cls = format->priv_class;
    const AVOption* o = av_opt_find(&cls, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    if (!o || o->type == AV_OPT_TYPE_CONST) continue;
    found = true;
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, format, nullptr, nullptr) < 0 || !raw) continue;
    OutputFormatContextPtr probe(raw);
    error = av_opt_set(probe->priv_data, name.c_str(), value.c_str(), 0);
    if (error >= 0) {
      privateOptions_.push_back({name, value, AVMEDIA_TYPE_UNKNOWN, true});
      return true;
    }
  }
  return false;
}

bool TCustomFFmpeg::SetDefaultOption(const std::string& rawName, const std::string& rawValue) {
  const std::string name = TrimText(rawName);
  const std::string value = TrimText(rawValue);
  if (name.empty() || value.empty()) {
    if (strictOptions_ && !name.empty())
      throw FFmpegException("Option '" + name + "' needs a value");
    return false;
  }

  const AVOption* found = nullptr;
  int ret = 0;

  // 1. Every media kind whose flag the option carries, looked up in the video context.
  for (size_t kind = 0; kind < codecDefaults_.size(); ++kind) {
    const int flag = kDefaultContextFlags[kind];
    const AVOption* o = av_opt_find(codecDefaults_[0].get(), name.c_str(), nullptr, flag, 0);
    if (!o) continue;
    found = o;
    ret = av_opt_set(codecDefaults_[kind].get(), name.c_str(), value.c_str(), 0);
    if (ret < 0) break;
  }
  // 2. The format context, then the scaler.
  if (!found) {
    if (const AVOption* o = av_opt_find(formatDefaults_.get(), name.c_str(), nullptr, 0, 0)) {
      found = o;
      ret = av_opt_set(formatDefaults_.get(), name.c_str(), value.c_str(), 0);
    }
  }
  if (!found) {
    if (const AVOption* o = av_opt_find(scalerDefaults_.get(), name.c_str(), nullptr, 0, 0)) {
      found = o;
      ret = av_opt_set(scalerDefaults_.get(), name.c_str(), value.c_str(), 0);
    }
  }
  // 3. "a", "v", "s" prefixed names of a codec option of that kind.
  if (!found && name.size() > 1) {
    AVCodecContext* ctx = nullptr;
    if (name[0] == 'a') ctx = codecDefaults_[AVMEDIA_TYPE_AUDIO].get();
    if (name[0] == 'v') ctx = codecDefaults_[AVMEDIA_TYPE_VIDEO].get();
    if (name[0] == 's') ctx = codecDefaults_[AVMEDIA_TYPE_SUBTITLE].get();
    const std::string rest = name.substr(1);
    if (ctx) {
      if (const AVOption* o = av_opt_find(ctx, rest.c_str(), nullptr, 0, 0)) {
        found = o;
        ret = av_opt_set(ctx, rest.c_str(), value.c_str(), 0);
      }
    }
  }
  // Options of an encoder's own class count as known too.
  std::string recorded;
  if (found) {
    recorded = found->name;
  } else {
    bool known = false;
    int error = 0;
    if (SetPrivateEncoderOption(name, value, known, error)) return true;
    if (SetPrivateMuxerOption(name, value, known, error)) return true;
    if (!known) {
      if (strictOptions_) throw FFmpegException("Unrecognized option '" + name + "'");
      return false;  // nobody knows it: ignored without a message
    }
    ret = error < 0 ? error : AVERROR(EINVAL);
    recorded = name;
  }
  if (ret < 0) {
    // A strict engine says it once, in the exception.
    if (strictOptions_) {
      char reason[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(ret, reason, sizeof reason);
      throw FFmpegException("Invalid value \"" + value + "\" for option \"" + name + "\": " +
                            reason);
    }
    av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", value.c_str(),
           name.c_str());
    return false;
  }
  recordedNames_.push_back(recorded);
  if (codecDefaults_[AVMEDIA_TYPE_VIDEO]->debug != 0 || formatDefaults_->debug != 0)
    Logger().SetLogLevel(llDebug);
  return true;
}

bool TCustomFFmpeg::IsKnownOption(const std::string& rawName) {
  const std::string name = TrimText(rawName);
  if (name.empty()) return false;
  for (const std::string& row : OptionTableNames()) {
    if (row == name) return true;
  }
  auto knows = [](const AVClass* cls, const std::string& key) {
    const AVOption* o = av_opt_find(&cls, key.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    return o && o->type != AV_OPT_TYPE_CONST;
  };
  if (knows(avcodec_get_class(), name) || knows(avformat_get_class(), name) ||
      knows(sws_get_class(), name))
    return true;
  if (name.size() > 1 && (name[0] == 'a' || name[0] == 'v' || name[0] == 's') &&
      knows(avcodec_get_class(), name.substr(1)))
    return true;
  void* iter = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iter)) {
    if (av_codec_is_encoder(codec) && codec->priv_class && knows(codec->priv_class, name))
      return true;
  }
  iter = nullptr;
  while (const AVOutputFormat* format = av_muxer_iterate(&iter)) {
    if (format->priv_class && knows(format->priv_class, name)) return true;
  }
  return false;
}

}  // namespace orvo

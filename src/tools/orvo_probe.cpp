// orvo-probe: prints media files' reports, or their container and stream records as JSON.
//
//   orvo-probe FILE...          each file's report, as is (a blank line between files)
//   orvo-probe --json FILE...   the layout and key names of ffprobe's
//                               "-show_format -show_streams -of json": one file gives one object
//                               {"streams": [...], "format": {...}}; several files give an array of
//                               those objects in the order named (a file that cannot be probed
//                               gives {"format": {"filename": ...}, "error": {"string": ...}})
//
// Exit status: 0 success, 1 some file cannot be probed (the reason on stderr), 2 bad usage.
// The libraries' own warnings and errors go to stderr; stdout carries only the answer.
#include <signal.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "component/AVProbe.h"
#include "platform/main_thread.h"

namespace {

// Keys in the order ffprobe writes them.
using json = nlohmann::ordered_json;
using namespace orvo;

// The libraries' "not known" profile and level (-99), spelt differently across their versions.
constexpr int kUnknownProfile = -99;
constexpr int kUnknownLevel = -99;

const char kUsage[] =
    "usage: orvo-probe [--json] FILE...\n"
    "\n"
    "Without --json: each file's information text, a blank line between files.\n"
    "--json: the layout and key names of ffprobe's -show_format -show_streams -of json; values\n"
    "that are not known are left out. One file gives one object {\"streams\": [...], \"format\":\n"
    "{...}}; several files give an array of such objects in the order named, a file that cannot\n"
    "be probed as {\"format\": {\"filename\": ...}, \"error\": {\"string\": REASON}}.\n"
    "Exit status: 0 success, 1 a file cannot be probed (the reason on standard error), 2 bad\n"
    "usage, 130 stopped (Ctrl+C).\n";

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Ratio(AVRational value, char separator) {
  return Printf("%d%c%d", value.num, separator, value.den);
}

// Seconds as ffprobe writes times: "%f" of the value in `timeBase` units.
std::string Seconds(int64_t value, AVRational timeBase) {
  return Printf("%f", static_cast<double>(value) * av_q2d(timeBase));
}

void AddTags(json& object, const AVDictionary* metadata) {
  if (av_dict_count(metadata) == 0) return;
  json tags = json::object();
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    tags[entry->key] = entry->value ? entry->value : "";
  }
  object["tags"] = std::move(tags);
}

// Every flag the libraries name, 0 or 1, in the order of their bits.
json Disposition(int flags) {
  json disposition = json::object();
  for (int bit = 0; bit < 31; ++bit) {
    if (const char* name = av_disposition_to_string(1 << bit)) {
      disposition[name] = (flags >> bit) & 1;
    }
  }
  return disposition;
}

json StreamJson(const AVFormatContext* context, unsigned index) {
  AVStream* stream = context->streams[index];
  const AVCodecParameters* par = stream->codecpar;
  json s;
  s["index"] = stream->index;
  if (const AVCodecDescriptor* codec = avcodec_descriptor_get(par->codec_id)) {
    s["codec_name"] = codec->name;
    if (codec->long_name) s["codec_long_name"] = codec->long_name;
  }
  if (const char* profile = avcodec_profile_name(par->codec_id, par->profile)) {
    s["profile"] = profile;
  } else if (par->profile != kUnknownProfile) {
    s["profile"] = std::to_string(par->profile);
  }
  if (const char* type = av_get_media_type_string(par->codec_type)) s["codec_type"] = type;
  char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
  s["codec_tag_string"] = av_fourcc_make_string(tag, par->codec_tag);
  s["codec_tag"] = Printf("0x%04x", par->codec_tag);

  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (par->width > 0) s["width"] = par->width;
    if (par->height > 0) s["height"] = par->height;
    s["has_b_frames"] = par->video_delay;
    const AVRational sar =
        av_guess_sample_aspect_ratio(const_cast<AVFormatContext*>(context), stream, nullptr);
    if (sar.num > 0 && sar.den > 0 && par->width > 0 && par->height > 0) {
      AVRational dar;
      av_reduce(&dar.num, &dar.den, static_cast<int64_t>(par->width) * sar.num,
                static_cast<int64_t>(par->height) * sar.den, 1024 * 1024);
      s["sample_aspect_ratio"] = Ratio(sar, ':');
      s["display_aspect_ratio"] = Ratio(dar, ':');
    }
    if (const char* pixels = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format))) {
      s["pix_fmt"] = pixels;
    }
    if (par->level != kUnknownLevel) s["level"] = par->level;
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (const char* samples = av_get_sample_fmt_name(static_cast<AVSampleFormat>(par->format))) {
      s["sample_fmt"] = samples;
    }
    if (par->sample_rate > 0) s["sample_rate"] = std::to_string(par->sample_rate);
    if (par->ch_layout.nb_channels > 0) s["channels"] = par->ch_layout.nb_channels;
    char layout[128] = {};
    if (par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
        av_channel_layout_describe(&par->ch_layout, layout, sizeof layout) > 0) {
      s["channel_layout"] = layout;
    }
    s["bits_per_sample"] = av_get_bits_per_sample(par->codec_id);
  }

  if (context->iformat && (context->iformat->flags & AVFMT_SHOW_IDS)) {
    s["id"] = Printf("0x%x", static_cast<unsigned>(stream->id));
  }
  // Rates and the time base are always written, "0/0" when unknown, as scripts expect them.
  s["r_frame_rate"] = Ratio(stream->r_frame_rate, '/');
  s["avg_frame_rate"] = Ratio(stream->avg_frame_rate, '/');
  s["time_base"] = Ratio(stream->time_base, '/');
  const bool timed = stream->time_base.num > 0 && stream->time_base.den > 0;
  if (timed && stream->start_time != AV_NOPTS_VALUE) {
    s["start_pts"] = stream->start_time;
    s["start_time"] = Seconds(stream->start_time, stream->time_base);
  }
  if (timed && stream->duration != AV_NOPTS_VALUE) {
    s["duration_ts"] = stream->duration;
    s["duration"] = Seconds(stream->duration, stream->time_base);
  }
  if (par->bit_rate > 0) s["bit_rate"] = std::to_string(par->bit_rate);
  if (par->bits_per_raw_sample > 0) {
    s["bits_per_raw_sample"] = std::to_string(par->bits_per_raw_sample);
  }
  if (stream->nb_frames > 0) s["nb_frames"] = std::to_string(stream->nb_frames);
  s["disposition"] = Disposition(stream->disposition);
  AddTags(s, stream->metadata);
  return s;
}

json FormatJson(const TAVProbe& probe, const std::string& fileName) {
  const AVFormatContext* context = probe.FormatContext();
  json f;
  f["filename"] = fileName;
  f["nb_streams"] = context->nb_streams;
  f["nb_programs"] = context->nb_programs;
  if (context->iformat) {
    if (context->iformat->name) f["format_name"] = context->iformat->name;
    if (context->iformat->long_name) f["format_long_name"] = context->iformat->long_name;
  }
  constexpr AVRational kMicroseconds{1, AV_TIME_BASE};
  if (context->start_time != AV_NOPTS_VALUE) {
    f["start_time"] = Seconds(context->start_time, kMicroseconds);
  }
  if (context->duration != AV_NOPTS_VALUE) {
    f["duration"] = Seconds(context->duration, kMicroseconds);
  }
  if (probe.FileSize() >= 0) f["size"] = std::to_string(probe.FileSize());
  if (context->bit_rate > 0) f["bit_rate"] = std::to_string(context->bit_rate);
  f["probe_score"] = context->probe_score;
  AddTags(f, context->metadata);
  return f;
}

json ProbeJson(const TAVProbe& probe, const std::string& fileName) {
  const AVFormatContext* context = probe.FormatContext();
  json streams = json::array();
  for (unsigned i = 0; i < context->nb_streams; ++i) streams.push_back(StreamJson(context, i));
  return json{{"streams", std::move(streams)}, {"format", FormatJson(probe, fileName)}};
}

std::atomic<bool> gInterrupted{false};
void OnInterrupt(int) { gInterrupted = true; }

// Installed before any work. Without SA_RESTART a wait for a slow input (a pipe) returns, and
// the program ends with 130 instead of dying in the middle of the libraries.
void InstallStopHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  InstallStopHandler();
  bool asJson = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--json") {
      asJson = true;
    } else if (arg == "--") {
      for (++i; i < argc; ++i) files.emplace_back(argv[i]);
    } else if (arg.empty() || arg[0] == '-') {
      return Usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return Usage();

  try {
    SetMainThread();
    // Only the libraries' warnings and errors, and only on stderr; the probe's own failure
    // message is printed once below.
    TFFLogger& logger = Logger();
    logger.TriggerEventInMainThread = false;
    logger.SetLogLevel(llWarning);
    const void* librarySender = &logger;
    logger.OnLog = [librarySender](const void* sender, uint32_t, TLogLevel level,
                                   const std::string& message) {
      if (sender == librarySender && level <= llWarning && level > llQuiet) {
        std::fprintf(stderr, "%s\n", message.c_str());
      }
    };
    if (!FFLoader().LoadLibraries(ConverterLibraries)) {
      std::fprintf(stderr, "%s\n", FFLoader().LastError().c_str());
      return 1;
    }

    bool failed = false;
    json documents = json::array();
    std::string text;
    for (const std::string& fileName : files) {
      if (gInterrupted) return 130;
      TAVProbe probe;
      const bool loaded = probe.LoadFile(fileName);
      if (gInterrupted) return 130;
      if (!loaded) {
        std::fprintf(stderr, "%s\n", probe.LastErrorMessage().c_str());
        failed = true;
        documents.push_back(json{{"format", json{{"filename", fileName}}},
                                 {"error", json{{"string", probe.LastErrorMessage()}}}});
        continue;
      }
      if (asJson) {
        documents.push_back(ProbeJson(probe, fileName));
      } else {
        if (!text.empty()) text += "\n";
        text += probe.GetInfoText();
      }
    }
    std::string out = text;
    if (asJson && !(files.size() == 1 && failed)) {
      const json& answer = files.size() == 1 ? documents[0] : documents;
      out = answer.dump(4, ' ', false, json::error_handler_t::replace) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) return 1;
    logger.OnLog = nullptr;
    return failed ? 1 : 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}

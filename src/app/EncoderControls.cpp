/*
 * Maps an encoder's stored name to the quality scale and speed presets the Settings dialog offers
 * for it, and converts between box indices and stored values for rate control and loudness.
 * EncoderControlsOf matches the name exactly against a chain of known encoders. Each index/value
 * pair of functions relies on its table's order matching the order of the shown entries.
 */
#include "app/EncoderControls.h"

#include <algorithm>

#include "app/text_numbers.h"

namespace orvo {
namespace {

// Runs from slowest to fastest, which matches the Presets rule that the slowest, smallest-output
// preset comes first.
const std::vector<std::string> kX26xPresets = {"veryslow", "slower", "slow",      "medium",
                                               "fast",     "faster", "veryfast",  "superfast",
                                               "ultrafast"};

// MPEG-4 part 2, MPEG-1/2, WMV, FLV and H.263 encoders share one fixed-quantiser scale.
bool UsesQuantiser(const std::string& encoder) {
  static const char* const kNames[] = {"mpeg4",     "libxvid",   "mpeg1video", "mpeg2video",
                                       "msmpeg4",   "msmpeg4v1", "msmpeg4v2",  "wmv1",
                                       "wmv2",      "flv",       "swf",        "h263",
                                       "h263p"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&encoder](const char* name) { return encoder == name; });
}

}  // namespace

// A name matching no branch falls through every test and returns a default record: HasQuality
// false, no presets and empty option names.
TEncoderControls EncoderControlsOf(const std::string& encoder) {
  TEncoderControls c;
  if (encoder == "libx264" || encoder == "libx265") {
    const bool hevc = encoder == "libx265";
    c.HasQuality = true;
    // Fields in TQualityScale order: label, option, minimum, maximum, default, offered values.
    // x265 defaults to 28 and x264 to 23.
    c.Quality = {"CRF (0-51, lower is better):", "crf", 0, 51, hevc ? "28" : "23",
                 hevc ? std::vector<std::string>{"20", "22", "24", "26", "28", "30", "32", "34"}
                      : std::vector<std::string>{"16", "18", "20", "22", "23", "24", "26", "28",
                                                 "30"}};
    c.Presets = kX26xPresets;
    c.PresetOption = "preset";
    c.PresetLabel = "Preset:";
  } else if (encoder == "libvpx-vp9") {
    c.HasQuality = true;
    c.Quality = {"CRF (0-63, lower is better):", "crf", 0, 63, "31",
                 {"15", "20", "24", "28", "31", "34", "37", "40", "45"}};
    // cpu-used in "good" mode: 0 is slowest and smallest.
    c.Presets = {"0", "1", "2", "3", "4", "5"};
    c.PresetOption = "cpu-used";
    c.PresetLabel = "Speed (0-5):";
  } else if (encoder == "libsvtav1") {
    c.HasQuality = true;
    c.Quality = {"CRF (0-63, lower is better):", "crf", 0, 63, "35",
                 {"20", "24", "28", "32", "35", "38", "42", "46", "50"}};
    // Fills fourteen entries, "0" through "13".
    for (int preset = 0; preset <= 13; ++preset) c.Presets.push_back(std::to_string(preset));
    c.PresetOption = "preset";
    c.PresetLabel = "Speed (0-13):";
  } else if (encoder == "h264_vaapi" || encoder == "hevc_vaapi") {
    // The VA-API encoders get a QP scale but no presets, so PresetOption stays empty.
    c.HasQuality = true;
    c.Quality = {"QP (0-51, lower is better):", "qp", 0, 51, "25",
                 {"18", "20", "22", "25", "28", "30", "32"}};
  } else if (UsesQuantiser(encoder)) {
    c.HasQuality = true;
    c.Quality = {"Quantizer (1-31, lower is better):", "qscale", 1, 31, "4",
                 {"2", "3", "4", "5", "6", "8", "10", "12", "15"}};
  } else if (encoder == "libmp3lame") {
    c.HasQuality = true;
    c.Quality = {"VBR quality (V0-V9, lower is better):", "aq", 0, 9, "2",
                 {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}};
  }
  return c;
}

const std::vector<std::string>& RateControlEntries() {
  static const std::vector<std::string> entries = {"Bit rate", "Constant quality"};
  return entries;
}

// Indices 0 and 1 follow RateControlEntries, so 0 is "Bit rate" and 1 is "Constant quality"; any
// other index gives the empty string.
std::string RateControlValue(int entry) {
  if (entry == 0) return kRateBitrate;
  if (entry == 1) return kRateQuality;
  return "";
}

int RateControlEntry(const std::string& value) {
  if (value == kRateBitrate) return 0;
  if (value == kRateQuality) return 1;
  return -1;
}

namespace {
// Parallel to LoudnessEntries: index i of one names the same target as index i of the other.
const char* const kLoudnessValues[] = {"off", "-23", "-16"};
}

const std::vector<std::string>& LoudnessEntries() {
  static const std::vector<std::string> entries = {"Off", "EBU R128 -23 LUFS (broadcast)",
                                                   "EBU R128 -16 LUFS (streaming)"};
  return entries;
}

std::string LoudnessValue(int entry) {
  // Negative or past-the-end indices give the empty string instead of reading outside the table.
  if (entry < 0 || entry >= int(std::size(kLoudnessValues))) return "";
  return kLoudnessValues[entry];
}

int LoudnessEntry(const std::string& value) {
  for (int i = 0; i < int(std::size(kLoudnessValues)); ++i) {
    if (value == kLoudnessValues[i]) return i;
  }
  return -1;
}

std::string LoudnessFilter(const std::string& value) {
  // Broadcast programmes keep a narrower range than streamed ones (EBU R128 / its streaming
  // practice); the true peak leaves room for lossy encoders.
  if (value == "-23") return "loudnorm=I=-23:TP=-2:LRA=7";
  if (value == "-16") return "loudnorm=I=-16:TP=-1.5:LRA=11";
  return "";
}

// Bounds are inclusive: with the x264 scale, "0" and "51" pass while "52" fails, as does any text
// ParseNumber rejects.
bool QualityInRange(const TQualityScale& scale, const std::string& text) {
  const auto number = ParseNumber(text);
  return number && *number >= scale.Min && *number <= scale.Max;
}

}  // namespace orvo

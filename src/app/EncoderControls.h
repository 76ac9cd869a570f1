#pragma once
// What an encoder offers beyond a bit rate: a constant-quality scale of its own and speed
// presets, and the loudness targets every profile with sound offers. The Settings dialog fills
// its boxes from these tables and the output builder turns the stored choices into options.
#include <string>
#include <vector>

namespace orvo {

// A constant-quality scale: the option that takes the value, its range and a sensible default.
struct TQualityScale {
  std::string Label;    // the box's caption, "CRF (0-51, lower is better):"
  std::string Option;   // engine option the value is given as ("crf", "qscale", "aq", "qp")
  double Min = 0;
  double Max = 0;
  std::string Default;  // the encoder's usual value
  std::vector<std::string> Entries;  // offered values, best quality first
};

struct TEncoderControls {
  bool HasQuality = false;
  TQualityScale Quality;
  // Speed presets, slowest (smallest output) first; empty: none.
  std::vector<std::string> Presets;
  std::string PresetOption;  // "preset", "cpu-used"
  std::string PresetLabel;   // "Preset:"
};

// The controls of an encoder by its stored value ("libx264", "libx265", "libvpx-vp9",
// "libsvtav1", "mpeg4", "libmp3lame", ...); an encoder with neither gives an empty record.
TEncoderControls EncoderControlsOf(const std::string& encoderValue);

// The first entry of every preset box: the profile's own way (no speed preset given).
inline constexpr char kProfilePreset[] = "Default";

// Rate-control modes as stored ("paraRateControl") and as shown.
inline constexpr char kRateBitrate[] = "bitrate";
inline constexpr char kRateQuality[] = "quality";
const std::vector<std::string>& RateControlEntries();  // "Bit rate", "Constant quality"
// "bitrate" or "quality" of an entry index, "" for none.
std::string RateControlValue(int entry);
int RateControlEntry(const std::string& value);

// Loudness normalisation: the stored values ("off", "-23", "-16") and their entries.
const std::vector<std::string>& LoudnessEntries();
std::string LoudnessValue(int entry);
int LoudnessEntry(const std::string& value);
// The sound filter that brings a programme to the stored target (EBU R128), "" for "off" or an
// unknown value.
std::string LoudnessFilter(const std::string& value);

// Whether a quality text is a number within the scale.
bool QualityInRange(const TQualityScale& scale, const std::string& text);

}  // namespace orvo

#pragma once
// What the Settings dialog does without its widgets: the ten choice boxes of one profile, filled
// from the catalogue and the stored choices, the catalogue defaults, the input checks of the
// editable boxes, and storing the choices into the profile's settings section. The dialog wires
// its combo boxes to a TProfileEditorModel; the first start stores every profile's defaults
// through the same model.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ini_file.h"

namespace orvo {

// One combo box: its entries, the selected entry (-1 none) and its text (a typed value in an
// editable box, else the selected entry's text).
struct TChoiceBox {
  std::vector<std::string> Entries;
  int ItemIndex = -1;
  std::string Text;
  bool Enabled = true;

  // Selects entry i and takes its text; an index outside the entries selects nothing and
  // empties the text.
  void Select(int i);
  // A typed value: no entry selected.
  void SetTyped(const std::string& text);
  void Clear();
};

// Raised by Store when a value that must be an integer is not one (a volume box without a
// selection, an H.264 extra that is not a number). The keys written before stay written.
class ProfileStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The entry that stands for the source's own value in the size, rate and channel lists; stored
// as "as source".
inline constexpr char kSameAsSource[] = "Same as source";
// The height of a size that keeps the source's shape at a given width ("480xauto").
inline constexpr char kAutoHeight[] = "auto";

class TProfileEditorModel {
 public:
  TChoiceBox VideoSize, VideoBitRate, FrameRate, VideoEncoder, Zoom;
  TChoiceBox SampleRate, AudioBitRate, AudioEncoder, Channel, Volume;
  // Encoding choices of the profile's main encoder (its video encoder, or its sound encoder when
  // it has no pictures): bit rate or constant quality, the quality on the encoder's own scale
  // and its speed preset; and loudness normalisation for every profile with sound. Stored as
  // "paraRateControl", "paraQuality", "paraPreset" and "paraLoudness" with their index keys; a
  // section without them reads as bit rate, the profile's own preset and no normalisation,
  // unless the catalogue gives other defaults ("RateControl", "Quality", "Preset", "Loudness").
  TChoiceBox RateControl, Quality, Preset, Loudness;
  std::string QualityLabel;  // the caption of the quality box, naming the encoder's scale
  std::string PresetLabel;   // the caption of the preset box

  // The profile being edited.
  std::string FormatName;
  int FormatCode = 1;

  // Loading when the dialog is shown: the current profile from the settings ("FormatCode",
  // default 1; "FormatName", default "iPod Video MPEG-4"), the entries from the catalogue and the
  // stored choices, typed values restored where an index is negative.
  void Load(const TIniFile& settings, const TIniFile& catalogue);
  // Another profile chosen in the dialog's list: boxes selected by the stored indices only.
  void Reload(int code, const std::string& name, const TIniFile& settings,
              const TIniFile& catalogue);
  // "&Default": the catalogue's default indices; zoom entry 0.
  void Default(const TIniFile& catalogue);
  // "&Ok" steps 1 to 9 into "formatInfo" + FormatCode, then FormatName and FormatCode into the
  // settings section. Raises ProfileStoreError as described above.
  void Store(TIniFile& settings, const TIniFile& catalogue) const;

  // The video or sound encoder box changed: the quality scale and presets follow the main
  // encoder, keeping a quality that fits the new scale and a preset the new encoder has.
  void EncoderChanged();
  // The rate-control box changed: enables the quality box or the bit-rate box.
  void RateControlChanged();
  // The encoder whose rate is controlled ("" when the profile has neither kind).
  std::string MainEncoder() const;
  bool QualityMode() const;
  // Whether a quality text is a number on the main encoder's scale.
  bool CheckQuality(const std::string& text) const;
  // "Quality must be a number from MIN to MAX.", for a quality box left with another text.
  std::string QualityMessage() const;

 private:
  void FillEncoding(const TIniFile& settings, const TIniFile& catalogue, bool fromStored);
  void UpdateEnabling();
};

// The entries of the zoom box.
const std::vector<std::string>& ZoomEntries();
// The stored value of a video or audio encoder entry (lower-cased lookup), "" when not in the
// table.
std::string VideoEncoderValue(const std::string& entry);
std::string AudioEncoderValue(const std::string& entry);

// Checks of an editable box when it loses focus.
struct TFrameSizeCheck {
  enum Result { Accepted, Invalid, Corrected } result = Accepted;
  std::string corrected;  // "WxH" when Corrected
};
// "as source" (any case) is accepted; "W x H" with integer parts; odd or zero parts are rounded
// toward zero to even numbers (0 becomes 2).
TFrameSizeCheck CheckFrameSize(const std::string& text);
// Integer or "as source"; the audio bit rate also takes a decimal number.
bool CheckVideoBitRate(const std::string& text);
bool CheckAudioBitRate(const std::string& text);
bool CheckSampleRate(const std::string& text);

// First start: when `settingsFile` does not exist, writes it with every catalogue profile's
// defaults as "&Default" followed by "&Ok" would store them, and the default profile (code 1) as
// the current one. Returns true when it wrote the file. An existing file is repaired instead
// (RepairProfileSettings) and false returned.
bool WriteFirstStartSettings(const std::string& settingsFile, const std::string& formatFile);

// A settings file that is empty, not text, in another encoding or has lost a profile's section
// would leave a profile without the encoders its catalogue offers. Each such profile gets the
// catalogue's defaults again, as at first start, written back; other profiles are untouched.
// Returns the repaired profile codes.
std::vector<int> RepairProfileSettings(const std::string& settingsFile,
                                       const std::string& formatFile);

}  // namespace orvo

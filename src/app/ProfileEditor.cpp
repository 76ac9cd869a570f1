/*
 * Holds a profile's choices as choice boxes and moves them between the format catalogue and the
 * user's settings file. Load or Reload fill the boxes through FillBoxes and then FillEncoding.
 * FillEncoding must run second, because MainEncoder reads the encoder boxes that FillBoxes just
 * filled. UpdateEnabling recomputes which boxes apply after any encoder or rate-control change.
 * Store writes every choice back under the profile's section, in numbered steps, and makes the
 * profile current. RepairProfileSettings and WriteFirstStartSettings reuse Reload, Default and
 * Store to write catalogue defaults for whole sets of profiles.
 */
#include "app/ProfileEditor.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/EncoderControls.h"
#include "app/ProfileCatalogue.h"
#include "app/SettingsStore.h"
#include "app/text_numbers.h"

namespace orvo {
namespace {

// The conversion the OK handler depends on: a failure ends the storing.
int StoreInteger(const std::string& text) {
  // Whatever ParseInteger rejects ends the whole Store call with ProfileStoreError, and keys
  // written before the throw stay written.
  if (const std::optional<int> value = ParseInteger(text)) return *value;
  throw ProfileStoreError("'" + text + "' is not a valid integer value");
}

constexpr char kAsSource[] = "as source";

// The source's own value is stored as "as source", however the list words it.
std::string StoredText(const std::string& text) {
  // Any other text, typed numbers included, is stored unchanged.
  return text == kSameAsSource ? std::string(kAsSource) : text;
}

// Maps a video encoder entry, in lowercase, to the encoder name written as paraVideoEncoder. Keys
// must be lowercase, because LookUp lowercases the entry before comparing.
const std::pair<const char*, const char*> kVideoEncoders[] = {
    {"mpeg-4", "mpeg4"},
    {"3gp", "3gp"},
    {"3g2", "3g2"},
    {"xvid", "libxvid"},
    {"mov", "mov"},
    {"wmv1", "wmv1"},
    {"wmv2", "wmv2"},
    {"wmv3", "wmv3"},
    {"flv", "flv"},
    {"swf", "swf"},
    {"msmpeg4", "msmpeg4"},
    {"msmpeg4v1", "msmpeg4v1"},
    {"msmpeg4v2", "msmpeg4v2"},
    {"h264", "libx264"},
    {"mpeg1video", "mpeg1video"},
    {"mpeg2video", "mpeg2video"},
    {"h263", "h263"},
    {"h263p", "h263p"},
    {"rawvideo", "rawvideo"},
    {"rv10", "rv10"},
    {"rv20", "rv20"},
    {"dvvideo", "dvvideo"},
    {"huffyuv", "huffyuv"},
    {"ljpeg", "ljpeg"},
    {"mjpeg", "mjpeg"},
    {"svq1", "svq1"},
    {"zlib", "zlib"},
    {"hevc", "libx265"},
    {"vp9", "libvpx-vp9"},
    {"av1", "libsvtav1"},
    {"gif", "gif"},
    {"ffv1", "ffv1"},
    {"prores", "prores_ks"},
    {"h264 (vaapi)", "h264_vaapi"},
    {"hevc (vaapi)", "hevc_vaapi"},
};

// Maps audio encoder entries to paraAudioEncoder values, looked up the same way as the video
// table.
const std::pair<const char*, const char*> kAudioEncoders[] = {
    {"mp3", "libmp3lame"},
    {"ogg", "vorbis"},
    {"mp2", "mp2"},
    {"aac", "libfaac"},
    {"ac-3", "ac3"},
    {"flac", "flac"},
    {"alac", "alac"},
    {"libamr_nb", "libopencore_amrnb"},
    {"adpcm_swf", "adpcm_swf"},
    {"adpcm_yamaha", "adpcm_yamaha"},
    {"pcm-8bit", "pcm_s8"},
    {"pcm-16bit", "pcm_s16be"},
    {"pcm-24bit", "pcm_s24be"},
    {"pcm-32bit", "pcm_s32be"},
    {"pcm-32bit float", "pcm_f32be"},
    {"pcm-64bit float", "pcm_f64be"},
    {"ccitt a-law(8-bit)", "pcm_alaw"},
    {"ccitt mu-law(8-bit)", "pcm_mulaw"},
    {"ima adpcm(4-bit)", "adpcm_ima_qt"},
    {"gsm", "libgsm"},
    {"pcm_s16", "pcm_s16le"},
    {"pcm_u16", "pcm_u16le"},
    {"pcm_alaw", "pcm_alaw"},
    {"pcm_mulaw ", "pcm_mulaw"},  // the entry as the catalogue spells it, blank included
    {"adpcm_ms", "adpcm_ms"},
    {"adpcm_ima_wav", "adpcm_ima_wav"},
    {"wma1", "wmav1"},
    {"wma2", "wmav2"},
    {"opus", "libopus"},
    {"pcm_s24", "pcm_s24le"},
};

// Linear search over the table. An entry with no key gives an empty string, which Store treats as
// "write nothing".
template <size_t N>
std::string LookUp(const std::pair<const char*, const char*> (&table)[N], const std::string& entry) {
  const std::string key = LowerCase(entry);
  for (const auto& [name, value] : table) {
    if (key == name) return value;
  }
  return "";
}

// Volume percentages and the engine volume they stand for (256 leaves the level unchanged).
std::optional<int> VolumeValue(int percent) {
  static const int kPercents[] = {25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400};
  for (int p : kPercents) {
    // For example, 150 gives 150 * 256 / 100 = 384, and 25 gives 64. A percentage outside the list
    // gives nullopt, and then no paraVolume is written.
    if (p == percent) return p * 256 / 100;
  }
  return std::nullopt;
}

// How one box is fed: its catalogue list, its index key and, for the boxes that restore a
// typed value, the value key with the editor's default.
struct TBoxKeys {
  // Pointer to member, so one table drives FillBoxes, Default and Store for all nine boxes.
  TChoiceBox TProfileEditorModel::*Box;
  const char* List;
  const char* Index;
  const char* Value;         // null: selected by index only
  const char* TypedDefault;  // the editor's default for Value
};

// The order here is the order FillBoxes fills and Store writes the index keys. Adding a box means
// one entry here plus its member in TProfileEditorModel.
const TBoxKeys kBoxes[] = {
    {&TProfileEditorModel::VideoSize, "VideoSize", "iVideoSize", "paraVideoSize", "320x240"},
    {&TProfileEditorModel::VideoBitRate, "VideoBitRate", "iVideoBitRate", "paraVideoBitRate", "800"},
    {&TProfileEditorModel::FrameRate, "FrameRate", "iFrameRate", "paraFrameRate", "25"},
    {&TProfileEditorModel::VideoEncoder, "VideoEncoder", "iVideoEncoder", nullptr, nullptr},
    {&TProfileEditorModel::SampleRate, "SampleRate", "iSampleRate", "paraSampleRate", "44100"},
    {&TProfileEditorModel::AudioBitRate, "AudioBitRate", "iAudioBitRate", "paraAudioBitRate", "96"},
    {&TProfileEditorModel::Channel, "Channel", "iChannel", nullptr, nullptr},
    {&TProfileEditorModel::Volume, "Volume", "iVolume", nullptr, nullptr},
    {&TProfileEditorModel::AudioEncoder, "AudioEncoder", "iAudioEncoder", nullptr, nullptr},
};

// Position i is the stored word for zoom entry i. Store writes kZoomValues[ItemIndex], and
// FillBoxes maps the stored word back to its index.
const char* const kZoomValues[] = {"full", "lbox", "pan", "center"};

// The H.264 extras copied from the catalogue: each must be an integer above 0.
const char* const kPositiveExtras[] = {"paraMaxBitrate", "paraBufferSize", "paraLevel",
                                       "paraQscale", "paraGop"};

// The entry of a pick list that is selected, null when none is.
const std::string* Selected(const TChoiceBox& box) {
  // The returned pointer stays valid only until the box's entries change.
  if (box.ItemIndex < 0 || size_t(box.ItemIndex) >= box.Entries.size()) return nullptr;
  return &box.Entries[size_t(box.ItemIndex)];
}

}  // namespace

void TChoiceBox::Select(int i) {
  // Any index outside the entries, -1 included, clears both the selection and the text.
  if (i >= 0 && size_t(i) < Entries.size()) {
    ItemIndex = i;
    Text = Entries[size_t(i)];
  } else {
    ItemIndex = -1;
    Text.clear();
  }
}

// Keeps the entries, so a typed value can sit beside a list it is not part of.
void TChoiceBox::SetTyped(const std::string& text) {
  ItemIndex = -1;
  Text = text;
}

void TChoiceBox::Clear() {
  Entries.clear();
  ItemIndex = -1;
  Text.clear();
}

const std::vector<std::string>& ZoomEntries() {
  static const std::vector<std::string> entries = {"Full screen", "Letterbox", "Pan and Scan"};
  return entries;
}

std::string VideoEncoderValue(const std::string& entry) { return LookUp(kVideoEncoders, entry); }
std::string AudioEncoderValue(const std::string& entry) { return LookUp(kAudioEncoders, entry); }

namespace {

// Fills every box from the catalogue, selects the stored choices and sets the enabling.
void FillBoxes(TProfileEditorModel& m, const TIniFile& settings, const TIniFile& catalogue,
               bool restoreTyped) {
  // A disabled catalogue list leaves the box with no entries, and the Enabled flags set below then
  // depend on that emptiness.
  const std::string section = FormatSection(m.FormatCode);
  for (const TBoxKeys& keys : kBoxes) {
    TChoiceBox& box = m.*keys.Box;
    box.Clear();
    const TCatalogueList list = ReadCatalogueList(catalogue, m.FormatCode, keys.List);
    if (list.Enabled) box.Entries = list.Entries;
    // The stored index defaults to 0, the first entry. A negative index marks a typed value,
    // restored only for boxes with a value key and only when restoreTyped is set; otherwise
    // Select(-1) leaves the box empty.
    const int index = settings.ReadInteger(section, keys.Index, 0);
    if (restoreTyped && keys.Value && index < 0)
      box.SetTyped(settings.ReadString(section, keys.Value, keys.TypedDefault));
    else
      box.Select(index);
  }

  m.Zoom.Entries = ZoomEntries();
  const std::string zoom = settings.ReadString(section, "paraZoom", "full");
  int zoomIndex = -1;
  // No break, so the last matching word wins. An unknown word leaves -1 and an empty zoom box.
  for (int i = 0; i < int(std::size(kZoomValues)); ++i) {
    if (zoom == kZoomValues[i]) zoomIndex = i;
  }
  m.Zoom.Select(zoomIndex);

  // Whether the profile has video or audio is read from the encoder lists alone: every box of that
  // kind follows the encoder box's emptiness.
  const bool video = !m.VideoEncoder.Entries.empty();
  for (TChoiceBox* box : {&m.VideoSize, &m.VideoBitRate, &m.FrameRate, &m.VideoEncoder, &m.Zoom})
    box->Enabled = video;
  const bool audio = !m.AudioEncoder.Entries.empty();
  for (TChoiceBox* box : {&m.SampleRate, &m.AudioBitRate, &m.AudioEncoder, &m.Channel, &m.Volume})
    box->Enabled = audio;
  // The audio bit rate is switched off on its own when its list is empty, even if the profile has
  // audio.
  if (m.AudioBitRate.Entries.empty()) m.AudioBitRate.Enabled = false;
}

}  // namespace

std::string TProfileEditorModel::MainEncoder() const {
  // A profile with any video encoder entries is driven by its video encoder, even when audio is
  // also present. An unselected or unknown encoder gives an empty name.
  if (!VideoEncoder.Entries.empty()) {
    const std::string* entry = Selected(VideoEncoder);
    return entry ? VideoEncoderValue(*entry) : "";
  }
  const std::string* entry = Selected(AudioEncoder);
  return entry ? AudioEncoderValue(*entry) : "";
}

bool TProfileEditorModel::QualityMode() const {
  // RateControlValue of a -1 index is passed through as is. QualityMode is true only while rate
  // control applies and the quality mode is selected.
  return RateControl.Enabled && RateControlValue(RateControl.ItemIndex) == kRateQuality;
}

bool TProfileEditorModel::CheckQuality(const std::string& text) const {
  return QualityInRange(EncoderControlsOf(MainEncoder()).Quality, text);
}

std::string TProfileEditorModel::QualityMessage() const {
  const TQualityScale scale = EncoderControlsOf(MainEncoder()).Quality;
  // std::to_string prints six decimals, then trailing zeros and a bare point are cut. For example,
  // 51.0 gives "51.000000", then "51.", then "51"; 0.5 gives "0.5"; 0 gives "0".
  auto number = [](double v) {
    std::string text = std::to_string(v);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  };
  return "Quality must be a number from " + number(scale.Min) + " to " + number(scale.Max) + ".";
}

namespace {

// Selects `value` among the entries, or shows it as a typed value when it is none of them.
void SelectOrType(TChoiceBox& box, const std::string& value) {
  // The first equal entry is selected. A value matching no entry is shown as typed, with ItemIndex
  // -1.
  const auto found = std::find(box.Entries.begin(), box.Entries.end(), value);
  if (found != box.Entries.end())
    box.Select(int(found - box.Entries.begin()));
  else
    box.SetTyped(value);
}

// The quality and preset boxes for an encoder's controls, keeping `quality` when it is on the
// encoder's scale and `preset` when the encoder has it.
void FillQualityAndPreset(TProfileEditorModel& model, const TEncoderControls& controls,
                          const std::string& quality, const std::string& preset) {
  model.Quality.Clear();
  // A quality outside the encoder's scale is replaced by the scale's default, so switching
  // encoders never keeps an out-of-range number.
  model.Quality.Entries = controls.Quality.Entries;
  model.QualityLabel = controls.HasQuality ? controls.Quality.Label : "Quality:";
  SelectOrType(model.Quality, QualityInRange(controls.Quality, quality)
                                  ? quality
                                  : controls.Quality.Default);
  model.Preset.Clear();
  // Entry 0 is always the profile's own preset, followed by the encoder's presets.
  model.Preset.Entries = {kProfilePreset};
  model.Preset.Entries.insert(model.Preset.Entries.end(), controls.Presets.begin(),
                              controls.Presets.end());
  model.PresetLabel = controls.Presets.empty() ? "Preset:" : controls.PresetLabel;
  // The search skips entry 0, so an empty or unknown preset falls back to index 0.
  const auto found = std::find(model.Preset.Entries.begin() + 1, model.Preset.Entries.end(), preset);
  model.Preset.Select(found == model.Preset.Entries.end()
                          ? 0
                          : int(found - model.Preset.Entries.begin()));
}

}  // namespace

void TProfileEditorModel::FillEncoding(const TIniFile& settings, const TIniFile& catalogue,
                                       bool fromStored) {
  const std::string section = FormatSection(FormatCode);
  auto choice = [&](const char* valueKey, const char* catalogueKey, const std::string& fallback) {
    const std::string preset = catalogue.ReadString(section, catalogueKey, fallback);
    // The catalogue value is the fallback for the stored value when reading from settings. With
    // fromStored false, the settings file is never read.
    return fromStored ? settings.ReadString(section, valueKey, preset) : preset;
  };
  // Depends on the encoder boxes already being filled by FillBoxes.
  const TEncoderControls controls = EncoderControlsOf(MainEncoder());

  RateControl.Clear();
  RateControl.Entries = RateControlEntries();
  RateControl.Select(RateControlEntry(choice("paraRateControl", "RateControl", kRateBitrate)));
  // An unknown stored mode falls back to the first rate-control entry.
  if (RateControl.ItemIndex < 0) RateControl.Select(0);

  FillQualityAndPreset(*this, controls, choice("paraQuality", "Quality", controls.Quality.Default),
                       choice("paraPreset", "Preset", ""));

  Loudness.Clear();
  Loudness.Entries = LoudnessEntries();
  // LoudnessEntry's negative result for an unknown target is clamped to entry 0.
  Loudness.Select(std::max(LoudnessEntry(choice("paraLoudness", "Loudness", "off")), 0));

  // Must run last, because it reads the RateControl and Preset contents set above.
  UpdateEnabling();
}

void TProfileEditorModel::UpdateEnabling() {
  const TEncoderControls controls = EncoderControlsOf(MainEncoder());
  const bool video = !VideoEncoder.Entries.empty();
  const bool audio = !AudioEncoder.Entries.empty();
  // Rate control applies only to encoders with a quality scale. Only the main encoder's bit rate
  // box is touched: the audio bit rate only when there is no video.
  RateControl.Enabled = controls.HasQuality;
  Quality.Enabled = QualityMode();
  Preset.Enabled = !controls.Presets.empty();
  Loudness.Enabled = audio;
  // The bit rate of the main encoder means nothing while it keeps a constant quality.
  if (video) VideoBitRate.Enabled = !QualityMode();
  else if (audio) AudioBitRate.Enabled = !AudioBitRate.Entries.empty() && !QualityMode();
}

void TProfileEditorModel::EncoderChanged() {
  // The values chosen so far stay where the new encoder takes them.
  const std::string quality = Quality.Text;
  // Index 0 is the profile preset, passed as empty so the new encoder's list also falls back to
  // index 0.
  const std::string preset = Preset.ItemIndex > 0 ? Preset.Text : "";
  FillQualityAndPreset(*this, EncoderControlsOf(MainEncoder()), quality, preset);
  UpdateEnabling();
}

void TProfileEditorModel::RateControlChanged() { UpdateEnabling(); }

void TProfileEditorModel::Load(const TIniFile& settings, const TIniFile& catalogue) {
  // Load restores typed values, while Reload (below) does not. A stored negative index therefore
  // leaves those boxes empty under Reload.
  FormatCode = ReadFormatCode(settings);
  FormatName = settings.ReadString(kSettingsSection, "FormatName", "iPod Video MPEG-4");
  FillBoxes(*this, settings, catalogue, true);
  FillEncoding(settings, catalogue, true);
}

void TProfileEditorModel::Reload(int code, const std::string& name, const TIniFile& settings,
                                 const TIniFile& catalogue) {
  FormatCode = code;
  FormatName = name;
  FillBoxes(*this, settings, catalogue, false);
  FillEncoding(settings, catalogue, true);
}

void TProfileEditorModel::Default(const TIniFile& catalogue) {
  const std::string section = FormatSection(FormatCode);
  // Catalogue indices replace the current selections, typed values included. Zoom goes to entry 0.
  for (const TBoxKeys& keys : kBoxes) (this->*keys.Box).Select(catalogue.ReadInteger(section, keys.Index, 0));
  Zoom.Select(0);
  // The empty settings object is never read, since fromStored is false, so only catalogue values
  // are used.
  FillEncoding(TIniFile(""), catalogue, false);
}

void TProfileEditorModel::Store(TIniFile& settings, const TIniFile& catalogue) const {
  const std::string section = FormatSection(FormatCode);

  // 1, 2, 3.
  settings.WriteString(section, "Description", FormatName);
  // A typed value stores ItemIndex -1 and its text under the matching para key, which is what
  // FillBoxes restores from.
  for (const TBoxKeys& keys : kBoxes) settings.WriteInteger(section, keys.Index, (this->*keys.Box).ItemIndex);
  settings.WriteString(section, "paraVideoSize", StoredText(VideoSize.Text));
  settings.WriteString(section, "paraVideoBitRate", StoredText(VideoBitRate.Text));
  settings.WriteString(section, "paraFrameRate", StoredText(FrameRate.Text));

  // 4. An unselected zoom box keeps what is stored.
  if (Zoom.ItemIndex >= 0 && Zoom.ItemIndex < int(std::size(kZoomValues)))
    settings.WriteString(section, "paraZoom", kZoomValues[Zoom.ItemIndex]);

  // 5. The video encoder; the H.264 encoder takes its extra values from the catalogue.
  if (const std::string* entry = Selected(VideoEncoder)) {
    const std::string value = VideoEncoderValue(*entry);
    if (!value.empty()) settings.WriteString(section, "paraVideoEncoder", value);
    if (LowerCase(*entry) == "h264") {
      const std::string bitExact = catalogue.ReadString(section, "paraBitExact", "");
      // Copied only when the catalogue says "true" in any case, with the catalogue's own spelling
      // kept.
      if (LowerCase(bitExact) == "true") settings.WriteString(section, "paraBitExact", bitExact);
      for (const char* key : kPositiveExtras) {
        const std::string text = catalogue.ReadString(section, key, "");
        if (text.empty()) continue;
        // A non-integer extra throws and ends Store here. Zero and negative values are silently
        // skipped.
        const int extra = StoreInteger(text);
        if (extra > 0) settings.WriteInteger(section, key, extra);
      }
      const std::string coder = catalogue.ReadString(section, "paraCoder", "");
      if (!coder.empty()) {
        const int value = StoreInteger(coder);
        // Unlike the extras, 0 is a valid coder value.
        if (value >= 0) settings.WriteInteger(section, "paraCoder", value);
      }
    }
  }

  // 6, 7.
  settings.WriteString(section, "paraSampleRate", StoredText(SampleRate.Text));
  settings.WriteString(section, "paraAudioBitRate", StoredText(AudioBitRate.Text));
  // A channel entry matching none of the three leaves the stored paraChannel unchanged.
  if (const std::string* entry = Selected(Channel)) {
    if (StoredText(*entry) == kAsSource) settings.WriteString(section, "paraChannel", kAsSource);
    else if (*entry == "mono 1 channel") settings.WriteString(section, "paraChannel", "1");
    else if (*entry == "stereo 2 channels") settings.WriteString(section, "paraChannel", "2");
  }

  // 8. The percentage without its sign; no selection fails the conversion like a bad entry.
  const std::string* volumeEntry = Selected(Volume);
  // Drops the last character. For example, "150%" gives "150" and then 384.
  const std::string volumeText =
      volumeEntry && !volumeEntry->empty() ? volumeEntry->substr(0, volumeEntry->size() - 1) : "";
  if (const std::optional<int> volume = VolumeValue(StoreInteger(volumeText)))
    settings.WriteInteger(section, "paraVolume", *volume);

  // 9. GSM sound is always 8000 Hz mono.
  if (const std::string* entry = Selected(AudioEncoder)) {
    const std::string value = AudioEncoderValue(*entry);
    if (!value.empty()) settings.WriteString(section, "paraAudioEncoder", value);
    // Written after steps 6 and 7, so GSM's fixed rate and channel overwrite whatever the boxes
    // held.
    if (LowerCase(*entry) == "gsm") {
      settings.WriteString(section, "paraSampleRate", "8000");
      settings.WriteString(section, "paraChannel", "1");
    }
  }

  // The encoding choices, for the boxes that apply to the profile's encoders.
  if (RateControl.Enabled) {
    settings.WriteInteger(section, "iRateControl", RateControl.ItemIndex);
    const std::string mode = RateControlValue(RateControl.ItemIndex);
    if (!mode.empty()) settings.WriteString(section, "paraRateControl", mode);
    settings.WriteInteger(section, "iQuality", Quality.ItemIndex);
    settings.WriteString(section, "paraQuality", Quality.Text);
  }
  if (Preset.Enabled) {
    settings.WriteInteger(section, "iPreset", Preset.ItemIndex);
    // Index 0, the profile preset, is stored as an empty preset name.
    settings.WriteString(section, "paraPreset", Preset.ItemIndex > 0 ? Preset.Text : "");
  }
  if (Loudness.Enabled) {
    settings.WriteInteger(section, "iLoudness", Loudness.ItemIndex);
    const std::string target = LoudnessValue(Loudness.ItemIndex);
    if (!target.empty()) settings.WriteString(section, "paraLoudness", target);
  }

  // 10. The edited profile becomes the current one.
  settings.WriteString(kSettingsSection, "FormatName", FormatName);
  settings.WriteString(kSettingsSection, "FormatCode", std::to_string(FormatCode));
}

TFrameSizeCheck CheckFrameSize(const std::string& text) {
  TFrameSizeCheck check;
  // Any text containing "as source", in any case, is accepted as it stands.
  if (LowerCase(text).find(kAsSource) != std::string::npos) return check;
  const size_t x = text.rfind('x');
  // The last "x" splits width from height. An uppercase "X" or no "x" at all leaves width and
  // height unparsed, so the text is invalid.
  const std::optional<int> width =
      x == std::string::npos ? std::nullopt : ParseInteger(text.substr(0, x));
  // "480xauto": the height follows the source's shape.
  if (x != std::string::npos && LowerCase(text.substr(x + 1)) == kAutoHeight && width &&
      *width > 0 && *width % 2 == 0)
    return check;
  // Also reached by "auto" heights with an odd, zero or negative width, which then fail here
  // because "auto" is no integer.
  const std::optional<int> height =
      x == std::string::npos ? std::nullopt : ParseInteger(text.substr(x + 1));
  // A negative size is no size at all.
  if (!width || !height || *width < 0 || *height < 0) {
    check.result = TFrameSizeCheck::Invalid;
    return check;
  }
  // Rounds toward zero to an even number, with 0 becoming 2. For example, 241 gives 240, 1 gives
  // 2, and 0 gives 2.
  auto even = [](int v) {
    const int rounded = v - v % 2;
    return rounded == 0 ? 2 : rounded;
  };
  // Zero counts as a needed correction. For example, "0x240" becomes "2x240".
  if (*width % 2 == 0 && *height % 2 == 0 && *width != 0 && *height != 0) return check;
  check.result = TFrameSizeCheck::Corrected;
  check.corrected = std::to_string(even(*width)) + "x" + std::to_string(even(*height));
  return check;
}

bool CheckVideoBitRate(const std::string& text) {
  return StoredText(text) == kAsSource || ParseInteger(text).has_value();
}

bool CheckAudioBitRate(const std::string& text) {
  // Uses ParseNumber where the video bit rate and the sample rate use ParseInteger.
  return StoredText(text) == kAsSource || ParseNumber(text).has_value();
}

bool CheckSampleRate(const std::string& text) {
  return StoredText(text) == kAsSource || ParseInteger(text).has_value();
}

namespace {

// Stores a profile's catalogue defaults as "&Default" followed by "&Ok" would.
void StoreCatalogueDefaults(TIniFile& settings, const TIniFile& catalogue, int code) {
  TProfileEditorModel model;
  // Builds the boxes from the catalogue without restoring typed values. Default then overwrites
  // the selections with catalogue indices.
  model.Reload(code, ProfileDisplayName(code), settings, catalogue);
  model.Default(catalogue);
  // The zoom is what a row gets when it is added: letterbox, as when nothing is stored, keeps the
  // picture's shape (the Default button's full screen would stretch every wide source). A zoom
  // stored earlier survives a repair.
  const std::string zoom = settings.ReadString(FormatSection(code), "paraZoom", "lbox");
  // A stored word matching no zoom value leaves Default's entry 0 selected.
  for (int i = 0; i < int(std::size(kZoomValues)); ++i) {
    if (zoom == kZoomValues[i]) model.Zoom.Select(i);
  }
  // Keys written before a failed conversion stay in the settings.
  try {
    model.Store(settings, catalogue);
  } catch (const ProfileStoreError&) {
    // A catalogue entry that does not convert ends this profile only, as OK would.
  }
}

// A profile whose stored choices lack an encoder its catalogue offers: the builder would leave
// that kind out (a video profile would convert as sound only).
bool LostEncoderChoice(const TIniFile& settings, const TIniFile& catalogue, int code) {
  const std::string section = FormatSection(code);
  for (const auto& [list, choice] : {std::pair{"VideoEncoder", "paraVideoEncoder"},
                                     std::pair{"AudioEncoder", "paraAudioEncoder"}}) {
    const TCatalogueList offered = ReadCatalogueList(catalogue, code, list);
    // An encoder counts as offered only when its list is enabled and its first entry is not empty.
    const bool offers = offered.Enabled && !offered.Entries.empty() && !offered.Entries[0].empty();
    if (offers && settings.ReadString(section, choice, "").empty()) return true;
  }
  return false;
}

}  // namespace

std::vector<int> RepairProfileSettings(const std::string& settingsFile,
                                       const std::string& formatFile) {
  std::vector<int> repaired;
  std::error_code ec;
  // A missing settings file, or one whose existence check fails, is left alone and reported as
  // nothing repaired.
  if (!std::filesystem::exists(settingsFile, ec)) return repaired;
  const TIniFile catalogue(formatFile);
  TIniFile settings(settingsFile);
  // Storing a profile also makes it the current one, as OK does; a repair must not.
  struct TStoredKey {
    const char* key;
    bool existed;
    std::string value;
  };
  // Snapshot of the current profile keys, including whether each existed, so a missing key can be
  // deleted again instead of written back empty.
  std::vector<TStoredKey> current;
  for (const char* key : {"FormatCode", "FormatName"})
    current.push_back({key, settings.ValueExists(kSettingsSection, key),
                       settings.ReadString(kSettingsSection, key, "")});
  for (int code : AllProfileCodes()) {
    if (!catalogue.SectionExists(FormatSection(code))) continue;
    if (!LostEncoderChoice(settings, catalogue, code)) continue;
    StoreCatalogueDefaults(settings, catalogue, code);
    repaired.push_back(code);
  }
  // Without any repair nothing was written, so the current profile keys need no restoring.
  if (repaired.empty()) return repaired;
  for (const TStoredKey& stored : current) {
    if (stored.existed)
      settings.WriteString(kSettingsSection, stored.key, stored.value);
    else
      settings.DeleteKey(kSettingsSection, stored.key);
  }
  return repaired;
}

bool WriteFirstStartSettings(const std::string& settingsFile, const std::string& formatFile) {
  std::error_code ec;
  // An existing file only gets repaired. A failed existence check does neither a repair nor a
  // first-start write.
  if (std::filesystem::exists(settingsFile, ec) || ec) {
    if (!ec) RepairProfileSettings(settingsFile, formatFile);
    return false;
  }
  const TIniFile catalogue(formatFile);
  // Only profiles with a catalogue section get defaults.
  std::vector<int> codes;
  for (int code : AllProfileCodes()) {
    if (catalogue.SectionExists(FormatSection(code))) codes.push_back(code);
  }
  // Without a catalogue there are no defaults to store; a later start tries again.
  if (codes.empty()) return false;

  TIniFile settings(settingsFile);
  for (int code : codes) StoreCatalogueDefaults(settings, catalogue, code);
  // Written after every StoreCatalogueDefaults, since each Store also makes its own profile
  // current.
  settings.WriteString(kSettingsSection, "FormatCode", std::to_string(kDefaultProfileCode));
  settings.WriteString(kSettingsSection, "FormatName", ProfileDisplayName(kDefaultProfileCode));
  // True only when the settings file exists after the writes.
  return std::filesystem::exists(settingsFile, ec);
}

}  // namespace orvo

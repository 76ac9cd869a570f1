#include "app/OutputBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "app/EncoderControls.h"
#include "app/FileRecord.h"
#include "app/HardwareOutput.h"
#include "app/ProfileEditor.h"
#include "app/SettingsStore.h"
#include "app/text_numbers.h"
#include "component/AVProbe.h"
#include "platform/ini_file.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;

constexpr char kAsSource[] = "as source";


std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Round(value × 1000) when it is a usable positive bit rate that fits the record's field.
std::optional<int32_t> KiloToUnits(const std::string& text) {
  if (text == kAsSource) return std::nullopt;
  const auto number = ParseNumber(text);
  if (!number) return std::nullopt;
  const int64_t product = RoundHalfEven(*number * 1000.0);
  if (product <= 0 || product > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(product);
}

// A positive integer that is not "as source".
std::optional<int32_t> PositiveInteger(const std::string& text) {
  if (text == kAsSource) return std::nullopt;
  const auto value = ParseInteger(text);
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

// The engine volume: any integer but "256", which means unchanged.
std::optional<int32_t> VolumeValue(const std::string& text) {
  if (text == "256") return std::nullopt;
  return ParseInteger(text);
}

std::string SizeText(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }
std::string RatioText(int64_t w, int64_t h) {
  return std::to_string(w) + ":" + std::to_string(h);
}

// The filter chain of a cropped row fitted with bars: it crops the uncropped picture to cw x ch
// (the crop filter takes width:height:x:y), scales it to iw x ih and pads it, so the engine must
// neither crop nor scale before it.
std::string CropScalePad(const TlvFilesRecord& row, int64_t cw, int64_t ch, int64_t iw,
                         int64_t ih, const std::string& pad, TOutputOptions& out) {
  out.CropTop = out.CropBottom = out.CropLeft = out.CropRight = 0;
  return "crop=" + std::to_string(cw) + ":" + std::to_string(ch) + ":" +
         std::to_string(row.CropLeft) + ":" + std::to_string(row.CropTop) + ",scale=" +
         std::to_string(iw) + ":" + std::to_string(ih) + "," + pad;
}

// The stored choices of one profile, read with the builder's own defaults.
class TProfileValues {
 public:
  TProfileValues(const std::string& settingsFile, int code)
      : ini_(settingsFile), section_(FormatSection(code)) {}
  std::string Read(const char* key, const char* defaultValue) const {
    return ini_.ReadString(section_, key, defaultValue);
  }

 private:
  TIniFile ini_;
  std::string section_;
};

void ApplyDiscTarget(const std::string& format, const TProfileValues& values,
                     TOutputOptions& out) {
  const std::string target = LowerCase(format);
  if (target == "ntsc-dvd" || target == "pal-dvd") {
    const bool ntsc = target == "ntsc-dvd";
    out.TargetType = 3;
    out.NormType = ntsc ? 2 : 1;
    const std::string wide = ntsc ? "720x480" : "720x576";
    out.FrameAspectRatio = values.Read("paraVideoSize", "null") == wide ? "16:9" : "4:3";
  } else if (target == "ntsc-vcd" || target == "pal-vcd" || target == "ntsc-svcd" ||
             target == "pal-svcd") {
    out.TargetType = target.find("svcd") != std::string::npos ? 2 : 1;
    out.NormType = target.rfind("ntsc", 0) == 0 ? 2 : 1;
    out.FrameAspectRatio = "4:3";
  }
}

// One "key=value" line more for the engine.
void AddExtraLine(TOutputOptions& out, const std::string& key, const std::string& value) {
  if (!out.ExtOptions.empty() && out.ExtOptions.back() != '\n') out.ExtOptions += '\n';
  out.ExtOptions += key + "=" + value;
}

// The stored rate control of the profile's main encoder: true when it keeps a constant quality,
// which is then given to the encoder in place of a bit rate.
bool ApplyQuality(const TProfileValues& values, const std::string& encoder, TOutputOptions& out) {
  const TEncoderControls controls = EncoderControlsOf(encoder);
  if (!controls.HasQuality || values.Read("paraRateControl", kRateBitrate) != kRateQuality)
    return false;
  std::string quality = values.Read("paraQuality", "");
  if (!QualityInRange(controls.Quality, quality)) quality = controls.Quality.Default;
  AddExtraLine(out, controls.Quality.Option, quality);
  return true;
}

// The stored speed preset, when the encoder has it; true when one was given.
bool ApplySpeedPreset(const TProfileValues& values, const std::string& encoder,
                      TOutputOptions& out) {
  const TEncoderControls controls = EncoderControlsOf(encoder);
  const std::string preset = values.Read("paraPreset", "");
  if (preset.empty() ||
      std::find(controls.Presets.begin(), controls.Presets.end(), preset) == controls.Presets.end())
    return false;
  AddExtraLine(out, controls.PresetOption, preset);
  return true;
}

// Loudness normalisation comes after any sound filters already asked for.
void ApplyLoudness(const TProfileValues& values, TOutputOptions& out) {
  const std::string filter = LoudnessFilter(values.Read("paraLoudness", "off"));
  if (filter.empty() || out.DisableAudio) return;
  out.AudioFilters = out.AudioFilters.empty() ? filter : out.AudioFilters + "," + filter;
}

// Options a profile always gives its encoders or container ("movflags=+faststart"), lines
// joined by "<CRLF>" in the catalogue.
void ApplyEngineOptions(const TIniFile& catalogue, int code, TOutputOptions& out) {
  const std::string lines = catalogue.ReadString(FormatSection(code), "EngineOptions", "");
  if (lines.empty()) return;
  if (!out.ExtOptions.empty() && out.ExtOptions.back() != '\n') out.ExtOptions += '\n';
  out.ExtOptions += lines;
}

void BuildAudioOnly(const TProfileValues& values, const TIniFile& catalogue, int code,
                    TOutputOptions& out, TInputOptions& in) {
  out.AudioCodec = values.Read("paraAudioEncoder", "libfaac");
  if (const auto channels = PositiveInteger(values.Read("paraChannel", "2")))
    out.AudioChannels = *channels;
  if (const auto rate = PositiveInteger(values.Read("paraSampleRate", "44100")))
    out.AudioSampleRate = *rate;
  if (!ApplyQuality(values, out.AudioCodec, out)) {
    if (const auto bitrate = KiloToUnits(values.Read("paraAudioBitRate", "128")))
      out.AudioBitrate = *bitrate;
  }
  if (const auto volume = VolumeValue(values.Read("paraVolume", "3"))) out.AudioVolume = *volume;
  in.ExtOptions = "vn=1";
  out.DisableVideo = true;
  out.DisableSubtitle = true;
  ApplyEngineOptions(catalogue, code, out);
  ApplyLoudness(values, out);
}

bool IsPlainVideoEncoder(const std::string& name) {
  static const char* const kNames[] = {
      "mpeg4",   "libxvid", "mpeg1video", "mpeg2video", "msmpeg4", "msmpeg4v1", "msmpeg4v2",
      "huffyuv", "dvvideo", "rawvideo",   "h263p",      "h263",    "rv10",      "rv20",
      "ljpeg",   "mjpeg",   "svq1",       "zlib",       "wmv1",    "wmv2"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&name](const char* known) { return name == known; });
}

// Encoders of the modern profiles, taken by name with no preset file.
bool IsModernVideoEncoder(const std::string& name) {
  static const char* const kNames[] = {"libx265", "libvpx-vp9", "libsvtav1",
                                       "gif",     "ffv1",       "prores_ks"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&name](const char* known) { return name == known; });
}

// `speedPreset`: the user chose the encoder's own speed preset, which replaces the profile's
// preset file.
void ApplyVideoCodec(const std::string& encoder, const std::string& format, bool speedPreset,
                     TOutputOptions& out) {
  if (IsPlainVideoEncoder(encoder) || IsModernVideoEncoder(encoder)) {
    out.VideoCodec = encoder;
    if (encoder == "mpeg2video") out.TargetType = 3;
  } else if (encoder == "libx264") {
    out.VideoCodec = encoder;
    if (speedPreset) return;
    const std::string device = LowerCase(format);
    if (device == "psp" || device == "ipod" || device == "ps3")
      out.VideoPreset = "libx264-" + device;
    else
      out.VideoPreset = "libx264-mp4";
  }
  // Other names (flv, swf, mov, ...) leave the codec to the output format's default.
}

// H.264 and MPEG-4 pictures are written as 8-bit 4:2:0, the only kind devices and most players
// decode: a 10-bit or 4:4:4 source would otherwise give High 10 or High 4:4:4 streams.
void ApplyPlayablePictures(TOutputOptions& out) {
  const std::string& codec = out.VideoCodec;
  static const char* const kCodecs[] = {"libx264", "mpeg4",      "libxvid",
                                        "libx265", "libvpx-vp9", "libsvtav1"};
  if (std::none_of(std::begin(kCodecs), std::end(kCodecs),
                   [&codec](const char* name) { return codec == name; }))
    return;
  AddExtraLine(out, "pix_fmt", "yuv420p");
}

// The FourCC a profile's pictures are stored under ("DX50" for DivX players, "hvc1" so that
// every platform's players open HEVC in MP4); the catalogue's `VideoTag`, when the profile gives
// one.
void ApplyVideoTag(const TIniFile& catalogue, int code, TOutputOptions& out) {
  if (out.VideoCodec != "mpeg4" && out.VideoCodec != "libx265") return;
  const std::string tag = catalogue.ReadString(FormatSection(code), "VideoTag", "");
  if (tag.size() == 4) out.VideoTag = tag;
}

bool IsContainerWord(const std::string& lowerFormat) {
  static const char* const kWords[] = {"ipod", "3gp", "3g2",  "avi",    "psp",
                                       "mov",  "vcd", "flv", "mpegts", "vob"};
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&lowerFormat](const char* word) { return lowerFormat == word; });
}

struct TTargetSize {
  int64_t W = 0;
  int64_t H = 0;
};

// The source's size as an encoder of 4:2:0 pictures takes it: even.
TTargetSize EvenSourceSize(const TSourcePicture& source) {
  auto even = [](int64_t v) { return v > 1 ? v - v % 2 : v; };
  return {even(source.Width), even(source.Height)};
}

// A height for width `w` that keeps the shape of the (cropped) source as shown.
int64_t AutoHeight(int64_t w, const TSourcePicture& source, const TlvFilesRecord& row) {
  const int64_t cw = source.Width - std::max(row.CropLeft, 0) - std::max(row.CropRight, 0);
  const int64_t ch = source.Height - std::max(row.CropTop, 0) - std::max(row.CropBottom, 0);
  if (cw <= 0 || ch <= 0) return 0;
  const double pixel = source.DisplayAspect > 0
                           ? source.DisplayAspect * double(source.Height) / double(source.Width)
                           : 1.0;
  return std::max<int64_t>(2 * (RoundHalfEven(double(w) * double(ch) / (double(cw) * pixel)) / 2),
                           2);
}

TTargetSize ChooseTargetSize(const std::string& size, const TSourcePicture& source,
                             const TlvFilesRecord& row, const std::string& videoCodec,
                             const TUserPrompts& prompts) {
  TTargetSize target;
  if (size != kAsSource) {
    const auto x = size.find('x');
    if (x != std::string::npos && x > 0 && x + 1 < size.size() &&
        LowerCase(size.substr(x + 1)) == kAutoHeight) {
      if (const auto w = ParseInteger(size.substr(0, x)); w && *w > 0)
        return {*w, AutoHeight(*w, source, row)};
    }
    if (x != std::string::npos && x > 0 && x + 1 < size.size()) {
      const auto w = ParseInteger(size.substr(0, x));
      const auto h = ParseInteger(size.substr(x + 1));
      target.W = w ? *w : source.Width;
      target.H = h ? *h : source.Height;
      // H.263 knows only a few picture sizes: others go to the next size that holds them.
      if (LowerCase(videoCodec) == "h263" &&
          std::string("704x576,352x288,176x144,160x120,128x96").find(size) == std::string::npos) {
        if (target.W >= 177 && target.W <= 352) {
          target = {352, 288};
        } else if (target.W >= 353) {
          target = {704, 576};
        }
      }
      return target;
    }
    // An unusable size: the default one, or "No" takes the source's size.
    if (prompts.Ask("Warning", "Error output Video Size.Use the default size 320x240?"))
      return {320, 240};
  }
  return EvenSourceSize(source);
}

// Letterbox bars, even sized, that fit the source picture into the target keeping its aspect.
struct TPads {
  int64_t Top = 0, Bottom = 0, Left = 0, Right = 0;
};

int64_t EvenRound(double v) { return 2 * (RoundHalfEven(v) / 2); }
int64_t PadOf(int64_t extent, double picture) { return 2 * ((extent - EvenRound(picture)) / 4); }

TPads LetterboxPads(int64_t SW, int64_t SH, int64_t W, int64_t H) {
  TPads p;
  const double r1 = double(SW) / double(W);
  const double r2 = double(SH) / double(H);
  auto topBottom = [&] { p.Top = p.Bottom = PadOf(H, double(SH) / r1); };
  auto leftRight = [&] { p.Left = p.Right = PadOf(W, double(SW) / r2); };
  if (W <= SW && H >= SH) {
    topBottom();
    p.Left = p.Right = 0;
  }
  if (W >= SW && H <= SH) {
    leftRight();
    p.Top = p.Bottom = 0;
  }
  if (W >= SW && H >= SH) {
    if (r1 > r2) {
      topBottom();
      p.Left = p.Right = 0;
    } else if (r1 < r2) {
      leftRight();
      p.Top = p.Bottom = 0;
    } else {
      topBottom();
      leftRight();
    }
  }
  if (W <= SW && H <= SH) {
    if (r1 > r2) {
      topBottom();
      p.Left = p.Right = 0;
    } else {
      leftRight();
      p.Top = p.Bottom = 0;
    }
  }
  if (W == SW && H == SH) p = TPads{};
  return p;
}

// Bars in source pixels that bring a CW × CH picture to the target's aspect ratio.
TPads SourcePads(int64_t CW, int64_t CH, int64_t W, int64_t H) {
  TPads p;
  const double r1 = double(CW) / double(W);
  const double r2 = double(CH) / double(H);
  if (r1 > r2) {
    p.Top = p.Bottom = 2 * ((RoundHalfEven(double(CW) * double(H) / double(W)) - CH) / 4);
  } else if (r1 < r2) {
    p.Left = p.Right = 2 * ((RoundHalfEven(double(CH) * double(W) / double(H)) - CW) / 4);
  }
  return p;
}

// MPEG-2 and DV frames are shown at 4:3 or 16:9 whatever their pixel count (720 x 576,
// 720 x 480, 352 x 288, ...): players and devices know no other shapes for them.
bool ShowsStandardShape(const std::string& videoCodec) {
  return videoCodec == "mpeg2video" || videoCodec == "dvvideo";
}

int64_t Gcd(int64_t a, int64_t b) {
  while (b != 0) {
    const int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

std::string ReducedRatio(int64_t num, int64_t den, char separator) {
  const int64_t g = std::max<int64_t>(Gcd(num, den), 1);
  return std::to_string(num / g) + separator + std::to_string(den / g);
}

// The row's own crop, when it has one, taken as it is.
void CopyRowCrop(const TlvFilesRecord& row, TOutputOptions& out) {
  if (!row.HasCrop()) return;
  out.CropTop = row.CropTop;
  out.CropBottom = row.CropBottom;
  out.CropLeft = row.CropLeft;
  out.CropRight = row.CropRight;
}

// Fits a picture into a frame of a standard shape (4:3 or 16:9, `D`): the fitting is made in
// shown proportions, the pixel sizes follow from them, and the frame's pixel shape travels as the
// aspect of the picture before the bars and as the chain's last step.
std::string FitStandardShape(const TlvFilesRecord& row, const TSourcePicture& source, int64_t CW,
                             int64_t CH, const TTargetSize& target, TOutputOptions& out) {
  const int64_t W = target.W, H = target.H;
  // The source's own pixel shape (a DVD's 720 x 576 is 4:3 or 16:9 when shown).
  const double pixel = source.DisplayAspect > 0
                           ? source.DisplayAspect * double(source.Height) / double(source.Width)
                           : 1.0;
  const int64_t shownCW = std::max<int64_t>(RoundHalfEven(double(CW) * pixel), 1);
  const double aspect = double(shownCW) / double(CH);
  // Stretching keeps the shape only in a frame of the source's own shape: the nearer of the two.
  const bool wide = row.Zoom == "full" && aspect >= std::sqrt(4.0 / 3.0 * 16.0 / 9.0);
  const int64_t DN = wide ? 16 : 4, DD = wide ? 9 : 3;
  const int64_t Wd = std::max<int64_t>(RoundHalfEven(double(H) * DN / DD), 2);  // shown width
  // The frame's pixel shape, H·D / W, and the shape of an IW × IH part of it when shown.
  const std::string sar = ReducedRatio(DN * H, DD * W, '/');
  auto shown = [&](int64_t IW, int64_t IH) { return ReducedRatio(DN * H * IW, DD * W * IH, ':'); };
  const std::string frameShape = std::to_string(DN) + ":" + std::to_string(DD);

  if (row.Zoom == "full" || row.Zoom == "pan") {
    // Pan and scan cuts the picture to 4:3, the frame's shape when shown.
    if (row.Zoom == "full") {
      CopyRowCrop(row, out);
    } else {
      constexpr double K = 4.0 / 3.0;
      auto even = [](int64_t n) { return static_cast<int32_t>(2 * (n / 2)); };
      // What is kept is 4:3 as shown, counted in the source's pixels.
      if (aspect > K) {
        const int64_t half = std::llabs(RoundHalfEven(double(CW) - double(CH) * K / pixel) / 2);
        out.CropLeft = even(half + row.CropLeft);
        out.CropRight = even(half + row.CropRight);
      } else if (aspect < K) {
        const int64_t half = std::llabs(RoundHalfEven(double(CH) - double(CW) * pixel / K) / 2);
        out.CropTop = even(half + row.CropTop);
        out.CropBottom = even(half + row.CropBottom);
      }
    }
    out.FrameSize = SizeText(W, H);
    out.FrameAspectRatio = frameShape;
    return "setsar=" + sar;
  }

  if (row.Zoom == "lbox") {
    const TPads shownPads = LetterboxPads(shownCW, CH, Wd, H);
    const int64_t IH = H - shownPads.Top - shownPads.Bottom;
    int64_t PL = 0;
    if (shownPads.Left > 0) {
      const int64_t shownWidth = Wd - shownPads.Left - shownPads.Right;
      PL = 2 * ((W - EvenRound(double(shownWidth) * double(W) / double(Wd))) / 4);
    }
    const int64_t IW = W - 2 * PL;
    out.FrameAspectRatio = shown(IW, IH);
    const std::string pad = "pad=" + std::to_string(W) + ":" + std::to_string(H) + ":" +
                            std::to_string(PL) + ":" + std::to_string(shownPads.Top) +
                            ",setsar=" + sar;
    if (!row.HasCrop()) {
      out.FrameSize = SizeText(IW, IH);
      return pad;
    }
    return CropScalePad(row, CW, CH, IW, IH, pad, out);
  }

  if (row.Zoom == "center") {
    CopyRowCrop(row, out);
    // The frame's shape in the source's pixels.
    const TPads p = SourcePads(CW, CH, std::max<int64_t>(RoundHalfEven(double(Wd) / pixel), 1), H);
    out.FrameAspectRatio = frameShape;
    return "pad=" + std::to_string(CW + p.Left + p.Right) + ":" +
           std::to_string(CH + p.Top + p.Bottom) + ":" + std::to_string(p.Left) + ":" +
           std::to_string(p.Top) + ":black,scale=" + std::to_string(W) + ":" + std::to_string(H) +
           ",setsar=" + sar;
  }
  return std::string();
}

// Fits the picture to W × H as the row's zoom asks; returns the filter text for the chain.
std::string FitPicture(const TlvFilesRecord& row, const TSourcePicture& source,
                       const TTargetSize& target, TOutputOptions& out) {
  const int64_t SW = source.Width, SH = source.Height, W = target.W, H = target.H;
  // Without both sizes there is nothing to fit: the engine keeps its own choices.
  if (SW <= 0 || SH <= 0 || W <= 0 || H <= 0) return std::string();
  const int64_t CW = SW - row.CropLeft - row.CropRight;
  const int64_t CH = SH - row.CropTop - row.CropBottom;
  if (CW <= 0 || CH <= 0) return std::string();
  if (ShowsStandardShape(out.VideoCodec)) return FitStandardShape(row, source, CW, CH, target, out);

  if (row.Zoom == "full") {
    CopyRowCrop(row, out);
    out.FrameSize = SizeText(W, H);
    out.FrameAspectRatio = RatioText(W, H);
    return std::string();
  }

  if (row.Zoom == "lbox") {
    const TPads p = LetterboxPads(SW, SH, W, H);
    const int64_t IW = W - p.Left - p.Right;
    const int64_t IH = H - p.Top - p.Bottom;
    out.FrameAspectRatio = RatioText(IW, IH);
    const std::string pad = "pad=" + std::to_string(W) + ":" + std::to_string(H) + ":" +
                            std::to_string(p.Left) + ":" + std::to_string(p.Top);
    if (!row.HasCrop()) {
      out.FrameSize = SizeText(IW, IH);
      return pad;
    }
    return CropScalePad(row, CW, CH, IW, IH, pad, out);
  }

  if (row.Zoom == "pan") {
    // Cut the excess of the (cropped) picture beyond 4:3 evenly from both sides, on top of the
    // row's own margins, so that what is left is 4:3.
    constexpr double K = 4.0 / 3.0;
    const double aspect = double(CW) / double(CH);
    auto even = [](int64_t n) { return static_cast<int32_t>(2 * (n / 2)); };
    if (aspect > K) {
      const int64_t half = std::llabs(RoundHalfEven(double(CW) - double(CH) * K) / 2);
      out.CropLeft = even(half + row.CropLeft);
      out.CropRight = even(half + row.CropRight);
    } else if (aspect < K) {
      const int64_t half = std::llabs(RoundHalfEven(double(CH) - double(CW) / K) / 2);
      out.CropTop = even(half + row.CropTop);
      out.CropBottom = even(half + row.CropBottom);
    }
    out.FrameSize = SizeText(W, H);
    out.FrameAspectRatio = RatioText(W, H);
    return std::string();
  }

  if (row.Zoom == "center") {
    // The (cropped) source is padded with black to the target's aspect ratio and then scaled to
    // the target. The engine scales before the chain, so the scaling is the chain's last step
    // and FrameSize stays unset.
    CopyRowCrop(row, out);
    const TPads p = SourcePads(CW, CH, W, H);
    out.FrameAspectRatio = RatioText(W, H);
    return "pad=" + std::to_string(CW + p.Left + p.Right) + ":" +
           std::to_string(CH + p.Top + p.Bottom) + ":" + std::to_string(p.Left) + ":" +
           std::to_string(p.Top) + ":black,scale=" + std::to_string(W) + ":" + std::to_string(H);
  }
  return std::string();
}

void BuildVideoAudio(const TProfileValues& values, TOutputOptions& out) {
  std::string encoder = values.Read("paraAudioEncoder", "");
  if (encoder == "libamr_nb") encoder = "libopencore_amrnb";
  if (TrimBlanks(encoder).empty())
    out.DisableAudio = true;
  else
    out.AudioCodec = encoder;
  const std::string channels = values.Read("paraChannel", "2");
  if (channels != kAsSource) {
    if (const auto value = ParseInteger(channels)) out.AudioChannels = *value;
  }
  if (const auto volume = VolumeValue(values.Read("paraVolume", "3"))) out.AudioVolume = *volume;
  if (const auto rate = PositiveInteger(values.Read("paraSampleRate", "44100")))
    out.AudioSampleRate = *rate;
  if (const auto bitrate = KiloToUnits(values.Read("paraAudioBitRate", "128")))
    out.AudioBitrate = *bitrate;
}

}  // namespace

int64_t RoundHalfEven(double value) {
  if (std::isnan(value)) return 0;
  // Clamp before converting: out-of-range conversions are undefined.
  constexpr double kLimit = 9.2233720368547748e18;  // 2^63
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
  const double whole = std::floor(value);
  const double fraction = value - whole;
  int64_t result = static_cast<int64_t>(whole);
  if (fraction > 0.5 || (fraction == 0.5 && (result % 2 != 0))) ++result;
  return result;
}

TSourcePicture SourcePictureOf(TCustomAVProbe& probe) {
  TSourcePicture picture;
  picture.VideoStreamCount = probe.VideoStreamCount();
  if (picture.VideoStreamCount < 1) return picture;
  TVideoStreamInfo info;
  if (probe.GetVideoStreamInfo(probe.FirstVideoStream(), info)) {
    picture.Width = info.Width;
    picture.Height = info.Height;
    picture.BitRate = info.BitRate;
    picture.DisplayAspect = info.DisplayAspectRatio;
  }
  return picture;
}

void BuildOutputOptions(const TlvFilesRecord& row, int code, TOutputOptions& out,
                        const TSourcePicture& source, TInputOptions& in,
                        const TBuildContext& context) {
  const TIniFile catalogue(context.FormatFile);
  const std::string format = catalogue.ReadString(FormatSection(code), "Format", "null");
  const TProfileValues values(context.SettingsFile, code);

  ApplyDiscTarget(format, values, out);

  const std::string videoEncoder = values.Read("paraVideoEncoder", "");
  if (TrimBlanks(videoEncoder).empty()) {
    BuildAudioOnly(values, catalogue, code, out, in);
    return;
  }

  TOutputOptions encoding;  // the encoder's own options, given after the profile's
  const bool speedPreset = ApplySpeedPreset(values, videoEncoder, encoding);
  ApplyVideoCodec(videoEncoder, format, speedPreset, out);

  std::string filters;
  if (source.VideoStreamCount < 1) {
    out.DisableVideo = true;
  } else {
    ApplyPlayablePictures(out);
    ApplyVideoTag(catalogue, code, out);
    ApplyEngineOptions(catalogue, code, out);

    if (!ApplyQuality(values, videoEncoder, encoding)) {
      const std::string bitrate = values.Read("paraVideoBitRate", "512");
      const auto kbits = bitrate == kAsSource ? std::nullopt : ParseInteger(bitrate);
      if (kbits) {
        const int64_t bits = int64_t(*kbits) * 1000;
        if (bits > 0 && bits <= std::numeric_limits<int32_t>::max())
          out.VideoBitrate = static_cast<int32_t>(bits);
      } else {
        out.VideoBitrate = source.BitRate;
      }
    }
    if (!encoding.ExtOptions.empty()) {
      if (!out.ExtOptions.empty() && out.ExtOptions.back() != '\n') out.ExtOptions += '\n';
      out.ExtOptions += encoding.ExtOptions;
    }

    // A palette picture is made for the frames at the profile's rate: the rate is the chain's
    // first step, so the palette sees only the frames it will colour.
    const bool palette = catalogue.ReadInteger(FormatSection(code), "Palette", 0) != 0;
    std::string rateStep;
    const std::string frameRate = values.Read("paraFrameRate", "29.97");
    if (frameRate != kAsSource) {
      const auto rate = ParseNumber(frameRate);
      if (rate && *rate > 0) {
        if (palette)
          rateStep = "fps=" + frameRate;
        else
          out.FrameRate = frameRate;
      }
    }

    if (IsContainerWord(LowerCase(format))) out.FileFormat = format;

    const TTargetSize target = ChooseTargetSize(values.Read("paraVideoSize", "null"), source, row,
                                                out.VideoCodec, context.Prompts);

    for (int32_t* band : {&out.CropTop, &out.CropBottom, &out.CropLeft, &out.CropRight})
      if (*band == -1) *band = 0;

    filters = FitPicture(row, source, target, out);
    if (palette) {
      // One palette of at most 256 colours made from the clip itself, then used on every frame.
      std::string graph = rateStep.empty() ? "" : rateStep + ",";
      graph += "split[frames][sample];[sample]palettegen=stats_mode=diff[palette];"
               "[frames][palette]paletteuse=dither=sierra2_4a";
      filters = filters.empty() ? graph : filters + "," + graph;
    }
  }

  // A chain set by the caller keeps its place in front; an empty fitting adds nothing to it.
  if (out.VideoFilters.empty())
    out.VideoFilters = filters;
  else if (!filters.empty())
    out.VideoFilters += "," + filters;
  ApplyHardwareEncoder(videoEncoder, out);

  BuildVideoAudio(values, out);
  ApplyLoudness(values, out);
}

std::string PrepareOutputFolder(const std::string& settingsFile, const TUserPrompts& prompts) {
  TIniFile settings(settingsFile);
  std::string folder = ReadOutputDir(settings);

  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    error.clear();
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error)) {
      const std::string fallback = DefaultOutputFolder();
      prompts.ShowWarning("Warning", "Cannot create output directory:" + folder +
                                         ".It will create default directory " + fallback + "!");
      std::error_code ignored;
      fs::create_directories(fallback, ignored);
      settings.WriteString(kSettingsSection, "OutPutDir", fallback);
      folder = fallback;
    }
  }
  return folder;
}

namespace {

std::string DestinationBase(const std::string& folder, const std::string& sourcePath) {
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return prefix + fs::path(sourcePath).stem().string();
}

}  // namespace

std::string FirstDestinationName(const std::string& folder, const std::string& sourcePath,
                                 const std::string& suffix) {
  return DestinationBase(folder, sourcePath) + "_(new)" + suffix;
}

std::string DestinationNameIn(const std::string& folder, const std::string& sourcePath,
                              const std::string& suffix, const std::vector<std::string>& given) {
  const std::string base = DestinationBase(folder, sourcePath);

  auto taken = [&given](const std::string& name) {
    if (std::find(given.begin(), given.end(), name) != given.end()) return true;
    std::error_code ignored;
    return fs::exists(fs::symlink_status(name, ignored));
  };
  std::string candidate = base + "_(new)" + suffix;
  for (int k = 1; taken(candidate); ++k)
    candidate = base + "_(new_" + std::to_string(k) + ")" + suffix;
  return candidate;
}

std::vector<std::string> DestinationNames(const std::vector<std::string>& sources,
                                          const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  names.reserve(sources.size());
  for (const std::string& source : sources)
    names.push_back(DestinationNameIn(folder, source, suffix, names));
  return names;
}

std::string MakeDestinationName(const std::string& sourcePath, const std::string& suffix,
                                const std::string& settingsFile, const TUserPrompts& prompts) {
  return DestinationNameIn(PrepareOutputFolder(settingsFile, prompts), sourcePath, suffix, {});
}

}  // namespace orvo

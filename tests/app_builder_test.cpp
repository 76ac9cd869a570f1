/*
 * Tests the output builder. BuildOutputOptions is checked by turning a stored profile and a source
 * picture into output and input option records; RoundHalfEven, SourcePictureOf and
 * MakeDestinationName are tested too. The profile is made of settings-file values in section
 * FormatSection(kCode), plus the catalogue's Format and VideoTag keys. BuilderTest writes both ini
 * files in a scratch folder, and the files are read when Build runs, so each test calls Profile or
 * VideoProfile before Build. PromptLog stands in for the user: it records every warning and
 * question. DestinationNameTest points HOME into the scratch folder, so the default output folder
 * is created there.
 */
#include "app/OutputBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/FileList.h"
#include "app/SettingsStore.h"
#include "binding/FFmpegLoader.h"
#include "component/AVProbe.h"
#include "platform/ini_file.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using Values = std::map<std::string, std::string>;

// Every section the tests write or the builder reads is named by FormatSection(kCode), so the
// settings file and the catalogue agree on one profile.
constexpr int kCode = 105;
// Compared byte for byte with the text the builder passes to AskYesNo when the stored size cannot
// be used.
constexpr char kSizeQuestion[] = "Error output Video Size.Use the default size 320x240?";

// A fresh folder per test, removed afterwards.
class ScratchFolder {
 public:
  // mkdtemp rewrites the trailing XXXXXX inside the buffer it is given, which is why the string's
  // own data() is passed and the path is copied only afterwards; on failure the test is marked
  // failed and path_ keeps the unexpanded pattern.
  ScratchFolder() {
    std::string pattern = fs::path(::testing::TempDir()) / "orvo-builder-XXXXXX";
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot create " << pattern;
    path_ = pattern;
  }
  // The error_code overload keeps remove_all from throwing inside a destructor.
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  // Joins with a plain "/", so a name such as "deep/out" gives a nested path that the code under
  // test has to create itself.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is saved before setenv overwrites it; the optional tells an unset variable apart
  // from an empty one, so the destructor either restores or unsets.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name passed in must outlive this object; the tests pass
  // string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Every box the code under test shows; questions get `answer`.
struct PromptLog {
  // Caption and text pairs in call order, so tests can check both how many boxes were shown and
  // their exact wording.
  std::vector<std::pair<std::string, std::string>> warnings;
  std::vector<std::pair<std::string, std::string>> questions;
  bool answer = true;

  // The lambdas capture this, so the prompts are only valid while this PromptLog lives;
  // BuilderTest builds them anew inside each Build.
  TUserPrompts Prompts() {
    TUserPrompts prompts;
    prompts.Warn = [this](const std::string& caption, const std::string& text) {
      warnings.emplace_back(caption, text);
    };
    prompts.AskYesNo = [this](const std::string& caption, const std::string& text) {
      questions.emplace_back(caption, text);
      return answer;
    };
    // Set opposite to answer, so a result that followed DefaultAnswer instead of asking would fail
    // the test's expectation.
    prompts.DefaultAnswer = !answer;  // would show up if the callback were bypassed
    return prompts;
  }
};

// The default bit rate of 900000 is only a nonzero value; tests of "as source" bit rates pass
// their own.
TSourcePicture Picture(int32_t w, int32_t h, int32_t bitRate = 900000) {
  TSourcePicture p;
  p.VideoStreamCount = 1;
  p.Width = w;
  p.Height = h;
  p.BitRate = bitRate;
  return p;
}

// The display aspect is set apart from the pixel counts, so a 720x576 frame can be declared as
// shown at 4:3 or at 16:9.
TSourcePicture Shown(int32_t w, int32_t h, double displayAspect) {
  TSourcePicture p = Picture(w, h);
  p.DisplayAspect = displayAspect;
  return p;
}

// Brace order is top, left, bottom, right: {8, 4, 6, 2} means top 8, left 4, bottom 6, right 2,
// which is how the "full with crop" case expects 8, 6, 4, 2 as top, bottom, left, right.
struct Crop {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
};

// One build against profile kCode of a settings file and a catalogue written for the test.
class BuilderTest : public ::testing::Test {
 protected:
  // The stored choices of the profile; "Format" goes to the catalogue.
  void Profile(const std::string& format, const Values& values) {
    // Format goes into the catalogue. The settings section is erased before writing, so keys from
    // an earlier Profile call in the same test cannot leak into this build; catalogue keys other
    // than Format are not cleared.
    TIniFile catalogue(formatFile_);
    ASSERT_TRUE(catalogue.WriteString(FormatSection(kCode), "Format", format));
    TIniFile settings(settingsFile_);
    settings.EraseSection(FormatSection(kCode));
    for (const auto& [key, value] : values)
      ASSERT_TRUE(settings.WriteString(FormatSection(kCode), key, value));
  }
  // A video profile with a fixed target size, so only the values under test vary.
  void VideoProfile(Values values, const std::string& format = "mp4") {
    // emplace never replaces a key that is already present, so a caller's encoder or size wins
    // over these fixed defaults.
    values.emplace("paraVideoEncoder", "mpeg4");
    values.emplace("paraVideoSize", "640x480");
    Profile(format, values);
  }

  // The caller's part: reset records, the row's crop in the output record.
  void Build(const TSourcePicture& source, const std::string& zoom = "full", Crop crop = {},
             const std::string& existingFilters = std::string()) {
    // Both records are reset on every call, so a field left by an earlier Build in the same test
    // cannot pass as this build's result.
    InitOutputOptions(out);
    InitInputOptions(in);
    row.Zoom = zoom;
    row.CropTop = crop.top;
    row.CropLeft = crop.left;
    row.CropBottom = crop.bottom;
    row.CropRight = crop.right;
    // The crop is copied into the output record only when the row has one, mirroring the caller;
    // the fitting tests then check whether the builder keeps, moves or clears these fields.
    if (row.HasCrop()) {
      out.CropTop = crop.top;
      out.CropBottom = crop.bottom;
      out.CropLeft = crop.left;
      out.CropRight = crop.right;
    }
    // Stands for a filter chain the caller built before; the builder has to append after it, not
    // replace it.
    out.VideoFilters = existingFilters;
    // Built per call so it carries prompts from the current PromptLog, including one swapped in by
    // the test.
    TBuildContext context{settingsFile_, formatFile_, prompts.Prompts()};
    BuildOutputOptions(row, kCode, out, source, in, context);
  }

  ScratchFolder folder_;
  // Declared after folder_, so the folder already exists when these paths are formed from it.
  std::string settingsFile_ = folder_ / "orvoswfconverter.ini";
  std::string formatFile_ = folder_ / "orvoswfformat.ini";
  TlvFilesRecord row;
  TOutputOptions out;
  TInputOptions in;
  PromptLog prompts;
};

// Ties go to the even neighbour: 2.5 and 1.5 both give 2, and -2.5 gives -2. Non-ties go to the
// nearest integer, so 12199.999999999998 gives 12200. NaN gives 0, and values beyond int64
// saturate at its limits.
TEST(RoundHalfEvenTest, HalvesGoToTheEvenNeighbour) {
  const std::vector<std::pair<double, int64_t>> cases = {
      {0.5, 0},      {1.5, 2},       {2.5, 2},   {-0.5, 0},
      {-1.5, -2},    {-2.5, -2},     {2.4999, 2}, {2.5001, 3},
      {853.333, 853}, {-853.6, -854}, {7.0, 7},   {12199.999999999998, 12200}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(RoundHalfEven(value), expected) << value;
  EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
  EXPECT_EQ(RoundHalfEven(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(RoundHalfEven(-1e300), std::numeric_limits<int64_t>::min());
}

// Target and norm come from the catalogue format, matched without regard to case: DVD gives 3,
// SVCD 2, VCD 1; PAL gives norm 1 and NTSC 2. A plain "dvd" or "mp4" is no disc target.
TEST_F(BuilderTest, DiscTargetsFollowTheCatalogueFormat) {
  struct Case {
    std::string format, size;
    int32_t target, norm;
    std::string aspect;
  };
  // A DVD gets 16:9 only when the stored size is its norm's own frame: 720x480 for NTSC, 720x576
  // for PAL. Any other size, or none, gives 4:3, and VCD and SVCD always give 4:3.
  const std::vector<Case> cases = {
      {"ntsc-dvd", "720x480", 3, 2, "16:9"}, {"NTSC-DVD", "720x576", 3, 2, "4:3"},
      {"pal-dvd", "720x576", 3, 1, "16:9"},  {"pal-dvd", "720x480", 3, 1, "4:3"},
      {"pal-dvd", "", 3, 1, "4:3"},          {"ntsc-vcd", "352x240", 1, 2, "4:3"},
      {"Pal-VCD", "352x288", 1, 1, "4:3"},   {"ntsc-svcd", "480x480", 2, 2, "4:3"},
      {"pal-svcd", "480x576", 2, 1, "4:3"},  {"mp4", "720x576", 0, 0, ""},
      {"dvd", "720x576", 0, 0, ""},
  };
  for (const Case& c : cases) {
    // Audio-only, so nothing later overwrites the aspect ratio.
    Values values;
    // An empty size in the table means the key is never written, not written empty.
    if (!c.size.empty()) values["paraVideoSize"] = c.size;
    Profile(c.format, values);
    Build(Picture(720, 576));
    EXPECT_EQ(out.TargetType, c.target) << c.format << " " << c.size;
    EXPECT_EQ(out.NormType, c.norm) << c.format << " " << c.size;
    EXPECT_EQ(out.FrameAspectRatio, c.aspect) << c.format << " " << c.size;
  }
}

TEST_F(BuilderTest, AudioOnlyProfileKeepsItsEncoderAndDropsVideo) {
  // The blank encoder with format "null" makes an audio-only build. Here the video size "bogus" is
  // never read, so no question comes up, and input option "vn=1" drops video at the reader.
  Profile("null", {{"paraVideoEncoder", "  "},
                   {"paraAudioEncoder", "libamr_nb"},
                   {"paraChannel", "1"},
                   {"paraSampleRate", "8000"},
                   {"paraAudioBitRate", "12.2"},
                   {"paraVolume", "256"},
                   {"paraVideoSize", "bogus"}});
  Build(Picture(640, 480));
  EXPECT_EQ(out.AudioCodec, "libamr_nb");
  EXPECT_EQ(out.AudioChannels, 1);
  EXPECT_EQ(out.AudioSampleRate, 8000);
  // The bit rate is stored in kbit/s: 12.2 times 1000 gives 12200.
  EXPECT_EQ(out.AudioBitrate, 12200);
  // A volume of 256 is not taken, so the field keeps -1 from InitOutputOptions; 100 and 0 are
  // taken in other cases.
  EXPECT_EQ(out.AudioVolume, -1);
  EXPECT_EQ(in.ExtOptions, "vn=1");
  EXPECT_TRUE(out.DisableVideo);
  EXPECT_TRUE(out.DisableSubtitle);
  EXPECT_FALSE(out.DisableAudio);
  EXPECT_TRUE(out.FrameSize.empty());
  EXPECT_TRUE(out.VideoFilters.empty());
  EXPECT_TRUE(prompts.questions.empty());
}

TEST_F(BuilderTest, AudioOnlyProfileDefaultsAndUnusableValues) {
  // Never stored: the builder's own defaults.
  Profile("null", {});
  Build(Picture(640, 480));
  // These are the values the builder uses when a key is missing, unlike an unusable stored value,
  // which leaves -1.
  EXPECT_EQ(out.AudioCodec, "libfaac");
  EXPECT_EQ(out.AudioChannels, 2);
  EXPECT_EQ(out.AudioSampleRate, 44100);
  EXPECT_EQ(out.AudioBitrate, 128000);
  EXPECT_EQ(out.AudioVolume, 3);
  EXPECT_TRUE(out.DisableVideo);

  // Each unusable value leaves its field at the record's default.
  Profile("null", {{"paraAudioEncoder", "libmp3lame"},
                   {"paraChannel", "0"},
                   {"paraSampleRate", "as source"},
                   {"paraAudioBitRate", "-5"},
                   {"paraVolume", "loud"}});
  Build(Picture(640, 480));
  EXPECT_EQ(out.AudioCodec, "libmp3lame");
  // On the audio-only path a channel count of 0 is rejected, while the video path keeps it.
  EXPECT_EQ(out.AudioChannels, -1);
  EXPECT_EQ(out.AudioSampleRate, -1);
  EXPECT_EQ(out.AudioBitrate, -1);
  EXPECT_EQ(out.AudioVolume, -1);

  Profile("null", {{"paraSampleRate", "22050.5"}, {"paraAudioBitRate", "as source"},
                   {"paraChannel", "stereo"}, {"paraVolume", "0"}});
  Build(Picture(640, 480));
  // The sample rate must be a whole number, so 22050.5 is rejected; a volume of 0 is still
  // accepted.
  EXPECT_EQ(out.AudioSampleRate, -1);
  EXPECT_EQ(out.AudioBitrate, -1);
  EXPECT_EQ(out.AudioChannels, -1);
  EXPECT_EQ(out.AudioVolume, 0);
}

// Worked letterbox example: 1920x1080 into 640x480 scales to width 640 and height 640*1080/1920 =
// 360, and pad places it (480-360)/2 = 60 down. For 1280x720 into 352x288 the exact height 198
// comes out as 200, leaving bars of 44. For 720x1280 the exact width 270 comes out as 272, at x =
// (640-272)/2 = 184.
TEST_F(BuilderTest, PictureFittingByZoom) {
  struct Case {
    std::string name;
    TSourcePicture source;
    std::string size, zoom;
    Crop crop;
    std::string frameSize, aspect, filters;
    int32_t top, bottom, left, right;
  };
  // When a crop meets lbox, the crop moves into the chain as crop=w:h:x:y and the record's crop
  // fields end at 0. For {10, 20, 30, 40} that is 1920-20-40 = 1860 by 1080-10-30 = 1040 at x 20,
  // y 10. FrameSize is then empty because scale sets the size.
  const std::vector<Case> cases = {
      {"lbox wide source into 4:3", Picture(1920, 1080), "640x480", "lbox", {},
       "640x360", "640:360", "pad=640:480:0:60", 0, 0, 0, 0},
      {"lbox same size", Picture(720, 576), "720x576", "lbox", {},
       "720x576", "720:576", "pad=720:576:0:0", 0, 0, 0, 0},
      {"lbox smaller target, bars rounded down", Picture(1280, 720), "352x288", "lbox", {},
       "352x200", "352:200", "pad=352:288:0:44", 0, 0, 0, 0},
      {"lbox taller target", Picture(640, 360), "640x480", "lbox", {},
       "640x360", "640:360", "pad=640:480:0:60", 0, 0, 0, 0},
      {"lbox wider target", Picture(480, 480), "640x480", "lbox", {},
       "480x480", "480:480", "pad=640:480:80:0", 0, 0, 0, 0},
      {"lbox larger target, same aspect", Picture(320, 240), "640x480", "lbox", {},
       "640x480", "640:480", "pad=640:480:0:0", 0, 0, 0, 0},
      {"lbox narrow source", Picture(720, 1280), "640x480", "lbox", {},
       "272x480", "272:480", "pad=640:480:184:0", 0, 0, 0, 0},
      {"lbox with crop: the chain crops once", Picture(720, 576), "720x576", "lbox", {8, 0, 0, 0},
       "", "720:576", "crop=720:568:0:8,scale=720:576,pad=720:576:0:0", 0, 0, 0, 0},
      {"lbox with crop and bars", Picture(1920, 1080), "640x480", "lbox", {10, 20, 30, 40},
       "", "640:360", "crop=1860:1040:20:10,scale=640:360,pad=640:480:0:60", 0, 0, 0, 0},
      {"full without crop", Picture(1920, 1080), "640x480", "full", {},
       "640x480", "640:480", "", 0, 0, 0, 0},
      {"full with crop", Picture(1920, 1080), "640x480", "full", {8, 4, 6, 2},
       "640x480", "640:480", "", 8, 6, 4, 2},
      // Pan and scan leaves a 4:3 picture: 1920x1080 keeps its middle 1440x1080.
      {"pan wide source", Picture(1920, 1080), "640x480", "pan", {},
       "640x480", "640:480", "", 0, 0, 240, 240},
      {"pan very wide source", Picture(1920, 816), "640x480", "pan", {},
       "640x480", "640:480", "", 0, 0, 416, 416},
      {"pan wide source with crop", Picture(1920, 1080), "640x480", "pan", {0, 100, 0, 0},
       "640x480", "640:480", "", 0, 0, 290, 190},
      {"pan tall source", Picture(480, 720), "640x480", "pan", {},
       "640x480", "640:480", "", 180, 180, 0, 0},
      {"pan 4:3 source", Picture(640, 480), "320x240", "pan", {},
       "320x240", "320:240", "", 0, 0, 0, 0},
      {"center wide source", Picture(1920, 1080), "640x480", "center", {},
       "", "640:480", "pad=1920:1440:0:180:black,scale=640:480", 0, 0, 0, 0},
      {"center narrow source", Picture(720, 1280), "640x480", "center", {},
       "", "640:480", "pad=1704:1280:492:0:black,scale=640:480", 0, 0, 0, 0},
      {"unknown zoom", Picture(1920, 1080), "640x480", "zoom", {},
       "", "", "", 0, 0, 0, 0},
      {"source without size", Picture(0, 0), "640x480", "lbox", {},
       "", "", "", 0, 0, 0, 0},
      {"target without width", Picture(720, 576), "0x480", "lbox", {},
       "", "", "", 0, 0, 0, 0},
      {"target without height", Picture(720, 576), "640x0", "pan", {},
       "", "", "", 0, 0, 0, 0},
  };
  // Pan keeps a 4:3 window and trims the rest through the crop fields. 1920x816 keeps 816*4/3 =
  // 1088, so 416 comes off each side. An existing left crop of 100 leaves 1820 wide, so
  // (1820-1440)/2 = 190 more comes off each side, giving left 290 and right 190. A tall 480x720
  // keeps 360 rows, taking 180 from top and bottom.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Center pads the source out to 4:3 and then scales. 1920x1080 needs height 1440, so pad y is
    // 180. 720x1280 needs width 1706.67, which comes out as 1704, so x is (1704-720)/2 = 492. An
    // unknown zoom, a source without size or a target with a zero side leaves every fitting field
    // empty.
    VideoProfile({{"paraVideoSize", c.size}});
    Build(c.source, c.zoom, c.crop);
    EXPECT_EQ(out.FrameSize, c.frameSize);
    EXPECT_EQ(out.FrameAspectRatio, c.aspect);
    EXPECT_EQ(out.VideoFilters, c.filters);
    EXPECT_EQ(out.CropTop, c.top);
    EXPECT_EQ(out.CropBottom, c.bottom);
    EXPECT_EQ(out.CropLeft, c.left);
    EXPECT_EQ(out.CropRight, c.right);
    EXPECT_FALSE(out.DisableVideo);
    EXPECT_TRUE(prompts.questions.empty());
  }
}

// Unlike lbox, center keeps the crop in the record fields and pads the cropped size: cutting 240
// from each side of 1920 leaves 1440x1080. That is already 4:3, so both pad offsets are 0.
TEST_F(BuilderTest, CenterWithCropPadsTheCroppedPicture) {
  VideoProfile({{"paraVideoSize", "640x480"}});
  Build(Picture(1920, 1080), "center", {0, 240, 0, 240});
  // The engine crops to 1440x1080, already 4:3.
  EXPECT_EQ(out.VideoFilters, "pad=1440:1080:0:0:black,scale=640:480");
  EXPECT_EQ(out.CropLeft, 240);
  EXPECT_EQ(out.CropRight, 240);
  EXPECT_TRUE(out.FrameSize.empty());
}

TEST_F(BuilderTest, TargetSizeFromTheStoredValue) {
  struct Case {
    std::string encoder, size, frameSize;
  };
  // Each side of the stored size is read on its own, and a side that is not a number falls back to
  // the source side. So "abcx480" gives 720x480, and "640x480x2" gives 640x576 because "480x2" is
  // no number. For h263 the table expects widths 177 to 352 to become 352x288 and wider ones
  // 704x576, while the listed small sizes pass unchanged.
  const std::vector<Case> cases = {
      {"mpeg4", "640x480", "640x480"},  {"mpeg4", "as source", "720x576"},
      {"mpeg4", "abcx480", "720x480"},  {"mpeg4", "640xabc", "640x576"},
      {"mpeg4", "640x480x2", "640x576"}, {"mpeg4", "400x300", "400x300"},
      {"h263", "400x300", "704x576"},   {"h263", "176x144", "176x144"},
      {"h263", "352x288", "352x288"},   {"h263", "300x200", "352x288"},
      {"h263", "177x100", "352x288"},   {"h263", "353x100", "704x576"},
      {"h263", "1000x900", "704x576"},  {"h263", "100x80", "100x80"},
      {"h263", "176x100", "176x100"},   {"h263", "76x144", "76x144"},  // text found in the list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoder + " " + c.size);
    Profile("mp4", {{"paraVideoEncoder", c.encoder}, {"paraVideoSize", c.size}});
    Build(Picture(720, 576), "full");
    EXPECT_EQ(out.FrameSize, c.frameSize);
    EXPECT_TRUE(prompts.questions.empty());
  }
}

TEST_F(BuilderTest, UnusableSizeAsksForTheDefaultSize) {
  // Every one of these sizes asks once whether to use 320x240. A yes gives 320x240, and a no
  // leaves the source size 720x576.
  for (const std::string size : {"", "x480", "640x", "null", "640*480"}) {
    for (const bool yes : {true, false}) {
      SCOPED_TRACE(size + (yes ? " yes" : " no"));
      if (size.empty())
        Profile("mp4", {{"paraVideoEncoder", "mpeg4"}});  // never stored
      else
        Profile("mp4", {{"paraVideoEncoder", "mpeg4"}, {"paraVideoSize", size}});
      // A new log per build, so the count of one question belongs to this build alone.
      prompts = PromptLog{};
      prompts.answer = yes;
      Build(Picture(720, 576), "full");
      ASSERT_EQ(prompts.questions.size(), 1u);
      EXPECT_EQ(prompts.questions[0].first, "Warning");
      EXPECT_EQ(prompts.questions[0].second, kSizeQuestion);
      EXPECT_EQ(out.FrameSize, yes ? "320x240" : "720x576");
    }
  }
}

TEST_F(BuilderTest, SourceWithoutVideoDisablesVideo) {
  // Without a video stream, video is disabled and no fitting, bit rate or frame rate is set. The
  // caller's chain "hflip" stays as given, the codec is still recorded, and "vn=1" is added only
  // on the audio-only profile path.
  Profile("mp4", {{"paraVideoEncoder", "mpeg4"}, {"paraVideoSize", "as source"},
                  {"paraAudioEncoder", "aac"}});
  TSourcePicture audioOnly;
  audioOnly.VideoStreamCount = 0;
  Build(audioOnly, "lbox", {}, "hflip");
  EXPECT_TRUE(out.DisableVideo);
  EXPECT_TRUE(out.FrameSize.empty());
  EXPECT_TRUE(out.FrameAspectRatio.empty());
  EXPECT_EQ(out.VideoFilters, "hflip");
  EXPECT_EQ(out.VideoBitrate, -1);
  EXPECT_TRUE(out.FrameRate.empty());
  EXPECT_EQ(out.VideoCodec, "mpeg4");
  EXPECT_EQ(out.AudioCodec, "aac");
  EXPECT_TRUE(in.ExtOptions.empty());

  // A size that would raise the question is never looked at.
  Profile("mp4", {{"paraVideoEncoder", "mpeg4"}});
  Build(audioOnly, "lbox");
  EXPECT_TRUE(prompts.questions.empty());
  EXPECT_TRUE(out.DisableVideo);
}

TEST_F(BuilderTest, VideoCodecPresetAndContainer) {
  struct Case {
    std::string encoder, format, codec, preset, fileFormat;
    int32_t target;
  };
  // libx264 gets the preset "libx264-" plus the format in lower case, so "PSP" gives
  // "libx264-psp". FileFormat is set only for the formats listed with one here. The rows for flv,
  // swf and MPEG4 expect no codec name at all, and only mpeg2video in vob reaches target type 3.
  const std::vector<Case> cases = {
      {"libx264", "PSP", "libx264", "libx264-psp", "PSP", 0},
      {"libx264", "ipod", "libx264", "libx264-ipod", "ipod", 0},
      {"libx264", "ps3", "libx264", "libx264-ps3", "", 0},
      {"libx264", "mp4", "libx264", "libx264-mp4", "", 0},
      {"mpeg2video", "vob", "mpeg2video", "", "vob", 3},
      {"wmv2", "null", "wmv2", "", "", 0},
      {"flv", "flv", "", "", "flv", 0},
      {"swf", "swf", "", "", "", 0},
      {"MPEG4", "avi", "", "", "avi", 0},
      {"h263", "3gp", "h263", "", "3gp", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoder + " " + c.format);
    VideoProfile({{"paraVideoEncoder", c.encoder}}, c.format);
    Build(Picture(640, 480));
    EXPECT_EQ(out.VideoCodec, c.codec);
    EXPECT_EQ(out.VideoPreset, c.preset);
    EXPECT_EQ(out.FileFormat, c.fileFormat);
    EXPECT_EQ(out.TargetType, c.target);
  }
}

TEST_F(BuilderTest, VideoBitRateAndFrameRate) {
  struct Case {
    std::optional<std::string> bitRate, frameRate;
    int32_t videoBitrate;
    std::string rate;
  };
  // The video bit rate is in kbit/s. A missing key gives 512000 and "29.97". "as source", a word
  // or a fraction takes the source's 777000. Zero, a negative value or 5000000 kbit/s (5e9, beyond
  // int32) gives -1. A frame rate is kept as its text when positive, and is otherwise left empty.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 512000, "29.97"},
      {"1000", "25", 1000000, "25"},
      {"as source", "as source", 777000, ""},
      {"fast", "0", 777000, ""},
      {"800.5", "-25", 777000, ""},
      {"0", "fast", -1, ""},
      {"-5", "23.976", -1, "23.976"},
      {"5000000", "30", -1, "30"},  // 5 Gbit/s does not fit the field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitRate.value_or("<none>") + " " + c.frameRate.value_or("<none>"));
    Values values;
    if (c.bitRate) values["paraVideoBitRate"] = *c.bitRate;
    if (c.frameRate) values["paraFrameRate"] = *c.frameRate;
    VideoProfile(values);
    Build(Picture(640, 480, 777000));
    EXPECT_EQ(out.VideoBitrate, c.videoBitrate);
    EXPECT_EQ(out.FrameRate, c.rate);
  }
}

// MPEG-2 and DV frames are shown at 4:3 (or 16:9): the fitting works in shown proportions and
// the frame's pixel shape ends the chain.
TEST_F(BuilderTest, StandardShapeFramesFitAsShown) {
  // Worked pixel shapes: setsar is the shown aspect divided by the frame's. So 4:3 in 720x576
  // gives 4/3*576/720 = 16/15, 16:9 gives 64/45, 4:3 in 720x480 gives 8/9, and 4:3 in 352x288
  // gives 12/11. A 16:9 picture letterboxed in a PAL 4:3 frame fills 576*(4/3)/(16/9) = 432 rows,
  // leaving bars of 72.
  struct Case {
    std::string name, encoder, size;
    TSourcePicture source;
    std::string zoom;
    std::string frameSize, aspect, filters;
    int32_t left;
  };
  // An upright 3:4 source shown in a 4:3 frame takes 720*9/16 = 405 columns, which comes out as
  // 404, at x = (720-404)/2 = 158. Panning a 16:9 DVD frame keeps 720*(4/3)/(16/9) = 540 columns,
  // trimming 90 per side.
  const std::vector<Case> cases = {
      {"16:9 letterboxed in PAL 4:3", "mpeg2video", "720x576", Picture(640, 360), "lbox",
       "720x432", "16:9", "pad=720:576:0:72,setsar=16/15", 0},
      {"16:9 letterboxed in NTSC DV", "dvvideo", "720x480", Picture(640, 360), "lbox",
       "720x360", "16:9", "pad=720:480:0:60,setsar=8/9", 0},
      {"4:3 fills NTSC DV", "dvvideo", "720x480", Picture(640, 480), "lbox",
       "720x480", "4:3", "pad=720:480:0:0,setsar=8/9", 0},
      {"upright picture with side bars", "mpeg2video", "720x576", Picture(480, 640), "lbox",
       "404x576", "101:135", "pad=720:576:158:0,setsar=16/15", 0},
      {"16:9 stretched is shown as 16:9", "mpeg2video", "720x576", Picture(640, 360), "full",
       "720x576", "16:9", "setsar=64/45", 0},
      {"4:3 stretched is shown as 4:3", "mpeg2video", "352x288", Picture(640, 480), "full",
       "352x288", "4:3", "setsar=12/11", 0},
      {"pan and scan is shown as 4:3", "dvvideo", "720x480", Picture(640, 360), "pan",
       "720x480", "4:3", "setsar=8/9", 80},
      {"square pixels keep the plain fitting", "mpeg4", "640x480", Picture(640, 360), "lbox",
       "640x360", "640:360", "pad=640:480:0:60", 0},
      // A DVD picture is shown at its own shape, not as its pixel count.
      {"4:3 DVD picture fills PAL", "mpeg2video", "720x576", Shown(720, 576, 4.0 / 3.0), "lbox",
       "720x576", "4:3", "pad=720:576:0:0,setsar=16/15", 0},
      {"16:9 DVD picture letterboxed", "mpeg2video", "720x576", Shown(720, 576, 16.0 / 9.0),
       "lbox", "720x432", "16:9", "pad=720:576:0:72,setsar=16/15", 0},
      {"16:9 DVD picture stretched stays 16:9", "dvvideo", "720x576", Shown(720, 576, 16.0 / 9.0),
       "full", "720x576", "16:9", "setsar=64/45", 0},
      {"16:9 DVD picture panned keeps 540 of 720", "dvvideo", "720x576",
       Shown(720, 576, 16.0 / 9.0), "pan", "720x576", "4:3", "setsar=16/15", 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoProfile({{"paraVideoEncoder", c.encoder}, {"paraVideoSize", c.size}});
    Build(c.source, c.zoom);
    EXPECT_EQ(out.FrameSize, c.frameSize);
    EXPECT_EQ(out.FrameAspectRatio, c.aspect);
    EXPECT_EQ(out.VideoFilters, c.filters);
    EXPECT_EQ(out.CropLeft, c.left);
    EXPECT_EQ(out.CropRight, c.left);
  }
}

TEST_F(BuilderTest, PlayablePicturesAndFourCC) {
  struct Case {
    std::string encoder, tag;
    std::string extOptions, videoTag;
  };
  // yuv420p is forced for libx264, mpeg4 and libxvid but not for mpeg2video or dvvideo. The FourCC
  // is copied only for mpeg4 and only when it has four characters.
  const std::vector<Case> cases = {
      {"libx264", "", "pix_fmt=yuv420p", ""},
      {"mpeg4", "DX50", "pix_fmt=yuv420p", "DX50"},
      {"libxvid", "DX50", "pix_fmt=yuv420p", ""},  // the FourCC names MPEG-4 pictures only
      {"mpeg4", "DIVX5", "pix_fmt=yuv420p", ""},   // not a FourCC
      {"mpeg2video", "", "", ""},
      {"dvvideo", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoder + " " + c.tag);
    VideoProfile({{"paraVideoEncoder", c.encoder}}, "avi");
    // Written on every case, including empty ones, because Profile does not clear catalogue keys
    // and an earlier tag would otherwise remain.
    TIniFile(formatFile_).WriteString(FormatSection(kCode), "VideoTag", c.tag);
    Build(Picture(640, 480));
    EXPECT_EQ(out.ExtOptions, c.extOptions);
    EXPECT_EQ(out.VideoTag, c.videoTag);
  }
  // A line the caller gave stays in front.
  VideoProfile({{"paraVideoEncoder", "libx264"}});
  // Built by hand instead of through Build, so the caller's ExtOptions survives the reset; the
  // builder appends its line after a newline.
  InitOutputOptions(out);
  out.ExtOptions = "threads=2";
  TBuildContext context{settingsFile_, formatFile_, prompts.Prompts()};
  BuildOutputOptions(row, kCode, out, Picture(640, 480), in, context);
  EXPECT_EQ(out.ExtOptions, "threads=2\npix_fmt=yuv420p");
}

TEST_F(BuilderTest, FittingFiltersFollowTheCallersChain) {
  VideoProfile({{"paraVideoSize", "720x576"}});
  // The builder's filters join the caller's chain after a comma; with no filters of its own it
  // leaves the chain untouched.
  Build(Picture(720, 576), "lbox", {}, "hflip");
  EXPECT_EQ(out.VideoFilters, "hflip,pad=720:576:0:0");
  // A fitting without filters leaves the chain as it was.
  Build(Picture(720, 576), "full", {}, "hflip");
  EXPECT_EQ(out.VideoFilters, "hflip");
  Build(Picture(720, 576), "full");
  EXPECT_TRUE(out.VideoFilters.empty());
}

TEST_F(BuilderTest, AudioOfAVideoProfile) {
  VideoProfile({{"paraAudioEncoder", "libamr_nb"},
                {"paraChannel", "0"},
                {"paraVolume", "100"},
                {"paraSampleRate", "8000"},
                {"paraAudioBitRate", "12.2"}});
  Build(Picture(176, 144));
  // On the video path libamr_nb is stored as libopencore_amrnb, while the audio-only path keeps
  // the name as stored.
  EXPECT_EQ(out.AudioCodec, "libopencore_amrnb");
  EXPECT_FALSE(out.DisableAudio);
  EXPECT_EQ(out.AudioChannels, 0);  // no sign test on this path
  EXPECT_EQ(out.AudioVolume, 100);
  EXPECT_EQ(out.AudioSampleRate, 8000);
  EXPECT_EQ(out.AudioBitrate, 12200);
  EXPECT_TRUE(in.ExtOptions.empty());
  EXPECT_FALSE(out.DisableSubtitle);

  // Nothing stored: no audio encoder means no audio; the rest takes the builder's defaults.
  VideoProfile({});
  Build(Picture(176, 144));
  // Without an audio encoder the audio is disabled, but the other audio fields still take the
  // defaults.
  EXPECT_TRUE(out.DisableAudio);
  EXPECT_TRUE(out.AudioCodec.empty());
  EXPECT_EQ(out.AudioChannels, 2);
  EXPECT_EQ(out.AudioVolume, 3);
  EXPECT_EQ(out.AudioSampleRate, 44100);
  EXPECT_EQ(out.AudioBitrate, 128000);

  VideoProfile({{"paraAudioEncoder", "aac"},
                {"paraChannel", "as source"},
                {"paraVolume", "256"},
                {"paraSampleRate", "0"},
                {"paraAudioBitRate", "0.0001"}});
  // Here "as source", 256, 0 and 0.0001 kbit/s (0.1 bit/s) all give no usable value, so each field
  // stays -1.
  Build(Picture(176, 144));
  EXPECT_EQ(out.AudioCodec, "aac");
  EXPECT_EQ(out.AudioChannels, -1);
  EXPECT_EQ(out.AudioVolume, -1);
  EXPECT_EQ(out.AudioSampleRate, -1);
  EXPECT_EQ(out.AudioBitrate, -1);
}

// Real probes on synthetic files.
class SourcePictureTest : public ::testing::Test {
 protected:
  // The libraries load once for the whole suite; if that fails, no probe test can run.
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries)); }
};

TEST_F(SourcePictureTest, ReadsTheFirstVideoStream) {
  const std::string& clip = testing::MediaOnce("builder_clip.avi", testing::AviClip(352, 288, 0.5));
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(clip)) << probe.LastErrorMessage();
  // The picture fields come from the probe's first video stream, and its bit rate must match what
  // the probe reports for that stream.
  const TSourcePicture picture = SourcePictureOf(probe);
  EXPECT_EQ(picture.VideoStreamCount, 1);
  EXPECT_EQ(picture.Width, 352);
  EXPECT_EQ(picture.Height, 288);
  TVideoStreamInfo info;
  ASSERT_TRUE(probe.GetVideoStreamInfo(-1, info));
  EXPECT_EQ(picture.BitRate, info.BitRate);

  // "as source" takes what the probe found.
  ScratchFolder folder;
  TIniFile settings(folder / "settings.ini");
  settings.WriteString(FormatSection(kCode), "paraVideoEncoder", "mpeg4");
  settings.WriteString(FormatSection(kCode), "paraVideoSize", "as source");
  settings.WriteString(FormatSection(kCode), "paraVideoBitRate", "as source");
  TlvFilesRecord row;
  row.Zoom = "lbox";
  TOutputOptions out;
  TInputOptions in;
  // Empty prompts are enough because the stored size is valid. The catalogue file is never
  // written, so the format gives no target type or container.
  BuildOutputOptions(row, kCode, out, picture, in,
                     TBuildContext{settings.FileName(), folder / "none.ini", TUserPrompts{}});
  EXPECT_EQ(out.FrameSize, "352x288");
  EXPECT_EQ(out.VideoFilters, "pad=352:288:0:0");
  EXPECT_EQ(out.VideoBitrate, info.BitRate);
}

TEST_F(SourcePictureTest, AudioFileHasNoPicture) {
  testing::TestMediaSpec wav;
  wav.container = "wav";
  wav.audioEncoder = "pcm_s16le";
  wav.seconds = 0.3;
  const std::string& file = testing::MediaOnce("builder_sound.wav", wav);
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(file)) << probe.LastErrorMessage();
  const TSourcePicture picture = SourcePictureOf(probe);
  EXPECT_EQ(picture.VideoStreamCount, 0);
  EXPECT_EQ(picture.Width, 0);
  EXPECT_EQ(picture.Height, 0);
  // A file without video gives zero sizes and a bit rate of -1.
  EXPECT_EQ(picture.BitRate, -1);
}

class DestinationNameTest : public ::testing::Test {
 protected:
  std::string Make(const std::string& source, const std::string& suffix) {
    // Each call rereads the stored output folder, so a change made by one call or by the test is
    // seen by the next.
    return MakeDestinationName(source, suffix, settingsFile_, prompts.Prompts());
  }
  void StoreOutputDir(const std::string& dir) {
    ASSERT_TRUE(TIniFile(settingsFile_).WriteString("settings", "OutPutDir", dir));
  }
  std::string StoredOutputDir() {
    return TIniFile(settingsFile_).ReadString("settings", "OutPutDir", "<none>");
  }
  // Writes a single byte so the name exists as a file and counts as taken.
  static void Touch(const std::string& path) { testing::WriteBytes(path, "x"); }

  ScratchFolder folder_;
  // HOME is redirected for the fixture's life, so the default folder is made inside the scratch
  // folder. It is declared after folder_ so that path already exists.
  ScopedEnv home_{"HOME", folder_ / "home"};
  std::string settingsFile_ = folder_ / "orvoswfconverter.ini";
  PromptLog prompts;
};

TEST_F(DestinationNameTest, FirstFreeNumberedName) {
  const std::string out = folder_ / "deep/out";  // created with its parent
  StoreOutputDir(out);
  // Names are the source stem plus "_(new)" plus the suffix. When that is taken, "_(new_1)",
  // "_(new_2)" and so on follow, and any suffix text before the extension stays after the
  // parenthesis.
  EXPECT_EQ(Make("/media/films/clip.avi", ".mp4"), out + "/clip_(new).mp4");
  EXPECT_TRUE(fs::is_directory(out));

  Touch(out + "/clip_(new).mp4");
  EXPECT_EQ(Make("/media/films/clip.avi", ".mp4"), out + "/clip_(new_1).mp4");
  Touch(out + "/clip_(new_1).mp4");
  EXPECT_EQ(Make("/media/films/clip.avi", ".mp4"), out + "/clip_(new_2).mp4");
  // Another suffix is another name; a folder of that name counts as taken.
  fs::create_directory(out + "/clip_(new)_ipod.mp4");
  EXPECT_EQ(Make("clip.avi", "_ipod.mp4"), out + "/clip_(new_1)_ipod.mp4");
  // Only the last extension goes; a trailing separator is not doubled.
  StoreOutputDir(out + "/");
  EXPECT_EQ(Make("/media/my.holiday.mkv", ".flv"), out + "/my.holiday_(new).flv");
  EXPECT_TRUE(prompts.warnings.empty());
}

TEST_F(DestinationNameTest, DefaultFolderWhenNothingIsStored) {
  const std::string fallback = folder_ / "home/duzezoredizore";
  EXPECT_EQ(Make("clip.avi", ".mp4"), fallback + "/clip_(new).mp4");
  EXPECT_TRUE(fs::is_directory(fallback));
  EXPECT_TRUE(prompts.warnings.empty());
}

TEST_F(DestinationNameTest, UncreatableFolderFallsBackToTheDefault) {
  Touch(folder_ / "plain_file");
  const std::string bad = folder_ / "plain_file/out";
  StoreOutputDir(bad);
  const std::string fallback = folder_ / "home/duzezoredizore";

  // As the message says: this name and later ones use the default folder.
  EXPECT_EQ(Make("clip.avi", ".mp4"), fallback + "/clip_(new).mp4");
  ASSERT_EQ(prompts.warnings.size(), 1u);
  EXPECT_EQ(prompts.warnings[0].first, "Warning");
  EXPECT_EQ(prompts.warnings[0].second, "Cannot create output directory:" + bad +
                                            ".It will create default directory " + fallback +
                                            "!");
  EXPECT_EQ(StoredOutputDir(), fallback);
  EXPECT_TRUE(fs::is_directory(fallback));

  Touch(fallback + "/clip_(new).mp4");
  EXPECT_EQ(Make("clip.avi", ".mp4"), fallback + "/clip_(new_1).mp4");
  EXPECT_EQ(prompts.warnings.size(), 1u);
}

}  // namespace
}  // namespace orvo

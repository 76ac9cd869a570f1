// Hardware encoders offered only where they work: the answers about the VAAPI device and its
// encoders, found out once per process, with checks injected to stand for machines with and
// without the hardware; the VAAPI profiles in the profile list, the output records the builder
// makes for them and what the engine takes of those records; orvo-convert's profile list on
// this machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/BatchConversion.h"
#include "app/FileList.h"
#include "app/FileRecord.h"
#include "app/GlobalUnit.h"
#include "app/HardwareEncoders.h"
#include "app/HardwareOutput.h"
#include "app/OutputBuilder.h"
#include "app/ProfileCatalogue.h"
#include "app/ProfileChooser.h"
#include "app/ProfileEditor.h"
#include "app/SettingsStore.h"
#include "binding/FFmpegLoader.h"
#include "component/FFmpegVCL.h"
#include "component/TaskOptions.h"
#include "engine/FFmpeg.h"
#include "platform/ini_file.h"
#include "support/app_fixture.h"
#include "support/run_tool.h"
#include "support/test_media.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace orvo {
namespace {

namespace fs = std::filesystem;

// Checks that say yes for the listed devices and encoders and count their calls.
struct TInjectedChecks {
  std::set<std::string> Devices;
  std::set<std::string> Encoders;
  std::atomic<int> DeviceCalls{0};
  std::atomic<int> EncoderCalls{0};
  std::vector<std::string> EncoderDevices;  // the device each encoder check was given

  THardwareEncoders::TDeviceCheck Device() {
    return [this](const std::string& device) {
      ++DeviceCalls;
      return Devices.count(device) > 0;
    };
  }
  THardwareEncoders::TEncoderCheck Encoder() {
    return [this](const std::string& device, const std::string& encoder) {
      ++EncoderCalls;
      EncoderDevices.push_back(device);
      return Encoders.count(encoder) > 0;
    };
  }
};

TEST(HardwareEncodersTest, TheCandidatesAreTheEightRenderNodes) {
  const std::vector<std::string> nodes = THardwareEncoders::Candidates();
  ASSERT_EQ(nodes.size(), 8u);
  EXPECT_EQ(nodes.front(), "/dev/dri/renderD128");
  EXPECT_EQ(nodes[3], "/dev/dri/renderD131");
  EXPECT_EQ(nodes.back(), "/dev/dri/renderD135");
}

struct TMachineCase {
  const char* Name;
  std::set<std::string> Devices;   // the nodes that open
  std::set<std::string> Encoders;  // the encoders that open on them
  std::string Device;              // the device the answers name
  int DeviceCalls;                 // nodes tried until one opens
  bool H264, Hevc;
};

TEST(HardwareEncodersTest, AnswersFollowTheChecksAndEachIsFoundOutOnce) {
  const TMachineCase cases[] = {
      {"no device", {}, {"h264_vaapi", "hevc_vaapi"}, "", 8, false, false},
      {"first node, both encoders", {"/dev/dri/renderD128"}, {"h264_vaapi", "hevc_vaapi"},
       "/dev/dri/renderD128", 1, true, true},
      {"third node, H.264 only", {"/dev/dri/renderD130", "/dev/dri/renderD131"}, {"h264_vaapi"},
       "/dev/dri/renderD130", 3, true, false},
      {"last node, HEVC only", {"/dev/dri/renderD135"}, {"hevc_vaapi"}, "/dev/dri/renderD135",
       8, false, true},
      {"a device without encoders", {"/dev/dri/renderD128"}, {}, "/dev/dri/renderD128", 1,
       false, false},
      {"a node outside the range", {"/dev/dri/renderD136", "/dev/dri/card0"},
       {"h264_vaapi"}, "", 8, false, false},
  };
  for (const TMachineCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInjectedChecks checks;
    checks.Devices = c.Devices;
    checks.Encoders = c.Encoders;
    THardwareEncoders answers(checks.Device(), checks.Encoder());
    // Asked again and again, as the profile lists do.
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(answers.DevicePath(), c.Device);
      EXPECT_EQ(answers.DeviceAvailable(), !c.Device.empty());
      EXPECT_EQ(answers.EncoderAvailable("h264_vaapi"), c.H264);
      EXPECT_EQ(answers.EncoderAvailable("hevc_vaapi"), c.Hevc);
    }
    EXPECT_EQ(checks.DeviceCalls, c.DeviceCalls);
    // Without a device no encoder is tried; with one, each encoder once, on that device.
    EXPECT_EQ(checks.EncoderCalls, c.Device.empty() ? 0 : 2);
    for (const std::string& device : checks.EncoderDevices) EXPECT_EQ(device, c.Device);
  }
}

TEST(HardwareEncodersTest, CallersOnSeveralThreadsShareOneCheck) {
  TInjectedChecks checks;
  checks.Devices = {"/dev/dri/renderD129"};
  checks.Encoders = {"h264_vaapi"};
  THardwareEncoders answers(checks.Device(), checks.Encoder());
  std::atomic<int> yes{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      if (answers.EncoderAvailable("h264_vaapi")) ++yes;
      if (answers.EncoderAvailable("hevc_vaapi")) ++yes;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(yes, 6);
  EXPECT_EQ(checks.DeviceCalls, 2);
  EXPECT_EQ(checks.EncoderCalls, 2);
}

TEST(HardwareEncodersTest, ReplacingTheChecksForgetsTheAnswers) {
  TInjectedChecks none;
  TInjectedChecks some;
  some.Devices = {"/dev/dri/renderD128"};
  some.Encoders = {"hevc_vaapi"};
  ReplaceHardwareChecks(none.Device(), none.Encoder());
  THardwareEncoders& answers = HardwareEncoders();
  EXPECT_FALSE(answers.EncoderAvailable("hevc_vaapi"));
  EXPECT_EQ(answers.DevicePath(), "");
  ReplaceHardwareChecks(some.Device(), some.Encoder());
  EXPECT_EQ(&HardwareEncoders(), &answers) << "one set of answers per process";
  EXPECT_TRUE(answers.EncoderAvailable("hevc_vaapi"));
  EXPECT_FALSE(answers.EncoderAvailable("h264_vaapi"));
  EXPECT_EQ(answers.DevicePath(), "/dev/dri/renderD128");
  EXPECT_EQ(none.DeviceCalls, 8);
  EXPECT_EQ(some.DeviceCalls, 1);
  EXPECT_EQ(some.EncoderCalls, 2);
  // The injected checks end with this test; the process goes back to the real ones.
  ReplaceHardwareChecks(&THardwareEncoders::DeviceOpens, &THardwareEncoders::EncoderOpens);
}

// The real checks on what cannot work anywhere, and on this machine's render nodes.
TEST(HardwareEncodersTest, TheRealChecksSayNoWhereNothingOpens) {
  ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries));
  EXPECT_FALSE(THardwareEncoders::DeviceOpens("/nonexistent/dri/renderD128"));
  for (const char* encoder : {"h264_vaapi", "hevc_vaapi", "mpeg4", "mp2", "no_such_encoder"})
    EXPECT_FALSE(THardwareEncoders::EncoderOpens("/nonexistent/dri/renderD128", encoder))
        << encoder;
  if (fs::exists("/dev/dri")) GTEST_SKIP() << "this machine has render nodes";
  THardwareEncoders answers;
  EXPECT_EQ(answers.DevicePath(), "");
  EXPECT_FALSE(answers.EncoderAvailable("h264_vaapi"));
  EXPECT_FALSE(answers.EncoderAvailable("hevc_vaapi"));
}


// ---------------------------------------------------------------------------------------------
// The VAAPI profiles through the catalogue, the chooser, the builder and the engine.

constexpr int kH264Profile = 307;
constexpr int kHevcProfile = 308;
constexpr char kDevice[] = "/dev/dri/renderD129";

// A machine whose answers are injected: the device kDevice opens when `device`, and the listed
// encoders open on it. The catalogue asks the process's answers, as at the program's start.
void InjectMachine(bool device, std::set<std::string> encoders) {
  ReplaceHardwareChecks(
      [device](const std::string& node) { return device && node == kDevice; },
      [encoders](const std::string&, const std::string& encoder) {
        return encoders.count(encoder) > 0;
      });
  SetHardwareCheck(HardwareEncoderCheck());
}

class HardwareProfilesTest : public testing::AppFolders {
 protected:
  void TearDown() override {
    SetHardwareCheck(nullptr);
    ReplaceHardwareChecks(&THardwareEncoders::DeviceOpens, &THardwareEncoders::EncoderOpens);
    AppFolders::TearDown();
  }

  // The profile codes of the modern video category, expanded in the main window's list.
  std::vector<int> ModernVideoRows() {
    TProfileChooserModel model(TChooserMode::Main, SettingsPath());
    model.Fill();
    int header = -1;
    for (int i = 0; i < model.Count(); ++i)
      if (model.Rows()[size_t(i)].Info.IsCategory && model.Rows()[size_t(i)].Info.Code == 3)
        header = i;
    EXPECT_GE(header, 0);
    if (header < 0 || !model.ToggleHeader(header)) return {};
    std::vector<int> codes;
    for (int i = header + 1; i < model.Count() && model.Rows()[size_t(i)].Info.IsFormat; ++i) {
      const TChooserRow& row = model.Rows()[size_t(i)];
      EXPECT_EQ(row.Text, ProfileDisplayName(row.Info.Code));
      codes.push_back(row.Info.Code);
    }
    return codes;
  }

  // The record the program's Start builds for a 640x360 source with the first start's choices.
  TOutputOptions BuildFor(int code, const std::string& zoom, const std::string& callersChain,
                          int videoStreams = 1) {
    const std::string catalogue = TGlobalObject::FindFormatFile();
    WriteFirstStartSettings(SettingsPath(), catalogue);
    TlvFilesRecord row;
    row.Zoom = zoom;
    TOutputOptions out;
    TInputOptions in;
    InitOutputOptions(out);
    InitInputOptions(in);
    out.VideoFilters = callersChain;
    TSourcePicture source;
    source.VideoStreamCount = videoStreams;
    source.Width = 640;
    source.Height = 360;
    source.BitRate = 900000;
    TUserPrompts prompts;
    prompts.AskYesNo = [](const std::string&, const std::string& text) {
      ADD_FAILURE() << "asked: " << text;
      return true;
    };
    BuildOutputOptions(row, code, out, source, in, TBuildContext{SettingsPath(), catalogue, prompts});
    return out;
  }
};

bool Has(const std::vector<int>& codes, int code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

struct TOfferCase {
  const char* Name;
  bool Device;
  std::set<std::string> Encoders;
  bool H264, Hevc;
};

TEST_F(HardwareProfilesTest, TheListOffersAHardwareProfileOnlyWhereItsEncoderOpens) {
  const TOfferCase cases[] = {
      {"device and both encoders", true, {"h264_vaapi", "hevc_vaapi"}, true, true},
      {"device with H.264 only", true, {"h264_vaapi"}, true, false},
      {"device with HEVC only", true, {"hevc_vaapi"}, false, true},
      {"device without encoders", true, {}, false, false},
      {"no device", false, {"h264_vaapi", "hevc_vaapi"}, false, false},
  };
  for (const TOfferCase& c : cases) {
    SCOPED_TRACE(c.Name);
    InjectMachine(c.Device, c.Encoders);
    const std::vector<int> rows = ModernVideoRows();
    EXPECT_EQ(Has(rows, kH264Profile), c.H264);
    EXPECT_EQ(Has(rows, kHevcProfile), c.Hevc);
    // The software profiles of the category are there whatever the hardware.
    for (int code = 300; code <= 306; ++code) EXPECT_TRUE(Has(rows, code)) << code;
    EXPECT_EQ(ProfileOffered(kH264Profile), c.H264);
    EXPECT_EQ(ProfileOffered(kHevcProfile), c.Hevc);
  }
  EXPECT_EQ(ProfileDisplayName(kH264Profile), "MP4 H.264 - VAAPI Hardware (*.mp4)");
  EXPECT_EQ(ProfileDisplayName(kHevcProfile), "MP4 HEVC - VAAPI Hardware (*.mp4)");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (const TExtraOption& line : ParseExtraOptions(text)) lines.push_back(line.first + "=" + line.second);
  return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = Lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct TRecordCase {
  const char* Name;
  int Code;
  std::string Zoom;
  std::string CallersChain;
  std::string Codec;
  std::string Filters;  // the whole chain the record gets
};

TEST_F(HardwareProfilesTest, TheBuilderUploadsTheFittedPicturesAndNamesTheDevice) {
  InjectMachine(true, {"h264_vaapi", "hevc_vaapi"});
  const TRecordCase cases[] = {
      {"H.264, stretched", kH264Profile, "full", "", "h264_vaapi", "format=nv12,hwupload"},
      {"HEVC, stretched", kHevcProfile, "full", "", "hevc_vaapi", "format=nv12,hwupload"},
      // The caller's chain first, then the fitting, then the upload.
      {"H.264 after the caller's chain", kH264Profile, "full", "hflip", "h264_vaapi",
       "hflip,format=nv12,hwupload"},
  };
  for (const TRecordCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TOutputOptions out = BuildFor(c.Code, c.Zoom, c.CallersChain);
    EXPECT_EQ(out.VideoCodec, c.Codec);
    EXPECT_EQ(out.VideoFilters, c.Filters);
    EXPECT_TRUE(HasLine(out.ExtOptions, std::string("vaapi_device=") + kDevice)) << out.ExtOptions;
    // The first start stores constant quality 25: the encoder's own QP, no bit rate.
    EXPECT_TRUE(HasLine(out.ExtOptions, "qp=25")) << out.ExtOptions;
    EXPECT_LE(out.VideoBitrate, 0);
    EXPECT_FALSE(HasLine(out.ExtOptions, "pix_fmt=yuv420p")) << "the upload chooses the surfaces";
  }

  // A letterboxed picture is padded in memory and uploaded last.
  const TOutputOptions boxed = BuildFor(kH264Profile, "lbox", "");
  const std::string upload = ",format=nv12,hwupload";
  ASSERT_GT(boxed.VideoFilters.size(), upload.size()) << boxed.VideoFilters;
  EXPECT_EQ(boxed.VideoFilters.rfind("pad=", 0), 0u) << boxed.VideoFilters;
  EXPECT_EQ(boxed.VideoFilters.substr(boxed.VideoFilters.size() - upload.size()), upload);

  // A source without pictures: no upload and no device to open.
  const TOutputOptions soundOnly = BuildFor(kH264Profile, "full", "", 0);
  EXPECT_TRUE(soundOnly.DisableVideo);
  EXPECT_EQ(soundOnly.VideoFilters.find("hwupload"), std::string::npos);
  EXPECT_EQ(soundOnly.ExtOptions.find("vaapi_device"), std::string::npos);
}

TEST_F(HardwareProfilesTest, OnlyVaapiEncodersGetTheHardwareLines) {
  struct TCase {
    const char* Encoder;
    std::string Device;
    bool Hardware;
    std::string DeviceLine;
  };
  const TCase cases[] = {
      {"h264_vaapi", "/dev/dri/renderD130", true, "vaapi_device=/dev/dri/renderD130"},
      {"hevc_vaapi", "", true, "vaapi_device=/dev/dri/renderD128"},  // none found: the first node
      {"libx264", "/dev/dri/renderD130", false, ""},
      {"vaapi", "/dev/dri/renderD130", false, ""},
      {"_vaapi", "/dev/dri/renderD130", false, ""},
      {"", "/dev/dri/renderD130", false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Encoder);
    EXPECT_EQ(IsVaapiEncoder(c.Encoder), c.Hardware);
    TOutputOptions out;
    InitOutputOptions(out);
    out.VideoCodec = "before";
    out.VideoFilters = "scale=320:240";
    out.ExtOptions = "qp=30";
    ApplyHardwareEncoder(c.Encoder, c.Device, out);
    if (c.Hardware) {
      EXPECT_EQ(out.VideoCodec, c.Encoder);
      EXPECT_EQ(out.VideoFilters, "scale=320:240,format=nv12,hwupload");
      EXPECT_EQ(Lines(out.ExtOptions), (std::vector<std::string>{"qp=30", c.DeviceLine}));
    } else {
      EXPECT_EQ(out.VideoCodec, "before");
      EXPECT_EQ(out.VideoFilters, "scale=320:240");
      EXPECT_EQ(out.ExtOptions, "qp=30");
    }
  }
}

// The record on an engine: the device line makes the output open that device (here it fails,
// naming it); the quality reaches the encoder as its own "qp".
TEST_F(HardwareProfilesTest, TheEngineTakesTheRecordsDeviceAndQuality) {
  UseConverter();
  InjectMachine(true, {"h264_vaapi", "hevc_vaapi"});
  const std::string clip = testing::MediaOnce("hw-profile-clip.avi", testing::AviClip(320, 240, 0.4));
  for (const int code : {kH264Profile, kHevcProfile}) {
    SCOPED_TRACE(code);
    const TOutputOptions out = BuildFor(code, "full", "");
    if (!avcodec_find_encoder_by_name(out.VideoCodec.c_str()))
      GTEST_SKIP() << out.VideoCodec << " is not in this build";

    TCustomFFmpeg engine;
    ASSERT_TRUE(engine.OpenInputFile(clip)) << engine.LastErrorText();
    TPendingStreamOptions pending;
    TPendingStreamOptions setUpPending;
    ApplyOutputOptions(engine, out, pending, 0);
    EXPECT_EQ(engine.Options().VaapiDevice, kDevice);
    EXPECT_EQ(engine.Options().VideoFilters.find("format=nv12,hwupload"), 
              engine.Options().VideoFilters.size() - std::string("format=nv12,hwupload").size());
    EXPECT_EQ(engine.OpenOutputFile(PathIn("hw.mp4"), false), -1);
    EXPECT_EQ(engine.LastErrorText().rfind(std::string("Cannot open the VAAPI device '") + kDevice +
                                           "': ", 0),
              0u)
        << engine.LastErrorText();
    engine.CloseFiles();

    // Without the device the same record sets the encoder up, with the stored quality as QP.
    TCustomFFmpeg setUp;
    ASSERT_TRUE(setUp.OpenInputFile(clip));
    ApplyOutputOptions(setUp, out, setUpPending, 0);
    setUp.DispatchOption("vaapi_device", "");
    ASSERT_EQ(setUp.OpenOutputFile(PathIn("hw.mp4"), false), 1) << setUp.LastErrorText();
    const std::vector<TOutputStream>& streams = setUp.OutputFile(0).Streams;
    const auto video = std::find_if(streams.begin(), streams.end(), [](const TOutputStream& s) {
      return s.Codec && s.Codec->codec_type == AVMEDIA_TYPE_VIDEO;
    });
    ASSERT_NE(video, streams.end());
    int64_t qp = -1;
    ASSERT_GE(av_opt_get_int(video->Codec->priv_data, "qp", 0, &qp), 0);
    EXPECT_EQ(qp, 25);
    EXPECT_EQ(video->Codec->pix_fmt, AV_PIX_FMT_VAAPI);
    setUp.CloseFiles();
  }
}

// The program's Start with a hardware profile on a machine whose answers said yes but whose
// device is gone: the file is left out with a warning naming the device, and nothing is written.
TEST_F(HardwareProfilesTest, StartWithADeviceThatDoesNotOpenWarnsNamingIt) {
  if (fs::exists(kDevice)) GTEST_SKIP() << kDevice << " exists here";
  UseConverter();
  InjectMachine(true, {"h264_vaapi"});
  const std::string clip = testing::MediaOnce("hw-profile-clip.avi", testing::AviClip(320, 240, 0.4));
  const std::string catalogue = TGlobalObject::FindFormatFile();
  ASSERT_TRUE(WriteFirstStartSettings(SettingsPath(), catalogue));
  TIniFile settings(SettingsPath());
  settings.WriteString(kSettingsSection, "OutPutDir", PathIn("out"));
  settings.WriteString(kSettingsSection, "FormatCode", std::to_string(kH264Profile));

  TFFmpegVCL component;
  TFileList files;
  files.AddRow(clip, "", 2000000, "lbox");
  std::vector<std::string> warnings;
  TBatchCallbacks callbacks;
  callbacks.Prompts.Warn = [&warnings](const std::string&, const std::string& text) {
    warnings.push_back(text);
  };
  callbacks.Prompts.AskYesNo = [](const std::string&, const std::string& text) {
    ADD_FAILURE() << "asked: " << text;
    return true;
  };
  TBatchConversion batch(component, files, SettingsPath(), catalogue, callbacks);
  EXPECT_FALSE(batch.Prepare());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(std::string("Cannot open the VAAPI device '") + kDevice + "'"),
            std::string::npos)
      << warnings[0];
  EXPECT_EQ(component.TasksCount(), 0);
  std::error_code ignored;
  EXPECT_TRUE(fs::is_empty(PathIn("out"), ignored) || !fs::exists(PathIn("out")));
}

// On this machine (no render node) orvo-convert neither lists nor takes the hardware profiles.
TEST_F(HardwareProfilesTest, OrvoConvertLeavesThemOutWithoutTheHardware) {
  if (fs::exists("/dev/dri")) GTEST_SKIP() << "this machine has render nodes";
  const testing::ToolRun list = testing::RunTool(ORVO_CONVERT_TOOL, {"--list-profiles"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("306  "), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("307"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("308"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("VAAPI"), std::string::npos) << list.out;

  const testing::ToolRun help = testing::RunTool(ORVO_CONVERT_TOOL, {"--help"});
  ASSERT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.find("VAAPI Hardware"), std::string::npos);

  const testing::ToolRun take =
      testing::RunTool(ORVO_CONVERT_TOOL, {"--profile", "307", PathIn("in.avi")});
  EXPECT_EQ(take.exitCode, 2) << take.err;
  EXPECT_NE(take.err.find("hardware encoder"), std::string::npos) << take.err;
}

}  // namespace
}  // namespace orvo

// Hardware encoders offered only where they work: the answers about the VAAPI device and its
// encoders, found out once per process, with checks injected to stand for machines with and
// without the hardware.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/HardwareEncoders.h"
#include "binding/FFmpegLoader.h"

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

}  // namespace
}  // namespace orvo

// Hardware encoding in the engine: the "vaapi_device" option, a device that does not open
// failing the output with a text naming it, the device reaching every filter of a picture
// graph, the graph's frames context reaching an encoder of VAAPI pictures, and a VAAPI encoder
// without a graph that makes hardware pictures failing with a text that says what it needs.
// This machine has no render device: the device and frames contexts of the hand-over cases are
// allocated, not opened, which is all the hand-over looks at.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavutil/hwcontext.h>
}

#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "binding/av_handles.h"
#include "engine/FFmpeg.h"
#include "engine/hardware.h"
#include "support/engine_log_capture.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::MediaPath;
using TOptionList = std::vector<std::pair<std::string, std::string>>;

struct FilterGraphFree {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
using GraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphFree>;

const std::string& Clip() {
  static const std::string clip =
      testing::WriteTestMedia(MediaPath("hw_clip.avi"), testing::AviClip(160, 120, 0.4));
  return clip;
}

// A VAAPI device context as the library allocates it, not opened on any device.
BufferRefPtr UnopenedDevice() { return BufferRefPtr(av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_VAAPI)); }

class EngineHardwareTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries));
    Clip();
  }
  void SetUp() override {
    log_.Start(llVerbose);
    log_.FollowCurrent([this] { return static_cast<const void*>(engine_.get()); });
    engine_ = std::make_unique<TCustomFFmpeg>();
  }
  void TearDown() override {
    engine_->CloseFiles();
    log_.Stop();
  }

  // One input, one output, the run on this thread; "" when it ends normally, else the failure.
  std::string Convert(const TOptionList& options, const std::string& output) {
    engine_ = std::make_unique<TCustomFFmpeg>();
    if (!engine_->OpenInputFile(Clip())) return "input: " + engine_->LastErrorText();
    for (const auto& [name, value] : options) engine_->DispatchOption(name, value);
    if (engine_->OpenOutputFile(output, false) < 1) return "output: " + engine_->LastErrorText();
    std::string failure;
    try {
      engine_->Transcode();
    } catch (const FFmpegException& e) {
      failure = e.what();
    }
    engine_->CloseFiles();
    return failure;
  }

  std::unique_ptr<TCustomFFmpeg> engine_;
  testing::EngineLogCapture log_;
};

TEST_F(EngineHardwareTest, VaapiDeviceIsATableOptionWithAValue) {
  EXPECT_TRUE(TCustomFFmpeg::IsKnownOption("vaapi_device"));
  EXPECT_FALSE(TCustomFFmpeg::IsSwitchOption("vaapi_device"));
  const std::vector<std::string> names = TCustomFFmpeg::OptionTableNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "vaapi_device"), names.end());

  EXPECT_EQ(engine_->Options().VaapiDevice, "");
  engine_->DispatchOption("vaapi_device", "/dev/dri/renderD129");
  EXPECT_EQ(engine_->Options().VaapiDevice, "/dev/dri/renderD129");
  // Taken by the table, not passed to the libraries' contexts.
  EXPECT_TRUE(engine_->RecordedOptionNames().empty());
  engine_->ResetOptions();
  EXPECT_EQ(engine_->Options().VaapiDevice, "");
}

// A device that does not open fails the output before anything is created, with a text that
// names the device; without the option an output opens no device at all.
struct TDeviceCase {
  const char* Name;
  std::string Device;
  std::string Reason;  // after "Cannot open the VAAPI device 'DEVICE': "; "" for any reason
};

TEST_F(EngineHardwareTest, ADeviceThatDoesNotOpenFailsTheOutputNamingIt) {
  const std::string notADevice = MediaPath("hw_not_a_device.bin");
  std::ofstream(notADevice) << "plain bytes";
  const TDeviceCase cases[] = {
      {"missing node", "/nonexistent/dri/renderD128", "No such file or directory"},
      {"missing folder entry", MediaPath("hw_no_such_dir/renderD128"), "No such file or directory"},
      {"regular file", notADevice, ""},
      {"not a render node", "/dev/null", ""},
  };
  for (const TDeviceCase& c : cases) {
    SCOPED_TRACE(c.Name);
    engine_ = std::make_unique<TCustomFFmpeg>();
    ASSERT_TRUE(engine_->OpenInputFile(Clip())) << engine_->LastErrorText();
    engine_->DispatchOption("vaapi_device", c.Device);
    engine_->DispatchOption("vcodec", "mpeg4");
    const std::string output = MediaPath(std::string("hw_failed_") + std::to_string(&c - cases) +
                                         ".avi");
    EXPECT_EQ(engine_->OpenOutputFile(output, false), -1);
    const std::string prefix = "Cannot open the VAAPI device '" + c.Device + "': ";
    const std::string text = engine_->LastErrorText();
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    if (!c.Reason.empty()) {
      EXPECT_EQ(text, prefix + c.Reason);
    }
    EXPECT_GT(text.size(), prefix.size()) << "the reason is given";
    EXPECT_EQ(engine_->OutputFileCount(), 0);
    EXPECT_EQ(engine_->HardwareDevice(), nullptr);
    EXPECT_FALSE(fs::exists(output));
    engine_->CloseFiles();
  }

  // The same engine set-up without the option opens its output and no device.
  engine_ = std::make_unique<TCustomFFmpeg>();
  ASSERT_TRUE(engine_->OpenInputFile(Clip()));
  engine_->DispatchOption("vcodec", "mpeg4");
  EXPECT_EQ(engine_->OpenOutputFile(MediaPath("hw_plain.avi"), false), 1)
      << engine_->LastErrorText();
  EXPECT_EQ(engine_->HardwareDevice(), nullptr);
}

TEST_F(EngineHardwareTest, EveryFilterOfTheGraphGetsItsOwnReferenceToTheDevice) {
  BufferRefPtr device = UnopenedDevice();
  ASSERT_TRUE(device);
  for (const bool withDevice : {true, false}) {
    SCOPED_TRACE(withDevice ? "with a device" : "without a device");
    GraphPtr graph(avfilter_graph_alloc());
    ASSERT_TRUE(graph);
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    ASSERT_GE(avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "src",
                                           "video_size=64x48:pix_fmt=0:time_base=1/25", nullptr,
                                           graph.get()),
              0);
    ASSERT_GE(avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out",
                                           nullptr, nullptr, graph.get()),
              0);
    // The chain as the hardware profiles end theirs, parsed between the two ends.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    ASSERT_TRUE(outputs && inputs);
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    const int parsed = avfilter_graph_parse_ptr(graph.get(), "scale=32:24,format=nv12,hwupload",
                                                &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    ASSERT_GE(parsed, 0);
    ASSERT_EQ(graph->nb_filters, 5u);

    EXPECT_EQ(ShareHardwareDevice(graph.get(), withDevice ? device.get() : nullptr), 0);
    for (unsigned i = 0; i < graph->nb_filters; ++i) {
      const AVFilterContext* filter = graph->filters[i];
      SCOPED_TRACE(filter->name);
      if (withDevice) {
        ASSERT_NE(filter->hw_device_ctx, nullptr);
        EXPECT_EQ(filter->hw_device_ctx->data, device->data);
      } else {
        EXPECT_EQ(filter->hw_device_ctx, nullptr);
      }
    }
    // One count per filter, all given back with the graph; a second hand-over replaces them.
    if (withDevice) {
      EXPECT_EQ(av_buffer_get_ref_count(device.get()), 1 + 5);
      EXPECT_EQ(ShareHardwareDevice(graph.get(), device.get()), 0);
      EXPECT_EQ(av_buffer_get_ref_count(device.get()), 1 + 5);
    }
    graph.reset();
    EXPECT_EQ(av_buffer_get_ref_count(device.get()), 1);
  }
}

// The encoder takes the graph's frames context only when its pictures are VAAPI surfaces.
struct TFramesCase {
  const char* Name;
  AVPixelFormat Format;
  bool GraphGivesFrames;
  bool Accepted;
  bool Attached;
};

TEST_F(EngineHardwareTest, AnEncoderOfVaapiPicturesTakesTheGraphsFramesContext) {
  BufferRefPtr device = UnopenedDevice();
  ASSERT_TRUE(device);
  BufferRefPtr frames(av_hwframe_ctx_alloc(device.get()));
  ASSERT_TRUE(frames);
  const TFramesCase cases[] = {
      {"vaapi with frames", AV_PIX_FMT_VAAPI, true, true, true},
      {"vaapi without frames", AV_PIX_FMT_VAAPI, false, false, false},
      {"memory pictures with frames", AV_PIX_FMT_YUV420P, true, true, false},
      {"memory pictures without frames", AV_PIX_FMT_NV12, false, true, false},
  };
  for (const TFramesCase& c : cases) {
    SCOPED_TRACE(c.Name);
    CodecContextPtr encoder(avcodec_alloc_context3(nullptr));
    ASSERT_TRUE(encoder);
    encoder->codec_type = AVMEDIA_TYPE_VIDEO;
    encoder->pix_fmt = c.Format;
    EXPECT_EQ(TakesVaapiFrames(encoder.get()), c.Format == AV_PIX_FMT_VAAPI);
    const int ret = AttachHardwareFrames(encoder.get(), c.GraphGivesFrames ? frames.get() : nullptr);
    EXPECT_EQ(ret >= 0, c.Accepted) << ret;
    if (c.Attached) {
      ASSERT_NE(encoder->hw_frames_ctx, nullptr);
      EXPECT_EQ(encoder->hw_frames_ctx->data, frames->data);
      // A graph rebuilt for the same encoder hands over again: one count held, not two.
      EXPECT_EQ(AttachHardwareFrames(encoder.get(), frames.get()), 0);
      EXPECT_EQ(av_buffer_get_ref_count(frames.get()), 2);
    } else {
      EXPECT_EQ(encoder->hw_frames_ctx, nullptr);
    }
    encoder.reset();
    EXPECT_EQ(av_buffer_get_ref_count(frames.get()), 1);
  }
}

TEST_F(EngineHardwareTest, PicturesInMemoryAreShownAsTheyAre) {
  FramePtr picture(av_frame_alloc());
  ASSERT_TRUE(picture);
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = 32;
  picture->height = 24;
  ASSERT_GE(av_frame_get_buffer(picture.get(), 0), 0);
  FramePtr holder;
  EXPECT_EQ(PictureInMemory(picture.get(), holder), picture.get());
  EXPECT_EQ(holder, nullptr) << "nothing copied";
  EXPECT_EQ(PictureInMemory(nullptr, holder), nullptr);
}

// A VAAPI encoder in a run that cannot make hardware pictures ends with a text that says what
// it needs, never with a crash.
TEST_F(EngineHardwareTest, AVaapiEncoderWithoutHardwarePicturesFailsClearly) {
  for (const char* name : {"h264_vaapi", "hevc_vaapi"}) {
    SCOPED_TRACE(name);
    if (!avcodec_find_encoder_by_name(name)) GTEST_SKIP() << name << " is not in this build";
    struct TRunCase {
      const char* Name;
      TOptionList Options;
      std::string Failure;  // a part of the failure's text
    };
    const TRunCase cases[] = {
        {"no filters", {{"vcodec", name}, {"an", "1"}}, "takes VAAPI pictures"},
        {"hwupload without a device",
         {{"vcodec", name}, {"an", "1"}, {"vf", "format=nv12,hwupload"}},
         "Error opening filters"},
        {"a chain that stays in memory", {{"vcodec", name}, {"an", "1"}, {"vf", "null"}},
         "Error opening filters"},
    };
    for (const TRunCase& c : cases) {
      SCOPED_TRACE(c.Name);
      const std::string output = MediaPath(std::string("hw_") + name + "_" +
                                           std::to_string(&c - cases) + ".mp4");
      const std::string failure = Convert(c.Options, output);
      EXPECT_NE(failure.find(c.Failure), std::string::npos) << failure;
      EXPECT_EQ(engine_->HardwareDevice(), nullptr);
      EXPECT_FALSE(fs::exists(output)) << "an output without media is removed";
    }
  }
}

}  // namespace
}  // namespace orvo

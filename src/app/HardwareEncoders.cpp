// Finding out once whether a VAAPI device and its encoders work here.
#include "app/HardwareEncoders.h"

#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include "binding/FFmpegLoader.h"
#include "binding/av_handles.h"
#include "engine/hardware.h"

namespace orvo {

namespace {

// Render nodes are numbered from 128, so the candidates are renderD128 through renderD135.
constexpr int kFirstRenderNode = 128;
constexpr int kRenderNodes = 8;
// The encoder is tried on pictures of this size: small, and one every encoder takes.
constexpr int kProbeWidth = 320;
constexpr int kProbeHeight = 240;

}  // namespace

// The default constructor uses the real libav checks. The other constructor and Replace accept any
// checks instead.
THardwareEncoders::THardwareEncoders() : THardwareEncoders(&DeviceOpens, &EncoderOpens) {}

THardwareEncoders::THardwareEncoders(TDeviceCheck device, TEncoderCheck encoder)
    : deviceCheck_(std::move(device)), encoderCheck_(std::move(encoder)) {}

std::vector<std::string> THardwareEncoders::Candidates() {
  std::vector<std::string> nodes;
  for (int i = 0; i < kRenderNodes; ++i)
    nodes.push_back("/dev/dri/renderD" + std::to_string(kFirstRenderNode + i));
  return nodes;
}

std::string THardwareEncoders::DevicePath() {
  std::lock_guard<std::mutex> guard(lock_);
  // DevicePathLocked expects lock_ to be held already. EncoderAvailable calls it under the same
  // lock, because std::mutex is not recursive.
  return DevicePathLocked();
}

std::string THardwareEncoders::DevicePathLocked() {
  // An empty optional means "not searched yet". An emplaced empty string records that no node
  // passed, so a failed search is not repeated until Replace.
  if (!device_) {
    device_.emplace();
    for (const std::string& node : Candidates()) {
      // With no device check set, no node passes and the device stays empty.
      if (deviceCheck_ && deviceCheck_(node)) {
        *device_ = node;
        break;
      }
    }
  }
  return *device_;
}

bool THardwareEncoders::EncoderAvailable(const std::string& encoder) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::string device = DevicePathLocked();
  // Without a device, no encoder is checked and nothing is cached.
  if (device.empty()) return false;
  const auto known = encoders_.find(encoder);
  // Answers are cached per encoder name, failures included, so each check runs at most once until
  // Replace.
  if (known != encoders_.end()) return known->second;
  const bool opens = encoderCheck_ && encoderCheck_(device, encoder);
  encoders_.emplace(encoder, opens);
  return opens;
}

void THardwareEncoders::Replace(TDeviceCheck device, TEncoderCheck encoder) {
  std::lock_guard<std::mutex> guard(lock_);
  deviceCheck_ = std::move(device);
  encoderCheck_ = std::move(encoder);
  // Both caches are dropped so the next query searches again with the new checks.
  device_.reset();
  encoders_.clear();
}

bool THardwareEncoders::DeviceOpens(const std::string& device) {
  return OpenVaapiDevice(device).Device != nullptr;
}

bool THardwareEncoders::EncoderOpens(const std::string& device, const std::string& encoder) {
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
  // An unknown name or a non-video encoder is rejected before any device is opened.
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) return false;
  THardwareDevice opened = OpenVaapiDevice(device);
  if (!opened.Device) return false;

  // A small pool of NV12 surfaces, as hwupload would make for the encoder.
  BufferRefPtr frames(av_hwframe_ctx_alloc(opened.Device.get()));
  if (!frames) return false;
  auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
  framesContext->format = AV_PIX_FMT_VAAPI;
  framesContext->sw_format = AV_PIX_FMT_NV12;
  framesContext->width = kProbeWidth;
  framesContext->height = kProbeHeight;
  // The pool is kept small: 4 NV12 surfaces of 320x240 are enough to let the encoder open.
  framesContext->initial_pool_size = 4;
  if (av_hwframe_ctx_init(frames.get()) < 0) return false;

  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return false;
  context->width = kProbeWidth;
  context->height = kProbeHeight;
  context->time_base = AVRational{1, 25};
  context->framerate = AVRational{25, 1};
  context->sample_aspect_ratio = AVRational{1, 1};
  context->pix_fmt = AV_PIX_FMT_VAAPI;
  // The codec context takes its own reference to the frames. The local frames reference is
  // released when the function returns.
  context->hw_frames_ctx = av_buffer_ref(frames.get());
  if (!context->hw_frames_ctx) return false;
  std::lock_guard<std::mutex> codecs(GlobalCodecLock());
  // The guard covers avcodec_open2 and the context's release below.
  const bool opens = avcodec_open2(context.get(), codec, nullptr) >= 0;
  // context was declared before the guard, so it would otherwise be destroyed after the guard,
  // outside the lock. The explicit reset frees it while the lock is still held.
  context.reset();  // closed under the lock too
  return opens;
}

THardwareEncoders& HardwareEncoders() {
  // A function-local static is built on the first call, and C++11 makes that construction safe
  // against concurrent first calls.
  static THardwareEncoders answers;
  return answers;
}

void ReplaceHardwareChecks(THardwareEncoders::TDeviceCheck device,
                           THardwareEncoders::TEncoderCheck encoder) {
  // The checks are replaced on the shared instance, so every later caller gets fresh answers from
  // the new checks.
  HardwareEncoders().Replace(std::move(device), std::move(encoder));
}

}  // namespace orvo

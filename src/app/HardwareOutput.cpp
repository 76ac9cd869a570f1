// Output options of the VAAPI profiles.
#include "app/HardwareOutput.h"

#include "app/HardwareEncoders.h"
#include "engine/hardware.h"

namespace orvo {

namespace {

constexpr char kVaapiSuffix[] = "_vaapi";
// The encoder takes 8-bit 4:2:0 surfaces; the pictures are fitted in memory, then uploaded.
constexpr char kUploadChain[] = "format=nv12,hwupload";

void AddLine(TOutputOptions& out, const std::string& key, const std::string& value) {
  // Adds a newline only when the text lacks a trailing one, so each pair keeps its own line.
  if (!out.ExtOptions.empty() && out.ExtOptions.back() != '\n') out.ExtOptions += '\n';
  out.ExtOptions += key + "=" + value;
}

}  // namespace

bool IsVaapiEncoder(const std::string& encoder) {
  const std::string suffix = kVaapiSuffix;
  return encoder.size() > suffix.size() &&
         encoder.compare(encoder.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void ApplyHardwareEncoder(const std::string& encoder, const std::string& device,
                          TOutputOptions& out) {
  if (!IsVaapiEncoder(encoder)) return;
  out.VideoCodec = encoder;
  // Without video the codec is the only change; no upload step or device line is added.
  if (out.DisableVideo) return;
  // The upload goes after any steps already in the chain, so it acts on the finished pictures.
  out.VideoFilters = out.VideoFilters.empty() ? kUploadChain
                                              : out.VideoFilters + "," + kUploadChain;
  AddLine(out, "vaapi_device", device.empty() ? THardwareEncoders::Candidates().front() : device);
}

void ApplyHardwareEncoder(const std::string& encoder, TOutputOptions& out) {
  // Checked first so that a non-VAAPI encoder never asks for the device path.
  if (!IsVaapiEncoder(encoder)) return;
  ApplyHardwareEncoder(encoder, HardwareEncoders().DevicePath(), out);
}

std::string HardwareDeviceProblem(const std::string& encoder) {
  if (!IsVaapiEncoder(encoder)) return {};
  std::string device = HardwareEncoders().DevicePath();
  // With no device found, the first candidate is tried so that the error names a real node.
  if (device.empty()) device = THardwareEncoders::Candidates().front();
  return OpenVaapiDevice(device).Error;
}

std::function<bool(const std::string& encoder)> HardwareEncoderCheck() {
  // The returned check asks the process's answers on each call, so each encoder is probed only
  // once.
  return [](const std::string& encoder) { return HardwareEncoders().EncoderAvailable(encoder); };
}

}  // namespace orvo

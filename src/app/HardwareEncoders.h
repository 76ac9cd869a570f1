#pragma once
// Which hardware (VAAPI) encoders work on this machine: whether a render device opens and
// whether an encoder opens on it. Each answer is found out once and kept: opening devices and
// encoders is slow, and the profile lists ask often. The checks can be replaced, so the rest of
// the program can be exercised as on a machine with or without the hardware.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

class THardwareEncoders {
 public:
  // Whether a VAAPI device opens on `device`.
  using TDeviceCheck = std::function<bool(const std::string& device)>;
  // Whether `encoder` opens on `device` (a device the device check accepted).
  using TEncoderCheck = std::function<bool(const std::string& device, const std::string& encoder)>;

  // With the real checks.
  THardwareEncoders();
  THardwareEncoders(TDeviceCheck device, TEncoderCheck encoder);

  // The render nodes tried, in order: /dev/dri/renderD128 .. renderD135.
  static std::vector<std::string> Candidates();

  // The first candidate that opens, "" when none does.
  std::string DevicePath();
  bool DeviceAvailable() { return !DevicePath().empty(); }
  // Whether `encoder` ("h264_vaapi", "hevc_vaapi") opens on the device; false without one.
  bool EncoderAvailable(const std::string& encoder);
  // Forgets every answer; from now on these checks find them out.
  void Replace(TDeviceCheck device, TEncoderCheck encoder);

  // The real checks: the device opened and released; the encoder opened at 320x240 on NV12
  // surfaces of that device, then released.
  static bool DeviceOpens(const std::string& device);
  static bool EncoderOpens(const std::string& device, const std::string& encoder);

 private:
  std::string DevicePathLocked();

  TDeviceCheck deviceCheck_;
  TEncoderCheck encoderCheck_;
  std::mutex lock_;
  std::optional<std::string> device_;
  std::map<std::string, bool> encoders_;
};

// The process's answers, with the real checks until ReplaceHardwareChecks.
THardwareEncoders& HardwareEncoders();
// Starts the process's answers afresh with these checks (tests, and machines whose answers are
// known beforehand).
void ReplaceHardwareChecks(THardwareEncoders::TDeviceCheck device,
                           THardwareEncoders::TEncoderCheck encoder);

}  // namespace orvo

#pragma once
// The output options of a profile whose pictures are encoded on the graphics card (VAAPI): the
// encoder, the upload of the fitted pictures to the device at the end of the picture chain, and
// the device the engine opens.
#include <functional>
#include <string>

#include "component/TaskOptions.h"

namespace orvo {

// Whether a stored video encoder value names a VAAPI encoder ("h264_vaapi", "hevc_vaapi").
bool IsVaapiEncoder(const std::string& encoder);

// For a VAAPI encoder: the codec, "format=nv12,hwupload" after everything else in the picture
// chain, and the "vaapi_device" line naming `device` (the first render node when empty, so a
// machine without one fails naming it). A record without video gets the codec only. Other
// encoders leave the record as it is. The constant quality stays the encoder's "qp" line.
void ApplyHardwareEncoder(const std::string& encoder, const std::string& device,
                          TOutputOptions& out);

// The same with the device this machine's answers found (HardwareEncoders()).
void ApplyHardwareEncoder(const std::string& encoder, TOutputOptions& out);

// For a VAAPI encoder, why the device its outputs would open does not open here ("Cannot open
// the VAAPI device ..."); "" when it opens or `encoder` needs none. One look for a whole batch.
std::string HardwareDeviceProblem(const std::string& encoder);

// The check the profile catalogue asks whether a hardware profile can run here: the encoder
// opens on this machine's device, found out once per process.
std::function<bool(const std::string& encoder)> HardwareEncoderCheck();

}  // namespace orvo

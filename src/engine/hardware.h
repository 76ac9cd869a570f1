#pragma once
// Hardware encoding support of the engine: opening a VAAPI device, handing it to the filters
// of a picture graph (hwupload needs it) and handing the graph's frames context to an encoder
// that takes hardware pictures.
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
}

#include "binding/av_handles.h"

namespace orvo {

// The result of opening a device: the device, or none and why ("" when opened).
struct THardwareDevice {
  BufferRefPtr Device;
  std::string Error;
};

// Opens a VAAPI device on a DRM render node ("/dev/dri/renderD128") or an X display name.
THardwareDevice OpenVaapiDevice(const std::string& device);

// Every filter of the graph gets its own reference to `device`; filters that do not work on
// hardware ignore it. Called after the chain is parsed and before the graph is configured, when
// hwupload asks for it. A negative library error when a reference cannot be made.
int ShareHardwareDevice(AVFilterGraph* graph, AVBufferRef* device);

// Whether the encoder's pictures live on a VAAPI device.
bool TakesVaapiFrames(const AVCodecContext* encoder);

// An encoder of VAAPI pictures takes the frames context the graph's pictures come in
// (`frames`, from the graph's sink); other encoders are left as they are. A negative library
// error when the encoder needs a frames context and gets none.
int AttachHardwareFrames(AVCodecContext* encoder, AVBufferRef* frames);

// A picture whose pixels can be read (previews): `picture` itself, or its copy downloaded from
// the device into `holder`; null when the download fails.
const AVFrame* PictureInMemory(const AVFrame* picture, FramePtr& holder);

}  // namespace orvo

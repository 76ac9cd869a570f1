// Hardware encoding support: the VAAPI device, its hand-over to the picture filters and the
// frames context the encoder takes from the graph.
#include "engine/hardware.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "binding/file_helpers.h"
#include "engine/media_texts.h"

namespace orvo {

// Returns either an opened device reference or an error text, never both. An empty name passes
// null, so the library picks its default device. Only names starting with '/' are checked for read
// and write access beforehand, so errno explains the refusal.
THardwareDevice OpenVaapiDevice(const std::string& device) {
  THardwareDevice result;
  // The library reports a node it cannot open as an invalid argument; the system says why.
  if (!device.empty() && device[0] == '/' && ::access(device.c_str(), R_OK | W_OK) != 0) {
    result.Error = FormatText("Cannot open the VAAPI device '%s': %s", device.c_str(),
                              std::strerror(errno));
    return result;
  }
  AVBufferRef* opened = nullptr;
  const int ret = av_hwdevice_ctx_create(&opened, AV_HWDEVICE_TYPE_VAAPI,
                                         device.empty() ? nullptr : device.c_str(), nullptr, 0);
  // The reference goes into the result before the check, so the reset below also releases a
  // reference the library set despite returning an error.
  result.Device.reset(opened);
  if (ret < 0 || !opened) {
    result.Device.reset();
    result.Error = FormatText("Cannot open the VAAPI device '%s': %s", device.c_str(),
                              LibraryErrorText(ret < 0 ? ret : AVERROR(ENODEV)).c_str());
  }
  return result;
}

// Gives each filter already in the graph its own reference to the device and drops any reference
// it held; filters added later get none. A null graph or device is a no-op returning 0. A failed
// reference stops at once with ENOMEM, leaving the earlier filters updated.
int ShareHardwareDevice(AVFilterGraph* graph, AVBufferRef* device) {
  if (!graph || !device) return 0;
  for (unsigned i = 0; i < graph->nb_filters; ++i) {
    AVFilterContext* filter = graph->filters[i];
    av_buffer_unref(&filter->hw_device_ctx);
    filter->hw_device_ctx = av_buffer_ref(device);
    if (!filter->hw_device_ctx) return AVERROR(ENOMEM);
  }
  return 0;
}

bool TakesVaapiFrames(const AVCodecContext* encoder) {
  return encoder && encoder->pix_fmt == AV_PIX_FMT_VAAPI;
}

// Encoders that do not take VAAPI pixels are left untouched and return 0. Otherwise a new
// reference replaces the encoder's current frames context, so the caller keeps its own reference
// to frames.
int AttachHardwareFrames(AVCodecContext* encoder, AVBufferRef* frames) {
  if (!TakesVaapiFrames(encoder)) return 0;
  if (!frames) return AVERROR(EINVAL);
  // Held by a smart pointer until the old context is released, so an allocation failure leaves the
  // encoder as it was.
  BufferRefPtr reference(av_buffer_ref(frames));
  if (!reference) return AVERROR(ENOMEM);
  av_buffer_unref(&encoder->hw_frames_ctx);
  encoder->hw_frames_ctx = reference.release();
  return 0;
}

// A picture already in memory is returned as is. A hardware picture is downloaded into holder,
// which owns the copy and must outlive the returned pointer. Returns null when allocation or the
// transfer fails.
const AVFrame* PictureInMemory(const AVFrame* picture, FramePtr& holder) {
  if (!picture || !picture->hw_frames_ctx) return picture;
  holder.reset(av_frame_alloc());
  if (!holder || av_hwframe_transfer_data(holder.get(), picture, 0) < 0) return nullptr;
  // The transfer copies pixel data, not frame properties, so the stamp and aspect the preview uses
  // are copied over by hand.
  holder->pts = picture->pts;
  holder->sample_aspect_ratio = picture->sample_aspect_ratio;
  return holder.get();
}

}  // namespace orvo

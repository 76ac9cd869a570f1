/*
 * Decodes the best video stream of a file into RGB24 pictures in memory, one per decoded frame
 * with its time, so tests can compare the colours of regions. ReadRgbPictures returns an empty
 * vector when opening the file, finding a video stream with a decoder, or opening that decoder
 * fails. TRgbPicture::Mean then averages one channel over a rectangle of a picture.
 */
#include "support/read_pictures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "binding/av_handles.h"

namespace orvo::testing {

// The rectangle is clipped at the right and bottom edges, and count covers only the pixels inside.
// So x = Width-2 with w = 4 averages 2 columns, and a rectangle wholly outside gives 0.
double TRgbPicture::Mean(int x, int y, int w, int h, int channel) const {
  double sum = 0;
  int count = 0;
  for (int row = y; row < y + h && row < Height; ++row)
    for (int col = x; col < x + w && col < Width; ++col, ++count) sum += At(col, row)[channel];
  return count ? sum / count : 0;
}

std::vector<TRgbPicture> ReadRgbPictures(const std::string& path) {
  std::vector<TRgbPicture> pictures;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return pictures;
  InputFormatContextPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return pictures;
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return pictures;
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar);
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return pictures;
  const AVRational timeBase = input->streams[stream]->time_base;

  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  SwsContextPtr scaler;
  auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      TRgbPicture picture;
      picture.Width = frame->width;
      picture.Height = frame->height;
      const int64_t pts = frame->best_effort_timestamp;
      // A picture without a timestamp gets time 0.
      picture.Time = pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(timeBase);
      // Room for the scaler's vector code, which may write past the last pixel; cut after.
      picture.Rgb.resize(size_t(frame->width) * frame->height * 3 + 64);
      // The cached call reuses the scaler while the size and pixel format stay the same and
      // replaces it otherwise. release() hands the old context over because the call may free it.
      // Output size equals input size, so SWS_POINT only converts the pixel format.
      scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height,
                                        AVPixelFormat(frame->format), frame->width,
                                        frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                                        nullptr, nullptr));
      uint8_t* planes[4] = {picture.Rgb.data(), nullptr, nullptr, nullptr};
      // A stride of exactly width*3 leaves no padding between rows, which lets the final resize
      // trim the buffer to width*height*3.
      int strides[4] = {frame->width * 3, 0, 0, 0};
      sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
      picture.Rgb.resize(size_t(frame->width) * frame->height * 3);
      pictures.push_back(std::move(picture));
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    // Packets of other streams and packets the decoder refuses skip the drain.
    if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
      drain();
    av_packet_unref(packet.get());
  }
  // The null packet flushes the decoder so its held-back pictures are collected too.
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  return pictures;
}

}  // namespace orvo::testing

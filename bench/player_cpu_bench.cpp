// What the player costs over decoding alone. A 720p and a 1080p clip (H.264 with AAC when those
// encoders are built in, else MPEG-4 with MP2) are first decoded with the libraries alone, every
// packet of every played stream with the player's decoder settings, then played to their end by
// the player component into an off-screen surface with SDL's dummy audio driver. Prints the
// process's user + system CPU seconds per played second of each and the player's ratio to
// decoding; the median of the runs (--runs, 3 by default) of clips of --seconds (5 by default).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "binding/FFmpegLogger.h"
#include "binding/av_handles.h"
#include "component/FFPlay.h"
#include "platform/main_thread.h"
#include "support/test_media.h"

namespace {

using namespace orvo;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One decoder of the clip, set up as the player sets up its own.
struct StreamDecoder {
  int index = -1;
  CodecContextPtr context;
  long frames = 0;

  bool Open(AVFormatContext* input, AVMediaType type) {
    index = av_find_best_stream(input, type, -1, -1, nullptr, 0);
    if (index < 0) return false;
    const AVStream* stream = input->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    context.reset(avcodec_alloc_context3(codec));
    if (!codec || !context ||
        avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
      return false;
    }
    context->pkt_timebase = stream->time_base;
    if (type == AVMEDIA_TYPE_VIDEO) {
      context->thread_count = 0;
      context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    } else {
      context->thread_count = 1;
    }
    return avcodec_open2(context.get(), codec, nullptr) >= 0;
  }

  void Decode(const AVPacket* packet, AVFrame* frame) {
    if (avcodec_send_packet(context.get(), packet) < 0 && packet) return;
    while (avcodec_receive_frame(context.get(), frame) == 0) {
      ++frames;
      av_frame_unref(frame);
    }
  }
};

// Decodes the clip's picture and sound streams; CPU seconds, or -1.
double DecodeAlone(const std::string& file, long& pictures) {
  const double cpuBefore = CpuSeconds();
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return -1;
  InputFormatContextPtr input(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return -1;
  StreamDecoder video, audio;
  if (!video.Open(raw, AVMEDIA_TYPE_VIDEO)) return -1;
  const bool withSound = audio.Open(raw, AVMEDIA_TYPE_AUDIO);
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  while (av_read_frame(raw, packet.get()) >= 0) {
    if (packet->stream_index == video.index) {
      video.Decode(packet.get(), frame.get());
    } else if (withSound && packet->stream_index == audio.index) {
      audio.Decode(packet.get(), frame.get());
    }
    av_packet_unref(packet.get());
  }
  video.Decode(nullptr, frame.get());
  if (withSound) audio.Decode(nullptr, frame.get());
  pictures = video.frames;
  return CpuSeconds() - cpuBefore;
}

// Plays the clip to its end; CPU seconds, or -1.
double Play(const std::string& file, double seconds, size_t& shown) {
  TFFPlayer player;
  player.TriggerEventInMainThread = false;
  std::atomic<bool> ended{false};
  player.OnState = [&](TCustomPlayer&, TPlayState state) {
    if (state != TPlayState::psEnd) return;
    ended = true;
    WakeMainThreadWait();
  };
  TOffscreenSurface surface;
  const double cpuBefore = CpuSeconds();
  if (!player.Open(file, &surface)) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), player.LastErrorMessage().c_str());
    return -1;
  }
  const bool reached = WaitProcessingCalls(
      [&] { return ended.load(); }, std::chrono::milliseconds(int(seconds * 1000) + 20000));
  player.Stop(true);
  const double cpu = CpuSeconds() - cpuBefore;
  shown = surface.ShownCount();
  return reached ? cpu : -1;
}

struct Clip {
  const char* name;
  int width, height;
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SetMainThread();
  Logger().SetLogLevel(llError);
  {
    TFFPlayer loader;
    if (!loader.LoadLibraries()) {
      std::fprintf(stderr, "%s\n", loader.LastErrorMessage().c_str());
      return 1;
    }
  }

  const bool h264 = avcodec_find_encoder_by_name("libx264") && avcodec_find_encoder_by_name("aac");
  std::printf("CPU seconds per played second, median of %d runs of %.1f s clips at 25 fps, %s\n",
              runs, seconds, h264 ? "H.264 + AAC in MP4" : "MPEG-4 + MP2 in AVI");
  std::printf("%-7s %22s %22s %8s %10s\n", "clip", "decoding alone", "player", "ratio",
              "pictures");
  const Clip clips[] = {{"720p", 1280, 720}, {"1080p", 1920, 1080}};
  for (const Clip& clip : clips) {
    testing::TestMediaSpec recipe = testing::AviClip(clip.width, clip.height, seconds);
    if (h264) {
      recipe.container = "mp4";
      recipe.videoEncoder = "libx264";
      recipe.audioEncoder = "aac";
    }
    recipe.videoBitRate = int64_t(clip.width) * clip.height * 4;
    const std::string file = testing::WriteTestMedia(
        testing::MediaPath(std::string("cpu-") + clip.name + (h264 ? ".mp4" : ".avi")), recipe);

    std::vector<double> decode, play;
    long pictures = 0;
    size_t shown = 0;
    for (int run = 0; run < runs; ++run) {
      const double decoded = DecodeAlone(file, pictures);
      const double played = Play(file, seconds, shown);
      if (decoded < 0 || played < 0) {
        std::fprintf(stderr, "%s: run %d failed\n", clip.name, run + 1);
        return 1;
      }
      decode.push_back(decoded / seconds);
      play.push_back(played / seconds);
    }
    const double a = Median(decode);
    const double b = Median(play);
    std::printf("%-7s %8.3f s (%5.1f %%) %8.3f s (%5.1f %%) %8.2f %4zu / %-4ld\n", clip.name, a,
                100 * a, b, 100 * b, b / a, shown, pictures);
  }
  return 0;
}

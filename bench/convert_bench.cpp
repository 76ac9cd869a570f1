// Conversion engine against the floor of the same work: a bare decode, scale/resample, encode and
// mux loop written directly on the libraries with the same codec settings and thread counts.
// Each run goes in a child process of its own, so its peak memory is its own.
//
//   orvo_convert_bench [SECONDS [ROUNDS]]
//
// SECONDS (default 10) is the length of both inputs: a 1280x720 25 fps mpeg4 clip and a
// 1920x1080 25 fps H.264 one, each with stereo sound. ROUNDS (default 3, or ORVO_BENCH_ROUNDS)
// is how many times every contender runs; the contenders of a comparison take turns, in the
// opposite order every other round, so none always runs on a machine warmed by another.
//
// Prints, per scenario, wall time and peak resident memory of both and their ratios; then the
// engine with and without decoding ahead of the rest of the work, at automatic codec threads as
// the program's profiles run, with the bare loop at the same threads beside it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "binding/av_handles.h"
#include "engine/FFmpeg.h"
#include "engine/presets.h"
#include "support/test_media.h"

namespace {

using namespace orvo;

// One conversion, with the settings both the engine and the bare loop are given.
struct TScenario {
  const char* Name;
  const char* Extension;
  const char* Format;
  const char* VideoEncoder;
  int Width, Height;
  const char* AudioEncoder;
  int SampleRate;
  int64_t AudioBitRate;
  int64_t VideoBitRate;   // 0: the preset decides
  const char* Preset;     // built-in preset name, or null
};

const TScenario kScenarios[] = {
    {"flv1 320x240 + mp3", "flv", "flv", "flv", 320, 240, "libmp3lame", 44100, 128000, 400000,
     nullptr},
    {"h264 640x360 veryfast + aac", "mp4", "mp4", "libx264", 640, 360, "aac", 44100, 128000, 0,
     "libx264-veryfast"},
};

// The jobs for decoding ahead, as the program's Flash and H.264 profiles make them from a large
// picture: the decoder's share of the work is what running it ahead can hide.
const TScenario kAheadJobs[] = {
    {"FLV", "flv", "flv", "flv", 640, 360, "libmp3lame", 44100, 128000, 400000, nullptr},
    {"H.264", "mp4", "mp4", "libx264", 1280, 720, "aac", 44100, 128000, 0, "libx264-veryfast"},
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::_Exit(3);
}

void Check(int ret, const char* what) {
  if (ret < 0) Die(std::string(what) + ": " + std::to_string(ret));
}

// The engine, as the program drives it. `threads` 0 lets the libraries choose, as the program
// does by default.
void RunEngine(const TScenario& s, const std::string& input, const std::string& output,
               int threads, bool decodeAhead) {
  TCustomFFmpeg engine;
  engine.DispatchOption("v", "-1");
  engine.DispatchOption("threads", std::to_string(threads));
  if (!engine.OpenInputFile(input)) Die(engine.LastErrorText());
  engine.DispatchOption("f", s.Format);
  engine.DispatchOption("vcodec", s.VideoEncoder);
  if (s.Preset) engine.DispatchOption("vpre", std::string(s.Preset).substr(8));  // "veryfast"
  if (s.VideoBitRate) engine.DispatchOption("b", std::to_string(s.VideoBitRate));
  engine.DispatchOption("s", std::to_string(s.Width) + "x" + std::to_string(s.Height));
  engine.DispatchOption("acodec", s.AudioEncoder);
  engine.DispatchOption("ar", std::to_string(s.SampleRate));
  engine.DispatchOption("ab", std::to_string(s.AudioBitRate));
  if (engine.OpenOutputFile(output, false) < 0) Die(engine.LastErrorText());
  engine.SetDecodeAhead(decodeAhead);
  engine.StartConvert(false, TThreadPriority::tpNormal);
  if (engine.Error()) Die(engine.ErrorText());
}

// The same conversion written directly on the libraries, on one thread apart from the codecs'
// own: `threads` goes to every decoder and encoder context (0: the libraries choose).
class TBareLoop {
 public:
  TBareLoop(const TScenario& s, const std::string& input, const std::string& output,
            int threads = 1)
      : s_(s), input_(input), output_(output), threads_(threads) {}

  void Run() {
    OpenInput();
    OpenOutput();
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    while (av_read_frame(ic_.get(), packet.get()) >= 0) {
      if (packet->stream_index == videoIn_) Decode(videoDec_.get(), packet.get(), frame.get(), true);
      if (packet->stream_index == audioIn_) Decode(audioDec_.get(), packet.get(), frame.get(), false);
      av_packet_unref(packet.get());
    }
    Decode(videoDec_.get(), nullptr, frame.get(), true);
    Decode(audioDec_.get(), nullptr, frame.get(), false);
    FlushAudio(true);
    Encode(videoEnc_.get(), videoOut_, nullptr);
    Encode(audioEnc_.get(), audioOut_, nullptr);
    Check(av_write_trailer(oc_.get()), "trailer");
  }

  // Only the decoding of the same input: the floor of any conversion of it.
  void RunDecodingOnly() {
    OpenInput();
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    const auto drain = [&](AVCodecContext* dec, const AVPacket* p) {
      if (avcodec_send_packet(dec, p) < 0) return;
      while (avcodec_receive_frame(dec, frame.get()) >= 0) av_frame_unref(frame.get());
    };
    while (av_read_frame(ic_.get(), packet.get()) >= 0) {
      if (packet->stream_index == videoIn_) drain(videoDec_.get(), packet.get());
      if (packet->stream_index == audioIn_) drain(audioDec_.get(), packet.get());
      av_packet_unref(packet.get());
    }
    drain(videoDec_.get(), nullptr);
    drain(audioDec_.get(), nullptr);
  }

 private:
  void OpenInput() {
    AVFormatContext* raw = nullptr;
    Check(avformat_open_input(&raw, input_.c_str(), nullptr, nullptr), "open input");
    ic_.reset(raw);
    Check(avformat_find_stream_info(ic_.get(), nullptr), "stream info");
    videoIn_ = av_find_best_stream(ic_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    audioIn_ = av_find_best_stream(ic_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    videoDec_ = OpenDecoder(ic_->streams[videoIn_]);
    audioDec_ = OpenDecoder(ic_->streams[audioIn_]);
  }

  CodecContextPtr OpenDecoder(AVStream* st) const {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    Check(avcodec_parameters_to_context(ctx.get(), st->codecpar), "decoder parameters");
    ctx->thread_count = threads_;
    ctx->pkt_timebase = st->time_base;
    Check(avcodec_open2(ctx.get(), codec, nullptr), "open decoder");
    return ctx;
  }

  void OpenOutput() {
    AVFormatContext* raw = nullptr;
    Check(avformat_alloc_output_context2(&raw, nullptr, s_.Format, output_.c_str()), "output");
    oc_.reset(raw);
    const bool globalHeader = oc_->oformat->flags & AVFMT_GLOBALHEADER;

    const AVCodec* vcodec = avcodec_find_encoder_by_name(s_.VideoEncoder);
    videoEnc_.reset(avcodec_alloc_context3(vcodec));
    AVCodecContext* v = videoEnc_.get();
    v->width = s_.Width;
    v->height = s_.Height;
    v->pix_fmt = vcodec->pix_fmts ? vcodec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    v->time_base = av_inv_q(ic_->streams[videoIn_]->r_frame_rate);
    v->framerate = ic_->streams[videoIn_]->r_frame_rate;
    v->sample_aspect_ratio = AVRational{1, 1};
    v->thread_count = threads_;
    if (s_.VideoBitRate) v->bit_rate = s_.VideoBitRate;
    if (s_.Preset) {
      const TOptionsPreset* preset = FindOptionsPreset(s_.Preset);
      if (!preset) Die("no preset");
      ApplyPresetToCodecContext(v, s_.VideoEncoder, std::string(preset->Content));
    }
    if (globalHeader) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(v, vcodec, nullptr), "open video encoder");
    videoOut_ = avformat_new_stream(oc_.get(), nullptr);
    Check(avcodec_parameters_from_context(videoOut_->codecpar, v), "video parameters");
    videoOut_->time_base = v->time_base;

    const AVCodec* acodec = avcodec_find_encoder_by_name(s_.AudioEncoder);
    audioEnc_.reset(avcodec_alloc_context3(acodec));
    AVCodecContext* a = audioEnc_.get();
    a->sample_rate = s_.SampleRate;
    a->sample_fmt = acodec->sample_fmts[0];
    av_channel_layout_default(&a->ch_layout, 2);
    a->bit_rate = s_.AudioBitRate;
    a->time_base = AVRational{1, s_.SampleRate};
    a->thread_count = threads_;
    if (globalHeader) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(a, acodec, nullptr), "open audio encoder");
    audioOut_ = avformat_new_stream(oc_.get(), nullptr);
    Check(avcodec_parameters_from_context(audioOut_->codecpar, a), "audio parameters");
    audioOut_->time_base = a->time_base;

    Check(avio_open(&oc_->pb, output_.c_str(), AVIO_FLAG_WRITE), "open file");
    Check(avformat_write_header(oc_.get(), nullptr), "header");

    sws_.reset(sws_getContext(videoDec_->width, videoDec_->height, videoDec_->pix_fmt, v->width,
                              v->height, v->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
    scaled_.reset(av_frame_alloc());
    scaled_->format = v->pix_fmt;
    scaled_->width = v->width;
    scaled_->height = v->height;
    Check(av_frame_get_buffer(scaled_.get(), 0), "scaled picture");

    SwrContext* swr = nullptr;
    Check(swr_alloc_set_opts2(&swr, &a->ch_layout, a->sample_fmt, a->sample_rate,
                              &audioDec_->ch_layout, audioDec_->sample_fmt,
                              audioDec_->sample_rate, 0, nullptr),
          "resampler");
    swr_.reset(swr);
    Check(swr_init(swr_.get()), "resampler init");
    fifo_.reset(av_audio_fifo_alloc(a->sample_fmt, a->ch_layout.nb_channels, 4096));
  }

  void Decode(AVCodecContext* dec, const AVPacket* packet, AVFrame* frame, bool video) {
    if (avcodec_send_packet(dec, packet) < 0 && packet) return;
    while (avcodec_receive_frame(dec, frame) >= 0) {
      if (video)
        Picture(frame);
      else
        Sound(frame);
      av_frame_unref(frame);
    }
  }

  void Picture(const AVFrame* frame) {
    Check(av_frame_make_writable(scaled_.get()), "writable");
    sws_scale(sws_.get(), frame->data, frame->linesize, 0, frame->height, scaled_->data,
              scaled_->linesize);
    scaled_->pts = videoPts_++;
    Encode(videoEnc_.get(), videoOut_, scaled_.get());
  }

  void Sound(const AVFrame* frame) {
    AVCodecContext* a = audioEnc_.get();
    const int room = swr_get_out_samples(swr_.get(), frame->nb_samples);
    FramePtr out(av_frame_alloc());
    out->format = a->sample_fmt;
    out->nb_samples = room;
    av_channel_layout_copy(&out->ch_layout, &a->ch_layout);
    Check(av_frame_get_buffer(out.get(), 0), "audio buffer");
    const int got = swr_convert(swr_.get(), out->data, room,
                                const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    Check(got, "resample");
    av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(out->data), got);
    FlushAudio(false);
  }

  void FlushAudio(bool last) {
    AVCodecContext* a = audioEnc_.get();
    const int frameSize = a->frame_size > 0 ? a->frame_size : 1024;
    while (av_audio_fifo_size(fifo_.get()) >= frameSize ||
           (last && av_audio_fifo_size(fifo_.get()) > 0)) {
      FramePtr f(av_frame_alloc());
      f->format = a->sample_fmt;
      f->nb_samples = frameSize;
      av_channel_layout_copy(&f->ch_layout, &a->ch_layout);
      Check(av_frame_get_buffer(f.get(), 0), "audio frame");
      const int n = av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(f->data), frameSize);
      if (n < frameSize)
        av_samples_set_silence(f->data, n, frameSize - n, a->ch_layout.nb_channels, a->sample_fmt);
      f->pts = audioPts_;
      audioPts_ += frameSize;
      Encode(a, audioOut_, f.get());
    }
  }

  void Encode(AVCodecContext* enc, AVStream* st, const AVFrame* frame) {
    if (avcodec_send_frame(enc, frame) < 0) return;
    PacketPtr packet(av_packet_alloc());
    while (avcodec_receive_packet(enc, packet.get()) >= 0) {
      av_packet_rescale_ts(packet.get(), enc->time_base, st->time_base);
      packet->stream_index = st->index;
      Check(av_interleaved_write_frame(oc_.get(), packet.get()), "write");
    }
  }

  const TScenario& s_;
  std::string input_, output_;
  int threads_;
  InputFormatContextPtr ic_;
  OutputFormatContextPtr oc_;
  int videoIn_ = -1, audioIn_ = -1;
  CodecContextPtr videoDec_, audioDec_, videoEnc_, audioEnc_;
  AVStream* videoOut_ = nullptr;
  AVStream* audioOut_ = nullptr;
  SwsContextPtr sws_;
  FramePtr scaled_;
  SwrContextPtr swr_;
  AudioFifoPtr fifo_;
  int64_t videoPts_ = 0, audioPts_ = 0;
};

struct TMeasure {
  double Seconds = 0;
  double PeakMiB = 0;
  double CpuSeconds = 0;  // user and system time of all the run's threads
};

// Runs the work in a child process; its wall time and peak resident memory.
TMeasure InChild(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    work();
    std::_Exit(0);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Die("a run failed");
  TMeasure m;
  m.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.PeakMiB = double(usage.ru_maxrss) / 1024.0;
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
  m.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return m;
}

// Every run of one contender, in the order of the rounds. The best says what the code can do on a
// quiet machine; the median says what a run usually costs when the machine is shared.
struct TSamples {
  std::vector<double> Seconds, PeakMiB, CpuSeconds;

  void Add(const TMeasure& m) {
    Seconds.push_back(m.Seconds);
    PeakMiB.push_back(m.PeakMiB);
    CpuSeconds.push_back(m.CpuSeconds);
  }
  TMeasure Best() const {
    return {*std::min_element(Seconds.begin(), Seconds.end()),
            *std::min_element(PeakMiB.begin(), PeakMiB.end()),
            *std::min_element(CpuSeconds.begin(), CpuSeconds.end())};
  }
  TMeasure Median() const {
    return {MedianOf(Seconds), MedianOf(PeakMiB), MedianOf(CpuSeconds)};
  }

  // The median of this one's time over the other's, round by round. Neighbouring runs share the
  // machine's load of the moment, so this holds up better than a ratio of the two medians when
  // other work comes and goes.
  double PairedRatio(const TSamples& other) const {
    std::vector<double> ratios;
    for (size_t i = 0; i < Seconds.size() && i < other.Seconds.size(); ++i)
      ratios.push_back(Seconds[i] / other.Seconds[i]);
    return MedianOf(ratios);
  }

 private:
  static double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }
};

// Runs each contender `rounds` times, each run in a child of its own. The contenders take turns,
// in the given order on even rounds and backwards on odd ones: the order favours none of them,
// and the first two always run next to each other.
std::vector<TSamples> Rounds(int rounds, const std::vector<std::function<void()>>& contenders) {
  std::vector<TSamples> samples(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t turn = 0; turn < contenders.size(); ++turn) {
      const size_t who = round % 2 ? contenders.size() - 1 - turn : turn;
      samples[who].Add(InChild(contenders[who]));
    }
  }
  return samples;
}

void PrintLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::putchar('\n');
  std::fflush(stdout);
}

std::string Describe(const TScenario& s) {
  char text[200];
  std::snprintf(text, sizeof text, "%s %dx%d%s%s + %s %.1f kHz %lldk (%s)", s.VideoEncoder,
                s.Width, s.Height, s.Preset ? " " : "",
                s.Preset ? std::string(s.Preset).substr(8).c_str() : "",
                s.AudioEncoder, s.SampleRate / 1000.0, (long long)(s.AudioBitRate / 1000),
                s.Format);
  std::string line = text;
  if (s.VideoBitRate) line += ", video " + std::to_string(s.VideoBitRate / 1000) + "k";
  return line;
}

int RoundsWanted(int argc, char* argv[]) {
  const char* text = argc > 2 ? argv[2] : std::getenv("ORVO_BENCH_ROUNDS");
  const int rounds = text ? std::atoi(text) : 3;
  if (rounds < 1) Die("rounds must be at least 1");
  return rounds;
}

std::string WriteInput(const std::string& path, const testing::TestMediaSpec& recipe,
                       const char* description) {
  const auto start = std::chrono::steady_clock::now();
  const std::string written = testing::WriteTestMedia(path, recipe);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  PrintLine("input: %.0f s %s (written in %.1f s)", recipe.seconds, description, took);
  return written;
}

// Engine against the bare loop, both on one codec thread.
void CompareWithBareLoop(int rounds, const std::string& input, const std::string& dir) {
  PrintLine("%-30s %10s %10s %7s %11s %11s %7s", "scenario", "engine s", "bare s", "ratio",
            "engine MiB", "bare MiB", "ratio");
  for (const TScenario& s : kScenarios) {
    const std::string engineOut = dir + "/bench-engine." + s.Extension;
    const std::string bareOut = dir + "/bench-bare." + s.Extension;
    const std::vector<TSamples> runs =
        Rounds(rounds, {[&] { RunEngine(s, input, engineOut, 1, true); },
                        [&] { TBareLoop(s, input, bareOut, 1).Run(); }});
    const TMeasure engine = runs[0].Best(), bare = runs[1].Best();
    PrintLine("%-30s %10.2f %10.2f %7.3f %11.1f %11.1f %7.3f", s.Name, engine.Seconds,
              bare.Seconds, engine.Seconds / bare.Seconds, engine.PeakMiB, bare.PeakMiB,
              engine.PeakMiB / bare.PeakMiB);
  }
}

// Codec threads: the same H.264 conversion with one codec thread and with the libraries'
// automatic choice (the task component's default).
void CompareThreads(int rounds, const std::string& input, const std::string& dir) {
  const TScenario& h264 = kScenarios[1];
  const std::string out = dir + "/bench-threads." + h264.Extension;
  const std::vector<TSamples> runs =
      Rounds(rounds, {[&] { RunEngine(h264, input, out, 1, true); },
                      [&] { RunEngine(h264, input, out, 0, true); }});
  const double one = runs[0].Best().Seconds, automatic = runs[1].Best().Seconds;
  PrintLine("%s, engine: threads 1 %.2f s, threads 0 (automatic) %.2f s, speed-up %.2f", h264.Name,
            one, automatic, one / automatic);
}

// Decoding ahead on and off, at automatic codec threads, with the bare loop at the same threads.
void CompareDecodeAhead(int rounds, const std::string& input, const std::string& dir) {
  for (const TScenario& s : kAheadJobs) PrintLine("  %-6s %s", s.Name, Describe(s).c_str());
  PrintLine("%-6s %-6s %8s %8s %7s %7s %8s %7s %9s %9s %6s %9s", "job", "stat", "ahead s",
            "serial s", "a/s", "less %", "bare s", "a/bare", "ahead MiB", "serial MiB", "a/s",
            "bare MiB");
  for (const TScenario& s : kAheadJobs) {
    const std::string aheadOut = dir + "/bench-ahead." + s.Extension;
    const std::string serialOut = dir + "/bench-serial." + s.Extension;
    const std::string bareOut = dir + "/bench-bare0." + s.Extension;
    const std::vector<TSamples> runs =
        Rounds(rounds, {[&] { RunEngine(s, input, aheadOut, 0, true); },
                        [&] { RunEngine(s, input, serialOut, 0, false); },
                        [&] { TBareLoop(s, input, bareOut, 0).Run(); }});
    const auto row = [&](const char* stat, const TMeasure& ahead, const TMeasure& serial,
                         const TMeasure& bare) {
      PrintLine("%-6s %-6s %8.2f %8.2f %7.3f %7.1f %8.2f %7.3f %9.1f %9.1f %6.3f %9.1f", s.Name,
                stat, ahead.Seconds, serial.Seconds, ahead.Seconds / serial.Seconds,
                100.0 * (serial.Seconds - ahead.Seconds) / serial.Seconds, bare.Seconds,
                ahead.Seconds / bare.Seconds, ahead.PeakMiB, serial.PeakMiB,
                ahead.PeakMiB / serial.PeakMiB, bare.PeakMiB);
    };
    row("best", runs[0].Best(), runs[1].Best(), runs[2].Best());
    row("median", runs[0].Median(), runs[1].Median(), runs[2].Median());
    const double paired = runs[0].PairedRatio(runs[1]);
    PrintLine("%-6s %-6s %8s %8s %7.3f %7.1f", s.Name, "paired", "", "", paired,
              100.0 * (1 - paired));
    // How busy the cores were: CPU seconds over wall seconds.
    const TMeasure ahead = runs[0].Median(), serial = runs[1].Median(), bare = runs[2].Median();
    PrintLine("%-6s %-6s %8.2f %8.2f %7s %7s %8.2f   (CPU s; cores busy %.2f / %.2f / %.2f)",
              s.Name, "cpu", ahead.CpuSeconds, serial.CpuSeconds, "", "", bare.CpuSeconds,
              ahead.CpuSeconds / ahead.Seconds, serial.CpuSeconds / serial.Seconds,
              bare.CpuSeconds / bare.Seconds);
  }
  PrintLine("(paired: the median of the ahead/serial ratios of each round's neighbouring runs;");
  PrintLine(" ahead: switched on; an encoder with frame threads of its own, as libx264 at automatic");
  PrintLine(" threads, makes the engine read on the converting thread all the same)");
  // What no conversion of this input can beat: decoding it, at the same threads.
  TSamples decoding;
  for (int round = 0; round < rounds; ++round)
    decoding.Add(InChild([&] { TBareLoop(kAheadJobs[0], input, dir + "/unused", 0).RunDecodingOnly(); }));
  const TMeasure alone = decoding.Median();
  PrintLine("decoding alone (median): %.2f s, %.2f CPU s, cores busy %.2f, %.1f MiB", alone.Seconds,
            alone.CpuSeconds, alone.CpuSeconds / alone.Seconds, alone.PeakMiB);
}

}  // namespace

int main(int argc, char* argv[]) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int rounds = RoundsWanted(argc, argv);
  FFLoader().LoadLibraries(ConverterLibraries);
  Logger().SetLogLevel(llQuiet);
  av_log_set_level(AV_LOG_QUIET);
  PrintLine("CPUs: %u, rounds: %d", std::thread::hardware_concurrency(), rounds);

  const std::string dir = testing::TestMediaDir();
  testing::TestMediaSpec recipe;
  recipe.container = "matroska";
  recipe.videoEncoder = "mpeg4";
  recipe.width = 1280;
  recipe.height = 720;
  recipe.audioEncoder = "aac";
  recipe.seconds = seconds;
  const std::string input = WriteInput(dir + "/bench-input.mkv", recipe,
                                       "1280x720 25 fps mpeg4 + aac 44.1 kHz stereo (matroska)");
  CompareWithBareLoop(rounds, input, dir);
  std::putchar('\n');
  CompareThreads(rounds, input, dir);

  // A camera-like 1080p file: moving detail with grain at 8 Mbit/s, coded as cameras and
  // downloads are (CABAC, B-frames, deblocking), so decoding costs what it costs on real files.
  recipe.videoEncoder = "libx264";
  recipe.width = 1920;
  recipe.height = 1080;
  recipe.videoBitRate = 8000000;
  recipe.videoOptions = {{"preset", "veryfast"}};
  char source[160];
  std::snprintf(source, sizeof source,
                "testsrc2=size=1920x1080:rate=25:duration=%g,noise=alls=6:allf=t", seconds);
  recipe.videoSource = source;
  std::putchar('\n');
  const std::string large =
      WriteInput(dir + "/bench-input-1080.mkv", recipe,
                 "1920x1080 25 fps h264 8 Mbit/s with grain + aac 44.1 kHz stereo (matroska)");
  PrintLine("decoding ahead on and off, engine and bare loop at threads 0 (automatic):");
  CompareDecodeAhead(rounds, large, dir);
  return 0;
}

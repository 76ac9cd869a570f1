/*
 * Reads a written media file back through libavformat and libavcodec so tests can check what a
 * conversion produced. ReadFirstVideo and ReadFirstAudio both use FindBestStream to open the
 * container and pick the libraries' best stream of one kind. DecodeStream then feeds that stream's
 * packets to a decoder and calls a drain lambda after each send and after the final flush.
 * ReadBack instead opens a decoder for every picture and sound stream and decodes them together in
 * one read loop, filling one TStreamRead per stream. The TStreamRead methods then derive steps and
 * durations from the collected picture times.
 */
#include "support/read_back.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "binding/av_handles.h"
#include "engine/media_texts.h"

namespace orvo::testing {

namespace {

// A file opened, with its best stream of one kind that has a decoder.
struct TBestStream {
  bool Opened = false;  // the container opened and its streams were found
  std::string Error;    // the step that failed
  InputFormatContextPtr Input;
  // Negative until a stream is found; av_find_best_stream returns a negative error code on
  // failure, which is why Found tests for at least zero.
  int Index = -1;
  const AVCodec* Codec = nullptr;
  // A stream counts as found only with both a valid index and a decoder for it, so callers can
  // open the decoder without checking again.
  bool Found() const { return Index >= 0 && Codec; }
};

// Opened tells a file that could not be read apart from one that merely lacks this kind of stream,
// and Error names the first step that failed.
TBestStream FindBestStream(const std::string& path, AVMediaType kind) {
  TBestStream best;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    best.Error = "cannot open " + path;
    return best;
  }
  // The context is handed to the owning handle right after a successful open, so the early return
  // on missing stream information still closes it.
  best.Input.reset(raw);
  if (avformat_find_stream_info(best.Input.get(), nullptr) < 0) {
    best.Error = "no stream information in " + path;
    return best;
  }
  best.Opened = true;
  // Passing &best.Codec asks for the matching decoder as well; -1 for both the wanted and the
  // related stream lets the library choose freely.
  best.Index = av_find_best_stream(best.Input.get(), kind, -1, -1, &best.Codec, 0);
  if (!best.Found())
    best.Error = std::string("no ") + av_get_media_type_string(kind) + " stream in " + path;
  return best;
}

// Sends every packet of stream `index` to `dec`, then flushes it; `seen` is told of each packet
// before it is sent, `receive` is called after every send.
void DecodeStream(AVFormatContext* ic, int index, AVCodecContext* dec,
                  const std::function<void(const AVPacket&)>& seen,
                  const std::function<void()>& receive) {
  // One packet is reused for every read and is unreferenced after each one, whichever stream it
  // belongs to, so packets of other streams do not pile up.
  PacketPtr packet(av_packet_alloc());
  while (av_read_frame(ic, packet.get()) >= 0) {
    if (packet->stream_index == index) {
      seen(*packet);
      avcodec_send_packet(dec, packet.get());
      receive();
    }
    av_packet_unref(packet.get());
  }
  // A null packet puts the decoder into draining mode, and the last receive collects the frames it
  // was still holding back. The return values of the sends are not checked here.
  avcodec_send_packet(dec, nullptr);
  receive();
}

}  // namespace

// Opened and Error are copied before the found check, so a file without video still reports
// whether its container opened. Decoding becomes true only once the decoder has opened.
TVideoRead ReadFirstVideo(const std::string& path) {
  TVideoRead info;
  TBestStream best = FindBestStream(path, AVMEDIA_TYPE_VIDEO);
  info.Opened = best.Opened;
  info.Error = best.Error;
  if (!best.Found()) return info;
  AVFormatContext* ic = best.Input.get();
  const int index = best.Index;
  const AVCodec* codec = best.Codec;
  const AVStream* st = ic->streams[index];
  info.Codec = codec->id;
  CodecContextPtr dec(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(dec.get(), st->codecpar);
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) {
    info.Error = "cannot open the decoder of " + path;
    return info;
  }
  info.Decoding = true;
  FramePtr frame(av_frame_alloc());
  auto receive = [&] {
    while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      // Frames counts every picture, but only the first one gives the size and the luma. Rows are
      // copied one at a time because linesize may exceed the width. Each row contributes exactly
      // width bytes of plane 0, so a 320x240 picture gives 76800 bytes.
      if (info.Frames++ == 0) {
        info.Width = frame->width;
        info.Height = frame->height;
        for (int y = 0; y < frame->height; ++y) {
          const uint8_t* row = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
          info.FirstLuma.insert(info.FirstLuma.end(), row, row + frame->width);
        }
      }
      // Pictures without a timestamp are skipped. The rest are converted with the stream's time
      // base, so 3000 at 1/90000 gives 0.0333 s, and the maximum is kept.
      if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        info.LastTime = std::max(info.LastTime,
                                 double(frame->best_effort_timestamp) * av_q2d(st->time_base));
      av_frame_unref(frame.get());
    }
  };
  // Packets counts the stream's stored packets, not the pictures decoded from them.
  DecodeStream(ic, index, dec.get(), [&](const AVPacket&) { ++info.Packets; }, receive);
  return info;
}

// The root mean square is taken over every interleaved value of all channels, so 0.5 and -0.5 give
// sqrt(0.5/2) = 0.5. An empty vector gives 0 rather than dividing by zero.
double TAudioRead::Rms() const {
  double sum = 0;
  for (double v : Interleaved) sum += v * v;
  return Interleaved.empty() ? 0 : std::sqrt(sum / double(Interleaved.size()));
}

// Unlike ReadFirstVideo, Error is never filled here and Opened becomes true only after the decoder
// opens. Any failure before that returns an empty result.
TAudioRead ReadFirstAudio(const std::string& path) {
  TAudioRead r;
  TBestStream best = FindBestStream(path, AVMEDIA_TYPE_AUDIO);
  if (!best.Found()) return r;
  AVFormatContext* ic = best.Input.get();
  const int index = best.Index;
  const AVStream* st = ic->streams[index];
  CodecContextPtr dec(avcodec_alloc_context3(best.Codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return r;
  // The packet time base tells the decoder which units the packet timestamps are in.
  dec->pkt_timebase = st->time_base;
  // A null codec is passed because the context already carries the decoder chosen when it was
  // allocated.
  if (avcodec_open2(dec.get(), nullptr, nullptr) < 0) return r;
  r.Opened = true;
  r.Codec = avcodec_get_name(st->codecpar->codec_id);
  r.Rate = st->codecpar->sample_rate;
  r.Channels = st->codecpar->ch_layout.nb_channels;
  // This rational of one over the rate is the unit for rescaling packet times into sample counts.
  // A duration of 21 at time base 1/1000 and a rate of 48000 gives 21*48000/1000 = 1008.
  const AVRational samples{1, r.Rate};
  FramePtr frame(av_frame_alloc());
  auto drain = [&] {
    while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      const auto format = static_cast<AVSampleFormat>(frame->format);
      const int channels = frame->ch_layout.nb_channels;
      const bool planar = av_sample_fmt_is_planar(format);
      const int bytes = av_get_bytes_per_sample(format);
      // Both FrameSamples and Samples count samples per channel, not values over all channels.
      r.FrameSamples.push_back(frame->nb_samples);
      r.Samples += frame->nb_samples;
      for (int i = 0; i < frame->nb_samples; ++i) {
        for (int c = 0; c < channels; ++c) {
          // Planar formats keep each channel in its own plane, so the offset is the sample index
          // times the width. Packed formats interleave the channels in plane 0, so stereo 16-bit
          // sample 3 of channel 1 sits at (3*2+1)*2 = 14 bytes.
          const uint8_t* p = planar ? frame->extended_data[c] + size_t(i) * bytes
                                    : frame->extended_data[0] + (size_t(i) * channels + c) * bytes;
          double v = 0;
          // Mapping to the packed format lets one switch serve planar and packed layouts alike.
          // Integer samples are scaled into -1..1 by 2^15 or 2^31, and only 16-bit samples are
          // also kept raw.
          switch (av_get_packed_sample_fmt(format)) {
            case AV_SAMPLE_FMT_S16: {
              const int16_t s = *reinterpret_cast<const int16_t*>(p);
              r.S16.push_back(s);
              v = s / 32768.0;
              break;
            }
            case AV_SAMPLE_FMT_S32: v = *reinterpret_cast<const int32_t*>(p) / 2147483648.0; break;
            case AV_SAMPLE_FMT_FLT: v = *reinterpret_cast<const float*>(p); break;
            case AV_SAMPLE_FMT_DBL: v = *reinterpret_cast<const double*>(p); break;
            default: break;
          }
          // A value is appended even for formats the switch does not handle, as 0, so Interleaved
          // always holds Samples times channels entries.
          r.Interleaved.push_back(v);
        }
      }
      av_frame_unref(frame.get());
    }
  };
  auto seen = [&](const AVPacket& packet) {
    // A packet without pts keeps AV_NOPTS_VALUE rather than being rescaled.
    r.PacketSamples.push_back(int(av_rescale_q(packet.duration, st->time_base, samples)));
    r.PacketPts.push_back(packet.pts == AV_NOPTS_VALUE
                              ? AV_NOPTS_VALUE
                              : av_rescale_q(packet.pts, st->time_base, samples));
  };
  DecodeStream(ic, index, dec.get(), seen, drain);
  return r;
}

// Takes the median step, so one long gap does not shift it. For an even count of steps nth_element
// picks the upper middle one. Times 0, 0.04, 0.08 and 0.2 give steps 0.04, 0.04 and 0.12, and the
// median is 0.04.
double TStreamRead::Interval() const {
  if (Times.size() < 2) return 0;
  std::vector<double> steps;
  for (size_t i = 1; i < Times.size(); ++i) steps.push_back(Times[i] - Times[i - 1]);
  std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
  return steps[steps.size() / 2];
}

// Sound lasts its decoded samples divided by the rate. Pictures add one interval to the span from
// first to last, so 50 pictures from 0 to 1.96 s at 0.04 give 2.0 s.
double TStreamRead::Duration() const {
  if (Kind == AVMEDIA_TYPE_AUDIO) return SampleRate > 0 ? double(Samples) / SampleRate : 0;
  if (Times.empty()) return 0;
  return Times.back() - Times.front() + Interval();
}

// Returns the largest gap between neighbouring times, which the median hides, and 0 for fewer than
// two pictures.
double TStreamRead::MaxStep() const {
  double step = 0;
  for (size_t i = 1; i < Times.size(); ++i) step = std::max(step, Times[i] - Times[i - 1]);
  return step;
}

// Returns the first stream of the kind in file order, or null when there is none.
const TStreamRead* TFileRead::Find(AVMediaType kind) const {
  for (const TStreamRead& s : Streams)
    if (s.Kind == kind) return &s;
  return nullptr;
}

// Only the keys of `wanted` matter, and they must be in lower case to match. If two stored keys
// differ only in case, the later one in the map's order wins.
std::map<std::string, std::string> TFileRead::TagsNamed(
    const std::map<std::string, std::string>& wanted) const {
  std::map<std::string, std::string> found;
  for (const auto& [key, value] : Tags) {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (wanted.count(lower)) found[lower] = value;
  }
  return found;
}

// Opened is set only after every picture and sound decoder has opened. A missing or failing
// decoder returns at once with Error set and only the streams described so far filled.
TFileRead ReadBack(const std::string& path, bool keepPictures, bool keepPackets) {
  TFileRead result;
  AVFormatContext* raw = nullptr;
  if (int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); ret < 0) {
    result.Error = "cannot open: " + LibraryErrorText(ret);
    return result;
  }
  InputFormatContextPtr ic(raw);
  if (avformat_find_stream_info(ic.get(), nullptr) < 0) {
    result.Error = "no stream information";
    return result;
  }
  // An empty key with IGNORE_SUFFIX matches every entry, and passing the previous entry continues
  // the walk; it ends when null comes back.
  for (const AVDictionaryEntry* tag = nullptr;
       (tag = av_dict_get(ic->metadata, "", tag, AV_DICT_IGNORE_SUFFIX));)
    result.Tags[tag->key] = tag->value;
  // The decoders are indexed like the streams. Streams that are neither picture nor sound keep a
  // null decoder, and the read loop skips their packets.
  std::vector<CodecContextPtr> decoders(ic->nb_streams);
  result.Streams.resize(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    TStreamRead& s = result.Streams[i];
    s.Kind = par->codec_type;
    s.Codec = par->codec_id;
    s.Width = par->width;
    s.Height = par->height;
    s.SampleRate = par->sample_rate;
    s.Channels = par->ch_layout.nb_channels;
    s.Profile = par->profile;
    s.Level = par->level;
    // The stored rate is saved separately because drain overwrites SampleRate and Channels with
    // decoded values.
    s.StoredSampleRate = par->sample_rate;
    s.StoredBitRate = par->bit_rate;
    if (s.Kind != AVMEDIA_TYPE_VIDEO && s.Kind != AVMEDIA_TYPE_AUDIO) continue;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
      result.Error = std::string("no decoder for ") + avcodec_get_name(par->codec_id);
      return result;
    }
    decoders[i].reset(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoders[i].get(), par);
    decoders[i]->pkt_timebase = ic->streams[i]->time_base;
    if (avcodec_open2(decoders[i].get(), codec, nullptr) < 0) {
      result.Error = std::string("cannot open the decoder ") + codec->name;
      return result;
    }
  }
  result.Opened = true;
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  // EAGAIN means the decoder needs more input, and EOF means a flushed decoder is empty. Any other
  // failure counts one error and stops draining this stream for now. First stays NaN until a frame
  // with a timestamp arrives.
  auto drain = [&](unsigned index) {
    TStreamRead& s = result.Streams[index];
    const AVRational tb = ic->streams[index]->time_base;
    for (;;) {
      const int ret = avcodec_receive_frame(decoders[index].get(), frame.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      if (ret < 0) {
        ++s.Errors;
        return;
      }
      ++s.Frames;
      const int64_t best = frame->best_effort_timestamp;
      const double time = best == AV_NOPTS_VALUE ? std::numeric_limits<double>::quiet_NaN()
                                                 : double(best) * av_q2d(tb);
      if (std::isnan(s.First)) s.First = time;
      if (s.Kind == AVMEDIA_TYPE_VIDEO) {
        // Pictures without a timestamp still count in Frames but add no time, so Times can be
        // shorter than Frames.
        if (!std::isnan(time)) s.Times.push_back(time);
        s.Width = frame->width;
        s.Height = frame->height;
        if (keepPictures) {
          std::vector<uint8_t> luma;
          // Each row copies width bytes, which drops the linesize padding.
          for (int y = 0; y < frame->height; ++y)
            luma.insert(luma.end(), frame->data[0] + y * frame->linesize[0],
                        frame->data[0] + y * frame->linesize[0] + frame->width);
          s.Luma.push_back(std::move(luma));
        }
      } else {
        // Samples are counted per channel; the rate and channel count are overwritten by each
        // block, so they end as the last block's.
        s.Samples += frame->nb_samples;
        s.SampleRate = frame->sample_rate;
        s.Channels = frame->ch_layout.nb_channels;
      }
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(ic.get(), packet.get()) >= 0) {
    const unsigned index = unsigned(packet->stream_index);
    // Packets of streams without a decoder, or whose index lies outside the vector, are only
    // unreferenced.
    if (index < decoders.size() && decoders[index]) {
      TStreamRead& s = result.Streams[index];
      if (keepPackets) {
        // The payload bytes are copied into a string so they outlive the packet's unreference
        // below.
        s.Payloads.emplace_back(reinterpret_cast<const char*>(packet->data), size_t(packet->size));
        s.Keys.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        s.PacketTimes.push_back(packet->pts == AV_NOPTS_VALUE
                                    ? std::numeric_limits<double>::quiet_NaN()
                                    : double(packet->pts) * av_q2d(ic->streams[index]->time_base));
      }
      // A refused packet counts as an error, but drain still runs to collect frames from earlier
      // packets.
      if (avcodec_send_packet(decoders[index].get(), packet.get()) < 0) ++s.Errors;
      drain(index);
    }
    av_packet_unref(packet.get());
  }
  // After the file ends, each decoder is flushed in stream order, and its remaining frames go
  // through the same drain.
  for (unsigned i = 0; i < decoders.size(); ++i) {
    if (!decoders[i]) continue;
    avcodec_send_packet(decoders[i].get(), nullptr);
    drain(i);
  }
  // Sorting lets Interval and MaxStep measure gaps between neighbouring times, whatever order the
  // frames came out in.
  for (TStreamRead& s : result.Streams) std::sort(s.Times.begin(), s.Times.end());
  return result;
}

}  // namespace orvo::testing

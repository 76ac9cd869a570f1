/*
 * Measures integrated loudness by pushing interleaved double samples through an abuffer, ebur128,
 * abuffersink filter chain. Samples go in blocks of 1024, the sink is drained after each block and
 * after the end-of-stream flush, and the last "lavfi.r128.I" value seen is returned. Any failure
 * to build the graph or push a frame gives NaN, as do zero channels or rate.
 */
#include "support/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
}

#include "binding/av_handles.h"

namespace orvo::testing {

// Integrated loudness (LUFS) of decoded sound, measured by the filter library's EBU R128 meter:
// the running value it attaches to the last block it gives out covers the whole sound.
double IntegratedLoudness(const TAudioRead& sound) {
  struct GraphFree {
    // avfilter_graph_free also frees the filter contexts created in the graph, so source, meter
    // and sink need no release of their own.
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
  };
  std::unique_ptr<AVFilterGraph, GraphFree> graph(avfilter_graph_alloc());
  if (!graph || sound.Channels <= 0 || sound.Rate <= 0) return NAN;
  struct Layout {
    AVChannelLayout value{};
    ~Layout() { av_channel_layout_uninit(&value); }
  } owned;
  AVChannelLayout& layout = owned.value;
  // The default layout for the channel count, e.g. 2 channels described as "stereo", names the
  // layout for abuffer; time_base 1/Rate makes each pts a sample count, as set below.
  av_channel_layout_default(&layout, sound.Channels);
  char layoutName[64] = {};
  av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
  const std::string sourceArgs = "sample_fmt=dbl:sample_rate=" + std::to_string(sound.Rate) +
                                 ":channel_layout=" + layoutName +
                                 ":time_base=1/" + std::to_string(sound.Rate);
  AVFilterContext* source = nullptr;
  AVFilterContext* meter = nullptr;
  AVFilterContext* sink = nullptr;
  if (avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in",
                                   sourceArgs.c_str(), nullptr, graph.get()) < 0 ||
      avfilter_graph_create_filter(&meter, avfilter_get_by_name("ebur128"), "meter", "metadata=1",
                                   nullptr, graph.get()) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                   nullptr, graph.get()) < 0 ||
      avfilter_link(source, 0, meter, 0) < 0 || avfilter_link(meter, 0, sink, 0) < 0 ||
      avfilter_graph_config(graph.get(), nullptr) < 0)
    return NAN;

  double loudness = NAN;
  FramePtr out(av_frame_alloc());
  // Drains every ready frame; later frames overwrite loudness, so the last frame carrying the key
  // wins, and loudness stays NaN if none does.
  auto pull = [&] {
    while (av_buffersink_get_frame(sink, out.get()) >= 0) {
      if (const AVDictionaryEntry* e = av_dict_get(out->metadata, "lavfi.r128.I", nullptr, 0))
        loudness = std::atof(e->value);
      av_frame_unref(out.get());
    }
  };
  constexpr int kBlock = 1024;
  const int64_t total = sound.Samples;
  for (int64_t at = 0; at < total; at += kBlock) {
    // The last block may be shorter: 2500 samples go in as 1024, 1024 and 452.
    const int count = int(std::min<int64_t>(kBlock, total - at));
    FramePtr block(av_frame_alloc());
    block->format = AV_SAMPLE_FMT_DBL;
    block->sample_rate = sound.Rate;
    block->nb_samples = count;
    block->pts = at;
    av_channel_layout_copy(&block->ch_layout, &layout);
    if (av_frame_get_buffer(block.get(), 0) < 0) return NAN;
    // Interleaved holds Channels values per sample, so a block starts at at*Channels; stereo at
    // sample 1024 starts at index 2048.
    std::copy_n(sound.Interleaved.begin() + at * sound.Channels, size_t(count) * sound.Channels,
                reinterpret_cast<double*>(block->data[0]));
    if (av_buffersrc_add_frame(source, block.get()) < 0) return NAN;
    pull();
  }
  // A null frame marks end of stream so the meter can emit what it still holds before the final
  // pull.
  if (av_buffersrc_add_frame(source, nullptr) < 0) return NAN;
  pull();
  return loudness;
}

}  // namespace orvo::testing

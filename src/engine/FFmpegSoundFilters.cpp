// The sound filter graph of the audio outputs: the decoded sound goes through the user's chain
// and comes out in the encoder's sample format, rate and channel layout; its stamps, not the
// input's, give the output's clock (a tempo change changes the output's length). Without a
// chain none of this runs.
#include <cctype>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include "binding/file_helpers.h"
#include "engine/media_texts.h"
#include "engine/stages.h"

namespace orvo {

namespace {

// A layout the filters can be told by name: an unspecified order becomes the usual one for its
// channel count.
std::string LayoutText(const AVChannelLayout& layout, int channels) {
  AVChannelLayout usable{};
  const bool named = layout.nb_channels == channels && layout.order != AV_CHANNEL_ORDER_UNSPEC &&
                     av_channel_layout_check(&layout);
  if (!named || av_channel_layout_copy(&usable, &layout) < 0) {
    av_channel_layout_uninit(&usable);
    av_channel_layout_default(&usable, channels);
  }
  char text[128] = {};
  const int ret = av_channel_layout_describe(&usable, text, sizeof text);
  av_channel_layout_uninit(&usable);
  return ret < 0 ? std::string() : std::string(text);
}

// The filter names of a chain, in order: its parts split at the commas and semicolons outside
// quotes, each without its leading [labels], up to its options or instance name. Only used to
// say what is wrong with a chain the library refused, so a rough reading does.
std::vector<std::string> ChainFilterNames(const std::string& chain) {
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (size_t i = 0; i < chain.size(); ++i) {
    const char c = chain[i];
    if (c == '\\' && i + 1 < chain.size()) {
      parts.back() += chain.substr(i, 2);
      ++i;
    } else if (c == '\'') {
      quoted = !quoted;
      parts.back() += c;
    } else if (!quoted && (c == ',' || c == ';')) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  std::vector<std::string> names;
  for (const std::string& part : parts) {
    size_t at = 0;
    for (;;) {
      while (at < part.size() && std::isspace(static_cast<unsigned char>(part[at]))) ++at;
      if (at >= part.size() || part[at] != '[') break;
      const size_t close = part.find(']', at);
      if (close == std::string::npos) break;
      at = close + 1;
    }
    size_t end = at;
    while (end < part.size() && part[end] != '=' && part[end] != '@' && part[end] != '[' &&
           !std::isspace(static_cast<unsigned char>(part[end])))
      ++end;
    if (end > at) names.push_back(part.substr(at, end - at));
  }
  return names;
}

// Why the library refused a chain, in words the user can act on: a filter it does not know or
// one that takes no sound; else its own error text and the chain.
std::string ChainRefusal(const std::string& chain, int error) {
  for (const std::string& name : ChainFilterNames(chain)) {
    const AVFilter* filter = avfilter_get_by_name(name.c_str());
    if (!filter) return "No such filter: '" + name + "'";
    if (avfilter_filter_pad_count(filter, 0) > 0 &&
        avfilter_pad_get_type(filter->inputs, 0) != AVMEDIA_TYPE_AUDIO)
      return "'" + name + "' is not a sound filter";
  }
  return (error < 0 ? LibraryErrorText(error) : std::string("failed")) + " (" + chain + ")";
}

struct TParametersFree {
  void operator()(AVBufferSrcParameters* p) const {
    if (p) av_channel_layout_uninit(&p->ch_layout);
    av_free(p);
  }
};

struct TInOutFree {
  void operator()(AVFilterInOut* io) const { avfilter_inout_free(&io); }
};
using TInOutPtr = std::unique_ptr<AVFilterInOut, TInOutFree>;

}  // namespace

void TSoundPath::SetupSoundFilters(TOutputStreamState& ost, TInputStreamState& ist) {
  // The graph's output is already in the encoder's rate and channels; the resampler stays only
  // for drift compensation.
  ost.AudioResample = opt_.AudioSyncMethod > 1;
  const AVCodecContext* dec = ist.Decoder;
  const AVCodecContext* enc = ost.Encoder;
  // Until the first block shows the decoded format, the decoder's announced one (or, when it
  // announces none, the encoder's) stands in for it.
  const bool known = dec && dec->sample_fmt != AV_SAMPLE_FMT_NONE && dec->sample_rate > 0 &&
                     dec->ch_layout.nb_channels > 0;
  if (known)
    BuildSoundFilters(ost, dec->sample_fmt, dec->sample_rate, dec->ch_layout);
  else
    BuildSoundFilters(ost, enc->sample_fmt, enc->sample_rate, enc->ch_layout);
}

// src ("abuffer", the input's clock in samples) -> the user's chain -> aformat with the
// encoder's sample format, rate and layout -> abuffersink "out".
void TSoundPath::BuildSoundFilters(TOutputStreamState& ost, int format, int rate,
                                   const AVChannelLayout& layout) {
  const AVCodecContext* enc = ost.Encoder;
  const std::string inLayout = LayoutText(layout, layout.nb_channels);
  const std::string outLayout = LayoutText(enc->ch_layout, enc->ch_layout.nb_channels);
  const char* outFormat = av_get_sample_fmt_name(enc->sample_fmt);
  int error = 0;
  auto fail = [&error](int code) {
    error = code;
    return false;
  };

  auto graph = std::make_unique<TSoundFilterGraph>();
  const bool built = [&]() -> bool {
    if (inLayout.empty() || outLayout.empty() || !outFormat || rate <= 0 || enc->sample_rate <= 0)
      return fail(AVERROR(EINVAL));
    graph->Graph.reset(avfilter_graph_alloc());
    if (!graph->Graph) return fail(AVERROR(ENOMEM));
    AVFilterGraph* g = graph->Graph.get();
    // Sound filters do not work in slices: no thread pool for them.
    g->nb_threads = 1;

    graph->Source = avfilter_graph_alloc_filter(g, avfilter_get_by_name("abuffer"), "src");
    if (!graph->Source) return fail(AVERROR(ENOMEM));
    std::unique_ptr<AVBufferSrcParameters, TParametersFree> params(av_buffersrc_parameters_alloc());
    if (!params) return fail(AVERROR(ENOMEM));
    params->format = format;
    params->sample_rate = rate;
    params->time_base = AVRational{1, rate};
    int ret = av_channel_layout_from_string(&params->ch_layout, inLayout.c_str());
    if (ret < 0) return fail(ret);
    ret = av_buffersrc_parameters_set(graph->Source, params.get());
    if (ret < 0) return fail(ret);
    ret = avfilter_init_str(graph->Source, nullptr);
    if (ret < 0) return fail(ret);

    AVFilterContext* convert = nullptr;
    const std::string convertArgs = FormatText("sample_fmts=%s:sample_rates=%d:channel_layouts=%s",
                                               outFormat, enc->sample_rate, outLayout.c_str());
    ret = avfilter_graph_create_filter(&convert, avfilter_get_by_name("aformat"), "encoder_format",
                                       convertArgs.c_str(), nullptr, g);
    if (ret < 0) return fail(ret);
    ret = avfilter_graph_create_filter(&graph->Sink, avfilter_get_by_name("abuffersink"), "out",
                                       nullptr, nullptr, g);
    if (ret < 0) return fail(ret);
    ret = avfilter_link(convert, 0, graph->Sink, 0);
    if (ret < 0) return fail(ret);

    // "in" is where the chain starts (the source's output), "out" where it ends.
    TInOutPtr outputs(avfilter_inout_alloc());
    TInOutPtr inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) return fail(AVERROR(ENOMEM));
    outputs->name = av_strdup("in");
    outputs->filter_ctx = graph->Source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = convert;
    if (!outputs->name || !inputs->name) return fail(AVERROR(ENOMEM));
    AVFilterInOut* openInputs = inputs.release();
    AVFilterInOut* openOutputs = outputs.release();
    ret = avfilter_graph_parse_ptr(g, opt_.AudioFilters.c_str(), &openInputs, &openOutputs,
                                   nullptr);
    avfilter_inout_free(&openInputs);
    avfilter_inout_free(&openOutputs);
    if (ret < 0) return fail(ret);
    ret = avfilter_graph_config(g, nullptr);
    if (ret < 0) return fail(ret);
    return true;
  }();
  if (!built)
    throw FFmpegException("Error opening sound filters: " + ChainRefusal(opt_.AudioFilters, error));
  graph->Format = format;
  graph->Rate = rate;
  graph->Layout = inLayout;
  graph->Out.reset(av_frame_alloc());
  if (!graph->Out) throw FFmpegException("Error while filtering: out of memory");
  // A graph built again goes on where the one before it ended.
  if (ost.SoundFilters) graph->NextTime = ost.SoundFilters->NextTime;
  ost.SoundFilters = std::move(graph);
}

void TSoundPath::FilterSamples(TOutputStreamState& ost, TInputStreamState& ist,
                               const AVFrame* samples) {
  const int rate = samples->sample_rate > 0 ? samples->sample_rate : ist.SampleRate;
  const std::string layout = LayoutText(samples->ch_layout, samples->ch_layout.nb_channels);
  TSoundFilterGraph* graph = ost.SoundFilters.get();
  if (samples->format != graph->Format || rate != graph->Rate || layout != graph->Layout) {
    // Sound of another kind: what the graph holds is given out first, then a graph for it.
    DrainSoundFilters(ost, ist);
    AVChannelLayout fallback{};
    av_channel_layout_default(&fallback, samples->ch_layout.nb_channels);
    const bool ordered = samples->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC;
    BuildSoundFilters(ost, samples->format, rate, ordered ? samples->ch_layout : fallback);
    av_channel_layout_uninit(&fallback);
    graph = ost.SoundFilters.get();
  }
  FramePtr copy(av_frame_alloc());
  if (!copy || av_frame_ref(copy.get(), samples) < 0)
    throw FFmpegException("Error while filtering: out of memory");
  // The block's time on the output's clock, in samples.
  copy->pts = av_rescale(ist.Pts - opt_.StartTime, rate, AV_TIME_BASE);
  copy->sample_rate = rate;
  const int ret = av_buffersrc_add_frame(graph->Source, copy.get());
  if (ret < 0) throw FFmpegException("Error while filtering: " + LibraryErrorText(ret));
  PullFilteredSamples(ost, ist);
}

void TSoundPath::PullFilteredSamples(TOutputStreamState& ost, TInputStreamState& ist) {
  TSoundFilterGraph& graph = *ost.SoundFilters;
  AVFrame* out = graph.Out.get();
  for (;;) {
    av_frame_unref(out);
    const int ret = av_buffersink_get_frame(graph.Sink, out);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) throw FFmpegException("Error while filtering: " + LibraryErrorText(ret));
    if (out->nb_samples <= 0 || out->sample_rate <= 0) continue;
    int64_t time = graph.NextTime == AV_NOPTS_VALUE ? 0 : graph.NextTime;
    if (out->pts != AV_NOPTS_VALUE)
      time = av_rescale_q(out->pts, av_buffersink_get_time_base(graph.Sink), AV_TIME_BASE_Q);
    graph.NextTime = time + av_rescale(out->nb_samples, AV_TIME_BASE, out->sample_rate);
    TakeAt(ost, ist, out, time);
  }
  av_frame_unref(out);
}

void TSoundPath::DrainSoundFilters(TOutputStreamState& ost, TInputStreamState& ist) {
  TSoundFilterGraph* graph = ost.SoundFilters.get();
  if (!graph) return;
  // A stopped run ends now: what the graph still holds (a whole input, for some filters) is
  // left out.
  if (StopRequested()) return;
  const int ret = av_buffersrc_add_frame(graph->Source, nullptr);
  if (ret < 0 && ret != AVERROR_EOF)
    throw FFmpegException("Error while filtering: " + LibraryErrorText(ret));
  PullFilteredSamples(ost, ist);
}

}  // namespace orvo

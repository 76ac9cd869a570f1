// The video output path: per output stream, the crop-and-scale set-up (or the filter graph that
// replaces it) and the two-pass log; per decoded picture, frame-rate conversion by dropping and
// duplicating, cropping, scaling, encoding; and the per-frame statistics file.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "binding/FFmpegLogger.h"
#include "binding/file_helpers.h"
#include "engine/hardware.h"
#include "engine/stages.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace orvo {

namespace {

constexpr size_t kMaxPassLogName = 1023;

// The picture the scaler writes into: the encoder's size and pixel format.
FramePtr MakeTempPicture(const AVCodecContext* enc) {
  FramePtr picture(av_frame_alloc());
  if (!picture) throw FFmpegException("Cannot allocate temp picture, check pix fmt");
  picture->format = enc->pix_fmt;
  picture->width = enc->width;
  picture->height = enc->height;
  if (av_frame_get_buffer(picture.get(), 0) < 0)
    throw FFmpegException("Cannot allocate temp picture, check pix fmt");
  return picture;
}

// The most a gap between two pictures is filled with duplicates at once, s.
constexpr double kMaxGapFillSeconds = 3.0;

// After a stop, this much (s, at the output's rate) of what a filter graph still holds is
// written: the file gets the pictures a graph held back (reverse holds them all) and the stop
// stays prompt however much it holds.
constexpr double kStopDrainSeconds = 2.0;

// The encoder of an output stream's settings.
const AVCodec* EncoderOf(const TOutputStreamState& ost) {
  return ost.EncoderByName ? ost.EncoderByName : avcodec_find_encoder(ost.Encoder->codec_id);
}

bool TakesPixelFormat(const AVCodec* encoder, AVPixelFormat format) {
  if (!encoder || !encoder->pix_fmts) return false;
  for (const AVPixelFormat* p = encoder->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == format) return true;
  return false;
}

// The flags scalers are built with: the scaler default context's current "sws_flags".
int ScalerFlags(const SwsContext* defaults) {
  int64_t flags = SWS_BICUBIC;
  if (defaults) av_opt_get_int(const_cast<SwsContext*>(defaults), "sws_flags", 0, &flags);
  return static_cast<int>(flags);
}

// A scaler to the encoder's size and format, working on `threads` slices at once (0: as many
// as the machine has cores); large pictures are scaled by several cores beside the encoder.
SwsContextPtr MakeScaler(int srcWidth, int srcHeight, int srcFormat, const AVCodecContext* enc,
                         int flags, int threads) {
  if (srcWidth <= 0 || srcHeight <= 0 || srcFormat < 0) return nullptr;
  SwsContextPtr scaler(sws_alloc_context());
  if (!scaler) return nullptr;
  SwsContext* c = scaler.get();
  const bool set = av_opt_set_int(c, "srcw", srcWidth, 0) >= 0 &&
                   av_opt_set_int(c, "srch", srcHeight, 0) >= 0 &&
                   av_opt_set_int(c, "src_format", srcFormat, 0) >= 0 &&
                   av_opt_set_int(c, "dstw", enc->width, 0) >= 0 &&
                   av_opt_set_int(c, "dsth", enc->height, 0) >= 0 &&
                   av_opt_set_int(c, "dst_format", enc->pix_fmt, 0) >= 0 &&
                   av_opt_set_int(c, "sws_flags", flags, 0) >= 0 &&
                   av_opt_set_int(c, "threads", std::max(0, threads), 0) >= 0;
  if (!set || sws_init_context(c, nullptr, nullptr) < 0) return nullptr;
  return scaler;
}

// A view of `src` without the bands: same buffers, plane pointers moved to (top, left).
bool CropView(const AVFrame* src, int top, int left, int width, int height, AVFrame* dst) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(src->format));
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM |
                               AV_PIX_FMT_FLAG_PAL)))
    return false;
  if (top < 0 || left < 0 || width <= 0 || height <= 0 || left + width > src->width ||
      top + height > src->height)
    return false;
  if (av_frame_ref(dst, src) < 0) return false;
  int steps[4] = {};
  av_image_fill_max_pixsteps(steps, nullptr, desc);
  for (int i = 0; i < 4 && dst->data[i]; ++i) {
    const bool chroma = i == 1 || i == 2;
    const int y = chroma ? top >> desc->log2_chroma_h : top;
    const int x = chroma ? left >> desc->log2_chroma_w : left;
    dst->data[i] += ptrdiff_t(y) * dst->linesize[i] + ptrdiff_t(x) * steps[i];
  }
  dst->width = width;
  dst->height = height;
  return true;
}

bool InterlacedFrame(const AVFrame* frame) {
#ifdef AV_FRAME_FLAG_INTERLACED
  return (frame->flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
  return frame->interlaced_frame != 0;
#endif
}

bool TopFieldFirst(const AVFrame* frame) {
#ifdef AV_FRAME_FLAG_TOP_FIELD_FIRST
  return (frame->flags & AV_FRAME_FLAG_TOP_FIELD_FIRST) != 0;
#else
  return frame->top_field_first != 0;
#endif
}

void SetInterlaced(AVFrame* frame, bool interlaced, bool topFieldFirst) {
#ifdef AV_FRAME_FLAG_INTERLACED
  frame->flags &= ~(AV_FRAME_FLAG_INTERLACED | AV_FRAME_FLAG_TOP_FIELD_FIRST);
  if (interlaced) frame->flags |= AV_FRAME_FLAG_INTERLACED;
  if (topFieldFirst) frame->flags |= AV_FRAME_FLAG_TOP_FIELD_FIRST;
#else
  frame->interlaced_frame = interlaced;
  frame->top_field_first = topFieldFirst;
#endif
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Set-up

void TVideoPath::Setup(TOutputStreamState& ost, TInputStreamState& ist) {
  AVCodecContext* enc = ost.Encoder;
  const AVCodecContext* dec = ist.Decoder;
  if (enc->pix_fmt == AV_PIX_FMT_NONE)
    throw FFmpegException("Video pixel format is unknown, stream cannot be encoded");
  // Only a graph makes hardware pictures; the engine's own scaler writes to memory.
  if (TakesVaapiFrames(enc) && !filtersInUse_)
    throw FFmpegException(
        "The encoder takes VAAPI pictures: give -vaapi_device and picture filters ending in "
        "hwupload (format=nv12,hwupload)");

  // In join mode every segment feeds the first slot's encoder; a graph of an earlier segment
  // may already have set its size, so later segments aim at the size asked for originally.
  if (joinMode_ && ost.FileIndex > 0) {
    const TOutputStreamState& first = run_->OutputStreams[size_t(ost.Index)];
    ost.RequestedWidth = first.RequestedWidth;
    ost.RequestedHeight = first.RequestedHeight;
    enc->width = ost.RequestedWidth;
    enc->height = ost.RequestedHeight;
  } else {
    ost.RequestedWidth = enc->width;
    ost.RequestedHeight = enc->height;
  }

  const TEngineOptions& o = opt_;
  ost.Crop = o.FrameTopBand + o.FrameBottomBand + o.FrameLeftBand + o.FrameRightBand != 0;
  if (ost.Crop) {
    ost.TopBand = ost.FirstTopBand = o.FrameTopBand;
    ost.BottomBand = ost.FirstBottomBand = o.FrameBottomBand;
    ost.LeftBand = ost.FirstLeftBand = o.FrameLeftBand;
    ost.RightBand = ost.FirstRightBand = o.FrameRightBand;
  }
  const int croppedWidth = dec->width - ost.LeftBand - ost.RightBand;
  const int croppedHeight = dec->height - ost.TopBand - ost.BottomBand;
  ost.VideoResample = !(croppedWidth == enc->width && croppedHeight == enc->height &&
                        dec->pix_fmt == enc->pix_fmt);

  if (ost.VideoResample) {
    // The graph does its own scaling; the engine's scaler serves only the path without it.
    if (!filtersInUse_) {
      ost.TempPicture = MakeTempPicture(enc);
      ost.Scaler = MakeScaler(croppedWidth, croppedHeight, dec->pix_fmt, enc,
                              ScalerFlags(ScalerDefaults()), opt_.ThreadCount);
      if (!ost.Scaler) throw FFmpegException("Cannot get resampling context");
    }
    enc->bits_per_raw_sample = 0;
  }
  // The bands follow the picture size from this one on, should it change.
  ost.OriginalWidth = dec->width;
  ost.OriginalHeight = dec->height;
  ost.ResampleWidth = croppedWidth;
  ost.ResampleHeight = croppedHeight;
  ost.ResamplePixFmt = dec->pix_fmt;

  if (filtersInUse_) {
    BuildFilters(ost, ist);
    TakeGraphTiming(ost);
  }

  // Two-pass log. In join mode the segments share the first slot's encoder, and with it the
  // first slot's log.
  if ((enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) &&
      !(joinMode_ && ost.FileIndex > 0)) {
    const int number = static_cast<int>(&ost - run_->OutputStreams.data());
    const std::string prefix = o.PassLogFileName.empty() ? "ffmpeg2pass" : o.PassLogFileName;
    ost.PassLogName = (prefix + "-" + std::to_string(number) + ".log").substr(0, kMaxPassLogName);
    if (enc->flags & AV_CODEC_FLAG_PASS1) {
      ost.PassLog.reset(std::fopen(ost.PassLogName.c_str(), "wb"));
      if (!ost.PassLog)
        throw FFmpegException(
            FormatText("Cannot write log file %s for pass-1 encoding", ost.PassLogName.c_str()));
    } else {
      const TWholeFile log = ReadWholeFile(ost.PassLogName);
      if (log.Status == -12)
        throw FFmpegException(FormatText(
            "Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding",
            ost.PassLogName.c_str()));
      if (log.Status != 0)
        throw FFmpegException(
            FormatText("Cannot read file: Error reading log file \"%s\" for pass-2 encoding",
                   ost.PassLogName.c_str()));
      ost.PassStats.reset(static_cast<uint8_t*>(av_malloc(log.Data.size() + 1)));
      if (!ost.PassStats)
        throw FFmpegException(FormatText(
            "Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding",
            ost.PassLogName.c_str()));
      std::memcpy(ost.PassStats.get(), log.Data.c_str(), log.Data.size() + 1);
      enc->stats_in = reinterpret_cast<char*>(ost.PassStats.get());
    }
  }
}

// src ("buffer") -> [crop] -> [scale] -> the user's chain -> buffersink "out" taking only the
// encoder's pixel format. The encoder's size becomes the size arriving at the sink. Rebuilt for
// a `picture` of another size, the graph ends in a scale to the open encoder's size.
void TVideoPath::BuildFilters(TOutputStreamState& ost, TInputStreamState& ist,
                              const AVFrame* picture) {
  AVCodecContext* enc = ost.Encoder;
  const AVCodecContext* dec = ist.Decoder;
  const int sourceWidth = picture ? picture->width : dec->width;
  const int sourceHeight = picture ? picture->height : dec->height;
  const int sourceFormat = picture ? picture->format : int(dec->pix_fmt);
  if (picture && ost.Crop && ost.OriginalWidth > 0 && ost.OriginalHeight > 0) {
    ost.TopBand = int(int64_t(sourceHeight) * ost.FirstTopBand / ost.OriginalHeight) & ~1;
    ost.BottomBand = int(int64_t(sourceHeight) * ost.FirstBottomBand / ost.OriginalHeight) & ~1;
    ost.LeftBand = int(int64_t(sourceWidth) * ost.FirstLeftBand / ost.OriginalWidth) & ~1;
    ost.RightBand = int(int64_t(sourceWidth) * ost.FirstRightBand / ost.OriginalWidth) & ~1;
  }
  // Before the user's chain the pictures have the size asked for.
  const int scaledWidth = ost.RequestedWidth > 0 ? ost.RequestedWidth : enc->width;
  const int scaledHeight = ost.RequestedHeight > 0 ? ost.RequestedHeight : enc->height;
  int error = 0;
  auto fail = [&error](int code) {
    error = code;
    return false;
  };

  auto graph = std::make_unique<TVideoFilterGraph>();
  const bool built = [&]() -> bool {
    graph->Graph.reset(avfilter_graph_alloc());
    if (!graph->Graph) return fail(AVERROR(ENOMEM));
    AVFilterGraph* g = graph->Graph.get();
    // The graph's filters (its scaler among them) work on as many slices as the codecs have
    // threads.
    g->nb_threads = std::max(0, opt_.ThreadCount);
    const int flags = ScalerFlags(ScalerDefaults());

    // Pictures go in with the input stream's clock in µs.
    const AVRational aspect = ist.SampleAspect;
    std::string sourceArgs =
        FormatText("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", sourceWidth,
               sourceHeight, sourceFormat, AV_TIME_BASE, aspect.num,
               aspect.den > 0 ? aspect.den : 1);
    // Filters that make or count pictures (fps, yadif, tpad, ...) need the stream's rate.
    AVFormatContext* input = size_t(ist.FileIndex) < inputFiles_.size()
                                 ? inputFiles_[size_t(ist.FileIndex)].Context.get()
                                 : nullptr;
    const AVRational rate =
        input && ist.Stream ? av_guess_frame_rate(input, ist.Stream, nullptr) : AVRational{0, 1};
    if (rate.num > 0 && rate.den > 0)
      sourceArgs += FormatText(":frame_rate=%d/%d", rate.num, rate.den);
    int ret = avfilter_graph_create_filter(&graph->Source, avfilter_get_by_name("buffer"), "src",
                                           sourceArgs.c_str(), nullptr, g);
    if (ret < 0) return fail(ret);

    graph->Sink = avfilter_graph_alloc_filter(g, avfilter_get_by_name("buffersink"), "out");
    if (!graph->Sink) return fail(AVERROR(ENOMEM));
    // A chain that makes its own palette (paletteuse) hands it to an encoder that takes
    // palettes as it is, rather than through a fixed palette. A graph for an encoder already
    // set up (a new size, a later join segment) keeps to its format.
    AVPixelFormat formats[] = {enc->pix_fmt, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE};
    if (!picture && !(joinMode_ && ost.FileIndex > 0) && enc->pix_fmt != AV_PIX_FMT_PAL8 &&
        TakesPixelFormat(EncoderOf(ost), AV_PIX_FMT_PAL8))
      formats[1] = AV_PIX_FMT_PAL8;
    ret = av_opt_set_int_list(graph->Sink, "pix_fmts", formats, AV_PIX_FMT_NONE,
                              AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) return fail(ret);
    ret = avfilter_init_str(graph->Sink, nullptr);
    if (ret < 0) return fail(ret);

    AVFilterContext* last = graph->Source;
    const int croppedWidth = sourceWidth - ost.LeftBand - ost.RightBand;
    const int croppedHeight = sourceHeight - ost.TopBand - ost.BottomBand;
    if (ost.Crop) {
      AVFilterContext* crop = nullptr;
      const std::string args = FormatText("%d:%d:%d:%d", croppedWidth, croppedHeight, ost.LeftBand,
                                      ost.TopBand);
      ret = avfilter_graph_create_filter(&crop, avfilter_get_by_name("crop"), "crop",
                                         args.c_str(), nullptr, g);
      if (ret < 0) return fail(ret);
      ret = avfilter_link(last, 0, crop, 0);
      if (ret < 0) return fail(ret);
      last = crop;
    }
    if (croppedWidth != scaledWidth || croppedHeight != scaledHeight) {
      AVFilterContext* scale = nullptr;
      const std::string args = FormatText("%d:%d:sws_flags=%d", scaledWidth, scaledHeight, flags);
      ret = avfilter_graph_create_filter(&scale, avfilter_get_by_name("scale"), "scale",
                                         args.c_str(), nullptr, g);
      if (ret < 0) return fail(ret);
      ret = avfilter_link(last, 0, scale, 0);
      if (ret < 0) return fail(ret);
      last = scale;
    }
    av_freep(&g->scale_sws_opts);
    g->scale_sws_opts = av_strdup(FormatText("flags=0x%X", unsigned(flags)).c_str());
    if (!g->scale_sws_opts) return fail(AVERROR(ENOMEM));

    // The open encoder takes one size only, whatever the chain makes of the new pictures.
    AVFilterContext* end = graph->Sink;
    if (picture) {
      // Pictures the chain uploaded to the device are fitted there.
      const bool onDevice = TakesVaapiFrames(enc);
      const std::string args =
          onDevice ? FormatText("w=%d:h=%d", enc->width, enc->height)
                   : FormatText("%d:%d:sws_flags=%d", enc->width, enc->height, flags);
      ret = avfilter_graph_create_filter(&end,
                                         avfilter_get_by_name(onDevice ? "scale_vaapi" : "scale"),
                                         "fit", args.c_str(), nullptr, g);
      if (ret < 0) return fail(ret);
      ret = avfilter_link(end, 0, graph->Sink, 0);
      if (ret < 0) return fail(ret);
    }

    if (!opt_.VideoFilters.empty()) {
      // "in" is where the chain starts (the last filter's output), "out" where it ends.
      AVFilterInOut* outputs = avfilter_inout_alloc();
      AVFilterInOut* inputs = avfilter_inout_alloc();
      struct TInOutFree {
        AVFilterInOut*& a;
        AVFilterInOut*& b;
        ~TInOutFree() {
          avfilter_inout_free(&a);
          avfilter_inout_free(&b);
        }
      } release{outputs, inputs};
      if (!outputs || !inputs) return fail(AVERROR(ENOMEM));
      outputs->name = av_strdup("in");
      outputs->filter_ctx = last;
      outputs->pad_idx = 0;
      outputs->next = nullptr;
      inputs->name = av_strdup("out");
      inputs->filter_ctx = end;
      inputs->pad_idx = 0;
      inputs->next = nullptr;
      if (!outputs->name || !inputs->name) return fail(AVERROR(ENOMEM));
      ret = avfilter_graph_parse_ptr(g, opt_.VideoFilters.c_str(), &inputs, &outputs, nullptr);
      if (ret < 0) return fail(ret);
    } else {
      ret = avfilter_link(last, 0, end, 0);
      if (ret < 0) return fail(ret);
    }
    ret = ShareHardwareDevice(g, HardwareDevice());
    if (ret < 0) return fail(ret);
    ret = avfilter_graph_config(g, nullptr);
    if (ret < 0) return fail(ret);
    return true;
  }();
  if (!built) {
    const std::string text =
        error < 0 ? "Error opening filters: " + LibraryErrorText(error) : "Error opening filters!";
    throw FFmpegException(text);
  }
  if (!picture) {
    enc->width = av_buffersink_get_w(graph->Sink);
    enc->height = av_buffersink_get_h(graph->Sink);
  }
  graph->Width = sourceWidth;
  graph->Height = sourceHeight;
  graph->PixFmt = sourceFormat;
  ost.Filters = std::move(graph);
}

// ---------------------------------------------------------------------------------------------
// Taking pictures

void TVideoPath::Take(TOutputStreamState& ost, TInputStreamState& ist, AVFrame* picture,
                      bool encode) {
  const auto encodeOne = [&](AVFrame* out) {
    const int size = EncodeFrame(ost, ist, out);
    if (opt_.VStatsFileName && size > 0) WriteStats(ost, size);
  };
  if (!filtersInUse_) {
    if (encode) encodeOne(picture);
    return;
  }
  // A picture of a new size goes to a new graph: what the old one holds is encoded first.
  if (ost.Filters && !ost.Filters->Drained &&
      (picture->width != ost.Filters->Width || picture->height != ost.Filters->Height ||
       picture->format != ost.Filters->PixFmt))
    DrainFilters(ost, ist, encode, ist.Pts);
  PushFilterPicture(ost, ist, picture);
  while (PullFilterPicture(ist, ost)) {
    if (encode) encodeOne(ist.FilteredPicture.get());
  }
}

// ---------------------------------------------------------------------------------------------
// Filter graph pictures

void TVideoPath::PushFilterPicture(TOutputStreamState& ost, TInputStreamState& ist,
                                   const AVFrame* picture) {
  if (picture->width != ost.Filters->Width || picture->height != ost.Filters->Height ||
      picture->format != ost.Filters->PixFmt || ost.Filters->Drained) {
    // A new size inside the stream: a graph for it, ending at the encoder's size (the old
    // graph was drained by then).
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format));
    Logger().Log(LogOwner(), llQuiet,
                 FormatText("Input Stream #%d.%d frame size changed to %dx%d, %s", ist.FileIndex,
                            ist.StreamIndex, picture->width, picture->height,
                            name ? name : "none"));
    BuildFilters(ost, ist, picture);
  }
  FramePtr copy(av_frame_alloc());
  if (!copy || av_frame_ref(copy.get(), picture) < 0)
    throw FFmpegException("Error while filtering: out of memory");
  copy->pts = ist.Pts;
  if (ist.SampleAspect.num) copy->sample_aspect_ratio = ist.SampleAspect;
  ost.Filters->LastPts = ist.Pts;
  const int ret = av_buffersrc_add_frame(ost.Filters->Source, copy.get());
  if (ret < 0) throw FFmpegException("Error while filtering: " + LibraryErrorText(ret));
}

bool TVideoPath::PullFilterPicture(TInputStreamState& ist, TOutputStreamState& ost) {
  if (!ost.Filters) return false;
  if (!ist.FilteredPicture) {
    ist.FilteredPicture.reset(av_frame_alloc());
    if (!ist.FilteredPicture) throw FFmpegException("Error while filtering: out of memory");
  }
  // The picture pulled last is released first.
  av_frame_unref(ist.FilteredPicture.get());
  const int ret = av_buffersink_get_frame(ost.Filters->Sink, ist.FilteredPicture.get());
  if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return false;
  if (ret < 0) throw FFmpegException("Error while filtering: " + LibraryErrorText(ret));
  if (ist.FilteredPicture->sample_aspect_ratio.num)
    ost.Encoder->sample_aspect_ratio = ist.FilteredPicture->sample_aspect_ratio;
  // The picture's time as the graph gives it: filters may retime, drop or add pictures.
  const int64_t pts = ist.FilteredPicture->pts;
  ost.FilteredTime =
      pts == AV_NOPTS_VALUE
          ? AV_NOPTS_VALUE
          : av_rescale_q(pts, av_buffersink_get_time_base(ost.Filters->Sink), AV_TIME_BASE_Q);
  return true;
}

void TVideoPath::TakeGraphTiming(TOutputStreamState& ost) {
  // Later join segments feed the first segment's encoder, set up by the first graph.
  if (!ost.Filters || (joinMode_ && ost.FileIndex > 0)) return;
  AVCodecContext* enc = ost.Encoder;
  AVFilterContext* sink = ost.Filters->Sink;
  const int format = av_buffersink_get_format(sink);
  if (format >= 0) enc->pix_fmt = static_cast<AVPixelFormat>(format);
  if (!ost.RateGiven) {
    // A graph that does not know its rate leaves the encoder the input's.
    AVRational rate = av_buffersink_get_frame_rate(sink);
    if (rate.num > 0 && rate.den > 0) {
      const AVCodec* encoder = EncoderOf(ost);
      if (encoder && encoder->supported_framerates && !opt_.ForceFps)
        rate = encoder->supported_framerates[av_find_nearest_q_idx(rate,
                                                                  encoder->supported_framerates)];
      // Encoders count their time in 16 bits at most.
      av_reduce(&rate.num, &rate.den, rate.num, rate.den, 65535);
      enc->framerate = rate;
      enc->time_base = av_inv_q(rate);
      ost.Stream->time_base = enc->time_base;
    }
  }
  if (!ost.AspectGiven) {
    const AVRational aspect = av_buffersink_get_sample_aspect_ratio(sink);
    if (aspect.num > 0 && aspect.den > 0)
      enc->sample_aspect_ratio = ost.Stream->sample_aspect_ratio = aspect;
  }
}

void TVideoPath::DrainGraphs(int istIndex) {
  TInputStreamState& ist = run_->InputStreams[size_t(istIndex)];
  for (TOutputStreamState& ost : run_->OutputStreams) {
    if (ost.SourceIndex != istIndex || !ost.EncodingNeeded || !ost.Filters) continue;
    DrainFilters(ost, ist, ost.EncoderOpen, AV_NOPTS_VALUE);
  }
}

void TVideoPath::DrainFilters(TOutputStreamState& ost, TInputStreamState& ist, bool encode,
                              int64_t end) {
  TVideoFilterGraph& graph = *ost.Filters;
  if (graph.Drained) return;
  graph.Drained = true;
  // The source ends where the input did, and never before its last picture.
  if (end == AV_NOPTS_VALUE) end = ist.NextPts;
  if (graph.LastPts != AV_NOPTS_VALUE && (end == AV_NOPTS_VALUE || end <= graph.LastPts))
    end = graph.LastPts + 1;
  if (end == AV_NOPTS_VALUE) end = 0;
  const int ret = av_buffersrc_close(graph.Source, end, AV_BUFFERSRC_FLAG_PUSH);
  if (ret < 0) throw FFmpegException("Error while filtering: " + LibraryErrorText(ret));

  const double tick = av_q2d(ost.Encoder->time_base);
  int afterStop = tick > 0 ? std::max(1, static_cast<int>(kStopDrainSeconds / tick)) : 1;
  struct TEncodeAfterStop {
    bool& flag;
    ~TEncodeAfterStop() { flag = false; }
  } reset{encodeAfterStop_};
  encodeAfterStop_ = true;
  const TEngineOptions& o = opt_;
  while (PullFilterPicture(ist, ost)) {
    if (StopRequested() && afterStop-- <= 0) break;
    // Pictures before the output's start are not written, as while the input was read.
    const int64_t time = ost.FilteredTime;
    const bool beforeStart =
        time != AV_NOPTS_VALUE && (o.StartTime != 0 ? time < o.StartTime : !o.CopyTs && time < 0);
    if (!encode || beforeStart) continue;
    const int size = EncodeFrame(ost, ist, ist.FilteredPicture.get());
    if (o.VStatsFileName && size > 0) WriteStats(ost, size);
  }
}

// ---------------------------------------------------------------------------------------------
// Encoding

int TVideoPath::MaxGapFrames(const TOutputStreamState& ost, const TInputStreamState& ist) const {
  // A gap is filled with a few seconds' worth of frames at most per picture, and never past the
  // length of the input: a damaged stamp cannot make the output grow without end.
  const double tick = av_q2d(ost.Encoder->time_base);
  if (!(tick > 0)) return 1;
  double limit = kMaxGapFillSeconds / tick;
  // A graph's pictures may rightly go on past the input's end (tpad, setpts).
  if (ist.InputEnd != AV_NOPTS_VALUE && !ost.Filters) {
    // Where the input ends on the output's clock, as its stamps are shifted.
    const int64_t end = ist.InputEnd + ist.TsOffset - opt_.StartTime;
    limit = std::min(limit, double(end) / AV_TIME_BASE / tick - double(ost.SyncOpts));
  }
  return static_cast<int>(std::clamp(limit, 1.0, double(std::numeric_limits<int>::max())));
}

int TVideoPath::EncodeFrame(TOutputStreamState& ost, TInputStreamState& ist, AVFrame* picture) {
  TTranscodeState& run = *run_;
  AVCodecContext* enc = ost.Encoder;
  const TEngineOptions& o = opt_;
  const AVFormatContext* oc = outputFiles_[size_t(ost.FileIndex)]->Context.get();
  const TInputStreamState& sync = run.InputStreams[size_t(ost.SyncIndex)];

  // 1.-2. How many output frames this picture becomes. A graph's picture keeps the time the
  // graph gave it.
  const bool graphClock = ost.Filters && ost.FilteredTime != AV_NOPTS_VALUE &&
                          ost.SyncIndex == ost.SourceIndex;
  const int64_t syncPts = graphClock ? ost.FilteredTime : sync.Pts;
  const double syncIpts =
      double(syncPts - o.StartTime) / AV_TIME_BASE / av_q2d(enc->time_base);
  int frames = 1;
  if (o.VideoSyncMethod != 0) {
    const double vdelta = syncIpts - double(ost.SyncOpts);
    if (vdelta < -1.1) {
      frames = 0;
    } else if (o.VideoSyncMethod == 2 ||
               (o.VideoSyncMethod < 0 && (oc->oformat->flags & AVFMT_VARIABLE_FPS))) {
      if (vdelta <= -0.6)
        frames = 0;
      else if (vdelta > 0.6)
        ost.SyncOpts = std::llrint(syncIpts);
    } else if (vdelta > 1.1) {
      frames = static_cast<int>(std::min<double>(std::lrint(vdelta), MaxGapFrames(ost, ist)));
    }
    if (frames == 0) {
      ++run.DropFrames;
      run.DupDropChanged = true;
      if (o.Verbose > 2) Logger().Log(LogOwner(), llVerbose, "*** drop!");
    } else if (frames > 1) {
      run.DupFrames += frames - 1;
      run.DupDropChanged = true;
      if (o.Verbose > 2) Logger().Log(LogOwner(), llVerbose, FormatText("*** %d dup!", frames - 1));
    }
  } else {
    ost.SyncOpts = std::llrint(syncIpts);
  }

  // 3. The frame limit.
  frames = static_cast<int>(std::min<int64_t>(frames, int64_t(o.MaxVideoFrames) - ost.FrameNumber));
  if (frames <= 0) return 0;

  AVFrame* finalPicture = picture;
  FramePtr cropped;
  if (!ost.Filters) {
    // 5. A new input size: the bands follow it and the scaler is rebuilt for it.
    const int width = picture->width;
    const int height = picture->height;
    if (height - ost.TopBand - ost.BottomBand != ost.ResampleHeight ||
        width - ost.LeftBand - ost.RightBand != ost.ResampleWidth ||
        picture->format != ost.ResamplePixFmt) {
      const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format));
      Logger().Log(LogOwner(), llQuiet,
                   FormatText("Input Stream #%d.%d frame size changed to %dx%d, %s", ist.FileIndex,
                          ist.StreamIndex, width, height, name ? name : "none"));
      // A stream that needed no scaling so far needs it from now on: the output keeps its size.
      if (!ost.VideoResample || !ost.TempPicture) {
        ost.TempPicture = MakeTempPicture(enc);
        ost.VideoResample = true;
      }
      if (ost.OriginalWidth > 0 && ost.OriginalHeight > 0) {
        ost.TopBand = int(int64_t(height) * ost.FirstTopBand / ost.OriginalHeight) & ~1;
        ost.BottomBand = int(int64_t(height) * ost.FirstBottomBand / ost.OriginalHeight) & ~1;
        ost.LeftBand = int(int64_t(width) * ost.FirstLeftBand / ost.OriginalWidth) & ~1;
        ost.RightBand = int(int64_t(width) * ost.FirstRightBand / ost.OriginalWidth) & ~1;
      }
      ost.ResampleWidth = width - ost.LeftBand - ost.RightBand;
      ost.ResampleHeight = height - ost.TopBand - ost.BottomBand;
      ost.ResamplePixFmt = picture->format;
      ost.Scaler = MakeScaler(ost.ResampleWidth, ost.ResampleHeight, ost.ResamplePixFmt, enc,
                              ScalerFlags(ScalerDefaults()), opt_.ThreadCount);
      if (!ost.Scaler) throw FFmpegException("Cannot get resampling context");
    }

    // 4. Cropping, with the bands of the picture's own size.
    if (ost.Crop) {
      cropped.reset(av_frame_alloc());
      if (!cropped || !CropView(picture, ost.TopBand, ost.LeftBand, ost.ResampleWidth,
                                ost.ResampleHeight, cropped.get())) {
        if (o.ExitOnError) throw FFmpegException("error cropping picture");
        Logger().Log(LogOwner(), llError, "error cropping picture");
        return 0;
      }
      finalPicture = cropped.get();
    }

    // 6. Scaling into the temporary picture; a picture still held by the encoder keeps its
    // buffer and the temporary picture gets a new one.
    if (ost.VideoResample) {
      AVFrame* temp = ost.TempPicture.get();
      if (av_frame_make_writable(temp) < 0)
        throw FFmpegException("Cannot allocate temp picture, check pix fmt");
      // The frame interface is the one that scales slices on several threads.
      const int ret = sws_scale_frame(ost.Scaler.get(), temp, finalPicture);
      if (ret < 0) throw FFmpegException("Error while scaling: " + LibraryErrorText(ret));
      finalPicture = temp;
    }
  }

  // 7. Encode it `frames` times.
  const AVCodecContext* videoDefaults = CodecDefaults(AVMEDIA_TYPE_VIDEO);
  const bool interlacedCoding =
      videoDefaults &&
      (videoDefaults->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME));
  const bool interlaced = InterlacedFrame(picture);
  bool topFieldFirst = TopFieldFirst(finalPicture);
  if (interlacedCoding)
    topFieldFirst = o.TopFieldFirst == -1 ? TopFieldFirst(picture) : o.TopFieldFirst != 0;
  const int quality = static_cast<int>(std::lrintf(o.SameQuality ? ist.Quality : ost.StreamQuality));

  int frameSize = 0;
  for (int i = 0; i < frames; ++i) {
    WaitWhilePaused();
    if (StopRequested() && !encodeAfterStop_) break;
    FramePtr out(av_frame_alloc());
    if (!out || av_frame_ref(out.get(), finalPicture) < 0)
      throw FFmpegException("Video encoding failed");
    SetInterlaced(out.get(), interlaced, topFieldFirst);
    out->quality = quality;
    if (!o.MeThreshold) out->pict_type = AV_PICTURE_TYPE_NONE;
    out->pts = ost.SyncOpts;
    if (PreviewOn())
      PreviewPicture(out.get(), av_rescale_q(out->pts, enc->time_base, AV_TIME_BASE_Q));
    frameSize += EncodeAndWrite(ost, out.get());
    ++ost.SyncOpts;
    ++ost.FrameNumber;
  }
  return frameSize;
}

// ---------------------------------------------------------------------------------------------
// Statistics file

void TVideoPath::WriteStats(TOutputStreamState& ost, int frameSize) {
  TTranscodeState& run = *run_;
  if (!opt_.VStatsFileName) return;
  if (!run.VStats) {
    run.VStats.reset(std::fopen(opt_.VStatsFileName->c_str(), "w"));
    if (!run.VStats) throw FFmpegException("fopen fail: " + *opt_.VStatsFileName);
  }
  const AVCodecContext* enc = ost.Encoder;
  if (enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  std::FILE* file = run.VStats.get();
  const double quality = ost.LastQuality >= 0 ? double(ost.LastQuality) / FF_QP2LAMBDA : 0.0;
  std::fprintf(file, "frame= %5d q= %2.1f ", ost.FrameNumber, quality);
  if (enc->flags & AV_CODEC_FLAG_PSNR) {
    const double scale = double(enc->width) * enc->height * 255.0 * 255.0;
    std::fprintf(file, "PSNR= %6.2f ", -10.0 * std::log10(double(ost.LastError[0]) / scale));
  }
  std::fprintf(file, "f_size= %6d ", frameSize);
  const double timeBase = av_q2d(enc->time_base);
  const double time = std::max(double(ost.SyncOpts) * timeBase, 0.01);
  const double bitrate = double(frameSize) * 8 / timeBase / 1000.0;
  const double average = double(run.VideoBytes) * 8 / time / 1000.0;
  std::fprintf(file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               double(run.VideoBytes) / 1024, time, bitrate, average);
  std::fprintf(file, "type= %c\n", av_get_picture_type_char(ost.LastPictureType));
  std::fflush(file);
}

}  // namespace orvo

// The conversion run: its set-up step by step (stream states, mapping of output streams to input
// streams, the output streams' paths, encoders, tags, chapters), the wiring of the stages, the
// reading loop in timestamp order and the end of each input (and of each segment in join mode).
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/time.h>
}

#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "binding/file_helpers.h"
#include "engine/FFmpeg.h"
#include "engine/hardware.h"
#include "engine/stages.h"
#include "engine/transcode_state.h"

namespace orvo {

namespace {

// Microseconds from the library's relative clock. Only differences between two readings mean
// anything: the run's start, the last progress report and each stream's rate-emulation start are
// all compared against later readings.
int64_t Clock() { return av_gettime_relative(); }

// A stamp jump is the stream's own when its packets keep it, within this tolerance, over this
// much of the stream's time (µs).
constexpr int64_t kJumpConfirmTolerance = 1000000;
constexpr int64_t kJumpConfirmSpan = 500000;
// Steps ahead up to this (µs) are the stream's rhythm, not a jump.
constexpr int64_t kJumpAhead = 500000;

// The frame limit of the stream's kind.
int FrameLimit(const TEngineOptions& o, AVMediaType kind) {
  // Only video, audio and data streams have a limit. Subtitles and any other kind get the int32
  // maximum, which FrameNumber never reaches in practice, so OutputsComplete never ends a run
  // because of them.
  switch (kind) {
    case AVMEDIA_TYPE_VIDEO: return o.MaxVideoFrames;
    case AVMEDIA_TYPE_AUDIO: return o.MaxAudioFrames;
    case AVMEDIA_TYPE_DATA: return o.MaxDataFrames;
    default: return std::numeric_limits<int32_t>::max();
  }
}

}  // namespace

// Opens the codec with no options dictionary while holding the process-wide codec lock, so opens
// and the closing bookkeeping in CloseOpenCodecs never overlap. The library's return code is
// passed back unchanged, so a negative value means failure.
int OpenCodecLocked(AVCodecContext* ctx, const AVCodec* codec) {
  std::lock_guard<std::mutex> lock(GlobalCodecLock());
  return avcodec_open2(ctx, codec, nullptr);
}

// Prints each output's format description as an output (last argument 1), numbered by its slot. A
// context without a URL is printed with an empty name. A join run that repeats a file in several
// slots prints it once per slot.
void DumpOutputs(const std::vector<std::shared_ptr<TOutputFile>>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    AVFormatContext* oc = outputs[i]->Context.get();
    av_dump_format(oc, int(i), oc->url ? oc->url : "", 1);
  }
}

// Never returns normally. It dumps the outputs, logs at error level under the given owner and then
// throws. That is why callers such as OpenEncoders go straight on after calling it without an else
// branch.
void FailWithOutputsDump(const void* logOwner,
                         const std::vector<std::shared_ptr<TOutputFile>>& outputs,
                         const std::string& text) {
  DumpOutputs(outputs);
  Logger().Log(logOwner, llError, text);
  throw FFmpegException(text);
}

// Same failure path for stages, using the control's log owner and the output files the stage was
// built with.
void TStage::FailWithDump(const std::string& text) {
  FailWithOutputsDump(control_.LogOwner(), outputFiles_, text);
}

// The log owner is read from the control once, here, and kept for every later log line of this
// run.
TConversionRun::TConversionRun(TRunControl& control, const TEngineOptions& options,
                               const TOptionDefaults& defaults, TJob& job,
                               const TRunSettings& settings)
    : control_(control),
      logOwner_(control.LogOwner()),
      opt_(options),
      defaults_(defaults),
      job_(job),
      settings_(settings) {}

TConversionRun::~TConversionRun() = default;

// Same as the stage variant, but dumps the job's own output table.
void TConversionRun::FailWithDump(const std::string& text) const {
  FailWithOutputsDump(logOwner_, job_.OutputFiles, text);
}

void TConversionRun::CloseOpenCodecs() {
  // Does nothing before Execute has made the state, and nothing after Execute has released it.
  if (!run_) return;
  std::lock_guard<std::mutex> lock(GlobalCodecLock());
  // Closing is freeing here: the contexts belong to the job's tables, which keep them until the
  // files are closed; an encoder that is no longer open is not touched again.
  for (TOutputStreamState& ost : run_->OutputStreams) {
    ost.EncoderOpen = false;
    // The pass-2 statistics go with the run.
    if (ost.Encoder) ost.Encoder->stats_in = nullptr;
  }
  // Decoders are only marked closed; the input setups keep their contexts.
  for (TInputStreamState& ist : run_->InputStreams) ist.DecoderOpen = false;
}

// Set-up order matters. Input states must exist before the stages are built over them and before
// mapping indexes into them. Subtitle and stream settings must be fixed before the encoders open.
// Bitstream filters read the parameters the encoders produced. Tags and chapters go onto the
// output contexts before the writer is set up.
void TConversionRun::Execute() {
  // Each Execute starts from fresh stream and file states.
  run_ = std::make_unique<TTranscodeState>();
  TTranscodeState& run = *run_;
  MakeInputStates();
  stages_ = std::make_unique<TRunStages>(
      TStageContext{control_, opt_, defaults_, run, job_.InputFiles, job_.OutputFiles,
                    job_.HardwareDevice.get(), job_.JoinMode, job_.FiltersInUse});
  CheckStreamMaps();
  MapOutputStreams();
  SetUpOutputStreams();
  OpenEncoders();
  OpenBitstreamFilters();
  stages_->Decoder.Setup();
  CopyTags();
  CopyChapters();
  stages_->Writer.Setup();
  LogStreamMapping();

  // Timing starts only after all set-up, so elapsed times in reports leave out the opening work.
  run.StartClock = Clock();
  run.LastReportClock = run.StartClock;

  // The choice of loop is kept in readAhead_ for the rest of the run.
  readAhead_ = CanDecodeAhead();
  if (readAhead_)
    DecodeAheadLoop();
  else
    ReadLoop();

  // After the loop the writer is flushed and a final report is printed with no current file (-1).
  // The stages are released before the state they were built over.
  stages_->Writer.Flush();
  PrintReport(true, -1);
  CloseOpenCodecs();
  stages_.reset();
  run_.reset();
}

// Gives each input file a FirstStream offset into the flat stream table. Later code finds a
// packet's state as FirstStream plus the packet's stream index. That lookup holds only when
// job_.InputStreams lists every stream of each file in index order.
void TConversionRun::MakeInputStates() {
  TTranscodeState& run = *run_;
  const TEngineOptions& o = opt_;
  for (size_t i = 0; i < job_.InputFiles.size(); ++i) {
    TInputFileState file;
    file.FirstStream = static_cast<int>(run.InputStreams.size());
    file.StreamCount = static_cast<int>(job_.InputFiles[i].Context->nb_streams);
    run.InputFiles.push_back(file);
    for (TInputStream& setup : job_.InputStreams) {
      if (setup.FileIndex != int(i)) continue;
      TInputStreamState ist;
      ist.FileIndex = int(i);
      ist.StreamIndex = setup.Stream->index;
      ist.Stream = setup.Stream;
      ist.Kind = setup.Stream->codecpar->codec_type;
      ist.Decoder = setup.Codec.get();
      ist.DecoderByName = setup.Decoder;
      if (ist.Decoder) {
        // Sample aspect and sample rate are cached from the decoder context, but only when the
        // stream has one.
        ist.SampleAspect = ist.Decoder->sample_aspect_ratio;
        ist.SampleRate = ist.Decoder->sample_rate;
      }
      // With rate emulation, each stream notes the wall clock at which it was set up.
      if (o.RateEmu) ist.WallClockStart = Clock();
      run.InputStreams.push_back(std::move(ist));
      // Decoding grows in step with InputStreams, so one index addresses both tables.
      run.Decoding.emplace_back();
    }
  }
}

// Checks that no output file is empty and that explicit stream maps fit. Outputs without their own
// Sources consume global maps, and so do repeated join slots. Example: output 0 has 2 streams with
// Sources, output 1 has 3 streams and no Sources; exactly 3 maps are then required.
void TConversionRun::CheckStreamMaps() const {
  const TEngineOptions& o = opt_;
  const int slots = static_cast<int>(job_.OutputFiles.size());
  int totalOutputStreams = 0;
  for (int k = 0; k < slots; ++k) {
    const int count = static_cast<int>(job_.OutputFiles[size_t(k)]->Streams.size());
    if (count == 0) {
      AVFormatContext* oc = job_.OutputFiles[size_t(k)]->Context.get();
      av_dump_format(oc, k, oc->url ? oc->url : "", 1);
      throw FFmpegException(FormatText("Output file #%d does not contain any stream", k));
    }
    // Streams made by selecting maps have their sources already.
    const bool repeated = k > 0 && job_.OutputFiles[size_t(k)] == job_.OutputFiles[size_t(k - 1)];
    if (job_.OutputFiles[size_t(k)]->Sources.empty() || repeated) totalOutputStreams += count;
  }
  // True only for a file index and a stream index that both lie within the opened inputs.
  const auto streamExists = [this](int file, int stream) {
    return file >= 0 && file < int(job_.InputFiles.size()) && stream >= 0 &&
           stream < int(job_.InputFiles[size_t(file)].Context->nb_streams);
  };
  if (!o.StreamMaps.empty()) {
    if (int(o.StreamMaps.size()) != totalOutputStreams)
      throw FFmpegException("Number of stream maps must match number of output streams");
    for (const TStreamMap& map : o.StreamMaps) {
      if (!streamExists(map.FileIndex, map.StreamIndex))
        throw FFmpegException(
            FormatText("Could not find input stream #%d.%d", map.FileIndex, map.StreamIndex));
      // The sync stream of a map must exist as well, although only the main source is checked for
      // usability.
      if (!streamExists(map.SyncFileIndex, map.SyncStreamIndex))
        throw FFmpegException(FormatText("Could not find sync stream #%d.%d", map.SyncFileIndex,
                                     map.SyncStreamIndex));
      const AVStream* st = job_.InputFiles[size_t(map.FileIndex)].Context->streams[map.StreamIndex];
      if (std::string reason = UnusableStreamReason(st); !reason.empty())
        throw FFmpegException(FormatText("Stream #%d.%d (%s) cannot be converted: %s",
                                         map.FileIndex, map.StreamIndex,
                                         MediaKindName(st->codecpar->codec_type).c_str(),
                                         reason.c_str()));
    }
  }
}

// Output stream states and their sources. The codec table runs over the created streams; a file
// standing in several join slots has its streams once.
void TConversionRun::MapOutputStreams() {
  // codecIndex walks the OutputCodecs table once per created stream. Example: a join over slots A,
  // A with 2 streams each gives 0, 1, then rewinds by 2 and gives 0, 1 again, so both slots use
  // the same named encoders.
  TTranscodeState& run = *run_;
  const TEngineOptions& o = opt_;
  const int slots = static_cast<int>(job_.OutputFiles.size());
  size_t codecIndex = 0;
  int mapIndex = 0;
  for (int k = 0; k < slots; ++k) {
    TOutputFile& file = *job_.OutputFiles[size_t(k)];
    const bool repeated = k > 0 && job_.OutputFiles[size_t(k)] == job_.OutputFiles[size_t(k - 1)];
    if (repeated) codecIndex -= file.Streams.size();
    for (size_t j = 0; j < file.Streams.size(); ++j, ++codecIndex) {
      TOutputStream& setup = file.Streams[j];
      TOutputStreamState ost;
      ost.FileIndex = k;
      ost.Index = static_cast<int>(j);
      ost.Stream = setup.Stream;
      ost.Encoder = setup.Codec.get();
      // A table shorter than the stream count leaves the remaining streams without a named
      // encoder.
      ost.EncoderByName = codecIndex < job_.OutputCodecs.size() ? job_.OutputCodecs[codecIndex] : nullptr;
      ost.StreamCopy = setup.StreamCopy;
      ost.StreamQuality = setup.Quality;
      ost.RateGiven = setup.RateGiven;
      ost.AspectGiven = setup.AspectGiven;
      const AVMediaType kind = ost.Encoder->codec_type;
      // A slot's own Sources are used only on its first appearance. A repeated join slot takes the
      // next global map instead.
      const bool followsMap = !file.Sources.empty() && !repeated;
      if (followsMap || !o.StreamMaps.empty()) {
        const TStreamMap& map =
            followsMap ? file.Sources[j] : o.StreamMaps[size_t(mapIndex++)];
        ost.SourceIndex = run.InputFiles[size_t(map.FileIndex)].FirstStream + map.StreamIndex;
        ost.SyncIndex =
            run.InputFiles[size_t(map.SyncFileIndex)].FirstStream + map.SyncStreamIndex;
        const AVMediaType sourceKind =
            run.InputStreams[size_t(ost.SourceIndex)].Stream->codecpar->codec_type;
        // The output stream's kind comes from its encoder context, so a map to an input of another
        // kind is refused after dumping the outputs.
        if (sourceKind != kind) {
          DumpOutputs(job_.OutputFiles);
          throw FFmpegException(FormatText(
              "Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", map.FileIndex,
              map.StreamIndex, MediaKindName(sourceKind).c_str(), k, int(j),
              MediaKindName(kind).c_str()));
        }
      } else {
        // Automatic choice of a source. A stream whose Discard is already cleared is skipped, and
        // each choice clears it, so each choice takes a stream no earlier output stream has taken.
        int best = -1;
        int bestScore = -1;
        for (size_t i = 0; i < run.InputStreams.size(); ++i) {
          const TInputStreamState& ist = run.InputStreams[i];
          if (!ist.Discard || ist.Stream->discard == AVDISCARD_ALL) continue;
          if (ist.Stream->codecpar->codec_type != kind) continue;
          if (!UnusableStreamReason(ist.Stream).empty()) continue;
          // In join mode slot k may only draw from input k, its own segment.
          if (job_.JoinMode && ist.FileIndex != k) continue;
          if (o.OptProgramId) {
            const AVProgram* program = nullptr;
            AVFormatContext* ic = job_.InputFiles[size_t(ist.FileIndex)].Context.get();
            for (unsigned p = 0; p < ic->nb_programs; ++p) {
              // When several programs share the id, the last one wins. If none has it, no stream
              // qualifies.
              if (ic->programs[p]->id == o.OptProgramId) program = ic->programs[p];
            }
            bool inProgram = false;
            for (unsigned s = 0; program && s < program->nb_stream_indexes; ++s)
              inProgram = inProgram || int(program->stream_index[s]) == ist.StreamIndex;
            if (!inProgram) continue;
          }
          // The libraries' own choice of the file's best stream of that kind comes first.
          const int score =
              av_find_best_stream(job_.InputFiles[size_t(ist.FileIndex)].Context.get(), kind, -1,
                                  -1, nullptr, 0) == ist.StreamIndex
                  ? 1
                  : 0;
          if (score > bestScore) best = int(i), bestScore = score;
        }
        // Fallback when nothing qualified and neither a program nor join mode restricts the
        // choice. It ignores Discard, so it can reuse a stream already taken, and it keeps the
        // last match.
        if (best < 0 && !o.OptProgramId && !job_.JoinMode) {
          for (size_t i = 0; i < run.InputStreams.size(); ++i) {
            const TInputStreamState& ist = run.InputStreams[i];
            if (ist.Stream->codecpar->codec_type == kind &&
                ist.Stream->discard != AVDISCARD_ALL && UnusableStreamReason(ist.Stream).empty())
              best = int(i);
          }
        }
        if (best < 0) {
          DumpOutputs(job_.OutputFiles);
          throw FFmpegException(
              FormatText("Could not find input stream matching output stream #%d.%d (%s)", k,
                     int(j), MediaKindName(kind).c_str()));
        }
        // An automatically chosen source also serves as its own sync stream.
        ost.SourceIndex = ost.SyncIndex = best;
      }
      // A stream stays discarded until some output stream takes it, and ReadNextPacket drops
      // packets of discarded streams.
      run.InputStreams[size_t(ost.SourceIndex)].Discard = false;
      ost.Report = true;
      run.OutputStreams.push_back(std::move(ost));
    }
  }
}

void TConversionRun::SetUpOutputStreams() {
  TTranscodeState& run = *run_;
  const TEngineOptions& o = opt_;
  // Stream settings from their sources: copied streams take the input's parameters, the
  // others get their conversion set up.
  for (TOutputStreamState& ost : run.OutputStreams) {
    TInputStreamState& ist = run.InputStreams[size_t(ost.SourceIndex)];
    AVStream* st = ost.Stream;
    // In join mode only slot 0 writes the stream's tags, disposition and copied parameters; later
    // slots leave them as slot 0 set them.
    const bool firstUse = !job_.JoinMode || ost.FileIndex == 0;
    if (firstUse) {
      // Tags already set on the output stream are kept; the input's tags only fill the gaps.
      av_dict_copy(&st->metadata, ist.Stream->metadata, AV_DICT_DONT_OVERWRITE);
      st->disposition = ist.Stream->disposition;
    }
    const AVCodecParameters* in = ist.Stream->codecpar;
    AVCodecContext* enc = ost.Encoder;
    // Runs before the copy check because it may switch a picture subtitle to copying or throw.
    if (in->codec_type == AVMEDIA_TYPE_SUBTITLE) SetUpSubtitleStream(ost, ist);
    if (ost.StreamCopy) {
      if (int64_t(in->extradata_size) + 8 > std::numeric_limits<int32_t>::max())
        throw FFmpegException("icodec.extradata_size is invalid (too large)");
      // Copying passes packets through undecoded, so any option that works on decoded pictures or
      // sound is refused instead of being ignored.
      if (in->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (control_.HooksPictures())
          throw FFmpegException(
              "-vcodec copy and CustomHook are incompatible (frames are not decoded)");
        if (opt_.UsingVHook)
          throw FFmpegException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
        if (control_.PreviewOn())
          throw FFmpegException(
              "-vcodec copy and PostHooks are incompatible (frames are not decoded)");
      } else if (in->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (o.AudioVolume != 256)
          throw FFmpegException("-acodec copy and -vol are incompatible (frames are not decoded)");
        if (!o.AudioFilters.empty())
          throw FFmpegException("-acodec copy and -af are incompatible (frames are not decoded)");
      } else if (in->codec_type != AVMEDIA_TYPE_SUBTITLE) {
        throw FFmpegException("invalid codec_type of output stream");
      }
      if (!firstUse) continue;
      // A tag set on the output stream beforehand is saved here and restored after the input's
      // parameters overwrite it.
      const uint32_t wantedTag = st->codecpar->codec_tag;
      if (avcodec_parameters_copy(st->codecpar, in) < 0)
        throw FFmpegException("av_mallocz fail");
      // Keep the input's tag only where the container would read it as the same codec.
      const AVOutputFormat* format = job_.OutputFiles[size_t(ost.FileIndex)]->Context->oformat;
      if (wantedTag) {
        st->codecpar->codec_tag = wantedTag;
      } else if (format->codec_tag) {
        unsigned int tag = 0;
        const bool sameCodec = av_codec_get_id(format->codec_tag, in->codec_tag) == in->codec_id;
        const bool noTagForCodec = !av_codec_get_tag2(format->codec_tag, in->codec_id, &tag);
        if (!sameCodec && !noTagForCodec) st->codecpar->codec_tag = 0;
      }
      // AC3 streams, and MP3 streams with a block_align of 1, are written with block_align
      // cleared.
      if (in->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (in->codec_id == AV_CODEC_ID_AC3 ||
            (in->codec_id == AV_CODEC_ID_MP3 && in->block_align == 1))
          st->codecpar->block_align = 0;
      }
      st->time_base = ist.Stream->time_base;
      st->avg_frame_rate = ist.Stream->avg_frame_rate;
      st->r_frame_rate = ist.Stream->r_frame_rate;
      // When the input video has no sample aspect ratio (numerator 0), the codec parameters take
      // the stream-level value instead. Otherwise the stream takes the input's value.
      if (in->codec_type == AVMEDIA_TYPE_VIDEO && in->sample_aspect_ratio.num == 0)
        st->codecpar->sample_aspect_ratio = st->sample_aspect_ratio;
      else
        st->sample_aspect_ratio = in->sample_aspect_ratio;
      continue;
    }
    // Converted streams need a decoder context here. Subtitles were set up already, so the switch
    // only starts the sound and picture paths.
    enc->bits_per_raw_sample = ist.Decoder->bits_per_raw_sample;
    enc->chroma_sample_location = ist.Decoder->chroma_sample_location;
    switch (enc->codec_type) {
      case AVMEDIA_TYPE_AUDIO: stages_->Sound.Setup(ost, ist); break;
      case AVMEDIA_TYPE_VIDEO: stages_->Video.Setup(ost, ist); break;
      case AVMEDIA_TYPE_SUBTITLE: break;
      default: throw FFmpegException("invalid codec_type of output stream");
    }
    ist.DecodingNeeded = true;
    ost.EncodingNeeded = true;
  }
}

// In join mode the first slot's encoders stand for every slot.
void TConversionRun::OpenEncoders() {
  TTranscodeState& run = *run_;
  for (TOutputStreamState& ost : run.OutputStreams) {
    // Copied streams open no encoder, and later join slots reuse slot 0's encoder.
    if (!ost.EncodingNeeded || (job_.JoinMode && ost.FileIndex != 0)) continue;
    AVCodecContext* enc = ost.Encoder;
    const AVCodec* codec = ost.EncoderByName ? ost.EncoderByName : avcodec_find_encoder(enc->codec_id);
    const std::string kind = MediaKindName(enc->codec_type);
    if (!codec) {
      FailWithDump(FormatText("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                 int(enc->codec_id), ost.FileIndex, ost.Index, kind.c_str()));
    }
    // Hardware pictures come in the frames context the graph's hwupload made.
    AVBufferRef* frames = ost.Filters ? av_buffersink_get_hw_frames_ctx(ost.Filters->Sink) : nullptr;
    if (AttachHardwareFrames(enc, frames) < 0) {
      FailWithDump(FormatText(
          "The encoder of output stream #%d.%d (%s) takes VAAPI pictures, and the picture "
          "filters give none: end them with hwupload (format=nv12,hwupload) and give "
          "-vaapi_device",
          ost.FileIndex, ost.Index, kind.c_str()));
    }
    if (OpenCodecLocked(enc, codec) < 0) {
      FailWithDump(FormatText(
          "Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect "
          "parameters such as bit_rate, rate, width or height. Please check error log message "
          "to find out more detail information.",
          ost.FileIndex, ost.Index, kind.c_str()));
    }
    ost.EncoderOpen = true;
    // Adds up the extradata size of every opened encoder.
    run.ExtraBytes += enc->extradata_size;
    const AVFormatContext* oc = job_.OutputFiles[size_t(ost.FileIndex)]->Context.get();
    // An audio encoder's priming samples would give negative stamps. Where the container cannot
    // store those, the stream is shifted by the padding instead. Example: 1024 samples at 48000 Hz
    // in a 1/1000 time base gives 21.33, which rounds to 21.
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO && enc->initial_padding > 0 && enc->sample_rate > 0 &&
        !(oc->oformat->flags & AVFMT_TS_NEGATIVE))
      ost.EncoderShift =
          av_rescale_q(enc->initial_padding, AVRational{1, enc->sample_rate}, enc->time_base);
    // Stream parameters are taken only after the open, so they include what the encoder produced,
    // such as its extradata.
    if (avcodec_parameters_from_context(ost.Stream->codecpar, enc) < 0)
      throw FFmpegException("avcodec_parameters_from_context failed");
    ost.Stream->time_base = enc->time_base;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) ost.Stream->avg_frame_rate = enc->framerate;
  }
  // Later join slots write through the first slot's encoder.
  if (job_.JoinMode) {
    for (TOutputStreamState& ost : run.OutputStreams) {
      if (ost.FileIndex == 0) continue;
      // Slot 0's states come first in the table, so Index picks the first slot's state for the
      // same stream.
      const TOutputStreamState& first = run.OutputStreams[size_t(ost.Index)];
      ost.EncoderOpen = first.EncoderOpen;
    }
  }
}

// Chains each stream's bitstream filters: every filter takes the previous one's output parameters
// and time base. In join mode only slot 0's streams get a chain.
void TConversionRun::OpenBitstreamFilters() {
  TTranscodeState& run = *run_;
  // Bitstream filters handed over by the setup, after the encoders fixed the parameters.
  for (TOutputStreamState& ost : run.OutputStreams) {
    if (job_.JoinMode && ost.FileIndex != 0) continue;
    TOutputFile& file = *job_.OutputFiles[size_t(ost.FileIndex)];
    AVCodecParameters* par = ost.Stream->codecpar;
    AVRational timeBase = ost.Stream->time_base;
    for (const TBitstreamFilterEntry& entry : file.Streams[size_t(ost.Index)].BitstreamFilters) {
      AVBSFContext* raw = nullptr;
      if (av_bsf_alloc(entry.Filter, &raw) < 0) throw FFmpegException("av_bsf_alloc failed");
      // The context is owned from here on, so it is released if a later step throws.
      BsfContextPtr bsf(raw);
      avcodec_parameters_copy(bsf->par_in, par);
      bsf->time_base_in = timeBase;
      // Everything after the first '=' is read as options, as key=value pairs separated by ':'.
      // For example, "name=a=1:b=2" sets a=1 and b=2.
      const size_t eq = entry.Text.find('=');
      if (eq != std::string::npos && bsf->priv_data)
        av_set_options_string(bsf->priv_data, entry.Text.c_str() + eq + 1, "=", ":");
      const int ret = av_bsf_init(bsf.get());
      if (ret < 0)
        throw FFmpegException(FormatText("%s failed for stream %d, codec %s: %s", entry.Filter->name,
                                     ost.Index, ost.StreamCopy ? "copy" : avcodec_get_name(par->codec_id),
                                     LibraryErrorText(ret).c_str()));
      par = bsf->par_out;
      timeBase = bsf->time_base_out;
      ost.BsfNames.emplace_back(entry.Filter->name);
      ost.Bsfs.push_back(std::move(bsf));
    }
    // The stream is written with what the last filter puts out.
    if (!ost.Bsfs.empty()) {
      avcodec_parameters_copy(ost.Stream->codecpar, ost.Bsfs.back()->par_out);
      ost.Stream->time_base = ost.Bsfs.back()->time_base_out;
    }
  }
}

void TConversionRun::CopyTags() {
  const TEngineOptions& o = opt_;
  const int slots = static_cast<int>(job_.OutputFiles.size());
  // Metadata maps.
  for (const TMetaDataMap& map : o.MetaDataMaps) {
    if (map.OutFile < 0 || map.OutFile >= slots) {
      FailWithDump(FormatText("Invalid output file index %d map_meta_data(%d,%d)",
                                      map.OutFile, map.OutFile, map.InFile));
    }
    if (map.InFile < 0 || map.InFile >= int(job_.InputFiles.size())) {
      FailWithDump(FormatText("Invalid input file index %d map_meta_data(%d,%d)",
                                      map.InFile, map.OutFile, map.InFile));
    }
    // Earlier maps and tags already on the output win; two maps to the same output keep the first
    // map's value for a shared key.
    av_dict_copy(&job_.OutputFiles[size_t(map.OutFile)]->Context->metadata,
                 job_.InputFiles[size_t(map.InFile)].Context->metadata, AV_DICT_DONT_OVERWRITE);
  }
  // Without a map of its own, an output keeps the first input's tags (title, artist, ...);
  // tags given for the output win. The container's technical entries are the muxer's to write.
  if (!job_.InputFiles.empty()) {
    const AVDictionary* tags = job_.InputFiles.front().Context->metadata;
    for (int k = 0; k < slots; ++k) {
      if (k > 0 && job_.OutputFiles[size_t(k)] == job_.OutputFiles[size_t(k - 1)]) continue;
      TOutputFile& file = *job_.OutputFiles[size_t(k)];
      if (!file.KeepInputTags) continue;
      bool mapped = false;
      for (const TMetaDataMap& map : o.MetaDataMaps) mapped = mapped || map.OutFile == k;
      if (mapped) continue;
      const AVDictionaryEntry* entry = nullptr;
      // An empty key combined with AV_DICT_IGNORE_SUFFIX walks every entry.
      while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        static const char* const kTechnical[] = {"encoder", "major_brand", "minor_version",
                                                 "compatible_brands", "creation_time"};
        bool technical = false;
        // The technical keys are compared without regard to case.
        for (const char* key : kTechnical)
          technical = technical || av_strcasecmp(entry->key, key) == 0;
        if (!technical)
          av_dict_set(&file.Context->metadata, entry->key, entry->value, AV_DICT_DONT_OVERWRITE);
      }
    }
  }
}

void TConversionRun::CopyChapters() {
  const TEngineOptions& o = opt_;
  const int slots = static_cast<int>(job_.OutputFiles.size());
  // Copies chapters from every input into each distinct output, cut to the recording window and
  // shifted so that the start time becomes zero.
  for (size_t i = 0; i < job_.InputFiles.size(); ++i) {
    const TInputFile& input = job_.InputFiles[i];
    AVFormatContext* ic = input.Context.get();
    if (ic->nb_chapters == 0) continue;
    for (int k = 0; k < slots; ++k) {
      if (k > 0 && job_.OutputFiles[size_t(k)] == job_.OutputFiles[size_t(k - 1)]) continue;
      AVFormatContext* oc = job_.OutputFiles[size_t(k)]->Context.get();
      for (unsigned c = 0; c < ic->nb_chapters; ++c) {
        const AVChapter* in = ic->chapters[c];
        const int64_t tsOff =
            av_rescale_q(o.StartTime - input.TsOffset, AV_TIME_BASE_Q, in->time_base);
        const bool hasLimit = o.RecordingTime != std::numeric_limits<int64_t>::max();
        const int64_t rt = hasLimit ? av_rescale_q(o.RecordingTime, AV_TIME_BASE_Q, in->time_base)
                                    : std::numeric_limits<int64_t>::max();
        if (in->end < tsOff) continue;
        // Stopping instead of skipping assumes the chapters are ordered by start, so none after
        // this one can start inside the window.
        if (hasLimit && in->start > rt + tsOff) break;
        auto** chapters = static_cast<AVChapter**>(
            av_realloc_array(oc->chapters, oc->nb_chapters + 1, sizeof(AVChapter*)));
        if (!chapters) throw FFmpegException("av_realloc fail");
        oc->chapters = chapters;
        auto* out = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!out) throw FFmpegException("av_mallocz fail");
        // The chapter is attached before its fields are filled, so the context owns it even if a
        // later step fails.
        oc->chapters[oc->nb_chapters++] = out;
        out->id = in->id;
        out->time_base = in->time_base;
        out->start = std::max<int64_t>(0, in->start - tsOff);
        out->end = std::min(rt, in->end - tsOff);
        av_dict_copy(&out->metadata, in->metadata, 0);
      }
    }
  }
}

void TConversionRun::LogStreamMapping() const {
  const TTranscodeState& run = *run_;
  const TEngineOptions& o = opt_;
  const int slots = static_cast<int>(job_.OutputFiles.size());
  for (int k = 0; k < slots; ++k) {
    // Join slots share one file, so only slot 0 is dumped.
    if (job_.JoinMode && k > 0) break;
    AVFormatContext* oc = job_.OutputFiles[size_t(k)]->Context.get();
    av_dump_format(oc, k, oc->url ? oc->url : "", 1);
  }
  if (o.Verbose >= 0) {
    Logger().Log(logOwner_, llVerbose, "Stream mapping:");
    for (const TOutputStreamState& ost : run.OutputStreams) {
      const TInputStreamState& source = run.InputStreams[size_t(ost.SourceIndex)];
      const TInputStreamState& sync = run.InputStreams[size_t(ost.SyncIndex)];
      Logger().Log(logOwner_, llVerbose,
                   FormatText("  Stream #%d.%d -> #%d.%d (%s)", source.FileIndex, source.StreamIndex,
                          job_.JoinMode ? 0 : ost.FileIndex, ost.Index,
                          MediaKindName(ost.Encoder->codec_type).c_str()));
      if (ost.SyncIndex != ost.SourceIndex)
        Logger().Log(logOwner_, llVerbose,
                     FormatText(" [sync #%d.%d (%s)]", sync.FileIndex, sync.StreamIndex,
                            MediaKindName(sync.Stream->codecpar->codec_type).c_str()));
    }
  }
}

void TConversionRun::ReadLoop() {
  TTranscodeState& run = *run_;
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw FFmpegException("av_packet_alloc failed");
  // Decoded items are consumed at once on this thread.
  const TItemSink direct = [this](TDecodedItem&& item) { ConsumeItem(item); };
  // A stream is left out of the frame-limit check when it is past the recording time or its file
  // is waiting for data.
  const auto skipped = [&run](int istIndex) {
    const TInputStreamState& ist = run.InputStreams[size_t(istIndex)];
    return run.Decoding[size_t(istIndex)].PastRecordingTime ||
           run.InputFiles[size_t(ist.FileIndex)].NoPacket;
  };
  while (!control_.StopRequested()) {
    control_.WaitWhilePaused();
    if (control_.StopRequested() || OutputsComplete(skipped)) break;
    // Returns the file read from, or one of kReadAgain and kReadEnded.
    const int fileIndex = ReadNextPacket(packet.get(), direct, true);
    if (fileIndex == kReadEnded) break;
    // Progress is reported only after a packet actually got through.
    if (fileIndex >= 0) ReportIfDue(fileIndex);
  }
  // What the decoders still hold, then the encoders they feed.
  for (size_t i = 0; i < run.InputStreams.size(); ++i) {
    // Flushes only decoders that were used and are not flushed already.
    if (run.InputStreams[i].DecodingNeeded && !run.Decoding[i].Flushed)
      stages_->Decoder.Flush(int(i), direct);
  }
}

void TConversionRun::ReportIfDue(int fileIndex) {
  const int64_t now = Clock();
  // Strictly longer than the interval. The clock mark moves only when a report is printed.
  if (now - run_->LastReportClock > settings_.ProgressInterval) {
    PrintReport(false, fileIndex);
    run_->LastReportClock = now;
  }
}

// Join mode always reads the current segment. Otherwise the file whose output stream is furthest
// behind is chosen, skipping streams past the recording time and files that are waiting or ended.
// The result is -1 when none is left.
int TConversionRun::ChooseInputFile(bool byOutputClocks) const {
  const TTranscodeState& run = *run_;
  if (job_.JoinMode) return run.JoinSegment;
  // The input whose streams are furthest behind.
  int fileIndex = -1;
  double smallestOpts = 1e100;
  double smallestIpts = 1e100;
  for (const TOutputStreamState& ost : run.OutputStreams) {
    const TInputStreamState& ist = run.InputStreams[size_t(ost.SourceIndex)];
    const TInputDecodeState& ds = run.Decoding[size_t(ost.SourceIndex)];
    const TInputFileState& file = run.InputFiles[size_t(ist.FileIndex)];
    if (ds.PastRecordingTime || file.NoPacket || file.Eof) continue;
    // Output position in seconds. A stream with nothing written yet counts as 0, so it is served
    // first. Example: outputs at 3.2 s and 1.5 s pick the file feeding the 1.5 s stream.
    const double opts = !byOutputClocks || ost.EndPts == AV_NOPTS_VALUE
                            ? 0.0
                            : double(ost.EndPts) * av_q2d(ost.Stream->time_base);
    const double ipts = double(ds.Pts);
    // With InputSync the input clocks decide instead. The comparison is strict, so ties keep the
    // earlier output stream.
    if (opt_.InputSync ? ipts < smallestIpts : opts < smallestOpts) {
      smallestIpts = ipts;
      smallestOpts = opts;
      fileIndex = ist.FileIndex;
    }
  }
  return fileIndex;
}

bool TConversionRun::OutputsComplete(const std::function<bool(int)>& skipped) const {
  const TTranscodeState& run = *run_;
  for (const TOutputStreamState& ost : run.OutputStreams) {
    // In join mode only the current segment's streams count.
    if (job_.JoinMode ? ost.FileIndex != run.JoinSegment : skipped(ost.SourceIndex)) continue;
    // One stream reaching the limit for its kind ends the whole run.
    if (ost.FrameNumber >= FrameLimit(opt_, ost.Encoder->codec_type)) return true;
  }
  // The size limit is checked against the write position of the first output only.
  if (opt_.LimitFileSize > 0 && !job_.OutputFiles.empty()) {
    AVIOContext* pb = job_.OutputFiles[0]->Context->pb;
    if (pb && avio_tell(pb) >= opt_.LimitFileSize) return true;
  }
  return false;
}

int TConversionRun::ReadNextPacket(AVPacket* packet, const TItemSink& sink, bool byOutputClocks) {
  TTranscodeState& run = *run_;
  const TEngineOptions& o = opt_;
  const int fileIndex = ChooseInputFile(byOutputClocks);
  // No file is eligible. The run ends unless some file was only waiting; in that case every wait
  // flag is cleared and the caller retries after 10 ms.
  if (fileIndex < 0) {
    bool anyNoPacket = false;
    for (const TInputFileState& file : run.InputFiles) anyNoPacket = anyNoPacket || file.NoPacket;
    if (job_.JoinMode || !anyNoPacket) return kReadEnded;
    for (TInputFileState& file : run.InputFiles) file.NoPacket = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return kReadAgain;
  }

  TInputFile& input = job_.InputFiles[size_t(fileIndex)];
  TInputFileState& fileState = run.InputFiles[size_t(fileIndex)];
  AVFormatContext* ic = input.Context.get();
  const int ret = av_read_frame(ic, packet);
  // The file is set aside until a packet arrives from any file or nothing else is eligible.
  if (ret == AVERROR(EAGAIN)) {
    fileState.NoPacket = true;
    return kReadAgain;
  }
  // End of file and read errors both end this input. Outside join mode that ends the run only with
  // OptShortest.
  if (ret < 0) return EndOfInput(fileIndex, sink) ? kReadEnded : kReadAgain;
  for (TInputFileState& file : run.InputFiles) file.NoPacket = false;
  // Unrefs the packet on every return after a successful read.
  struct TRelease {
    AVPacket* packet;
    ~TRelease() { av_packet_unref(packet); }
  } release{packet};

  if (o.DoPktDump)
    av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, packet, o.DoHexDump, ic->streams[packet->stream_index]);

  // Streams nobody takes.
  const int istIndex = fileState.FirstStream + packet->stream_index;
  // Packets from streams added after opening, or from streams no output takes, are dropped.
  if (packet->stream_index >= fileState.StreamCount || run.InputStreams[size_t(istIndex)].Discard)
    return kReadAgain;
  const TInputStreamState& ist = run.InputStreams[size_t(istIndex)];
  TInputDecodeState& ds = run.Decoding[size_t(istIndex)];
  AVStream* st = ist.Stream;

  // The file's offset and scale.
  const int64_t offset = av_rescale_q(input.TsOffset, AV_TIME_BASE_Q, st->time_base);
  if (packet->dts != AV_NOPTS_VALUE) packet->dts += offset;
  if (packet->pts != AV_NOPTS_VALUE) packet->pts += offset;
  // A scale of 0 means no scaling is set. Example: a pts of 1000 at scale 1.5 becomes 1500.
  if (packet->stream_index < MAX_STREAMS) {
    const double scale = input.TsScale[size_t(packet->stream_index)];
    if (scale != 0) {
      if (packet->pts != AV_NOPTS_VALUE) packet->pts = std::llround(double(packet->pts) * scale);
      if (packet->dts != AV_NOPTS_VALUE) packet->dts = std::llround(double(packet->dts) * scale);
    }
  }

  // Timestamp jumps of formats that allow them are folded into the file's offset. A damaged
  // stamp looks like a jump too (and the demuxer derives the next packets' stamps from it), so
  // the whole file moves only when the stream keeps the jump for a while; until then each
  // packet's stamps are repaired to where the stream stands.
  if (packet->dts != AV_NOPTS_VALUE && ds.NextPts != AV_NOPTS_VALUE &&
      (ic->iformat->flags & AVFMT_TS_DISCONT) && !o.CopyTs) {
    const int64_t pktDts = av_rescale_q(packet->dts, st->time_base, AV_TIME_BASE_Q);
    const int64_t delta = pktDts - ds.NextPts;
    // A jump is a step of more than DtsDeltaThreshold seconds, or a stamp that falls behind the
    // stream's current position by more than 1 µs.
    const bool discontinuity =
        std::fabs(double(delta)) > double(o.DtsDeltaThreshold) * 1000000.0 || pktDts + 1 < ds.Pts;
    // A smaller step ahead is a gap in the stream, or one stamp damaged ahead.
    const bool ahead = !discontinuity && delta > kJumpAhead;
    if (discontinuity || ahead) {
      // A new candidate is noted when none is pending or the step differs from it by more than the
      // tolerance. PendingJumpSince marks where the stream stood at that moment.
      if (ds.PendingJump == AV_NOPTS_VALUE ||
          std::llabs(delta - ds.PendingJump) > kJumpConfirmTolerance) {
        ds.PendingJump = delta;
        ds.PendingJumpSince = ds.NextPts;
      }
      const bool kept = ds.NextPts - ds.PendingJumpSince >= kJumpConfirmSpan;
      if (kept) ds.PendingJump = AV_NOPTS_VALUE;
      // Example: with a threshold of 10 s, the stream at 20.0 s and a packet stamped 50.0 s, delta
      // is 30 s. Packets are pulled back by 30 s until the stream reaches 20.5 s; then the file
      // offset drops by 30 s for the packets that follow.
      if (kept && discontinuity) {
        input.TsOffset -= delta;
        if (o.Verbose >= 3)
          Logger().Log(logOwner_, llVerbose,
                       FormatText("timestamp discontinuity %" PRId64 ", new offset= %" PRId64,
                                  delta, input.TsOffset));
      }
      // A gap the stream keeps stays in the stamps, for the output paths to fill.
      if (!(kept && ahead)) {
        // The offset change only reaches later packets, so this packet is corrected directly, in
        // the stream's time base.
        const int64_t shift = av_rescale_q(delta, AV_TIME_BASE_Q, st->time_base);
        packet->dts -= shift;
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
      }
    } else {
      // Any ordinary step drops a pending candidate, so a single damaged stamp is never confirmed.
      ds.PendingJump = AV_NOPTS_VALUE;
    }
  }

  // Recording time.
  if (o.RecordingTime != std::numeric_limits<int64_t>::max() && packet->pts != AV_NOPTS_VALUE &&
      av_compare_ts(packet->pts, st->time_base, o.RecordingTime + o.StartTime, AV_TIME_BASE_Q) >=
          0) {
    ds.PastRecordingTime = true;
    return kReadAgain;
  }

  // A decode error ends the run only with ExitOnError; otherwise it is logged and reading goes on.
  if (stages_->Decoder.Take(istIndex, packet, sink) < 0) {
    const std::string text = FormatText("Error while decoding stream #%d.%d (%s)", ist.FileIndex,
                                        ist.StreamIndex, MediaKindName(ist.Kind).c_str());
    if (o.ExitOnError) throw FFmpegException(text);
    if (o.Verbose >= 0) Logger().Log(logOwner_, llVerbose, text);
    return kReadAgain;
  }
  return fileIndex;
}

bool TConversionRun::EndOfInput(int fileIndex, const TItemSink& sink) {
  TTranscodeState& run = *run_;
  run.InputFiles[size_t(fileIndex)].Eof = true;
  // Outside join mode, the end of one input ends the run only with OptShortest; the caller
  // otherwise keeps reading the other files.
  if (!job_.JoinMode) return opt_.OptShortest;

  // Join mode: the segment ends. Its decoders are drained into the encoders. The encoders stay
  // open for the next segment and are drained once, after the last: an encoder opened afresh
  // would start a new stream (new headers a global-header container cannot carry, priming
  // samples at every boundary).
  const int segment = run.JoinSegment;
  const bool last = segment + 1 >= int(job_.InputFiles.size());
  const TInputFileState& file = run.InputFiles[size_t(segment)];
  // The flag holds only while this segment's decoders drain and is cleared right after.
  run.KeepEncodersOpen = !last;
  for (int i = file.FirstStream; i < file.FirstStream + file.StreamCount; ++i) {
    TInputStreamState& ist = run.InputStreams[size_t(i)];
    if (!ist.DecodingNeeded) continue;
    stages_->Decoder.Flush(i, sink);
    if (ist.DecoderOpen) avcodec_flush_buffers(ist.Decoder);
  }
  run.KeepEncodersOpen = false;
  // Later segments continue from this one's clocks, counts and unencoded sound.
  const int perSlot = static_cast<int>(job_.OutputFiles[0]->Streams.size());
  if (!last) {
    for (int j = 0; j < perSlot; ++j) {
      TOutputStreamState& current = run.OutputStreams[size_t(segment * perSlot + j)];
      TOutputStreamState& next = run.OutputStreams[size_t((segment + 1) * perSlot + j)];
      // Leftover sound samples move to the next slot's state.
      std::swap(current.Fifo, next.Fifo);
      // A sound filter graph runs on over the boundary, as the sound does.
      std::swap(current.SoundFilters, next.SoundFilters);
    }
  }
  // Clocks and counts are chained to every later slot, so each later slot starts from the current
  // values.
  for (int k = segment + 1; k < int(job_.OutputFiles.size()); ++k) {
    for (int j = 0; j < perSlot; ++j) {
      const TOutputStreamState& previous = run.OutputStreams[size_t((k - 1) * perSlot + j)];
      TOutputStreamState& next = run.OutputStreams[size_t(k * perSlot + j)];
      next.SyncOpts = previous.SyncOpts;
      next.FrameNumber = previous.FrameNumber;
      next.EndPts = previous.EndPts;
      next.EncoderShift = previous.EncoderShift;
      next.LastDts = previous.LastDts;
    }
  }
  // After the last segment the caller ends reading.
  if (last) return true;

  // The next segment starts where this one's input ended. The written packets end later by
  // what the drained encoders add (priming and padding of sound frames), which would open a
  // gap in the pictures at every boundary.
  int64_t end = 0;
  // The end of the segment is the furthest input clock among its streams. Where a source has no
  // clock, its output's end is used, converted to µs.
  for (TOutputStreamState& ost : run.OutputStreams) {
    if (ost.FileIndex != segment) continue;
    const TInputStreamState& source = run.InputStreams[size_t(ost.SourceIndex)];
    if (source.NextPts != AV_NOPTS_VALUE) end = std::max(end, source.NextPts);
    else if (ost.EndPts != AV_NOPTS_VALUE)
      end = std::max(end, av_rescale_q(ost.EndPts, ost.Stream->time_base, AV_TIME_BASE_Q));
    ost.Report = false;
  }
  // Example: a segment ending at 12.48 s moves every stamp of the next file 12.48 s later, on top
  // of its own offset.
  job_.InputFiles[size_t(segment + 1)].TsOffset += end;
  run.JoinSegment = segment + 1;
  // The next read goes to the new segment.
  return false;
}


}  // namespace orvo

// Opening and closing a file, the read thread that fills the packet queues, and seek and pause
// requests.
#include <SDL.h>

#include <cstring>

#include "binding/FFmpegLoader.h"
#include "binding/UnicodeProtocol.h"
#include "component/player_state.h"
#include "platform/main_thread.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/time.h>
}

namespace orvo {

using std::chrono::milliseconds;

int64_t NowMicros() { return av_gettime_relative(); }

// ---- events -----------------------------------------------------------------------------------

void TManualEvent::Set() {
  bool mainWaits = false;
  {
    std::lock_guard lock(mutex_);
    set_ = true;
    mainWaits = mainWaits_ > 0;
  }
  cond_.notify_all();
  if (mainWaits) WakeMainThreadWait();
}

void TManualEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool TManualEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void TManualEvent::Wait() const {
  std::unique_lock lock(mutex_);
  cond_.wait(lock, [&] { return set_; });
}

void TManualEvent::WaitProcessing() const {
  const bool onMain = IsMainThread();
  std::unique_lock lock(mutex_);
  mainWaits_ += onMain;
  WaitOnCondition(lock, cond_, [&] { return set_; });
  mainWaits_ -= onMain;
}

void TChangeSignal::Notify() {
  // Through the lock: a wait that has just found `done` false is in its wait before this wakes it.
  bool mainWaits = false;
  {
    std::lock_guard lock(mutex_);
    mainWaits = mainWaits_ > 0;
  }
  cond_.notify_all();
  if (mainWaits) WakeMainThreadWait();
}

void TChangeSignal::WaitUntil(const std::function<bool()>& done) {
  const bool onMain = IsMainThread();
  std::unique_lock lock(mutex_);
  mainWaits_ += onMain;
  WaitOnCondition(lock, cond_, done);
  mainWaits_ -= onMain;
}

void TChangeSignal::WaitAtMost(milliseconds limit, const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  cond_.wait_for(lock, limit, done);
}

// ---- packet queues ----------------------------------------------------------------------------

namespace {
uint8_t kFlushText[] = "FLUSH";

AVPacket* MakeFlushPacket() {
  AVPacket* packet = av_packet_alloc();
  packet->data = kFlushText;
  packet->size = 0;
  return packet;
}
}  // namespace

const AVPacket* FlushPacket() {
  static const PacketPtr packet(MakeFlushPacket());
  return packet.get();
}

bool IsFlushPacket(const AVPacket* packet) { return packet && packet->data == kFlushText; }

int PacketQueue::Put(const AVPacket* packet) {
  PacketPtr copy(av_packet_alloc());
  if (!copy) return -1;
  if (IsFlushPacket(packet)) {
    copy->data = kFlushText;
  } else if (av_packet_ref(copy.get(), packet) < 0) {
    return -1;
  }
  const int64_t bytes = copy->size + kPacketOverhead;
  {
    std::lock_guard lock(mutex_);
    packets_.push_back(std::move(copy));
    count_ += 1;
    size_ += bytes;
  }
  cond_.notify_all();
  return 0;
}

int PacketQueue::PutEmpty(int streamIndex) {
  PacketPtr empty(av_packet_alloc());
  if (!empty) return -1;
  empty->stream_index = streamIndex;
  return Put(empty.get());
}

int PacketQueue::Get(PacketPtr& packet, bool block) {
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (abort_) return -1;
      if (!packets_.empty()) break;
      if (!block) return 0;
      cond_.wait(lock);
    }
    packet = std::move(packets_.front());
    packets_.pop_front();
    count_ -= 1;
    size_ -= packet->size + kPacketOverhead;
  }
  if (taken_) taken_->Notify();
  return 1;
}

void PacketQueue::Flush() {
  std::deque<PacketPtr> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(packets_);
    count_ = 0;
    size_ = 0;
  }
  // The flush marker's data is not the library's: it must not be unreferenced as such.
  for (auto& p : gone) {
    if (IsFlushPacket(p.get())) p->data = nullptr;
  }
}

void PacketQueue::Abort() {
  {
    std::lock_guard lock(mutex_);
    abort_ = true;
  }
  cond_.notify_all();
}

void PacketQueue::Start() {
  std::lock_guard lock(mutex_);
  abort_ = false;
}

PlayerState::~PlayerState() {
  for (auto& slot : SubQ) avsubtitle_free(&slot.Sub);
  av_channel_layout_uninit(&SwrLayout);
}

// ---- stream components ------------------------------------------------------------------------

namespace {

// Read errors in a row after which a demuxer that neither reads on nor reports an input error
// counts as having reached the end.
constexpr int kMostReadFailures = 64;

int DecodeInterruptCallback(void* opaque) {
  return static_cast<PlayerState*>(opaque)->AbortRequest.load() ? 1 : 0;
}

bool StreamComponentOpen(PlayerState& is, int index) {
  AVFormatContext* ic = is.Ic.get();
  if (index < 0 || index >= static_cast<int>(ic->nb_streams)) return false;
  AVStream* st = ic->streams[index];
  const AVCodecParameters* par = st->codecpar;

  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0) {
    is.Core.LogError("avcodec_open() failed.");
    return false;
  }
  ctx->pkt_timebase = st->time_base;
  ctx->workaround_bugs = 1;
  ctx->err_recognition = 1;
  ctx->error_concealment = 3;
  ctx->lowres = 0;
  ctx->idct_algo = FF_IDCT_AUTO;
  ctx->skip_frame = AVDISCARD_DEFAULT;
  ctx->skip_idct = AVDISCARD_DEFAULT;
  ctx->skip_loop_filter = AVDISCARD_DEFAULT;
  // Pictures decode on automatic frame and slice threads, so a large picture keeps up on a busy
  // machine; sound decodes on one.
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    ctx->thread_count = 0;
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  } else {
    ctx->thread_count = 1;
  }
  {
    std::lock_guard lock(GlobalCodecLock());
    if (!codec || avcodec_open2(ctx.get(), codec, nullptr) < 0) {
      is.Core.LogError("avcodec_open() failed.");
      return false;
    }
  }
  auto closeCodec = [&] {
    std::lock_guard lock(GlobalCodecLock());
    ctx.reset();
  };

  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    const int streamChannels = ctx->ch_layout.nb_channels;
    const int channels = streamChannels == 1 || streamChannels == 2 ? streamChannels : 2;
    SDL_AudioSpec wanted{};
    SDL_AudioSpec obtained{};
    wanted.freq = ctx->sample_rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(channels);
    wanted.silence = 0;
    wanted.samples = kAudioDeviceSamples;
    wanted.callback = AudioCallback;
    wanted.userdata = &is;
    SDL_AudioDeviceID device = 0;
    if (ctx->sample_rate > 0) {
      std::lock_guard lock(SdlLock());
      device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    }
    if (device == 0) {
      is.Core.LogError(std::string("SDL_OpenAudio() failed: ") + SDL_GetError());
      closeCodec();
      return false;
    }
    is.AudioDevice = device;
    is.AudioHwBufSize = static_cast<int>(obtained.size);
    is.AudioChannels = obtained.channels;
    is.AudioRate = obtained.freq;
    is.SwrFormat = -1;
  }

  st->discard = AVDISCARD_DEFAULT;
  switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      is.AudioStream = index;
      is.AudioSt = st;
      is.AudioCtx = std::move(ctx);
      is.AudioDuration = st->duration != AV_NOPTS_VALUE
                             ? av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000})
                             : -1;
      is.AudioBuf.assign(kAudioBufferSize, 0);
      is.AudioBufSize = 0;
      is.AudioBufIndex = 0;
      is.AudioFrame.reset(av_frame_alloc());
      is.AudioQ.Start();
      is.AudioQ.Put(FlushPacket());
      SDL_PauseAudioDevice(is.AudioDevice, 0);
      break;
    case AVMEDIA_TYPE_VIDEO:
      is.VideoStream = index;
      is.VideoSt = st;
      is.CodecWidth = ctx->width;
      is.CodecHeight = ctx->height;
      is.VideoCtx = std::move(ctx);
      is.VideoQ.Start();
      is.VideoQ.Put(FlushPacket());
      is.VideoRunning = true;
      is.VideoThread = std::thread(VideoThread, &is);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      is.SubtitleStream = index;
      is.SubtitleSt = st;
      is.SubtitleCtx = std::move(ctx);
      is.SubtitleQ.Start();
      is.SubtitleQ.Put(FlushPacket());
      is.SubtitleThread = std::thread(SubtitleThread, &is);
      break;
    default:
      break;
  }
  return true;
}

void StreamComponentClose(PlayerState& is, int index) {
  AVFormatContext* ic = is.Ic.get();
  if (index < 0 || index >= static_cast<int>(ic->nb_streams)) return;
  const AVMediaType type = ic->streams[index]->codecpar->codec_type;
  CodecContextPtr ctx;
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      is.VideoQ.Abort();
      is.PauseChanged.Notify();
      {
        std::lock_guard lock(is.PictLock);
      }
      is.PictCond.notify_all();
      if (is.VideoThread.joinable()) is.VideoThread.join();
      is.VideoQ.Flush();
      ctx = std::move(is.VideoCtx);
      break;
    case AVMEDIA_TYPE_AUDIO:
      is.AudioQ.Abort();
      if (is.AudioDevice) {
        std::lock_guard lock(SdlLock());
        SDL_CloseAudioDevice(is.AudioDevice);
      }
      is.AudioDevice = 0;
      is.AudioQ.Flush();
      is.Swr.reset();
      ctx = std::move(is.AudioCtx);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      is.SubtitleQ.Abort();
      is.PauseChanged.Notify();
      {
        std::lock_guard lock(is.SubLock);
        is.SubtitleStreamChanged = true;
      }
      is.SubCond.notify_all();
      if (is.SubtitleThread.joinable()) is.SubtitleThread.join();
      is.SubtitleQ.Flush();
      ctx = std::move(is.SubtitleCtx);
      break;
    default:
      break;
  }
  ic->streams[index]->discard = AVDISCARD_ALL;
  {
    std::lock_guard lock(GlobalCodecLock());
    ctx.reset();
  }
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      is.VideoSt = nullptr;
      is.VideoStream = -1;
      break;
    case AVMEDIA_TYPE_AUDIO:
      is.AudioSt = nullptr;
      is.AudioStream = -1;
      is.AudioDuration = -1;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      is.SubtitleSt = nullptr;
      is.SubtitleStream = -1;
      break;
    default:
      break;
  }
}

// One seek request as the read thread carries it out.
void DoSeek(PlayerState& is, bool& eofLatch) {
  AVFormatContext* ic = is.Ic.get();
  int64_t target, rel;
  int flags;
  {
    std::lock_guard lock(is.SeekMutex);
    target = is.SeekTarget;
    rel = is.SeekRel;
    flags = is.SeekFlags;
  }
  const int64_t minimum = rel > 0 ? target - rel + 2 : INT64_MIN;
  const int64_t maximum = rel < 0 ? target - rel - 2 : INT64_MAX;
  int rc = avformat_seek_file(ic, -1, minimum, target, maximum, flags);
  if (rc < 0) rc = av_seek_frame(ic, -1, target, flags);
  if (rc < 0) rc = av_seek_frame(ic, -1, target, flags ^ AVSEEK_FLAG_BACKWARD);
  if (rc < 0) {
    is.Core.LogError(is.FileName + ": error while seeking");
    if (is.VideoStream >= 0) is.Core.FrameReadyEvent.Set();
  } else {
    // Marked before the flush markers go in: the video thread may take the marker and decode
    // its first new picture at once, and that picture must clear the mark, not precede it.
    is.FlushSeen = false;
    is.AfterSeek = true;
    const bool bytes = (flags & AVSEEK_FLAG_BYTE) != 0;
    is.VideoSeekTarget = bytes ? NAN : target / 1e6;
    is.AudioSeekTarget = bytes ? NAN : target / 1e6;
    if (is.AudioStream >= 0) {
      is.AudioQ.Flush();
      is.AudioQ.Put(FlushPacket());
    }
    if (is.SubtitleStream >= 0) {
      is.SubtitleQ.Flush();
      is.SubtitleQ.Put(FlushPacket());
    }
    if (is.VideoStream >= 0 && is.VideoRunning) {
      is.FlushSeen = false;
      is.VideoQ.Flush();
      is.VideoQ.Put(FlushPacket());
      is.Core.FrameReadyEvent.Reset();
      // A video thread that has ended, or a stop that came meanwhile, answers no more.
      if (!is.VideoRunning || is.AbortRequest) is.Core.FrameReadyEvent.Set();
    }
  }
  is.EOFReported = false;
  is.Drained = false;
  is.EndSignalled = false;
  is.SeekRequest = 0;
  if (rc < 0) is.AfterSeek = true;
  is.Core.SeekDoneEvent.Set();
  eofLatch = false;
  WakeDisplay(is);
}

// What the read thread acts on at once: a stop, a seek, a pause or resume.
bool ReadRequested(const PlayerState& is) {
  return is.AbortRequest || is.SeekRequest || is.Paused != is.LastPaused;
}

// One of the queues runs low and together they are not too large.
bool QueuesWantPackets(const PlayerState& is) {
  const int64_t total = is.AudioQ.Size() + is.VideoQ.Size() + is.SubtitleQ.Size();
  const bool wanted = (is.AudioStream >= 0 && is.AudioQ.Size() <= kMinAudioQueueBytes) ||
                      (is.VideoStream >= 0 && is.VideoQ.Count() <= kMinFrames) ||
                      (is.SubtitleStream >= 0 && is.SubtitleQ.Count() <= kMinFrames);
  return total <= kMaxQueueBytes && wanted;
}

bool QueuesEmpty(const PlayerState& is) {
  return is.AudioQ.Size() == 0 && is.VideoQ.Size() == 0 && is.SubtitleQ.Size() == 0;
}

void ReadLoop(PlayerState& is) {
  AVFormatContext* ic = is.Ic.get();
  bool eofLatch = false;
  bool endQueued = false;  // the video decoder has the end of its stream since the last seek
  int failures = 0;
  while (!is.AbortRequest) {
    const int paused = is.Paused;
    if (paused != is.LastPaused) {
      is.LastPaused = paused;
      if (paused) {
        is.ReadPauseReturn = av_read_pause(ic);
      } else {
        av_read_play(ic);
      }
    }
    if (is.SeekRequest) {
      DoSeek(is, eofLatch);
      endQueued = false;
      failures = 0;
    }

    if (eofLatch || (ic->pb && avio_feof(ic->pb))) {
      // The video thread answers a pending seek itself once it has decoded what was read:
      // small files are read to their end long before their pictures are decoded.
      if (!endQueued && is.VideoStream >= 0) is.VideoQ.PutEmpty(is.VideoStream);
      endQueued = true;
      // The file has played out when the decoders have taken every packet; then only a request
      // changes anything.
      auto playedOut = [&] { return !is.Drained && QueuesEmpty(is); };
      is.ReadWake.WaitUntil([&] { return ReadRequested(is) || playedOut(); });
      if (playedOut()) {
        is.Drained = true;
        WakeDisplay(is);
      }
      continue;
    }
    if (!QueuesWantPackets(is)) {
      // The decoders signal each packet they take.
      is.ReadWake.WaitUntil([&] { return ReadRequested(is) || QueuesWantPackets(is); });
      continue;
    }

    PacketPtr packet(av_packet_alloc());
    const int rc = av_read_frame(ic, packet.get());
    if (is.AbortRequest) break;
    if (rc == AVERROR(EAGAIN)) {
      // The source has nothing yet and nothing to wait on (a live input): asked again shortly,
      // or at once on a request.
      is.ReadWake.WaitAtMost(milliseconds(10), [&] { return ReadRequested(is); });
      continue;
    }
    if (rc < 0) {
      if (is.VideoStream >= 0 && rc != AVERROR_EOF) is.Core.FrameReadyEvent.Set();
      if (!is.IsImageSequence && !is.EOFReported) {
        is.EOFReported = true;
        if (rc == AVERROR_EOF) {
          is.Core.Log(llInfo, "reach end of file: " + is.FileName);
        } else {
          is.Core.LogError("error #" + std::to_string(rc) + " while reading file: " + is.FileName);
        }
      }
      if (rc == AVERROR_EOF) {
        eofLatch = true;
        continue;
      }
      if (ic->pb && ic->pb->error) break;
      // A damaged stretch: the demuxer reads on past it.
      if (++failures >= kMostReadFailures) eofLatch = true;
      continue;
    }
    failures = 0;
    if (packet->stream_index == is.AudioStream) {
      is.AudioQ.Put(packet.get());
    } else if (packet->stream_index == is.VideoStream) {
      is.VideoQ.Put(packet.get());
    } else if (packet->stream_index == is.SubtitleStream) {
      is.SubtitleQ.Put(packet.get());
    }
  }
  // Nothing is read any more (a stop, or the input failed): what is queued plays on until the
  // stop, and seeks are answered at once.
  for (;;) {
    is.ReadWake.WaitUntil([&] { return is.AbortRequest || is.SeekRequest; });
    if (is.AbortRequest) break;
    is.SeekRequest = 0;
    is.Core.FrameReadyEvent.Set();
    is.Core.SeekDoneEvent.Set();
  }
}

bool OpenInput(PlayerState& is) {
  TCustomPlayer& owner = is.Core.Owner;
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) {
    is.Core.SetError("av_mallocz() failed.");
    return false;
  }
  raw->interrupt_callback.callback = DecodeInterruptCallback;
  raw->interrupt_callback.opaque = &is;
  AVDictionary* options = nullptr;
  if (owner.FrameWidth > 0 && owner.FrameHeight > 0) {
    av_dict_set(&options, "video_size",
                (std::to_string(owner.FrameWidth) + "x" + std::to_string(owner.FrameHeight)).c_str(),
                0);
  }
  av_dict_set(&options, "framerate", "25", 0);
  const int rc = avformat_open_input(&raw, ToLibraryFileName(is.FileName).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) {
    is.Core.SetError(ErrorText(is.FileName, rc));
    return false;
  }
  is.Ic.reset(raw);
  AVFormatContext* ic = raw;

  int info;
  {
    std::lock_guard lock(GlobalCodecLock());
    info = avformat_find_stream_info(ic, nullptr);
  }
  if (info < 0) {
    is.Core.SetError(is.FileName + ": could not find codec parameters");
    return false;
  }
  if (ic->pb) ic->pb->eof_reached = 0;

  const std::string demuxer = ic->iformat && ic->iformat->name ? ic->iformat->name : "";
  is.IsImageSequence = demuxer == "image2";
  is.IsCaptureDevice = demuxer == "vfwcap" || demuxer == "vfwcapture";
  is.FileStartTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  is.FileDuration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;

  for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
  auto best = [&](AVMediaType type) {
    const int index = av_find_best_stream(ic, type, -1, -1, nullptr, 0);
    return index >= 0 ? index : -1;
  };
  const int audioIndex = owner.DisableAudio ? -1 : best(AVMEDIA_TYPE_AUDIO);
  const int videoIndex = owner.DisableVideo ? -1 : best(AVMEDIA_TYPE_VIDEO);
  const int subtitleIndex = owner.DisableVideo ? -1 : best(AVMEDIA_TYPE_SUBTITLE);

  if (audioIndex >= 0) StreamComponentOpen(is, audioIndex);
  if (videoIndex >= 0) StreamComponentOpen(is, videoIndex);
  if (subtitleIndex >= 0) StreamComponentOpen(is, subtitleIndex);

  if (is.AudioStream < 0 && is.VideoStream < 0) {
    is.Core.SetError(is.FileName + ": could not open codecs, no stream to play.");
    return false;
  }
  return true;
}

void ReadThread(PlayerState* state) {
  PlayerState& is = *state;
  if (OpenInput(is)) {
    is.OpenStatus = 1;
    is.ReadStatusChanged.Notify();
    ReadLoop(is);
  }
  if (is.OpenStatus != 1) {
    is.OpenStatus = -1;
    is.ReadStatusChanged.Notify();
  }
  if (is.Ic) {
    StreamComponentClose(is, is.AudioStream);
    StreamComponentClose(is, is.VideoStream);
    StreamComponentClose(is, is.SubtitleStream);
    TAVProbe& probe = is.Core.Owner.Probe();
    if (probe.FormatContext() == is.Ic.get()) probe.CloseFile();
    is.Ic.reset();
  }
  if (is.OpenStatus == -1) is.OpenStatus = -2;
  is.ReadDone = true;
  is.ReadStatusChanged.Notify();
}

}  // namespace

std::shared_ptr<PlayerState> StreamOpen(TPlayerCore& core, const std::string& fileName,
                                        bool startPaused) {
  auto is = std::make_shared<PlayerState>(core);
  if (startPaused) {
    is->Paused = 1;
    is->StartPausedFrames = 1;
  }
  is->FileName = fileName;
  is->XLeft = is->YTop = 0;
  is->SampleArray.assign(kSampleArraySize, 0);
  try {
    is->ReadThread = std::thread(ReadThread, is.get());
  } catch (const std::system_error&) {
    core.SetError("SDL_CreateThread() failed.");
    return nullptr;
  }
  is->ReadStatusChanged.WaitUntil([&] { return is->OpenStatus != 0; });
  if (is->OpenStatus > 0) {
    if (is->VideoStream < 0 && !core.Owner.DisableDisplay) is->ShowMode = core.DisplayMode;
    return is;
  }
  is->ReadStatusChanged.WaitUntil([&] { return is->OpenStatus != -1; });
  is->ReadThread.join();
  return nullptr;
}

void AbortPlayback(PlayerState& is) {
  is.AbortRequest = true;
  is.AudioQ.Abort();
  is.VideoQ.Abort();
  is.SubtitleQ.Abort();
  is.ReadWake.Notify();
  is.PauseChanged.Notify();
  // Through the locks: a thread that has just found its condition false is in its wait before
  // these wake it.
  { std::lock_guard lock(is.PictLock); }
  is.PictCond.notify_all();
  { std::lock_guard lock(is.SubLock); }
  is.SubCond.notify_all();
  is.Core.SeekDoneEvent.Set();
  is.Core.FrameReadyEvent.Set();
}

void StreamClose(PlayerState& is) {
  AbortPlayback(is);
  // The read thread closes the streams, joining their threads; its last steps may log through
  // the main thread.
  is.ReadStatusChanged.WaitUntil([&] { return is.ReadDone.load(); });
  if (is.ReadThread.joinable()) is.ReadThread.join();
  std::lock_guard lock(is.PictLock);
  for (auto& slot : is.PictQ) {
    slot.Overlay.reset();
    slot.Allocated = false;
  }
}

void RequestSeek(PlayerState& is, int seekFlags, bool wait, int64_t relativeOffset,
                 int64_t target) {
  if (is.SeekRequest) return;
  is.PausedAtSeek = is.Paused != 0;
  is.PauseChanged.Notify();
  {
    std::lock_guard lock(is.SeekMutex);
    is.SeekTarget = target;
    is.SeekRel = relativeOffset;
    is.SeekFlags = seekFlags & 15;
  }
  is.Core.SeekDoneEvent.Reset();
  is.SeekRequest = 1;
  is.ReadWake.Notify();
  // A stop that came first has answered the waits already, not this one.
  if (is.AbortRequest) is.Core.SeekDoneEvent.Set();
  if (!wait) return;
  is.Core.SeekDoneEvent.WaitProcessing();
  // The picture at the target: the video thread answers with it, with the last one when nothing
  // decodable follows the target, or when it ends; a stop answers too.
  if (is.VideoStream >= 0) is.Core.FrameReadyEvent.WaitProcessing();
}

void TogglePause(PlayerState& is, const std::function<bool()>& stillOpen) {
  // A pending seek lands first (the read thread answers it, or a stop does).
  is.Core.SeekDoneEvent.WaitProcessing();
  if (!stillOpen()) return;
  if (is.Paused) {
    const double now = NowSeconds();
    is.FrameTimer = is.FrameTimer + now + is.VideoCurrentPtsDrift - is.VideoCurrentPts;
    if (is.ReadPauseReturn != AVERROR(ENOSYS)) is.VideoCurrentPts = is.VideoCurrentPtsDrift + now;
    is.VideoCurrentPtsDrift = is.VideoCurrentPts - now;
    is.Paused = 0;
    is.PauseChanged.Notify();
    is.ReadWake.Notify();
  } else {
    // The seek's picture is held on screen, not the one before it.
    if (is.VideoStream >= 0) is.Core.FrameReadyEvent.WaitProcessing();
    if (!stillOpen()) return;
    is.Paused = 1;
    is.ReadWake.Notify();
  }
  WakeDisplay(is);
}

}  // namespace orvo

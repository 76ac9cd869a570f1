// Reading and decoding on a thread of their own, a few frames ahead of filtering, scaling,
// encoding and writing. The reading thread hands decoded frames (references, not copies) and
// copied packets through a bounded queue, each with the clock of its stream as the reading
// side had it, so the outputs see what they would see with everything on one thread. The
// outputs' side decides when the run ends: at a stop, a frame or size limit, or a failure it
// closes the queue, which releases the reading thread wherever it waits.
#include <thread>

#include "engine/FFmpeg.h"
#include "engine/bounded_queue.h"
#include "engine/stages.h"
#include "engine/transcode_state.h"

namespace orvo {

namespace {

// Items in flight between the two sides: enough to ride out the unevenness of decoding and
// encoding times; pictures among them are held to a few, so large ones add little memory.
constexpr size_t kDecodeAheadDepth = 16;
constexpr size_t kDecodeAheadPictures = 4;
// Which streams a packet-end item can report as past the recording time.
constexpr size_t kMaskedStreams = 64;

// Thrown on the reading thread when the outputs' side closed the queue.
struct TQueueClosed {};

// Runs the reading side and closes the queue and joins it on every way out, also when the
// outputs' side throws.
class TReadingThread {
 public:
  TReadingThread(TBoundedQueue<TDecodedItem>& queue, std::function<void()> body)
      : queue_(queue), thread_(std::move(body)) {}
  ~TReadingThread() { Stop(); }
  TReadingThread(const TReadingThread&) = delete;
  TReadingThread& operator=(const TReadingThread&) = delete;

  void Stop() {
    queue_.Close();
    if (thread_.joinable()) thread_.join();
  }

 private:
  TBoundedQueue<TDecodedItem>& queue_;
  std::thread thread_;
};

}  // namespace

bool TConversionRun::CanDecodeAhead() const {
  // With several inputs the next file to read follows the outputs' clocks, which only the
  // outputs' side may read; join mode hands each input's end to the outputs before the next
  // input's offset is known.
  if (!settings_.DecodeAhead || job_.JoinMode || job_.InputFiles.size() != 1 ||
      run_->InputStreams.size() > kMaskedStreams)
    return false;
  // An encoder that spreads its work over threads of its own (frames in flight) keeps the cores
  // busy by itself: reading ahead beside it only adds threads contending for them, for more CPU
  // time and no less wall time.
  if (opt_.ThreadCount == 1) return true;
  for (const TOutputStreamState& ost : run_->OutputStreams) {
    const AVCodec* codec = ost.EncoderOpen ? ost.Encoder->codec : nullptr;
    if (codec && (codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_OTHER_THREADS)))
      return false;
  }
  return true;
}

void TConversionRun::DecodeAheadBody(TBoundedQueue<TDecodedItem>& queue) {
  TTranscodeState& run = *run_;
  const TItemSink push = [&queue](TDecodedItem&& item) {
    const bool picture = item.Frame && item.Frame->width > 0;
    if (!queue.Push(std::move(item), picture)) throw TQueueClosed{};
  };
  try {
    PacketPtr packet(av_packet_alloc());
    if (!packet) throw FFmpegException("av_packet_alloc failed");
    bool ended = false;
    while (!control_.StopRequested()) {
      control_.WaitWhilePaused();
      if (control_.StopRequested()) break;
      const int fileIndex = ReadNextPacket(packet.get(), push, false);
      if (fileIndex == kReadEnded) {
        ended = true;
        break;
      }
      if (fileIndex < 0) continue;
      TDecodedItem end;
      end.Kind = TDecodedItem::TKind::PacketEnd;
      end.FileIndex = fileIndex;
      for (size_t i = 0; i < run.Decoding.size(); ++i) {
        if (run.Decoding[i].PastRecordingTime) end.PastRecordingTime |= uint64_t(1) << i;
      }
      push(std::move(end));
    }
    if (ended) {
      for (size_t i = 0; i < run.InputStreams.size(); ++i) {
        if (run.InputStreams[i].DecodingNeeded && !run.Decoding[i].Flushed)
          stages_->Decoder.Flush(int(i), push);
      }
    }
  } catch (const TQueueClosed&) {
    return;
  } catch (...) {
    TDecodedItem failure;
    failure.Kind = TDecodedItem::TKind::Failure;
    failure.Error = std::current_exception();
    queue.Push(std::move(failure));
  }
  queue.Finish();
}

void TConversionRun::DecodeAheadLoop() {
  TTranscodeState& run = *run_;
  TBoundedQueue<TDecodedItem> queue(kDecodeAheadDepth, kDecodeAheadPictures);
  TReadingThread reading(queue, [this, &queue] { DecodeAheadBody(queue); });
  TDecodedItem item;
  while (queue.Pop(item)) {
    if (item.Kind != TDecodedItem::TKind::PacketEnd) {
      ConsumeItem(item);
      item = TDecodedItem();  // frees the frame before waiting for the next
      continue;
    }
    // Between packets, as with reading on this thread: pause, stop and the limits.
    control_.WaitWhilePaused();
    const uint64_t past = item.PastRecordingTime;
    const auto skipped = [past](int istIndex) {
      return size_t(istIndex) < kMaskedStreams && ((past >> istIndex) & 1) != 0;
    };
    if (control_.StopRequested() || OutputsComplete(skipped)) break;
    ReportIfDue(item.FileIndex);
  }
  reading.Stop();
  // Ended early (a stop or a limit): the decoders have read ahead of what the outputs took, so
  // only the encoders are drained.
  for (size_t i = 0; i < run.InputStreams.size(); ++i) {
    if (!run.InputStreams[i].DecodingNeeded || run.Decoding[i].Flushed) continue;
    run.Decoding[i].Flushed = true;
    FlushEncoders(int(i));
  }
}

}  // namespace orvo

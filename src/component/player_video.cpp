// What the play thread shows: the output surface's size, pictures fitted into it, the waveform of
// files without video, bitmap subtitles; and the frame hook that lets the application draw on each
// picture from the video thread.
#include <cmath>
#include <exception>

#include "component/player_display.h"
#include "component/player_state.h"

namespace orvo {

// Picks the output size: the component's ScreenWidth and ScreenHeight when ScreenWidth is set,
// else the filter chain's output, else 640x480. Returns -1 with no surface or when the mode cannot
// be set, 0 otherwise.
int VideoOpen(PlayerState& is, bool force) {
  TDisplaySurface* surface = is.Core.Surface;
  if (!surface) return -1;
  const TCustomPlayer& owner = is.Core.Owner;
  int width = 640, height = 480;
  if (owner.ScreenWidth > 0) {
    width = owner.ScreenWidth;
    height = owner.ScreenHeight;
  } else if (is.FilterWidth > 0) {
    // Clearing the low bit rounds down to even, so a 721x481 filter output asks for 720x480.
    width = is.FilterWidth & ~1;
    height = is.FilterHeight & ~1;
  }
  // Without force, nothing is redone while both the surface and the stored display rectangle
  // already have this size.
  if (!force && is.SurfaceOpened && surface->Width() == width && surface->Height() == height &&
      is.Width == width && is.Height == height) {
    return 0;
  }
  if (!surface->SetVideoMode(width, height)) {
    is.Core.LogError("SDL: could not set video mode.");
    return -1;
  }
  if (is.Core.OwnWindow) surface->SetCaption("FFPlayer");
  is.SurfaceOpened = true;
  // The display rectangle takes the surface's own size after the mode change, and the early return
  // above compares against both.
  is.Width = surface->Width();
  is.Height = surface->Height();
  return 0;
}

// Fits the write slot to the filter chain's current output, rounded down to even, and gives it a
// new overlay. A zero size leaves the slot without an overlay but still marks it Allocated. The
// notify comes after the lock is released, so the woken waiter can take PictLock at once.
void AllocPicture(PlayerState& is) {
  {
    std::lock_guard lock(is.PictLock);
    VideoPicture& slot = is.PictQ[is.PictWIndex];
    slot.Overlay.reset();
    slot.Width = is.FilterWidth & ~1;
    slot.Height = is.FilterHeight & ~1;
    slot.PixelFormat = static_cast<AVPixelFormat>(is.FilterFormat.load());
    if (slot.Width > 0 && slot.Height > 0) {
      slot.Overlay = std::make_unique<TOverlay>(slot.Width, slot.Height);
    }
    slot.Allocated = true;
  }
  is.PictCond.notify_all();
}

namespace {

// Everything is read under SampleLock, so the samples and their write index match. WaveBitmap is
// reused and resized only when the display rectangle changes.
void DisplayWaveform(PlayerState& is, TDisplaySurface& surface) {
  if (is.Width <= 0 || is.Height <= 0) return;
  std::lock_guard lock(is.SampleLock);
  TWaveformInput input;
  input.Samples = is.SampleArray.data();
  input.WriteIndex = is.SampleArrayIndex;
  input.Channels = is.AudioChannels > 0 ? is.AudioChannels : 1;
  input.SampleRate = is.AudioRate;
  // These are the bytes of the decoded buffer not yet handed to the device: with size 4096 and
  // index 1024, 3072 remain.
  input.UnplayedBytes = is.AudioBufSize - is.AudioBufIndex;
  const int64_t last = is.Core.LastAudioCallback;
  // -1 means no audio callback has run yet, since the stamp is still 0.
  input.SinceLastCallbackUs = last > 0 ? NowMicros() - last : -1;
  // While paused, LastStart is kept, so the same window of samples is redrawn instead of moving
  // on.
  if (!is.Paused) is.LastStart = WaveformStart(input, is.Width);
  if (is.WaveBitmap.Width() != is.Width || is.WaveBitmap.Height() != is.Height) {
    is.WaveBitmap.SetSize(is.Width, is.Height);
  }
  DrawWaveform(input, is.LastStart, is.WaveBitmap);
  surface.DisplayBitmap(is.WaveBitmap);
}

void BlendDueSubtitle(PlayerState& is, VideoPicture& slot) {
  std::lock_guard lock(is.SubLock);
  if (is.SubSize <= 0) return;
  const SubtitlePicture& sp = is.SubQ[is.SubRIndex];
  // The subtitle starts start_display_time ms after its pts. With Pts 10.0 and 500 ms, pictures
  // from 10.5 s on get it blended.
  if (slot.Pts < sp.Pts + sp.Sub.start_display_time / 1000.0) return;
  std::lock_guard overlayLock(*slot.Overlay);
  for (unsigned i = 0; i < sp.Sub.num_rects; ++i) {
    const AVSubtitleRect* rect = sp.Sub.rects[i];
    if (rect->type != SUBTITLE_BITMAP || !rect->data[0] || !rect->data[1]) continue;
    BlendSubtitleRect(*slot.Overlay, *rect, reinterpret_cast<const uint32_t*>(rect->data[1]));
  }
}

}  // namespace

// The waveform takes precedence whenever there is audio and ShowMode is nonzero. Otherwise the
// last shown slot is fitted into the display rectangle, and nothing is drawn before a first
// picture is shown or while the slot has no overlay.
void VideoDisplay(PlayerState& is) {
  TDisplaySurface* surface = is.Core.Surface;
  if (!surface) return;
  if (!is.SurfaceOpened && VideoOpen(is, false) < 0) return;
  if (is.AudioSt && is.ShowMode) {
    DisplayWaveform(is, *surface);
    return;
  }
  if (!is.VideoSt) return;
  const int index = is.ShownIndex;
  if (index < 0) return;
  VideoPicture& slot = is.PictQ[index];
  if (!slot.Overlay) return;
  if (is.SubtitleSt) BlendDueSubtitle(is, slot);
  const TRect area = PictureArea(is.Core.AspectRatio, slot.SampleAspect, slot.Width, slot.Height,
                                 is.XLeft, is.YTop, is.Width, is.Height);
  std::lock_guard overlayLock(*slot.Overlay);
  surface->DisplayOverlay(*slot.Overlay, area);
}

// Converts the frame to a bitmap, lets OnHook draw on it, then converts it back into the overlay's
// planes. The pts is given in µs from the file's start: 12.5 s with FileStartTime 2000000 gives
// 10500000. A failed conversion or a throwing handler leaves the overlay untouched.
void HookPicture(PlayerState& is, const AVFrame* source, TOverlay& overlay, double pts) {
  TCustomPlayer& owner = is.Core.Owner;
  if (!owner.Hook || !owner.OnHook) return;
  // HookLock is held across both conversions because the converter lives in the core and Open
  // resets it.
  std::lock_guard lock(is.Core.HookLock);
  TBitmapConverter& converter = is.Core.HookConverter;
  if (!converter.PictureToBitmap(source->data, source->linesize,
                                 static_cast<AVPixelFormat>(source->format), overlay.Height(),
                                 overlay.Width())) {
    is.Core.LogError("Cannot initialize the toRGB conversion context");
    return;
  }
  TBitmap& bitmap = *converter.Bitmap();
  try {
    std::lock_guard canvas(bitmap);
    owner.OnHook(owner, bitmap, std::llround(pts * 1e6) - is.FileStartTime);
  } catch (const std::exception& e) {
    is.Core.LogError(std::string("Error occurs OnHook: ") + e.what());
    return;
  } catch (...) {
    is.Core.LogError("Error occurs OnHook: ");
    return;
  }
  uint8_t* const planes[4] = {overlay.WritablePlane(0), overlay.WritablePlane(1),
                              overlay.WritablePlane(2), nullptr};
  const int pitches[4] = {overlay.Pitch(0), overlay.Pitch(1), overlay.Pitch(2), 0};
  if (!converter.BitmapToPicture(planes, pitches, static_cast<AVPixelFormat>(source->format),
                                 overlay.Height(), overlay.Width())) {
    is.Core.LogError("Cannot initialize the fromRGB conversion context");
  }
}

// Decodes SubtitleQ into the SubQ ring and waits while paused, except after a seek. It blocks
// while the ring is full and ends when the queue is aborted.
void SubtitleThread(PlayerState* state) {
  PlayerState& is = *state;
  const AVRational timeBase = is.SubtitleSt.load()->time_base;
  for (;;) {
    is.PauseChanged.WaitUntil(
        [&] { return !is.Paused || is.SubtitleQ.Aborted() || is.PausedAtSeek; });
    PacketPtr packet;
    if (is.SubtitleQ.Get(packet, true) < 0) break;
    if (IsFlushPacket(packet.get())) {
      avcodec_flush_buffers(is.SubtitleCtx.get());
      continue;
    }
    {
      std::unique_lock lock(is.SubLock);
      is.SubCond.wait(lock, [&] {
        return is.SubSize < kSubtitleQueueSize || is.SubtitleQ.Aborted();
      });
    }
    if (is.SubtitleQ.Aborted()) break;
    // The write slot is outside the queue, so it is filled without the lock.
    SubtitlePicture& sp = is.SubQ[is.SubWIndex];
    int got = 0;
    // A decoding error counts as no subtitle for this packet.
    if (avcodec_decode_subtitle2(is.SubtitleCtx.get(), &sp.Sub, &got, packet.get()) < 0) got = 0;
    if (!got) continue;
    // A non-bitmap subtitle is freed and the slot is not published, so the next packet reuses it.
    if (sp.Sub.format != 0) {
      avsubtitle_free(&sp.Sub);
      continue;
    }
    sp.Pts = packet->pts != AV_NOPTS_VALUE ? av_q2d(timeBase) * packet->pts : 0;
    for (unsigned i = 0; i < sp.Sub.num_rects; ++i) {
      AVSubtitleRect* rect = sp.Sub.rects[i];
      if (rect->type != SUBTITLE_BITMAP || !rect->data[1]) continue;
      auto* palette = reinterpret_cast<uint32_t*>(rect->data[1]);
      // Each palette is converted to YUVA in place once, so the display blends it as it is.
      for (int j = 0; j < rect->nb_colors; ++j) palette[j] = PaletteEntryToYuva(palette[j]);
    }
    std::lock_guard lock(is.SubLock);
    // Advancing the index and size under SubLock publishes the slot filled above.
    is.SubWIndex = (is.SubWIndex + 1) % kSubtitleQueueSize;
    is.SubSize += 1;
  }
}

}  // namespace orvo

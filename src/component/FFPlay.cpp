// The player component: opening and stopping, the play thread with its event loop, and the
// position and state reports told through an event channel.
#include "component/FFPlay.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <exception>
#include <optional>
#include <thread>

#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "component/player_state.h"
#include "platform/event_channel.h"
#include "platform/main_thread.h"

namespace orvo {

// SDL's subsystem bookkeeping and device table are process-wide and not meant for concurrent use.
std::mutex& SdlLock() {
  static std::mutex lock;
  return lock;
}

namespace {

// Keys of the reports of which a busy receiver needs only the newest: the position, and each
// of the pause changes (per state, so that a pause and the resume after it both arrive, the
// newest last).
constexpr uint64_t kPositionKey = 1;
uint64_t PauseChangeKey(TPlayState state) { return 2 + static_cast<uint64_t>(state); }

bool IsPauseChange(TPlayState state) {
  return state == TPlayState::psPause || state == TPlayState::psResume ||
         state == TPlayState::psStep;
}

// Calls an event handler; what it throws is logged, as nobody waits for it.
template <typename TCall>
void CallHandler(TCustomPlayer& owner, const TCall& call) {
  try {
    call();
  } catch (const std::exception& e) {
    Logger().Log(&owner, llError, e.what());
  } catch (...) {
    Logger().Log(&owner, llError, "unknown exception in an event handler");
  }
}

}  // namespace

// ---- the play thread's event queue --------------------------------------------------------------

void TPlayerCore::PushEvent(const TPlayerEvent& event) {
  {
    std::lock_guard lock(eventMutex_);
    events_.push_back(event);
  }
  eventCond_.notify_one();
}

std::optional<TPlayerEvent> TPlayerCore::WaitEvent(
    const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  std::unique_lock lock(eventMutex_);
  auto queued = [&] { return !events_.empty(); };
  if (!deadline) {
    eventCond_.wait(lock, queued);
  } else if (!eventCond_.wait_until(lock, *deadline, queued)) {
    return std::nullopt;
  }
  TPlayerEvent event = events_.front();
  events_.pop_front();
  return event;
}

void TPlayerCore::ClearEvents() {
  std::lock_guard lock(eventMutex_);
  events_.clear();
}

// ---- the component's private part ---------------------------------------------------------------

struct TCustomPlayer::TImpl {
  explicit TImpl(TCustomPlayer& owner) : Core(owner) {}

  TPlayerCore Core;

  mutable std::mutex StateMutex;  // guards State
  std::shared_ptr<PlayerState> State;
  std::thread PlayThread;
  std::atomic<bool> SdlStarted{false};

  // Position and state reports: told on the main thread or on the teller thread, as
  // TriggerEventInMainThread was at the open. Freeing the player closes both.
  TEventChannel MainThreadEvents{TEventDelivery::MainThread};
  TEventChannel TellerEvents{TEventDelivery::TellerThread};
  std::atomic<TEventChannel*> Events{&MainThreadEvents};
  std::atomic<TPlayState> PlayState{TPlayState::psStop};

  // What Stop(true) waits for: the play thread's end, and the telling of the last report of
  // its file (psStop), so that a stop is known to every handler when it returns.
  std::mutex EndLock;
  std::condition_variable EndChanged;
  bool PlayThreadDone = true;
  uint64_t FilesOpened = 0;
  uint64_t StopsTold = 0;         // the number of the file whose psStop was told last
  std::thread::id StopTellingOn;  // the thread in the psStop handler, none outside it

  mutable std::mutex ErrorLock;
  std::string LastErrorMessage;

  std::mutex SnapshotLock;
  TBitmapConverter SnapshotConverter;
  TBitmap Snapshot;
  std::string FileName;

  std::shared_ptr<PlayerState> CurrentState() const {
    std::lock_guard lock(StateMutex);
    return State;
  }

  void QuitSdl() {
    if (SdlStarted.exchange(false)) {
      std::lock_guard lock(SdlLock());
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
  }

  // Closes the open file (on the play thread).
  void CloseFile() {
    std::shared_ptr<PlayerState> state = CurrentState();
    if (!state) return;
    StreamClose(*state);
    {
      std::lock_guard lock(StateMutex);
      State.reset();
    }
    Core.LastReportedPosition = AV_NOPTS_VALUE;
    Core.CurrentPosition = -1;
    Core.SeekDoneEvent.Set();
    Core.FrameReadyEvent.Set();
    QuitSdl();
  }

  // The handlers are called from copies: a handler may free the player, and itself with it.
  void PostState(TPlayState state) {
    TCustomPlayer& owner = Core.Owner;
    auto tell = [&owner, state] {
      const TPlayStateEvent handler = owner.OnState;
      if (handler) CallHandler(owner, [&] { handler(owner, state); });
    };
    if (IsPauseChange(state)) {
      Events.load()->PostLatest(PauseChangeKey(state), std::move(tell));
    } else {
      Events.load()->Post(std::move(tell));
    }
  }

  void PostPosition(int64_t position) {
    TCustomPlayer& owner = Core.Owner;
    Events.load()->PostLatest(kPositionKey, [&owner, position] {
      const TPositionEvent handler = owner.OnPosition;
      if (handler) CallHandler(owner, [&] { handler(owner, position); });
    });
  }

  // The last report of a file, posted even without a handler: Stop(true) waits for it.
  void PostStop(uint64_t file) {
    TEventChannel& events = *Events.load();
    events.Post([this, &events, file] {
      TCustomPlayer& owner = Core.Owner;
      const TEventChannel::TWatch freed = events.Watch();
      {
        std::lock_guard lock(EndLock);
        StopTellingOn = std::this_thread::get_id();
      }
      const TPlayStateEvent handler = owner.OnState;
      if (handler) CallHandler(owner, [&] { handler(owner, TPlayState::psStop); });
      if (freed.Closed()) return;
      {
        std::lock_guard lock(EndLock);
        StopTellingOn = std::thread::id();
        StopsTold = file;
      }
      NotifyWaits(EndChanged);
    });
  }

  // The play thread: events, and between them the refresh when the next picture is due.
  void EventLoop() {
    for (;;) {
      std::shared_ptr<PlayerState> state = CurrentState();
      if (!state) return;
      PlayerState& is = *state;
      std::optional<std::chrono::steady_clock::time_point> deadline;
      if (const std::optional<double> due = NextRefreshTime(is)) deadline = Deadline(*due);
      const std::optional<TPlayerEvent> event = Core.WaitEvent(deadline);
      if (!event) {
        VideoRefresh(is, true);
        continue;
      }
      switch (event->Kind) {
        case TPlayerEventKind::Quit:
          CloseFile();
          return;
        case TPlayerEventKind::Resize:
          if (Core.Surface && Core.Surface->SetVideoMode(event->Width, event->Height)) {
            Core.Owner.ScreenWidth = event->Width;
            Core.Owner.ScreenHeight = event->Height;
            is.Width = Core.Surface->Width();
            is.Height = Core.Surface->Height();
            is.SurfaceOpened = true;
          }
          if (is.Paused) VideoRefresh(is, false);
          break;
        case TPlayerEventKind::Expose:
          if (is.Paused) {
            VideoRefresh(is, false);
          } else {
            VideoDisplay(is);
            WakeMainThreadWait();
          }
          break;
        case TPlayerEventKind::Allocate:
          VideoOpen(is, false);
          AllocPicture(is);
          break;
        case TPlayerEventKind::Refresh:
          // Cleared first: a wake-up asked for while this refresh runs is queued again.
          is.RefreshPending = false;
          VideoRefresh(is, true);
          break;
        case TPlayerEventKind::Redisplay:
          VideoOpen(is, true);
          VideoDisplay(is);
          WakeMainThreadWait();
          break;
      }
    }
  }

  // A NowSeconds() time as a point of the clock the event wait takes, not before it.
  static std::chrono::steady_clock::time_point Deadline(double due) {
    using namespace std::chrono;
    const double ahead = std::clamp(due - NowSeconds(), 0.0, 3600.0);
    return steady_clock::now() + microseconds(static_cast<int64_t>(std::ceil(ahead * 1e6)) + 1);
  }

  void PlayThreadRun(TCustomPlayer& owner, uint64_t file) {
    Core.ReportState(TPlayState::psPlay);
    try {
      EventLoop();
    } catch (const std::exception& e) {
      Logger().Log(&owner, llFatal, std::string("PlayThread Exception: ") + e.what());
      CloseFile();
    }
    PlayState = TPlayState::psStop;
    PostStop(file);
    {
      std::lock_guard lock(EndLock);
      PlayThreadDone = true;
    }
    NotifyWaits(EndChanged);
  }

  // Until the play thread has ended and its psStop has been told. The telling is not waited for
  // where it cannot come: in the psStop handler itself, on the teller thread (a call queued there
  // behind the one asking), or once the player is being freed (nothing more is told).
  void JoinThreads() {
    TEventChannel& events = *Events.load();
    const bool toldOrDropped =
        events.Closed() || (&events == &TellerEvents && OnTellerThread());
    const std::thread::id self = std::this_thread::get_id();
    {
      std::unique_lock lock(EndLock);
      WaitOnCondition(lock, EndChanged, [&] {
        return PlayThreadDone &&
               (toldOrDropped || StopsTold == FilesOpened || StopTellingOn == self);
      });
    }
    if (PlayThread.joinable()) PlayThread.join();
  }
};

// ---- what the per-file machinery asks of the component -----------------------------------------

void TPlayerCore::ReportState(TPlayState state) {
  TCustomPlayer::TImpl& impl = *Owner.impl_;
  impl.PlayState = state;
  if (Owner.OnState) impl.PostState(state);
}

void TPlayerCore::ReportPosition(int64_t position) { Owner.impl_->PostPosition(position); }

bool TPlayerCore::HasPositionHandler() const { return static_cast<bool>(Owner.OnPosition); }

void TPlayerCore::SetError(const std::string& message) {
  {
    std::lock_guard lock(Owner.impl_->ErrorLock);
    Owner.impl_->LastErrorMessage = message;
  }
  Logger().Log(&Owner, llError, message);
}

void TPlayerCore::LogError(const std::string& message) { Logger().Log(&Owner, llError, message); }

void TPlayerCore::Log(TLogLevel level, const std::string& message) {
  Logger().Log(&Owner, level, message);
}

// ---- the component --------------------------------------------------------------------------------

namespace {
std::atomic<int> livePlayers{0};
}  // namespace

TCustomPlayer::TCustomPlayer() : impl_(std::make_unique<TImpl>(*this)) { ++livePlayers; }

TCustomPlayer::~TCustomPlayer() {
  // A player being freed tells nothing more; from inside one of its handlers this returns at
  // once, and the call that told it touches nothing of the player afterwards.
  impl_->MainThreadEvents.Close();
  impl_->TellerEvents.Close();
  Stop(true);
  --livePlayers;
}

int TCustomPlayer::LiveCount() { return livePlayers.load(); }

bool TCustomPlayer::LibrariesLoaded() const { return FFLoader().AreLoaded(PlayerLibraries); }

bool TCustomPlayer::LoadLibraries(const std::string& libraryFolder) {
  FFLoader().SetLibraryPath(libraryFolder);
  if (FFLoader().LoadLibraries(PlayerLibraries)) return true;
  std::lock_guard lock(impl_->ErrorLock);
  impl_->LastErrorMessage = FFLoader().LastError();
  return false;
}

bool TCustomPlayer::Open(const std::string& fileName, TDisplaySurface* surface, bool startPaused) {
  TImpl& impl = *impl_;
  if (!LibrariesLoaded()) {
    impl.Core.SetError("libav or libsdl not loaded.");
    return false;
  }
  Stop(true);

  // The driver named by the property applies to this open only.
  const char* driver = AudioDriver == TAudioDriver::adDirectSound ? "pulseaudio"
                       : AudioDriver == TAudioDriver::adWaveOut   ? "alsa"
                                                                  : nullptr;
  // Without sound wanted no audio device is needed: a machine without one still plays pictures.
  if (!DisableAudio) {
    std::lock_guard lock(SdlLock());
    // Through SDL's hint, not the environment, which other threads may be reading; the
    // override priority puts it above the SDL_AUDIODRIVER variable as well.
    if (driver) SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver, SDL_HINT_OVERRIDE);
    // The program's own signal handling stays as it is.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const bool started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (driver) SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    if (!started) {
      const std::string reason = SDL_GetError();
      impl.Core.SetError("Could not initialize SDL with ScreenHandle(0): " + reason);
      return false;
    }
    impl.SdlStarted = true;
  }
  if (DisableDisplay) DisableVideo = true;

  impl.Core.Surface = surface ? surface : &impl.Core.OwnSurface;
  impl.Core.OwnWindow = surface == nullptr;
  impl.Core.ClearEvents();
  impl.Core.LastReportedPosition = AV_NOPTS_VALUE;
  impl.Core.CurrentPosition = -1;

  std::shared_ptr<PlayerState> state = StreamOpen(impl.Core, fileName, startPaused);
  if (!state) {
    impl.QuitSdl();
    return false;
  }
  {
    std::lock_guard lock(impl.StateMutex);
    impl.State = state;
  }
  impl.FileName = fileName;
  probe_.AttachContext(state->Ic.get());

  auto fileOpen = [&] {
    {
      std::lock_guard lock(impl.Core.HookLock);
      impl.Core.HookConverter.Reset();
    }
    {
      std::lock_guard lock(impl.SnapshotLock);
      impl.SnapshotConverter.Reset();
      impl.Snapshot.SetSize(0, 0);
    }
    if (OnFileOpen) {
      const int64_t duration = state->IsImageSequence ? 0 : state->FileDuration.load();
      int32_t width = -1, height = -1;
      if (state->VideoStream >= 0 && state->CodecWidth > 0) {
        width = state->CodecWidth;
        height = state->CodecHeight;
      }
      OnFileOpen(*this, duration, width, height, ScreenWidth, ScreenHeight);
    }
  };
  if (TriggerEventInMainThread) {
    RunInMainThread(fileOpen);
  } else {
    fileOpen();
  }

  impl.Events = TriggerEventInMainThread ? &impl.MainThreadEvents : &impl.TellerEvents;
  uint64_t file = 0;
  {
    std::lock_guard lock(impl.EndLock);
    impl.PlayThreadDone = false;
    file = ++impl.FilesOpened;
  }
  impl.PlayThread = std::thread([this, file] { impl_->PlayThreadRun(*this, file); });
  return true;
}

void TCustomPlayer::Stop(bool wait) {
  TImpl& impl = *impl_;
  if (std::shared_ptr<PlayerState> state = impl.CurrentState()) {
    // Every thread of the file stops waiting before the play thread closes it, so the close
    // only joins threads that are ending.
    AbortPlayback(*state);
    impl.Core.PushEvent(TPlayerEventKind::Quit);
  }
  if (wait) impl.JoinThreads();
}

void TCustomPlayer::Pause() {
  std::shared_ptr<PlayerState> state = impl_->CurrentState();
  if (!state || state->Paused) return;
  TogglePause(*state, [&] { return impl_->CurrentState() != nullptr; });
  impl_->Core.ReportState(TPlayState::psPause);
}

void TCustomPlayer::Resume() {
  std::shared_ptr<PlayerState> state = impl_->CurrentState();
  if (!state || !state->Paused) return;
  TogglePause(*state, [&] { return impl_->CurrentState() != nullptr; });
  impl_->Core.ReportState(TPlayState::psResume);
}

bool TCustomPlayer::IsPaused() const {
  std::shared_ptr<PlayerState> state = impl_->CurrentState();
  return !state || state->Paused;
}

void TCustomPlayer::Seek(int32_t seekFlags, bool wait, int64_t target) {
  std::shared_ptr<PlayerState> state = impl_->CurrentState();
  if (!state) return;
  if (seekFlags & AVSEEK_FLAG_BYTE) {
    RequestSeek(*state, seekFlags, wait, 0, target);
    return;
  }
  const int64_t requested = target;
  const int64_t duration = state->FileDuration;
  if (duration >= 0 && duration < target) target = duration;
  target += state->FileStartTime;
  RequestSeek(*state, seekFlags & 255, wait, requested <= 0 ? 1 : 0, target);
}

TBitmap& TCustomPlayer::CurrentFrame(int64_t* pts) {
  TImpl& impl = *impl_;
  std::lock_guard lock(impl.SnapshotLock);
  std::shared_ptr<PlayerState> state = impl.CurrentState();
  if (!state || state->VideoStream < 0) {
    impl.Snapshot.SetSize(0, 0);
    if (pts) *pts = -1;
    return impl.Snapshot;
  }
  PlayerState& is = *state;
  impl.Snapshot.SetSize(is.CodecWidth, is.CodecHeight);
  std::lock_guard pictures(is.PictLock);
  const int index = is.PictSize > 0 ? is.PictRIndex : is.ShownIndex.load();
  if (index < 0) {
    if (pts) *pts = -1;
    return impl.Snapshot;
  }
  VideoPicture& slot = is.PictQ[index];
  if (pts) *pts = std::llround(slot.Pts * 1e6) - is.FileStartTime;
  if (slot.Overlay) {
    TOverlay& overlay = *slot.Overlay;
    std::lock_guard overlayLock(overlay);
    const uint8_t* const planes[4] = {overlay.Plane(0), overlay.Plane(1), overlay.Plane(2), nullptr};
    const int pitches[4] = {overlay.Pitch(0), overlay.Pitch(1), overlay.Pitch(2), 0};
    if (impl.SnapshotConverter.PictureToBitmap(planes, pitches, AV_PIX_FMT_YUV420P, slot.Height,
                                               slot.Width)) {
      impl.Snapshot.Assign(*impl.SnapshotConverter.Bitmap());
    } else {
      impl.Snapshot.SetSize(0, 0);
    }
  }
  return impl.Snapshot;
}

int64_t TCustomPlayer::CurrentPosition() const { return impl_->Core.CurrentPosition; }

std::string TCustomPlayer::LastErrorMessage() const {
  std::lock_guard lock(impl_->ErrorLock);
  return impl_->LastErrorMessage;
}

float TCustomPlayer::AspectRatio() const { return impl_->Core.AspectRatio; }

void TCustomPlayer::SetAspectRatio(float value) {
  if (impl_->Core.AspectRatio.exchange(value) != value && impl_->CurrentState()) {
    impl_->Core.PushEvent(TPlayerEventKind::Redisplay);
  }
}

int TCustomPlayer::AudioVolume() const { return impl_->Core.AudioVolume; }
void TCustomPlayer::SetAudioVolume(int value) { impl_->Core.AudioVolume = std::clamp(value, 0, 128); }
bool TCustomPlayer::Mute() const { return impl_->Core.Mute; }
void TCustomPlayer::SetMute(bool value) { impl_->Core.Mute = value; }

}  // namespace orvo

// orvo-play: plays a media file with the player component, for trying it from the command line.
//
//   orvo-play [--no-display] [--mute] [--volume N] [--seek SECONDS] [--for SECONDS] FILE
//
// The pictures go to a window of its own (with --no-display, nowhere); without a display to open
// the window on, it says so and ends with 1. Without a sound device it plays the pictures alone,
// with a warning. Every event of the player is printed on standard output, one line each:
//   open DURATION_US WIDTH HEIGHT
//   state play|pause|resume|end|stop
//   position US      (at most one line every 100 ms; after --seek the first is the new position)
// Exit status: 0 after the end of the file or after --for seconds of playing, 1 with the player's
// error on standard error when the file cannot be opened or no display is available, 2 bad usage.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#ifdef ORVO_PLAY_WINDOW
#include <QApplication>
#include <QTimer>

#include "gui/widgets/PlayerSurface.h"
#include "gui/widgets/main_thread_qt.h"
#endif

#include "binding/FFmpegLogger.h"
#include "component/FFPlay.h"
#include "platform/main_thread.h"

namespace {

using namespace orvo;

const char kUsage[] =
    "usage: orvo-play [--no-display] [--mute] [--volume N] [--seek SECONDS] [--for SECONDS] FILE\n"
    "\n"
    "  --no-display    play without a window (needed where no display is available)\n"
    "  --mute          play silence (the position still advances)\n"
    "  --volume N      mixing volume 0..128 (128: unchanged)\n"
    "  --seek SECONDS  start at this position\n"
    "  --for SECONDS   stop after this long\n"
    "\n"
    "Prints one line per event: \"open DURATION_US WIDTH HEIGHT\", \"state play|pause|resume|end|"
    "stop\",\n\"position US\" (at most every 100 ms). Without a sound device the pictures play "
    "alone.\nExit status: 0 at the end of the file or after --for, 1 when the file cannot be "
    "opened or\nno display is available, 2 bad usage, 130 stopped (Ctrl+C).\n";

struct TArgs {
  bool NoDisplay = false;
  bool Mute = false;
  int Volume = 128;
  double Seek = -1;
  double For = -1;
  std::string File;
};

bool ReadSeconds(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() && std::isfinite(value) && value >= 0;
}

bool ReadArgs(int argc, char* argv[], TArgs& args, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--no-display") {
      args.NoDisplay = true;
    } else if (arg == "--mute") {
      args.Mute = true;
    } else if (arg == "--volume") {
      if (!value(text)) return false;
      char* end = nullptr;
      const long volume = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || volume < 0 || volume > 128) {
        error = "--volume takes 0..128";
        return false;
      }
      args.Volume = int(volume);
    } else if (arg == "--seek" || arg == "--for") {
      if (!value(text)) return false;
      double seconds = 0;
      if (!ReadSeconds(text, seconds)) {
        error = arg + " takes seconds";
        return false;
      }
      (arg == "--seek" ? args.Seek : args.For) = seconds;
    } else if (arg.rfind("--", 0) == 0 || !args.File.empty()) {
      error = "unexpected argument " + arg;
      return false;
    } else {
      args.File = arg;
    }
  }
  if (args.File.empty()) {
    error = "no file";
    return false;
  }
  return true;
}

const char* StateName(TPlayState state) {
  switch (state) {
    case TPlayState::psPlay: return "play";
    case TPlayState::psPause: return "pause";
    case TPlayState::psResume: return "resume";
    case TPlayState::psStep: return "step";
    case TPlayState::psStop: return "stop";
    case TPlayState::psEnd: return "end";
  }
  return "?";
}

std::atomic<bool> gInterrupted{false};
void OnInterrupt(int) { gInterrupted = true; }

#ifdef ORVO_PLAY_WINDOW
// Qt ends the process when its platform cannot start, so the cases known beforehand are told
// apart here: a window system platform (the default, xcb or wayland) without its display.
bool DisplayAvailable(std::string& reason) {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  const std::string platforms = chosen && *chosen ? chosen : "";
  if (platforms.empty()) {
    if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return true;
    reason = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  // A list ("wayland;xcb") works when any of its platforms does.
  size_t start = 0;
  for (;;) {
    const size_t end = platforms.find(';', start);
    const std::string name = platforms.substr(start, end == std::string::npos ? end : end - start);
    const std::string base = name.substr(0, name.find(':'));
    if (base == "xcb") {
      if (set("DISPLAY")) return true;
    } else if (base.rfind("wayland", 0) == 0) {
      if (set("WAYLAND_DISPLAY")) return true;
    } else if (!base.empty()) {
      return true;  // offscreen, eglfs, vnc, ...: Qt's own answer
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  reason = "QT_QPA_PLATFORM=" + platforms + " has no display to open";
  return false;
}
#endif

// Whether SDL opens an audio device; SDL's reason when not.
bool SoundDeviceOpens(std::string& reason) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    reason = SDL_GetError();
    return false;
  }
  SDL_AudioSpec wanted{};
  wanted.freq = 44100;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 2;
  wanted.samples = 1024;
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, SDL_AUDIO_ALLOW_ANY_CHANGE);
  if (device == 0) reason = SDL_GetError();
  if (device != 0) SDL_CloseAudioDevice(device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return device != 0;
}

// The event lines in their order, position lines at most every 100 ms. A position that comes
// sooner waits for its turn, and the lines after it with it; only the newest waiting position is
// kept, so the last one before the end is still printed. The player's clock runs on between
// pictures and is set back a little when one is shown late: positions below the last one printed
// are left out, the lines only go forward. Nothing here sleeps unless asked to.
class TEventLines {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kGap{100};

  void Line(std::string text) {
    waiting_.push_back({false, 0, std::move(text)});
    Flush(false);
  }
  void Position(int64_t position) {
    if (positionPrinted_ && position < lastPrinted_) return;
    if (!waiting_.empty() && waiting_.back().IsPosition) {
      waiting_.back().Position = position;
    } else {
      waiting_.push_back({true, position, {}});
    }
    Flush(false);
  }
  // Prints what may be printed now; with `wait` it waits for the turns and prints everything.
  void Flush(bool wait) {
    while (!waiting_.empty()) {
      const Entry& entry = waiting_.front();
      if (entry.IsPosition) {
        if (positionPrinted_ && Clock::now() - lastPosition_ < kGap) {
          if (!wait) return;
          std::this_thread::sleep_until(lastPosition_ + kGap);
        }
        std::printf("position %lld\n", static_cast<long long>(entry.Position));
        lastPrinted_ = entry.Position;
        lastPosition_ = Clock::now();
        positionPrinted_ = true;
      } else {
        std::printf("%s\n", entry.Text.c_str());
      }
      waiting_.pop_front();
    }
    std::fflush(stdout);
  }

 private:
  struct Entry {
    bool IsPosition;
    int64_t Position;
    std::string Text;
  };
  std::deque<Entry> waiting_;
  bool positionPrinted_ = false;
  int64_t lastPrinted_ = 0;
  Clock::time_point lastPosition_;
};

}  // namespace

int main(int argc, char* argv[]) {
  // Before any work: a Ctrl+C while the file opens ends the program with 130 like one later.
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  TArgs args;
  std::string error;
  if (!ReadArgs(argc, argv, args, error)) {
    std::fprintf(stderr, "orvo-play: %s\n%s", error.c_str(), kUsage);
    return 2;
  }

#ifdef ORVO_PLAY_WINDOW
  std::unique_ptr<QApplication> application;
  std::unique_ptr<TPlayerSurfaceWidget> window;
  if (!args.NoDisplay) {
    std::string reason;
    if (!DisplayAvailable(reason)) {
      std::fprintf(stderr,
                   "orvo-play: no display available (%s); use --no-display to play without a "
                   "window\n",
                   reason.c_str());
      return 1;
    }
    application = std::make_unique<QApplication>(argc, argv);
    InstallMainThreadQueueInEventLoop();
    window = std::make_unique<TPlayerSurfaceWidget>();
    window->setWindowTitle(QString::fromStdString("orvo-play - " + args.File));
    window->resize(640, 480);
    window->show();
  }
#else
  args.NoDisplay = true;
#endif
  SetMainThread();
  Logger().SetLogLevel(llError);
  Logger().TriggerEventInMainThread = false;
  // Errors are logged where they arise and kept as the player's last error: shown once.
  std::mutex logLock;
  std::string lastLogged;
  Logger().OnLog = [&](const void*, uint32_t, TLogLevel, const std::string& text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::lock_guard<std::mutex> lock(logLock);
    std::fprintf(stderr, "%s\n", line.c_str());
    lastLogged = line;
  };

  TFFPlayer player;
  player.LoadLibraries();
  {
    std::string reason;
    if (!SoundDeviceOpens(reason)) {
      std::fprintf(stderr, "orvo-play: warning: no sound device (%s); playing without sound\n",
                   reason.c_str());
      player.DisableAudio = true;
    }
  }
  std::atomic<bool> ended{false};
  // The event handlers run on this thread (the player hands them over), so plain variables do.
  TEventLines lines;
  int64_t duration = -1;
  // With --seek, positions of the start (reported before the seek took hold, some delivered
  // while it waits) are not shown: the first line is the new place.
  bool seeking = args.Seek >= 0;
  int64_t seekFloor = INT64_MAX;
  player.SetMute(args.Mute);
  player.SetAudioVolume(args.Volume);
  player.OnFileOpen = [&](TCustomPlayer&, int64_t length, int32_t width, int32_t height,
                         int32_t&, int32_t&) {
    duration = length;
    lines.Line("open " + std::to_string(length) + " " + std::to_string(width) + " " +
               std::to_string(height));
  };
  player.OnState = [&](TCustomPlayer&, TPlayState state) {
    lines.Line(std::string("state ") + StateName(state));
    if (state == TPlayState::psEnd) ended = true;
  };
  player.OnPosition = [&](TCustomPlayer&, int64_t pts) {
    if (seeking) {
      if (pts < seekFloor) return;
      seeking = false;
    }
    lines.Position(pts);
  };

  TDisplaySurface* surface = nullptr;
#ifdef ORVO_PLAY_WINDOW
  if (window) surface = window.get();
#endif
  if (!player.Open(args.File, args.NoDisplay ? nullptr : surface, false)) {
    if (gInterrupted) return 130;
    std::lock_guard<std::mutex> lock(logLock);
    if (player.LastErrorMessage() != lastLogged)
      std::fprintf(stderr, "%s\n", player.LastErrorMessage().c_str());
    return 1;
  }
  if (args.Seek >= 0) {
    // The player lands on the picture that covers the target (the last one for targets past the
    // end); a quarter of a second below it leaves room for long pictures and sound frames.
    int64_t target = std::llround(args.Seek * 1e6);
    if (duration >= 0 && target > duration) target = duration;
    seekFloor = target - 250000;
    player.Seek(0, true, target);
  }

  const auto start = std::chrono::steady_clock::now();
  auto finished = [&] {
    if (ended || gInterrupted) return true;
    return args.For >= 0 &&
           std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(args.For);
  };
#ifdef ORVO_PLAY_WINDOW
  if (application) {
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      lines.Flush(false);
      if (finished() || !window->isVisible()) QApplication::quit();
    });
    timer.start(20);
    QApplication::exec();
  } else
#endif
  {
    while (!finished()) {
      WaitProcessingCalls(finished, std::chrono::milliseconds(20));
      lines.Flush(false);
    }
  }
  player.Stop(true);
  ProcessPendingCalls();
  // The event loop is over: the last lines may wait for their turn.
  lines.Flush(true);
  return gInterrupted ? 130 : 0;
}

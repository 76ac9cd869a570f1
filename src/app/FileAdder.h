#pragma once
// Adding many files to the file list without blocking the main thread: each file is probed on a
// worker thread, and the row is appended on the main thread, where the list's destinations are.
// Results reach the main thread through the main-thread call queue, so
// the main thread must keep processing pending calls while adding runs (the Qt event loop does).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/FileList.h"
#include "app/LeftOutFiles.h"
#include "app/UserPrompts.h"

namespace orvo {

// The patterns of the open dialog's "All Supported" entries.
#define ORVO_VIDEO_PATTERNS \
  "*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.WEBM;*.MOV;*.3GP;*.3G2;*.M4V;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.SWF;"
#define ORVO_AUDIO_PATTERNS \
  "*.MP3;*.AAC;*.WAV;*.WMA;*.OGG;*.OPUS;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS;"

// The open dialog's filter of the Add command: description and patterns, "|" between them. The
// first entry takes every supported video and sound file at once.
inline constexpr char kAddFilesFilter[] =
    "All Supported Media Files|" ORVO_VIDEO_PATTERNS ORVO_AUDIO_PATTERNS "|"
    "All Supported Video Formats|" ORVO_VIDEO_PATTERNS "|"
    "All Supported Audio Formats|" ORVO_AUDIO_PATTERNS "|"
    "AVI files (*.avi)|*.avi|"
    "MPEG4 files (*.mp4)|*.mp4|"
    "MPEG files (*.mpg,*.mpeg)|*.mpg;*.mpeg|"
    "3GP files (*.3gp,*.3g2)|*.3gp;*.3g2|"
    "Itunes Video files (*.m4v)|*.m4v|"
    "Windows Media files (*.wmv,*.asf)|*.wmv;*.asf|"
    "Real Media files (*.rm,*.rmvb)|*.rm;*.rmvb|"
    "Video CD files (*.dat)|*.dat|"
    "Quick Time files (*.mov)|*.mov|"
    "Flash Video files (*.flv)|*.flv|"
    "Matroska Video files (*.mkv)|*.mkv|"
    "MJPEG Video files (*.mjpg,*.mjpeg)|*.mjpg;*.mjpeg|"
    "Animated GIF files (*.gif)|*.gif|"
    "H.264/MPEG4 AVC Video files (*.mts,*.m2ts)|*.mts;*.m2ts|"
    "DVD video object files (*.vob)|*.vob|"
    "MPEG-1 Video files (*.mpv)|*.mpv|"
    "Video Transport Stream files (*.ts)|*.ts|"
    "TP Video files (*.tp)|*.tp|"
    "Maceomeida Flash files (*.swf)|*.swf|"
    "MP3 Audio files (*.mp3)|*.mp3|"
    "Advanced Audio Coding files (*.aac)|*.aac|"
    "Monkey's Audio files (*.ape)|*.ape|"
    "Ogg Vorbis Audio files (*.ogg)|*.ogg|"
    "Windows Media Audio files (*.wma)|*.wma|"
    "MusePack Audio files (*.mpc)|*.mpc|"
    "MPEG Audio files (*.mpa)|*.mpa|"
    "MPEG-4 Audio files (*.m4a)|*.m4a|"
    "Matroska Audio files (*.mka)|*.mka|"
    "DTS Audio files (*.dts)|*.dts|"
    "Audio Codec 3 files (*.ac3)|*.ac3|"
    "Speex Audio files (*.spx)|*.spx|"
    "Real Audio files (*.ra,*.ram)|*.ra;*.ram|"
    "MPEG Layer II Compressed Audio files (*.mp2)|*.mp2|"
    "All files (*.*)|*.*";
#undef ORVO_VIDEO_PATTERNS
#undef ORVO_AUDIO_PATTERNS

// Whether a file name has one of the extensions of the filter's "All Supported Video Formats"
// and "All Supported Audio Formats" entries, in any letter case.
bool IsMediaFileName(const std::string& path);

// Natural order of names: letters compared without regard to case, runs of digits by their value
// ("f2" before "f10"); names equal that way fall back to plain comparison.
bool NaturalLess(const std::string& a, const std::string& b);

// Files stay as they are; a folder gives the media files directly inside it, in natural order
// of their names (its other files are nobody's choice and are passed over).
std::vector<std::string> ExpandDroppedPaths(const std::vector<std::string>& paths);

// Why a file cannot be added before the libraries look at it (missing, unreadable, empty), or
// nothing when it may be probed.
std::optional<std::string> UnusableFileReason(const std::string& path);

class TFileAdder {
 public:
  // Appends one probed row to the list and returns its index. The list widget puts its model's
  // change notifications around the append; the default appends to the list directly.
  using TAppendRow = std::function<int(const std::string& path, const std::string& destFile,
                                       int64_t durationUs, const std::string& zoom)>;

  // Every event runs on the main thread. Do not destroy the adder from inside one of them.
  std::function<void(int row)> OnRowAdded;
  std::function<void(int done, int total)> OnProgress;
  std::function<void(int added, bool cancelled)> OnFinished;

  TFileAdder(TFileList& list, std::string settingsFile, std::string formatFile,
             TUserPrompts prompts, TAppendRow appendRow = nullptr);
  // Cancels a running add and waits for its worker, running queued main-thread calls meanwhile.
  ~TFileAdder();
  TFileAdder(const TFileAdder&) = delete;
  TFileAdder& operator=(const TFileAdder&) = delete;

  // Main thread. Queues the paths (folders, paths already in the list and repeats are passed
  // over without a word) and starts probing them; while adding runs, more paths join the running
  // add. Files that cannot be used are collected with their reason and named in one warning box
  // (LeftOutMessage) after OnFinished.
  // The zoom is read when an add starts, the destination rule as each row is appended.
  void Add(const std::vector<std::string>& paths);
  // Stops after the file being probed; the rows added so far stay.
  void Cancel();
  bool Running() const { return run_ != nullptr; }
  // Main thread: runs queued calls until the running add has finished or `timeout` passed.
  // True when nothing runs any more.
  bool Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

 private:
  struct TRun;
  struct TWorker {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Exited;
  };
  void Probe(const std::shared_ptr<TRun>& run);
  void Deliver(TRun& run, const std::string& path, std::optional<int64_t> duration,
               const std::string& leftOutReason);
  void Finish(const std::shared_ptr<TRun>& run);
  void JoinExitedWorkers(bool all);

  TFileList& list_;
  std::string settingsFile_;
  std::string formatFile_;
  TUserPrompts prompts_;
  TAppendRow appendRow_;
  std::shared_ptr<TRun> run_;  // the add in progress, main thread only
  bool closing_ = false;       // being destroyed: results are dropped
  std::vector<TWorker> workers_;
};

}  // namespace orvo

#pragma once
// The main window's preview group without its widgets: the playing state (closed, playing,
// paused), which buttons each state enables, the time label texts, the seek target of the
// position bar, and the snapshot of the frame on screen.
#include <QImage>
#include <QSize>
#include <cstdint>
#include <string>
#include <vector>

#include "app/Snapshots.h"

namespace orvo {

class TBitmap;
class TDesktop;

// Which preview controls are enabled.
struct TPreviewControls {
  bool Play = false;
  bool Pause = false;
  bool Stop = false;
  bool Snap = false;
  bool PositionBar = false;
  bool operator==(const TPreviewControls&) const = default;
};

class TPreviewPanel {
 public:
  enum class TPlayStep {
    Resume,   // paused: resume the player
    AddFiles, // the list is empty: add files first, then play the first one
    Open,     // open the selected row's file (row 0 when none is selected)
  };

  bool Paused = false;
  bool Stopped = true;
  bool PlayAfterAdd = false;
  int64_t FileDuration = 0;  // µs, of the open file

  // What Play does now; AddFiles also sets PlayAfterAdd.
  TPlayStep PlayStep(bool listEmpty);
  // Files were added after Play on an empty list: true when Play runs again (PlayAfterAdd is
  // cleared either way).
  bool TakePlayAfterAdd();

  void Resumed();
  void Opened();
  // The player could not open the file: back to the closed state.
  void OpenFailed();
  // Pause and Stop are ignored in the state they lead to; true when the player is to be told.
  bool Pause();
  bool Stop();
  // The end of the file: the player is rewound and paused, the panel is closed.
  void EndOfFile();
  void FileOpened(int64_t durationUs) { FileDuration = durationUs; }

  TPreviewControls Controls() const;

  // The position label's text: "HH:MM:SS.mmm" of a position in µs.
  static std::string PositionText(int64_t positionUs);
  // The duration label's text: "H:MM:SS" of a duration in µs, rounded to whole seconds.
  static std::string DurationText(int64_t durationUs);
  // The time in µs a position of the bar stands for: Round(position / maximum x FileDuration).
  int64_t SeekTarget(int position, int maximum) const;
  // The bar position of a playing position (0 without a duration or maximum).
  int BarPosition(int64_t positionUs, int maximum) const;
  // The log line written when a file opens.
  static std::string OpenedLogLine(int64_t durationUs, int frameWidth, int frameHeight);
};


// The frame as a picture of its own size (null for an empty frame).
QImage FrameImage(const TBitmap& frame);

// Capture: the frame and the frame stretched to `panelSize` saved as snapshot files
// (SaveSnapshotFiles; failed files are only recorded, the window reports them), then the folder
// opened when every file was written. Nothing happens for an empty frame (returns false).
bool SaveSnapshots(const QImage& frame, QSize panelSize, const std::string& settingsFile,
                   TDesktop& desktop, TSnapshotResult* result = nullptr);

}  // namespace orvo

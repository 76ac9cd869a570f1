/*
 * Tracks the preview's closed, playing and paused states with two flags, maps each state to the
 * enabled buttons, and converts between microsecond times, bar positions and label texts. Callers
 * report player events (Opened, Resumed, OpenFailed, EndOfFile) and ask Pause or Stop whether the
 * player must be told. FileOpened must set FileDuration before seek and bar arithmetic give
 * nonzero results.
 */
#include "app/PreviewPanel.h"

#include <cmath>
#include <cstdio>

#include "app/Desktop.h"
#include "app/SettingsStore.h"
#include "binding/display_helpers.h"
#include "platform/bitmap.h"
#include "platform/ini_file.h"

namespace orvo {

TPreviewPanel::TPlayStep TPreviewPanel::PlayStep(bool listEmpty) {
  // Resume comes first: a paused player resumes even when the list has since been emptied.
  if (Paused) return TPlayStep::Resume;
  if (listEmpty) {
    PlayAfterAdd = true;
    return TPlayStep::AddFiles;
  }
  return TPlayStep::Open;
}

bool TPreviewPanel::TakePlayAfterAdd() {
  const bool play = PlayAfterAdd;
  PlayAfterAdd = false;
  return play;
}

void TPreviewPanel::Resumed() {
  Paused = false;
  Stopped = false;
}

void TPreviewPanel::Opened() {
  Paused = false;
  Stopped = false;
}

void TPreviewPanel::OpenFailed() {
  Paused = false;
  Stopped = true;
  FileDuration = 0;
}

bool TPreviewPanel::Pause() {
  if (Paused) return false;
  Paused = true;
  Stopped = false;
  return true;
}

bool TPreviewPanel::Stop() {
  if (Stopped) return false;
  Stopped = true;
  Paused = false;
  return true;
}

void TPreviewPanel::EndOfFile() {
  Paused = false;
  Stopped = true;
}

TPreviewControls TPreviewPanel::Controls() const {
  // Stopped wins over Paused; only Play is enabled when closed.
  if (Stopped) return {.Play = true};
  if (Paused) return {.Play = true, .Pause = false, .Stop = true, .Snap = true, .PositionBar = true};
  return {.Play = false, .Pause = true, .Stop = true, .Snap = true, .PositionBar = true};
}

std::string TPreviewPanel::PositionText(int64_t positionUs) { return FormatClock(positionUs); }

std::string TPreviewPanel::DurationText(int64_t durationUs) {
  return FormatHMS(std::llround(static_cast<double>(durationUs) / 1000000.0));
}

int64_t TPreviewPanel::SeekTarget(int position, int maximum) const {
  if (maximum <= 0) return 0;
  // Example: position 50 of maximum 200 with a FileDuration of 10,000,000 µs gives 2,500,000 µs.
  return std::llround(static_cast<double>(position) / maximum * static_cast<double>(FileDuration));
}

int TPreviewPanel::BarPosition(int64_t positionUs, int maximum) const {
  if (maximum <= 0 || FileDuration <= 0 || positionUs <= 0) return 0;
  // Positions at or past the end pin the bar to maximum instead of overshooting it.
  if (positionUs >= FileDuration) return maximum;
  // Truncates rather than rounds: 999,999 µs of 10,000,000 µs on a bar of 100 gives 9.
  return static_cast<int>(static_cast<double>(positionUs) / FileDuration * maximum);
}

std::string TPreviewPanel::OpenedLogLine(int64_t durationUs, int frameWidth, int frameHeight) {
  char line[160];
  std::snprintf(line, sizeof line, "duration: %f, frame size: %dx%d",
                static_cast<double>(durationUs) / 1000000.0, frameWidth, frameHeight);
  return line;
}

QImage FrameImage(const TBitmap& frame) {
  if (frame.Width() <= 0 || frame.Height() <= 0) return QImage();
  return QImage(frame.Bits(), frame.Width(), frame.Height(), frame.BytesPerLine(),
                QImage::Format_BGR888)
      .copy();
}

bool SaveSnapshots(const QImage& frame, QSize panelSize, const std::string& settingsFile,
                   TDesktop& desktop, TSnapshotResult* result) {
  if (frame.isNull() || frame.width() == 0) return false;
  const QImage small = frame.scaled(panelSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  TSnapshotResult local;
  // Without a caller's result the outcome still goes into a local one, because the folder check
  // below reads it.
  TSnapshotResult& out = result ? *result : local;
  SaveSnapshotFiles(frame, small, settingsFile, desktop, TSnapshotFailures::Record, &out);
  // After a failed save the folder is not what the user should be shown.
  if (out.Failed.empty()) desktop.OpenFolder(out.Folder);
  return true;
}

}  // namespace orvo

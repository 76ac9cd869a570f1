#include "app/PreviewPanel.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/Desktop.h"
#include "app/SettingsStore.h"
#include "binding/display_helpers.h"
#include "platform/bitmap.h"
#include "platform/ini_file.h"

namespace orvo {

TPreviewPanel::TPlayStep TPreviewPanel::PlayStep(bool listEmpty) {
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
  return std::llround(static_cast<double>(position) / maximum * static_cast<double>(FileDuration));
}

int TPreviewPanel::BarPosition(int64_t positionUs, int maximum) const {
  if (maximum <= 0 || FileDuration <= 0 || positionUs <= 0) return 0;
  if (positionUs >= FileDuration) return maximum;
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

namespace {

bool MakeFolder(const std::string& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return true;
  std::filesystem::create_directories(folder, error);
  return std::filesystem::is_directory(folder, error);
}

}  // namespace

bool SaveSnapshots(const QImage& frame, QSize panelSize, const std::string& settingsFile,
                   TDesktop& desktop, TSnapshotResult* result) {
  if (frame.isNull() || frame.width() == 0) return false;
  const QImage full = frame;
  const QImage small =
      frame.scaled(panelSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

  TIniFile settings(settingsFile);
  std::string folder = ReadSnapOutputDir(settings);
  if (!MakeFolder(folder)) {
    const std::string fallback = DefaultOutputFolder();
    desktop.ShowMessage(TBoxKind::Warning, "Warning",
                        "Cannot create output directory:" + folder +
                            ".It will create default directory " + fallback + "!");
    MakeFolder(fallback);
    settings.WriteString(kSettingsSection, "SnapOutPutDir", fallback);
  }
  const auto on = [&settings](const char* key) {
    return settings.ReadInteger(kSettingsSection, key, 1) == 1;
  };
  const bool fullSize = on("snapFullSize");
  const bool smallSize = on("snapSmallSize");
  const bool bmp = on("snapBmp");
  const bool jpg = on("snapJpg");
  const int quality = settings.ReadInteger(kSettingsSection, "jpgCmp", 30);
  if (folder.empty() || folder.back() != '/') folder += '/';

  TSnapshotResult local;
  TSnapshotResult& out = result ? *result : local;
  out = TSnapshotResult{};
  out.Folder = folder;
  const auto save = [&out, &folder](const QImage& image, const char* name, const char* format,
                                    int q) {
    const std::string path = folder + name;
    (image.save(QString::fromStdString(path), format, q) ? out.Saved : out.Failed).push_back(path);
  };
  if (fullSize && bmp) save(full, "Snapshot_full.bmp", "BMP", -1);
  if (smallSize && bmp) save(small, "Snapshot_small.bmp", "BMP", -1);
  if (fullSize && jpg) save(full, "Snapshot_full.jpg", "JPEG", quality);
  if (smallSize && jpg) save(small, "Snapshot_small.jpg", "JPEG", quality);
  desktop.OpenFolder(folder);
  return true;
}

}  // namespace orvo

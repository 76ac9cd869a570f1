/*
 * Writes the snapshot images into the snapshot folder from the settings, making that folder first
 * or falling back to the default folder with a warning. The settings choose which of the full and
 * small images are written as BMP and JPEG. Every file is recorded as saved or failed. `failures`
 * decides between two behaviours: either the first failure is shown and ends the writes after it,
 * or every write is tried and failures are kept quietly.
 */
#include "app/Snapshots.h"

#include <filesystem>
#include <system_error>

#include "app/SettingsStore.h"

namespace orvo {

namespace {

bool MakeFolder(const std::string& folder) {
  std::error_code error;
  // An existing folder is accepted without calling create_directories. Otherwise the final
  // is_directory check decides success, not the call's own result.
  if (std::filesystem::is_directory(folder, error)) return true;
  std::filesystem::create_directories(folder, error);
  return std::filesystem::is_directory(folder, error);
}

}  // namespace

bool SaveSnapshotFiles(const QImage& full, const QImage& small, const std::string& settingsFile,
                       TDesktop& desktop, TSnapshotFailures failures, TSnapshotResult* result) {
  // A null or zero-width full image writes nothing and changes no setting.
  if (full.isNull() || full.width() == 0) return false;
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
  const bool fullSize = on("snapFullSize"), smallSize = on("snapSmallSize");
  const bool bmp = on("snapBmp"), jpg = on("snapJpg");
  const int quality = settings.ReadInteger(kSettingsSection, "jpgCmp", 30);
  if (folder.empty() || folder.back() != '/') folder += '/';

  TSnapshotResult local;
  TSnapshotResult& out = result ? *result : local;
  out = TSnapshotResult{};
  out.Folder = folder;
  // With any other choice, every file is tried and failures are only collected in the result, with
  // no message.
  const bool stopAtFailure = failures == TSnapshotFailures::ReportAndStop;
  const auto save = [&](const QImage& image, const char* name, const char* format, int q) {
    if (stopAtFailure && !out.Failed.empty()) return;
    const std::string path = folder + name;
    if (image.save(QString::fromStdString(path), format, q)) {
      out.Saved.push_back(path);
      return;
    }
    out.Failed.push_back(path);
    if (stopAtFailure)
      desktop.ShowMessage(TBoxKind::Error, "Error", "Cannot create file \"" + path + "\".");
  };
  // Quality -1 is Qt's default for the format and is used for BMP; the JPEG files take "jpgCmp",
  // default 30.
  if (fullSize && bmp) save(full, "Snapshot_full.bmp", "BMP", -1);
  if (smallSize && bmp) save(small, "Snapshot_small.bmp", "BMP", -1);
  if (fullSize && jpg) save(full, "Snapshot_full.jpg", "JPEG", quality);
  if (smallSize && jpg) save(small, "Snapshot_small.jpg", "JPEG", quality);
  return true;
}

}  // namespace orvo

/*
 * Saves the progress window's snapshot images into the snapshot folder named in the settings file,
 * after making sure that folder exists. The settings decide which of the two images are written in
 * which of the two formats. Each write is recorded in the result, and the first failed write is
 * shown in an error box and stops the writes after it.
 */
#include "app/ProgressSnapshot.h"

#include <filesystem>
#include <system_error>

#include "app/SettingsStore.h"

namespace orvo {

bool SaveProgressSnapshot(const QImage& full, const QImage& small, const std::string& settingsFile,
                          TDesktop& desktop, TProgressSnapshotResult* result) {
  if (full.isNull()) return false;
  TIniFile settings(settingsFile);
  std::string folder = ReadSnapOutputDir(settings);
  std::error_code error;
  // The error_code overload keeps a folder that cannot be made from throwing, so that case reaches
  // the is_directory check below instead.
  std::filesystem::create_directories(folder, error);
  if (folder.empty() || !std::filesystem::is_directory(folder)) {
    const std::string fallback = DefaultOutputFolder();
    desktop.ShowMessage(TBoxKind::Warning, "Warning",
                        "Cannot create output directory:" + folder +
                            ".It will create default directory " + fallback + "!");
    std::filesystem::create_directories(fallback, error);
    settings.WriteString(kSettingsSection, "SnapOutPutDir", fallback);
  }
  const auto on = [&settings](const char* key) {
    return settings.ReadInteger(kSettingsSection, key, 1) == 1;
  };
  const bool fullSize = on("snapFullSize"), smallSize = on("snapSmallSize");
  const bool bmp = on("snapBmp"), jpg = on("snapJpg");
  const int quality = settings.ReadInteger(kSettingsSection, "jpgCmp", 30);
  // The separator is added after the folder check, so "/snaps" and "/snaps/" both give
  // "/snaps/Snapshot_full.bmp".
  if (folder.empty() || folder.back() != '/') folder += '/';

  TProgressSnapshotResult local;
  // Without a caller's result the records go to a local one. Either is reset first, so nothing
  // from an earlier call remains in it.
  TProgressSnapshotResult& out = result ? *result : local;
  out = TProgressSnapshotResult{};
  out.Folder = folder;
  const auto save = [&](const QImage& image, const char* name, const char* format, int q) {
    if (!out.Failed.empty()) return;  // the first write error ends the snapshot
    const std::string path = folder + name;
    if (image.save(QString::fromStdString(path), format, q)) {
      out.Saved.push_back(path);
    } else {
      out.Failed.push_back(path);
      desktop.ShowMessage(TBoxKind::Error, "Error", "Cannot create file \"" + path + "\".");
    }
  };
  // Quality -1 lets Qt use the format's own default; only the JPEG files take "jpgCmp".
  if (fullSize && bmp) save(full, "Snapshot_full.bmp", "BMP", -1);
  if (smallSize && bmp) save(small, "Snapshot_small.bmp", "BMP", -1);
  if (fullSize && jpg) save(full, "Snapshot_full.jpg", "JPEG", quality);
  if (smallSize && jpg) save(small, "Snapshot_small.jpg", "JPEG", quality);
  return true;
}

}  // namespace orvo

/*
 * Checks folders before they go into the settings. StorageOf asks QStorageInfo about the mount
 * under a folder, and IsReadOnlyMedia classifies those facts. StoreChosenFolder rejects empty,
 * unchanged or very short choices, and tests writability by creating and deleting a temporary
 * file. It then writes either the chosen folder or a created default folder under the given key.
 * Warnings go through TDesktop, and ChooseWritableFolder feeds the desktop chooser's result into
 * that check.
 */
#include "app/FolderChooser.h"

#include <QStorageInfo>
#include <QString>
#include <filesystem>
#include <system_error>

#include "app/Desktop.h"
#include "app/GlobalUnit.h"
#include "app/SettingsStore.h"
#include "platform/ini_file.h"

namespace orvo {

namespace {

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // Only spaces and tabs are stripped, at both ends. An all-blank name gives an empty string.
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

TStorageFacts StorageOf(const std::string& folder) {
  TStorageFacts facts;
  if (folder.empty()) return facts;
  const QStorageInfo storage(QString::fromStdString(folder));
  // A folder QStorageInfo cannot resolve leaves Valid false, which IsReadOnlyMedia treats as
  // writable media.
  if (!storage.isValid()) return facts;
  facts.Valid = true;
  facts.FileSystemType = storage.fileSystemType().toStdString();
  facts.Device = storage.device().toStdString();
  facts.ReadOnly = storage.isReadOnly();
  return facts;
}

bool IsReadOnlyMedia(const TStorageFacts& facts) {
  if (!facts.Valid) return false;
  if (facts.ReadOnly) return true;
  if (facts.FileSystemType == "iso9660" || facts.FileSystemType == "udf") return true;
  // Only the device's last path component is tested: "/dev/sr0" gives "sr0".
  const std::string device = std::filesystem::path(facts.Device).filename().string();
  // Optical drives are sr0, sr1, ...; anything else starting with "sr" is not one.
  return device.size() > 2 && device.compare(0, 2, "sr") == 0 &&
         device.find_first_not_of("0123456789", 2) == std::string::npos;
}

bool IsOnReadOnlyMedia(const std::string& folder) { return IsReadOnlyMedia(StorageOf(folder)); }

std::string StoreChosenFolder(const std::string& chosen, const std::string& key,
                              const std::string& current, const std::string& settingsFile,
                              TDesktop& desktop) {
  // No message is shown for an empty or unchanged choice; the caller just gets an empty result.
  if (chosen.empty() || chosen == current) return {};
  // Any path under 4 characters, such as "/" or "/tm", is refused before the writability test.
  if (chosen.size() < 4) {
    desktop.ShowMessage(TBoxKind::Warning, "Warning", "The path " + chosen + " is not a valid directory.");
    return {};
  }
  TIniFile settings(settingsFile);
  // Writability is tested by really creating and removing a file in the folder.
  if (TGlobalObject::IsDirWritable(chosen)) {
    settings.WriteString(kSettingsSection, key, chosen);
    return chosen;
  }
  desktop.ShowMessage(TBoxKind::Warning, "Warning",
                      "You login as " + Trimmed(TGlobalObject::GetLoginName()) +
                          " .You don't have permission to write to directory:" + chosen);
  // The fallback replaces the refused choice in the settings, so the key never keeps a folder
  // known to be unwritable.
  const std::string fallback = DefaultOutputFolder();
  // The stored folder should exist when the next conversion or the Open button reaches it.
  std::error_code ec;
  std::filesystem::create_directories(fallback, ec);
  settings.WriteString(kSettingsSection, key, fallback);
  return fallback;
}

std::string ChooseWritableFolder(TDesktop& desktop, const std::string& settingsFile,
                                 const std::string& key, const std::string& current) {
  return StoreChosenFolder(desktop.ChooseFolder(current), key, current, settingsFile, desktop);
}

}  // namespace orvo

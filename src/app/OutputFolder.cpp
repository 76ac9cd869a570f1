/*
 * Opens the stored output folder in the file manager; the shown text only decides, by its length,
 * whether to try.
 */
#include "app/OutputFolder.h"

#include "app/Desktop.h"
#include "app/SettingsStore.h"
#include "platform/ini_file.h"

namespace orvo {

bool OpenOutputFolder(const std::string& shown, const std::string& settingsFile, TDesktop& desktop) {
  if (shown.size() <= 2) return false;
  return desktop.OpenFolder(ReadOutputDir(TIniFile(settingsFile)));
}

}  // namespace orvo

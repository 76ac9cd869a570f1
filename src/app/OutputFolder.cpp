#include "app/OutputFolder.h"

#include "app/Desktop.h"
#include "app/GlobalUnit.h"
#include "app/SettingsStore.h"
#include "platform/ini_file.h"

namespace orvo {

namespace {

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string StoreBrowsedOutputFolder(const std::string& chosen, const std::string& shown,
                                     const std::string& settingsFile, TDesktop& desktop) {
  TIniFile settings(settingsFile);
  if (chosen.empty() || chosen == shown) return shown;
  if (chosen.size() < 4) {
    desktop.ShowMessage(TBoxKind::Warning, "Warning", "The path " + chosen + " is not a valid directory.");
    return shown;
  }
  if (TGlobalObject::IsDirWritable(chosen)) {
    settings.WriteString(kSettingsSection, "OutPutDir", chosen);
  } else {
    desktop.ShowMessage(TBoxKind::Warning, "Warning",
                        "You login as " + Trimmed(TGlobalObject::GetLoginName()) +
                            " .You don't have permission to write to directory:" + chosen);
    settings.WriteString(kSettingsSection, "OutPutDir", DefaultOutputFolder());
  }
  return ReadOutputDir(settings);
}

bool OpenOutputFolder(const std::string& shown, const std::string& settingsFile, TDesktop& desktop) {
  if (shown.size() <= 2) return false;
  return desktop.OpenFolder(ReadOutputDir(TIniFile(settingsFile)));
}

}  // namespace orvo

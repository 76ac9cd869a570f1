/*
 * Reads, defaults, clamps and stores the preferences window's values in the settings file, and
 * opens or browses the snapshot folder. LoadPreferences and StorePreferences each open their own
 * TIniFile on the given path, so between them the values live only in TPreferenceValues. Loading
 * passes every number through the same clamps Ok uses, so a loaded value can be stored unchanged.
 * Simultaneous conversions are bounded by the processor count reported at the moment of the call.
 */
#include "app/Preferences.h"

#include <algorithm>
#include <thread>

#include "app/Desktop.h"
#include "app/FolderChooser.h"
#include "app/GlobalUnit.h"
#include "app/SettingsStore.h"
#include "platform/ini_file.h"

namespace orvo {

namespace {

constexpr char kSimultaneousKey[] = "SimultaneousConversions";

bool ReadFlag(const TIniFile& settings, const char* key) {
  // A flag is on only when stored as exactly 1; a missing key reads as on, and any other number as
  // off.
  return settings.ReadInteger(kSettingsSection, key, 1) == 1;
}

}  // namespace

int ClampQuality(int quality) { return std::clamp(quality, kJpegQualityMin, kJpegQualityMax); }

// Out-of-range priorities, such as -1 or 4, become 1 (normal).
int ValidPriority(int priority) { return priority >= 0 && priority < kPriorityCount ? priority : 1; }

int MaxSimultaneousConversions() {
  // hardware_concurrency may return 0 when the count is unknown; max keeps the upper bound at
  // least 1, so the clamp below always has a valid range.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int ClampSimultaneous(int count) { return std::clamp(count, 1, MaxSimultaneousConversions()); }

int ReadSimultaneousConversions(const std::string& settingsFile) {
  return ClampSimultaneous(TIniFile(settingsFile).ReadInteger(kSettingsSection, kSimultaneousKey, 1));
}

bool MustCheckAgain(bool nowChecked, bool partnerChecked) { return !nowChecked && !partnerChecked; }

TPreferenceValues LoadPreferences(const std::string& settingsFile) {
  TIniFile settings(settingsFile);
  TPreferenceValues values;
  values.SnapDir = ReadSnapOutputDir(settings);
  // An unwritable stored folder falls back to DefaultOutputFolder before the window shows it.
  if (!TGlobalObject::IsDirWritable(values.SnapDir)) {
    const std::string fallback = DefaultOutputFolder();
    // Stored at once; writing the same value again would only churn the file.
    if (values.SnapDir != fallback || !settings.ValueExists(kSettingsSection, "SnapOutPutDir"))
      settings.WriteString(kSettingsSection, "SnapOutPutDir", fallback);
    values.SnapDir = fallback;
  }
  values.FullSize = ReadFlag(settings, "snapFullSize");
  values.SmallSize = ReadFlag(settings, "snapSmallSize");
  values.Bmp = ReadFlag(settings, "snapBmp");
  values.Jpg = ReadFlag(settings, "snapJpg");
  values.Quality = ClampQuality(settings.ReadInteger(kSettingsSection, "jpgCmp", 30));
  values.Priority = ValidPriority(settings.ReadInteger(kSettingsSection, "Priority", 1));
  values.Simultaneous = ClampSimultaneous(settings.ReadInteger(kSettingsSection, kSimultaneousKey, 1));
  return values;
}

TPreferenceValues DefaultPreferences() {
  TPreferenceValues values;
  values.SnapDir = DefaultOutputFolder();
  values.FullSize = true;
  values.SmallSize = false;
  values.Bmp = true;
  values.Jpg = false;
  values.Quality = 20;
  values.Priority = 1;
  values.Simultaneous = 1;
  return values;
}

void StorePreferences(const std::string& settingsFile, const TPreferenceValues& values) {
  TIniFile settings(settingsFile);
  settings.WriteString(kSettingsSection, "snapOutPutDir",
                       values.SnapDir.empty() ? DefaultOutputFolder() : values.SnapDir);
  settings.WriteInteger(kSettingsSection, "snapBmp", values.Bmp ? 1 : 0);
  settings.WriteInteger(kSettingsSection, "snapJpg", values.Jpg ? 1 : 0);
  settings.WriteInteger(kSettingsSection, "snapFullSize", values.FullSize ? 1 : 0);
  settings.WriteInteger(kSettingsSection, "snapSmallSize", values.SmallSize ? 1 : 0);
  // A quality of 0 or less leaves whatever was stored before, so the next load still reads the old
  // value, clamped.
  if (values.Quality > 0) settings.WriteInteger(kSettingsSection, "jpgCmp", values.Quality);
  settings.WriteInteger(kSettingsSection, "priority", values.Priority);
  // Clamped again, since the values may come from somewhere other than LoadPreferences.
  settings.WriteInteger(kSettingsSection, kSimultaneousKey, ClampSimultaneous(values.Simultaneous));
}

bool OpenSnapshotFolder(const std::string& shown, const std::string& settingsFile, TDesktop& desktop) {
  if (shown.size() <= 2) return false;
  return desktop.OpenFolder(ReadSnapOutputDir(TIniFile(settingsFile)));
}

std::string BrowseSnapshotFolder(const std::string& shown, const std::string& settingsFile,
                                 TDesktop& desktop) {
  const std::string stored = ChooseWritableFolder(desktop, settingsFile, "SnapOutPutDir", shown);
  // An empty result means nothing was chosen or stored, so the shown text stays.
  return stored.empty() ? shown : stored;
}

}  // namespace orvo

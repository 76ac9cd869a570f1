/*
 * Reads and writes the keys of the settings file and the profile catalogue. Each reader passes its
 * own default to the ini file, so a missing key gives the same value wherever it is read. A
 * profile's keys sit in the section FormatSection builds, in both files. CheckOutputFolders is the
 * only function here that writes, replacing output folders that are not writable.
 */
#include "app/SettingsStore.h"

#include <cstdlib>

#include "app/GlobalUnit.h"

namespace orvo {

// Code 12 gives "formatInfo12".
std::string FormatSection(int code) { return "formatInfo" + std::to_string(code); }

std::string DefaultOutputFolder() {
  const char* home = std::getenv("HOME");
  std::string folder = home && *home ? home : TGlobalObject::GetSpecialFolder(kPersonalFolder);
  // The trailing separator is dropped, so "/home/u/" and "/home/u" both give
  // "/home/u/duzezoredizore".
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/duzezoredizore";
}

std::vector<std::string> ParseCatalogueList(const std::string& value) {
  std::vector<std::string> entries;
  if (value.empty()) return entries;
  std::string current;
  // Splits at every comma with no quoting or trimming: "a,,b," gives "a", "", "b" and "".
  for (const char c : value) {
    if (c == ',') {
      entries.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  entries.push_back(current);
  return entries;
}

TCatalogueList ReadCatalogueList(const TIniFile& catalogue, int code, const std::string& key) {
  TCatalogueList list;
  // "null" is also the read default, so a missing key and a stored "null" both leave the list
  // disabled. An empty value is enabled with no entries.
  const std::string value = catalogue.ReadString(FormatSection(code), key, "null");
  if (value == "null") return list;
  list.Enabled = true;
  list.Entries = ParseCatalogueList(value);
  return list;
}

int ReadFormatCode(const TIniFile& settings) {
  return settings.ReadInteger(kSettingsSection, "FormatCode", 1);
}

int ReadPreviewVolume(const TIniFile& settings) {
  // Nothing stored yet (or nothing readable): a level that is heard, not silence.
  const int volume = settings.ReadInteger(kSettingsSection, "volume", kFirstPreviewVolume);
  // The default 100 lies inside 0..128 and comes back unchanged; a stored 200 or -1 gives 64.
  return volume < 0 || volume > 128 ? 64 : volume;
}

int ReadOutputFormatIndex(const TIniFile& settings) {
  return settings.ReadInteger(kSettingsSection, "OutPutFormat", 0);
}

bool ReadMute(const TIniFile& settings) { return settings.ReadBool(kSettingsSection, "mute", false); }

int ReadSkinIndex(const TIniFile& settings) { return settings.ReadInteger(kSettingsSection, "skinIndex", 0); }

std::string ReadOutputDir(const TIniFile& settings) {
  return settings.ReadString(kSettingsSection, "OutPutDir", DefaultOutputFolder());
}

std::string ReadSnapOutputDir(const TIniFile& settings) {
  return settings.ReadString(kSettingsSection, "SnapOutPutDir", DefaultOutputFolder());
}

bool ReadThreadPriority(const TIniFile& settings, TThreadPriority& priority) {
  // The stored numbers do not follow the priority order: 0 is idle, 2 lower and 3 lowest.
  switch (settings.ReadInteger(kSettingsSection, "priority", 1)) {
    case 0: priority = TThreadPriority::tpIdle; return true;
    case 1: priority = TThreadPriority::tpNormal; return true;
    case 2: priority = TThreadPriority::tpLower; return true;
    case 3: priority = TThreadPriority::tpLowest; return true;
    default: return false;
  }
}

std::string ReadFileExt(const TIniFile& catalogue, int code) {
  return catalogue.ReadString(FormatSection(code), "FileExt", "mp4");
}

std::string ReadProfileZoom(const TIniFile& settings, int code) {
  return settings.ReadString(FormatSection(code), "parazoom", "lbox");
}

bool ReadCategoryCollapsed(const TIniFile& settings, int category) {
  return settings.ReadBool(kListStateSection, std::to_string(category), true);
}

std::string CheckOutputFolders(TIniFile& settings) {
  std::string outputDir;
  for (const char* key : {"OutPutDir", "SnapOutPutDir"}) {
    std::string folder = settings.ReadString(kSettingsSection, key, DefaultOutputFolder());
    // Each key is checked on its own, so one folder that is not writable leaves the other key's
    // stored folder as it is.
    if (!TGlobalObject::IsDirWritable(folder)) {
      // The fallback is the home folder's; it is not created here.
      folder = DefaultOutputFolder();
      settings.WriteString(kSettingsSection, key, folder);
    }
    // OutPutDir is checked first, so the folder returned is OutPutDir after any replacement.
    if (outputDir.empty()) outputDir = folder;
  }
  return outputDir;
}

}  // namespace orvo

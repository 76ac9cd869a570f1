#pragma once
// The preferences window without its widgets: the snapshot and work priority settings as the
// window shows them, Default, what Ok stores, the pairs of boxes that keep one checked, and the
// snapshot folder's Open and Brows.
#include <string>

namespace orvo {

class TDesktop;

inline constexpr int kJpegQualityMin = 1;
inline constexpr int kJpegQualityMax = 100;
inline constexpr int kPriorityCount = 4;  // idle, normal, lower, lowest

struct TPreferenceValues {
  std::string SnapDir;
  bool FullSize = true;
  bool SmallSize = true;
  bool Bmp = true;
  bool Jpg = true;
  int Quality = 30;   // JPEG quality 1..100
  int Priority = 1;   // 0 idle, 1 normal, 2 lower, 3 lowest
  int Simultaneous = 1;  // conversions running side by side, 1..MaxSimultaneousConversions()

  bool operator==(const TPreferenceValues&) const = default;
};

// The stored settings as the window opens with them. An unwritable snapshot folder is replaced by
// the home folder's "duzezoredizore", which is stored at once (and only then: a writable folder
// leaves the file untouched). Quality is brought into 1..100 and an unknown priority reads as
// normal, and the simultaneous conversions into 1..the number of cores, so the controls always
// show a value Ok can store.
TPreferenceValues LoadPreferences(const std::string& settingsFile);

// What Default puts in the controls: the home folder's "duzezoredizore", full size BMP only,
// quality 20, normal priority, one conversion at a time.
TPreferenceValues DefaultPreferences();

// Ok: every value written under its key; an empty folder stores the default folder and a quality
// of 0 or less is not stored.
void StorePreferences(const std::string& settingsFile, const TPreferenceValues& values);

// Of a pair of boxes one stays checked: true when a box just unchecked must be checked again
// because its partner is unchecked too.
bool MustCheckAgain(bool nowChecked, bool partnerChecked);

// A quality or priority as the controls can show it.
int ClampQuality(int quality);
int ValidPriority(int priority);

// "Simultaneous conversions": at most one per processor core, at least one.
int MaxSimultaneousConversions();
int ClampSimultaneous(int count);
// The stored count as a batch starts its conversions with it, brought into range.
int ReadSimultaneousConversions(const std::string& settingsFile);

// Open: the stored snapshot folder (not the shown text) opened in the file manager when the
// shown text is longer than two characters. Whether anything was opened.
bool OpenSnapshotFolder(const std::string& shown, const std::string& settingsFile, TDesktop& desktop);

// Brows: the folder chooser starting at the shown folder; a chosen folder is checked and stored
// as "SnapOutPutDir" at once (ChooseWritableFolder). Returns the folder to show: the stored one,
// or `shown` when nothing was stored.
std::string BrowseSnapshotFolder(const std::string& shown, const std::string& settingsFile,
                                 TDesktop& desktop);

}  // namespace orvo

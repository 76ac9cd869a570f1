#pragma once
// The profile chooser without its widgets: the rows of the drop-down profile list (category
// headers that expand and collapse, profile rows that are chosen with one click), the list's
// sizing in the main window and in the Settings dialog, and the key filters and focus-out
// checks of the Settings dialog's editable boxes.
#include <string>
#include <vector>

#include "app/ProfileEditor.h"

namespace orvo {

// The object attached to every row of the profile list.
struct TItemInfo {
  bool IsFormat = false;    // a profile row
  bool IsCategory = false;  // a category header
  bool Collapsed = false;   // header only: its profiles are not in the list
  int Code = 0;             // header: category number; profile: its profile code
};

struct TChooserRow {
  std::string Text;
  TItemInfo Info;
};

inline constexpr int kChooserRowHeight = 20;
// Clicks left of this x on a header expand or collapse it.
inline constexpr int kExpanderColumnWidth = 20;

// The box's text when nothing is stored.
inline constexpr char kDefaultBoxFormatName[] = "Apple iPod Video MPEG-4 Movie (*.mp4)";
// The window's current profile when nothing is stored.
inline constexpr char kDefaultFormatName[] = "iPod Video MPEG-4";

// Where the list stands in its parent: the main window's list opens upward and ends level with
// the profile box, the Settings dialog's opens downward below its box.
struct TListPlacement {
  int Top = 0;
  int Height = 0;
  bool operator==(const TListPlacement&) const = default;
};
// The main window's profile box stands 14 pixels into its group, the group at y 395: the box's
// top is y 409 of the window, and the list ends level with it.
inline constexpr int kMainBoxTop = 14 + 395;
// Main window, when the list is filled: (N + 1) x 20 while N x 20 < 363, else 362; ends at the
// box's top (y 409).
TListPlacement MainFillPlacement(int rowCount, int boxTop = kMainBoxTop);
// Main window, after a click or a toggle: N x 20 + 20, at most 358; ends 2 pixels above the box
// (y 407).
TListPlacement MainClickPlacement(int rowCount, int boxTop = kMainBoxTop);
// Settings dialog: N x 20 + 20, or 247 when N x 20 exceeds 247; top one pixel above the box's
// bottom edge.
TListPlacement SettingsPlacement(int rowCount, int boxBottom);

enum class TChooserMode { Main, Settings };

class TProfileChooserModel {
 public:
  TProfileChooserModel(TChooserMode mode, std::string settingsFile);

  TChooserMode Mode() const { return mode_; }
  const std::vector<TChooserRow>& Rows() const { return rows_; }
  int Count() const { return int(rows_.size()); }

  // Rebuilds the rows: every header with its stored collapse state (default collapsed), followed
  // by its profiles when expanded. The main window also takes its current profile from the
  // settings.
  void Fill();
  // The stored "FormatName" the profile box shows.
  std::string StoredBoxName() const;
  // The row whose text equals the trimmed name, -1 when none does.
  int FindRow(const std::string& name) const;

  // Expands a collapsed header (its profiles directly below it) or collapses an expanded one
  // (removing the profile rows that follow it). False when the row is no header.
  bool ToggleHeader(int row);

  enum class TPress { Nothing, Toggled, Chosen };
  // A left press at x (list coordinates) on a row: the expander column toggles a header, a
  // profile row is chosen; anything else does nothing.
  TPress Press(int row, int x);
  // Makes a profile row the current profile; the main window writes it to the settings at once,
  // the Settings dialog only at its OK. False when the row is no profile.
  bool Choose(int row);

  // "lstformat": every header's collapse state, keyed by its category number.
  void SaveState() const;

  int CurrentCode() const { return currentCode_; }
  const std::string& CurrentName() const { return currentName_; }
  void SetCurrent(int code, const std::string& name);

 private:
  TChooserMode mode_;
  std::string settingsFile_;
  std::vector<TChooserRow> rows_;
  int currentCode_ = 1;
  std::string currentName_ = kDefaultFormatName;
};

// A key typed into an editable box of the Settings dialog. Keys are the typed characters,
// Backspace as '\b'.
struct TKeyVerdict {
  bool Accept = true;
  bool Beep = false;
  std::string Message;  // shown before the beep when not empty
  bool operator==(const TKeyVerdict&) const = default;
};
// Frame size: Backspace and digits always, "x" while the text has none; the rest beeps. An
// empty box takes every key.
TKeyVerdict FrameSizeKey(const std::string& text, char32_t key);
// Bit rates and sample rate: Backspace and digits; the rest is refused with a message.
TKeyVerdict NumberKey(char32_t key);

enum class TEditableBox { VideoSize, VideoBitRate, SampleRate, AudioBitRate };

// What leaving an editable box does with its text.
struct TFocusOutCheck {
  std::string Caption;     // of the message box
  std::string Message;     // empty: the text is accepted as it stands
  std::string Replace;     // not empty: the box's new text
  int SelectEntry = -1;    // >= 0: the entry to select in place of the text
};
TFocusOutCheck CheckOnFocusOut(TEditableBox box, const std::string& text, int entryCount);

// An editable box as the user left it: the shown entry while its text is unchanged, else a typed
// value (even one that reads like another entry).
void TakeEditedText(TChoiceBox& box, int shownIndex, const std::string& text);

}  // namespace orvo

/*
 * Models the drop-down profile list and the Settings dialog's editable boxes without any widgets.
 * Fill builds the rows from the catalogue and the settings file, and ToggleHeader and Press then
 * change the rows in place. Choose, SaveState and Fill each open the settings file anew on every
 * call instead of keeping it open, so each write is seen by the next read. The placement functions
 * turn a row count into list geometry. The key filters and focus-out checks are free functions,
 * and the focus-out checks leave the real value checks to ProfileEditor.
 */
#include "app/ProfileChooser.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "app/ProfileCatalogue.h"
#include "app/SettingsStore.h"

namespace orvo {
namespace {

// After a click or a toggle the list ends 2 pixels higher than when filled.
constexpr int kClickLift = 2;

// Strips whitespace and any control character below 0x20 from both ends. An all-blank or empty
// text gives an empty string.
std::string Trimmed(const std::string& text) {
  auto blank = [](unsigned char c) { return std::isspace(c) || c < 0x20; };
  size_t first = 0, last = text.size();
  while (first < last && blank(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && blank(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

// One profile row per offered profile of the category, in catalogue order, each tagged as a format
// row with its profile code.
std::vector<TChooserRow> ProfileRows(int category) {
  std::vector<TChooserRow> rows;
  for (const TProfileName& profile : OfferedProfiles(category)) {
    TChooserRow row;
    row.Text = profile.DisplayName;
    row.Info.IsFormat = true;
    row.Info.Code = profile.Code;
    rows.push_back(std::move(row));
  }
  return rows;
}

bool IsDigit(char32_t key) { return key >= U'0' && key <= U'9'; }

constexpr char32_t kBackspace = U'\b';

}  // namespace

// For example, 10 rows: 200 < 363, so the height is 220 and the top is 409 - 220 = 189. The extra
// row height is the list's margin.
TListPlacement MainFillPlacement(int rowCount, int boxTop) {
  const int rows = rowCount * kChooserRowHeight;
  const int height = rows < 363 ? rows + kChooserRowHeight : 362;
  return {boxTop - height, height};
}

// For example, 5 rows: min(120, 358) = 120, and the top is 409 - 2 - 120 = 287.
TListPlacement MainClickPlacement(int rowCount, int boxTop) {
  const int height = std::min(rowCount * kChooserRowHeight + kChooserRowHeight, 358);
  return {boxTop - kClickLift - height, height};
}

// For example, 3 rows give a height of 80, and 20 rows (400 > 247) give 247. The top is always
// boxBottom - 1, so the list overlaps the box's last pixel row.
TListPlacement SettingsPlacement(int rowCount, int boxBottom) {
  const int rows = rowCount * kChooserRowHeight;
  const int height = rows > 247 ? 247 : rows + kChooserRowHeight;
  return {boxBottom - 1, height};
}

TProfileChooserModel::TProfileChooserModel(TChooserMode mode, std::string settingsFile)
    : mode_(mode), settingsFile_(std::move(settingsFile)) {}

// Headers come in category order 0 to kProfileCategories - 1, and a collapsed header's profiles
// are left out entirely. ToggleHeader later inserts or removes them.
void TProfileChooserModel::Fill() {
  const TIniFile settings(settingsFile_);
  rows_.clear();
  for (int category = 0; category < kProfileCategories; ++category) {
    TChooserRow header;
    header.Text = CategoryName(category);
    header.Info.IsCategory = true;
    header.Info.Code = category;
    header.Info.Collapsed = ReadCategoryCollapsed(settings, category);
    rows_.push_back(header);
    if (!header.Info.Collapsed) {
      std::vector<TChooserRow> profiles = ProfileRows(category);
      rows_.insert(rows_.end(), profiles.begin(), profiles.end());
    }
  }
  if (mode_ == TChooserMode::Main) {
    currentCode_ = ReadFormatCode(settings);
    currentName_ = settings.ReadString(kSettingsSection, "FormatName", kDefaultFormatName);
  }
}

std::string TProfileChooserModel::StoredBoxName() const {
  return TIniFile(settingsFile_).ReadString(kSettingsSection, "FormatName", kDefaultBoxFormatName);
}

// Compares against every row, headers included, and returns the first match when texts repeat.
int TProfileChooserModel::FindRow(const std::string& name) const {
  const std::string wanted = Trimmed(name);
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].Text == wanted) return int(i);
  }
  return -1;
}

bool TProfileChooserModel::ToggleHeader(int row) {
  if (row < 0 || row >= Count() || !rows_[size_t(row)].Info.IsCategory) return false;
  // This reference is used only before the vector changes: insert may reallocate, so the flags
  // below are written through rows_[row] again.
  TItemInfo& header = rows_[size_t(row)].Info;
  const auto below = rows_.begin() + row + 1;
  if (header.Collapsed) {
    std::vector<TChooserRow> profiles = ProfileRows(header.Code);
    rows_.insert(below, profiles.begin(), profiles.end());
    rows_[size_t(row)].Info.Collapsed = false;
  } else {
    // A header's profiles run up to the next row that is not a profile, which is the next header
    // or the end of the list.
    const auto end = std::find_if(below, rows_.end(),
                                  [](const TChooserRow& r) { return !r.Info.IsFormat; });
    rows_.erase(below, end);
    rows_[size_t(row)].Info.Collapsed = true;
  }
  return true;
}

TProfileChooserModel::TPress TProfileChooserModel::Press(int row, int x) {
  if (row < 0 || row >= Count()) return TPress::Nothing;
  const TItemInfo& info = rows_[size_t(row)].Info;
  if (info.IsCategory) {
    // A header press outside the expander column, or a failed toggle, reports Nothing, so the
    // caller keeps the list open.
    if (x < kExpanderColumnWidth && ToggleHeader(row)) return TPress::Toggled;
    return TPress::Nothing;
  }
  return Choose(row) ? TPress::Chosen : TPress::Nothing;
}

bool TProfileChooserModel::Choose(int row) {
  if (row < 0 || row >= Count() || !rows_[size_t(row)].Info.IsFormat) return false;
  const TChooserRow& chosen = rows_[size_t(row)];
  // Only the main window persists the choice at once. Both modes update the in-memory current
  // profile below.
  if (mode_ == TChooserMode::Main) {
    TIniFile settings(settingsFile_);
    settings.WriteString(kSettingsSection, "FormatName", chosen.Text);
    settings.WriteString(kSettingsSection, "FormatCode", std::to_string(chosen.Info.Code));
  }
  SetCurrent(chosen.Info.Code, chosen.Text);
  return true;
}

void TProfileChooserModel::SaveState() const {
  TIniFile settings(settingsFile_);
  // Only header rows are written, each under its category number as the key, so profile rows leave
  // no trace in this section.
  for (const TChooserRow& row : rows_) {
    if (row.Info.IsCategory)
      settings.WriteBool(kListStateSection, std::to_string(row.Info.Code), row.Info.Collapsed);
  }
}

void TProfileChooserModel::SetCurrent(int code, const std::string& name) {
  currentCode_ = code;
  currentName_ = name;
}

TKeyVerdict FrameSizeKey(const std::string& text, char32_t key) {
  // An empty result is the default verdict: accept without a beep. Only a lowercase "x" counts,
  // and only while the text has none.
  if (text.empty() || key == kBackspace || IsDigit(key)) return {};
  if (key == U'x' && text.find('x') == std::string::npos) return {};
  // Refused with a beep but no message.
  return {false, true, ""};
}

TKeyVerdict NumberKey(char32_t key) {
  // Same digit and Backspace rule as frame size, but any other key shows the message.
  if (key == kBackspace || IsDigit(key)) return {};
  return {false, true, "Please enter numerical."};
}

TFocusOutCheck CheckOnFocusOut(TEditableBox box, const std::string& text, int entryCount) {
  TFocusOutCheck check;
  // A rejected value falls back on the second entry, not the first.
  const int fallback = entryCount > 1 ? 1 : -1;
  // A rejection leaves Caption empty and asks the caller to select the fallback entry (-1 when
  // there are fewer than two entries).
  auto reject = [&](const char* message) {
    check.Message = message;
    check.SelectEntry = fallback;
    return check;
  };
  switch (box) {
    case TEditableBox::VideoSize: {
      const TFrameSizeCheck size = CheckFrameSize(text);
      if (size.result == TFrameSizeCheck::Invalid) return reject("Frame Size is not a valid value!");
      // A correction keeps SelectEntry at -1 and hands back the even value to put in the box. For
      // example, "321x241" gives Replace "320x240".
      if (size.result == TFrameSizeCheck::Corrected) {
        check.Caption = "Input Error!";
        check.Message = "Frame Size must be a multiple of 2.\nThe correct value:" + size.corrected;
        check.Replace = size.corrected;
      }
      return check;
    }
    case TEditableBox::VideoBitRate:
      return CheckVideoBitRate(text) ? check : reject("Video BitRate is not a valid value!");
    case TEditableBox::AudioBitRate:
      return CheckAudioBitRate(text) ? check : reject("Audio BitRate is not a valid value!");
    case TEditableBox::SampleRate:
      return CheckSampleRate(text) ? check : reject("Audio SampleRate is not a valid value!");
  }
  return check;
}

// The shown entry is kept only when the index is in range and the text still equals that entry
// exactly; otherwise the text becomes a typed value with no selection.
void TakeEditedText(TChoiceBox& box, int shownIndex, const std::string& text) {
  if (shownIndex >= 0 && size_t(shownIndex) < box.Entries.size() &&
      box.Entries[size_t(shownIndex)] == text)
    box.Select(shownIndex);
  else
    box.SetTyped(text);
}

}  // namespace orvo

/*
 * Builds and maintains the rows of the file list. AddFiles reads the destination rule and zoom
 * once per batch, probes each accepted path through a temporary task of the component, and appends
 * a row whose destination avoids every destination already in the list. Each row owns its edit
 * record through a unique_ptr, and the other methods assume that pointer is set. selected_ is
 * either -1 or a valid index: Select and RemoveSelected keep it that way. UpdateDestinations later
 * recomputes every destination from the captions alone.
 */
#include "app/FileList.h"

#include <algorithm>
#include <filesystem>

#include "app/OutputBuilder.h"
#include "app/SettingsStore.h"
#include "component/AVProbe.h"
#include "component/FFmpegVCL.h"

namespace orvo {

TDestinationRule ReadDestinationRule(const std::string& settingsFile, const std::string& formatFile,
                                     int code, const std::string& folder) {
  const TIniFile settings(settingsFile);
  const TIniFile catalogue(formatFile);
  // A negative code means "use the profile stored as current". The extension is still looked up in
  // the catalogue for that code.
  if (code < 0) code = ReadFormatCode(settings);
  // An empty folder falls back to the stored output folder. The suffix always gets its leading dot
  // here, so the catalogue's extension is stored without one.
  return TDestinationRule{folder.empty() ? ReadOutputDir(settings) : folder,
                          "." + ReadFileExt(catalogue, code)};
}

std::string ReadAddZoom(const std::string& settingsFile) {
  const TIniFile settings(settingsFile);
  // The zoom comes from the profile stored as current, never from a code passed by the caller.
  return ReadProfileZoom(settings, ReadFormatCode(settings));
}

std::optional<int64_t> ProbeSourceDuration(TFFmpegVCL& component, const std::string& path) {
  TInputOptions input;
  InitInputOptions(input);
  input.FileName = path;
  const int task = component.AddTask(path, &input);
  // Only a refused task skips the file. A file whose probe gives no duration is still added, with
  // -1.
  if (task < 0) return std::nullopt;  // not a file the libraries can open

  int64_t duration = -1;
  // Only the task's first probe, index 0, is consulted. A null probe or failed stream info leaves
  // the duration at -1.
  if (TAVProbe* probe = component.AVProbes(task, 0)) {
    TFileStreamInfo info;
    if (probe->GetFileStreamInfo(info)) duration = info.Duration;
  }
  // The task is removed and the component cleared, so nothing from this path is left when the next
  // path is probed.
  component.RemoveTask(task);
  component.ClearTasks();
  return duration;
}

bool TFileList::HasCaption(const std::string& path) const {
  return std::any_of(rows_.begin(), rows_.end(),
                     [&](const TFileRow& row) { return row.Caption == path; });
}

bool TFileList::AcceptsSource(const std::string& path) const {
  std::error_code ec;
  // The error_code overload means a path whose status cannot be read counts as "not a folder"
  // instead of throwing.
  return !std::filesystem::is_directory(path, ec) && !HasCaption(path);
}

int TFileList::AddFiles(const std::vector<std::string>& paths, TFFmpegVCL& component,
                        const std::string& settingsFile, const std::string& formatFile) {
  component.ClearTasks();
  // The rule and zoom are read once, so every row added in one call uses the same settings, even
  // if they change meanwhile.
  const TDestinationRule rule = ReadDestinationRule(settingsFile, formatFile);
  const std::string zoom = ReadAddZoom(settingsFile);

  int added = 0;
  for (const std::string& path : paths) {
    if (!AcceptsSource(path)) continue;
    const std::optional<int64_t> duration = ProbeSourceDuration(component, path);
    if (!duration) continue;
    // NextDestination sees the rows added earlier in this loop. Two sources with the same base
    // name in one batch therefore get different destinations.
    AddRow(path, NextDestination(path, rule), *duration, zoom);
    ++added;
  }
  // Selection goes to row 0, not to the first row added by this call.
  if (added > 0) Select(0);
  return added;
}

std::string TFileList::NextDestination(const std::string& path,
                                       const TDestinationRule& rule) const {
  std::vector<std::string> given;
  given.reserve(rows_.size());
  // Every row's Record is dereferenced here, so a row must never be left without one.
  for (const TFileRow& row : rows_) given.push_back(row.Record->DestFile);
  return DestinationNameIn(rule.Folder, path, rule.Suffix, given);
}

std::vector<std::string> TFileList::Destinations(const TDestinationRule& rule) const {
  std::vector<std::string> sources;
  sources.reserve(rows_.size());
  for (const TFileRow& row : rows_) sources.push_back(row.Caption);
  return DestinationNames(sources, rule.Folder, rule.Suffix);
}

bool TFileList::UpdateDestinations(const TDestinationRule& rule) {
  // names is indexed per row, which relies on Destinations returning exactly one name per caption,
  // in list order.
  const std::vector<std::string> names = Destinations(rule);
  bool changed = false;
  for (size_t i = 0; i < rows_.size(); ++i) {
    TFileRow& row = rows_[i];
    if (row.Record->DestFile == names[i]) continue;
    row.Record->DestFile = names[i];
    // The column shows only the name part: "/out/clip.swf" shows "clip.swf".
    row.Destination = std::filesystem::path(names[i]).filename().string();
    changed = true;
  }
  return changed;
}

int TFileList::AddRow(const std::string& path, const std::string& destFile, int64_t durationUs,
                      const std::string& zoom) {
  TFileRow row;
  row.Caption = path;
  // Integer division truncates: 90500000 µs gives "90". An unknown -1 gives "0".
  const std::string seconds = std::to_string(durationUs / 1000000);
  row.Length = seconds;
  // The trimmed length starts as the whole length, because a new record's trim fields are 0,
  // meaning no trim.
  row.TrimmedLength = seconds;
  row.Destination = std::filesystem::path(destFile).filename().string();
  row.Checked = true;
  row.Record = std::make_unique<TlvFilesRecord>();
  row.Record->SourceFile = path;
  row.Record->DestFile = destFile;
  row.Record->Zoom = zoom;
  rows_.push_back(std::move(row));
  return Count() - 1;
}

int TFileList::AppendRow(TFileRow row) {
  // A row arriving without a record gets a default one, so Record(index) and NextDestination can
  // dereference every row.
  if (!row.Record) row.Record = std::make_unique<TlvFilesRecord>();
  rows_.push_back(std::move(row));
  return Count() - 1;
}

bool TFileList::RemoveSelected() {
  if (selected_ < 0 || selected_ >= Count()) return false;
  // After the erase, the same index names the row that moved up. Only removing the last row steps
  // back: removing index 2 of 3 rows selects 1.
  rows_.erase(rows_.begin() + selected_);
  if (rows_.empty())
    selected_ = -1;
  else if (selected_ >= Count())
    selected_ = Count() - 1;
  return true;
}

void TFileList::Clear() {
  rows_.clear();
  selected_ = -1;
}

void TFileList::CheckAll() {
  for (TFileRow& row : rows_) row.Checked = true;
}

void TFileList::UncheckAll() {
  for (TFileRow& row : rows_) row.Checked = false;
}

void TFileList::ReverseCheck() {
  for (TFileRow& row : rows_) row.Checked = !row.Checked;
}

void TFileList::SetSelectedChecked(bool checked) {
  if (selected_ >= 0 && selected_ < Count()) rows_[selected_].Checked = checked;
}

// An out-of-range index clears the selection instead of clamping it.
void TFileList::Select(int index) { selected_ = index >= 0 && index < Count() ? index : -1; }

std::vector<int> TFileList::CheckedRows() const {
  std::vector<int> checked;
  for (int i = 0; i < Count(); ++i)
    if (rows_[i].Checked) checked.push_back(i);
  return checked;
}

}  // namespace orvo

#pragma once
// The main window's file list without its widget: one row per source file with its check box,
// its column texts and its record of edits (trim, crop, zoom, watermarks, adjustments). The list
// widget mirrors this model; the editing dialogs read and write the selected row's record.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FileRecord.h"

namespace orvo {

class TFFmpegVCL;
struct TUserPrompts;

// One row: the caption is the source path; the other columns are "Length", "Trimmed Length",
// "Destination File" and "Progress".
struct TFileRow {
  std::string Caption;
  std::string Length;
  std::string TrimmedLength;
  std::string Destination;
  std::string Progress;
  bool Checked = true;
  std::unique_ptr<TlvFilesRecord> Record;
};

// What every file added in one go shares, read from the settings when adding starts: the
// current profile's file extension (for the destination name) and its stored zoom.
struct TAddSettings {
  std::string FileExt;
  std::string Zoom;
};
TAddSettings ReadAddSettings(const std::string& settingsFile, const std::string& formatFile);

// The destination of a source added with `add`: MakeDestinationName with "_ipod." + extension.
// May warn through `prompts` when the output folder cannot be created.
std::string AddedFileDestination(const std::string& path, const TAddSettings& add,
                                 const std::string& settingsFile, const TUserPrompts& prompts);

// Probes `path` through a temporary task of `component` and removes the task again. The source
// duration in µs (-1 when the probe does not know it), or nothing when the file cannot be opened.
std::optional<int64_t> ProbeSourceDuration(TFFmpegVCL& component, const std::string& path);

class TFileList {
 public:
  // Adds files as the Add action does after its open dialog: each path not yet a row caption
  // (exact comparison) and not a folder is probed through a task of `component`; files that
  // cannot be opened are skipped silently. Rows start checked with zoom = the current profile's
  // stored zoom. Returns the number of rows added; the first row is selected when any was added.
  int AddFiles(const std::vector<std::string>& paths, TFFmpegVCL& component,
               const std::string& settingsFile, const std::string& formatFile,
               const TUserPrompts& prompts);
  // Whether `path` may become a new row: not a folder and not already a row's caption (exact).
  bool AcceptsSource(const std::string& path) const;
  bool HasCaption(const std::string& path) const;
  // Adds a row for a file already known (no probing); returns its index.
  int AddRow(const std::string& path, const std::string& destFile, int64_t durationUs,
             const std::string& zoom);
  // Appends a finished row (a restored one) as it is; returns its index.
  int AppendRow(TFileRow row);

  // Removes the selected row and selects the row that took its place (or the new last row).
  // Returns false when nothing was selected.
  bool RemoveSelected();
  void Clear();

  void CheckAll();
  void UncheckAll();
  void ReverseCheck();
  void SetSelectedChecked(bool checked);

  int Count() const { return static_cast<int>(rows_.size()); }
  bool Empty() const { return rows_.empty(); }
  TFileRow& Row(int index) { return rows_.at(index); }
  const TFileRow& Row(int index) const { return rows_.at(index); }
  TlvFilesRecord& Record(int index) { return *rows_.at(index).Record; }
  int Selected() const { return selected_; }
  void Select(int index);  // -1 or out of range: none
  // Indices of the checked rows in list order.
  std::vector<int> CheckedRows() const;

 private:
  std::vector<TFileRow> rows_;
  int selected_ = -1;
};

}  // namespace orvo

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

// Where Start writes the rows: the stored output folder (as stored: only Start creates it) and
// "." + the current profile's file extension.
struct TDestinationRule {
  std::string Folder;
  std::string Suffix;
};
// The rule of profile `code`; -1: the stored "FormatCode". `folder` empty: the stored "OutPutDir".
TDestinationRule ReadDestinationRule(const std::string& settingsFile, const std::string& formatFile,
                                     int code = -1, const std::string& folder = std::string());

// The stored zoom of the current profile, which rows added now start with.
std::string ReadAddZoom(const std::string& settingsFile);

// Probes `path` through a temporary task of `component` and removes the task again. The source
// duration in µs (-1 when the probe does not know it), or nothing when the file cannot be opened.
std::optional<int64_t> ProbeSourceDuration(TFFmpegVCL& component, const std::string& path);

class TFileList {
 public:
  // Adds files as the Add action does after its open dialog: each path not yet a row caption
  // (exact comparison) and not a folder is probed through a task of `component`; files that
  // cannot be opened are skipped silently. Destinations follow ReadDestinationRule. Rows start
  // checked with zoom = the current profile's stored zoom. Returns the number of rows added; the
  // first row is selected when any was added.
  int AddFiles(const std::vector<std::string>& paths, TFFmpegVCL& component,
               const std::string& settingsFile, const std::string& formatFile);
  // Whether `path` may become a new row: not a folder and not already a row's caption (exact).
  bool AcceptsSource(const std::string& path) const;
  bool HasCaption(const std::string& path) const;
  // Adds a row for a file already known (no probing); returns its index.
  int AddRow(const std::string& path, const std::string& destFile, int64_t durationUs,
             const std::string& zoom);
  // Appends a finished row (a restored one) as it is; returns its index.
  int AppendRow(TFileRow row);

  // The destination a file added now as the last row gets under `rule`: the rows' destinations
  // count as taken.
  std::string NextDestination(const std::string& path, const TDestinationRule& rule) const;
  // Where each row is written under `rule`, in list order (DestinationNames over the captions).
  std::vector<std::string> Destinations(const TDestinationRule& rule) const;
  // Sets every row's DestFile and "Destination File" text to Destinations(rule); true when any
  // of them changed. Touches no file.
  bool UpdateDestinations(const TDestinationRule& rule);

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

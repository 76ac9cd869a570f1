#pragma once
// A batch as a file of tasks, one JSON object per line, for runs spread over processes and
// machines (orvo-convert --manifest): a profile task converts one file as the program's Start
// does, with the row's edits; an engine task is a command line of orvo-convert's own options.
// Blank lines and lines starting with # are no tasks. The results of a run are appended one
// line per task to a file of their own.
#include <optional>
#include <string>
#include <vector>

#include "app/FileRecord.h"

namespace orvo {

class TFileList;

struct TManifestTask {
  int Line = 0;          // where it stands in its file, from 1
  int ProfileCode = -1;  // a profile task when >= 0
  std::string Input;     // the source; for an engine task only for reports (may be empty)
  std::string Output;    // the file written; for an engine task only for reports
  TlvFilesRecord Edits;  // a profile task's edits; SourceFile and DestFile as Input and Output
  std::vector<std::string> Args;  // an engine task's arguments

  bool IsProfileTask() const { return ProfileCode >= 0; }
};

struct TManifestRead {
  std::vector<TManifestTask> Tasks;
  // Why the file cannot be used, naming the line ("line 3: ..."); empty when it was read.
  std::string Problem;
  int ProblemLine = 0;  // 0: the file as a whole
};

// Never throws: the first bad line gives no tasks and a Problem.
TManifestRead ParseBatchManifest(const std::string& text);
TManifestRead ReadBatchManifest(const std::string& path);

// The line of one task, without its line break.
std::string BatchManifestLine(const TManifestTask& task);
// Profile tasks converting `rows` with profile `code`: each row's SourceFile into its DestFile,
// with its edits. One line per row.
std::string BatchManifestText(const std::vector<const TlvFilesRecord*>& rows, int code);
// The checked rows of a list, as the batch's Start would convert them now.
std::string BatchManifestText(const TFileList& list, int code);

// The program's File > "Export batch...": the checked rows with their edits under the stored
// profile, written to `path` as a whole (a file left half written would run half a batch). The
// reason when it cannot be written, else empty.
inline constexpr char kBatchManifestFilter[] = "Batch task lists (*.jsonl)|*.jsonl|All files (*)|*";
std::string ExportBatchManifest(const TFileList& list, const std::string& settingsFile,
                                const std::string& path);
// Where the save dialog starts: "batch.jsonl" in the stored output folder.
std::string SuggestedBatchManifestPath(const std::string& settingsFile);

// How one task of a run ended.
struct TTaskResult {
  int Index = 0;
  std::string Input;
  std::string Output;
  std::string Status;  // "done", "skipped", "failed" or "interrupted"
  double Seconds = 0;
  long long Bytes = -1;     // size of the output, -1: none
  double Duration = -1;     // of the output in seconds, -1: unknown
};
// One result line, with its line break.
std::string TaskResultLine(const TTaskResult& result);

}  // namespace orvo

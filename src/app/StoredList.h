#pragma once
// The file list kept between runs: a JSON file of its own beside the settings file, with every
// row's check mark, edits and length texts. The list is written after the changes a user would
// not want to lose and at exit, and read back when the program starts.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/FileList.h"
#include "app/LeftOutFiles.h"
#include "app/UserPrompts.h"

namespace orvo {

inline constexpr char kStoredListFileName[] = "filelist.json";
// Raised whenever the layout of the file changes incompatibly.
inline constexpr int kStoredListVersion = 1;

// The list file in the folder of `settingsFile`.
std::string StoredListPath(const std::string& settingsFile);

// A row as the file holds it: its check mark, "Length" and "Trimmed Length" texts and its
// record. Destinations and progress texts are not kept.
struct TStoredRow {
  bool Checked = true;
  std::string Length;
  std::string TrimmedLength;
  TlvFilesRecord Record;  // DestFile empty
};

// Copies of the list's rows, watermarks included: cheap enough for the main thread, and the
// writer's thread makes the text from them.
std::vector<TStoredRow> StoredRows(const TFileList& list);
// The file's text of the rows, in order.
std::string StoredListText(const std::vector<TStoredRow>& rows);
std::string StoredListText(const TFileList& list);

struct TStoredListRead {
  std::vector<TStoredRow> Rows;
  // Why the file could not be used (damaged, unreadable, another version); empty when it was
  // read or does not exist.
  std::string Problem;
};
// Never throws: a damaged file gives no rows and a Problem.
TStoredListRead ParseStoredList(const std::string& text);
TStoredListRead ReadStoredList(const std::string& path);

// The rows of a stored list ready to join the file list: each source that no longer exists is
// left out with kLeftOutGone, repeats of a source are dropped, and the destinations are named
// afresh under today's output folder and profile, as Start would write them (nothing is made
// or asked).
struct TRestoredList {
  std::vector<TFileRow> Rows;
  std::vector<TLeftOutFile> LeftOut;
  std::string Problem;  // as TStoredListRead's
};
TRestoredList RestoreStoredList(const std::string& listFile, const std::string& settingsFile,
                                const std::string& formatFile);

// Replaces `path` with `text` as a whole: a temporary file beside it, synced, then renamed over
// it, so a crash leaves either the old list or the new one. False (and `error`) on failure.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error);

// Writes list texts on a thread of its own, so that a slow disk never stalls the window. Only
// the latest text posted is written; older ones still waiting are dropped.
class TStoredListWriter {
 public:
  explicit TStoredListWriter(std::string path);
  // Writes what is still waiting.
  ~TStoredListWriter();
  TStoredListWriter(const TStoredListWriter&) = delete;
  TStoredListWriter& operator=(const TStoredListWriter&) = delete;

  const std::string& Path() const { return path_; }
  void Post(std::string text);
  // The text of these rows is made on the writer's thread.
  void Post(std::vector<TStoredRow> rows);
  // Waits until everything posted so far is written. False when the last write failed.
  bool Flush();
  // The reason of the last failed write; empty after a successful one.
  std::string LastError() const;

 private:
  void Run();

  const std::string path_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::variant<std::string, std::vector<TStoredRow>> pending_;
  bool hasPending_ = false;
  bool writing_ = false;
  bool stopping_ = false;
  std::string lastError_;
  std::thread thread_;
};

}  // namespace orvo

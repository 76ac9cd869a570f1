#pragma once
// The trim dialog without its widgets: the start and end marks of the stretch to keep, the
// slider arithmetic that shows them, the seek of a slider release, the texts of the edits and
// labels, and what Ok stores in the row. All times are signed microseconds from the file's start.
#include <cstdint>
#include <optional>
#include <string>

namespace orvo {

struct TFileRow;
struct TlvFilesRecord;

// The marks as a slider selection; no selection without a duration.
struct TTrimSelection {
  bool Visible = false;
  int Start = 0;
  int End = 0;
  bool operator==(const TTrimSelection&) const = default;
};

// What Ok stores: the record's two fields, and the "Trimmed Length" text unless it stays as is.
struct TTrimStore {
  int64_t TrimStart = 0;
  int64_t TrimLength = 0;  // 0: up to the end of the file
  bool SetsColumn = false;
  std::string Column;
  bool operator==(const TTrimStore&) const = default;
};

class TTrimEditor {
 public:
  int64_t MarkStart = 0;  // 0: from the beginning
  int64_t MarkEnd = 0;    // 0: not set
  int64_t Duration = 0;   // as the player reported it when it opened the file

  // The player opened a file: its duration, marks cleared.
  void FileOpened(int64_t duration);
  // The row's stored stretch as marks; without a stored length the end mark is the duration.
  void LoadMarks(const TlvFilesRecord& record);
  // Set Start / Set End at the player's position; nothing (false) before a position past 0.
  bool SetStart(int64_t position);
  bool SetEnd(int64_t position);
  // The whole file.
  void Reset();

  // The slider position of a time: maximum x time / Duration, truncated, within 0..maximum; 0
  // without a duration or a maximum.
  int SliderValue(int64_t time, int maximum) const;
  TTrimSelection Selection(int maximum) const;
  // The time a slider position stands for: position / maximum x Duration, truncated.
  int64_t SeekTarget(int position, int maximum) const;

  // Whether the slider follows position reports: not while the user holds it, nor after a
  // release until the player reports from the new place. Without a duration it never follows.
  bool SliderFollows() const { return Duration > 0 && !held_ && !seekPending_; }
  // The user pressed the slider.
  void SliderPressed() { held_ = true; }
  // The user let go of the slider at `position` (or stepped it with a key). The time to seek to
  // now, or nothing while an earlier seek is still on its way: the player drops a seek asked for
  // then, so the newest such position is sought once that one has been made.
  std::optional<int64_t> SliderReleased(int position, int maximum);
  // What a position report means for the slider: whether it shows the position, and a waiting
  // seek to ask for now. A seek counts as made at the first report near its target (within
  // kSeekSettled) or at the second report after it, whichever comes first.
  struct TReport {
    bool Follow = false;
    std::optional<int64_t> Seek;
  };
  TReport PositionReported(int64_t position);
  static constexpr int64_t kSeekSettled = 1000000;
  // Holding, or a seek of a release not yet made.
  bool Seeking() const { return held_ || seekPending_; }
  void ClearSeeking();

  // Ok: the stretch to store (see TTrimStore), the fallback being the whole duration.
  TTrimStore OkStore() const;
  // Writes OkStore() into the row's record and its "Trimmed Length" text.
  void Store(TFileRow& row) const;

  // The window title for a source file: the name itself up to 50 characters, else "Trim   ",
  // its first 50 characters, "..", its extension and two spaces.
  static std::string Title(const std::string& sourceFile);
  // The texts of the start and end mark boxes.
  static std::string MarkText(int64_t time);
  std::string StartText() const { return MarkText(MarkStart); }
  std::string EndText() const { return MarkText(MarkEnd); }
  // The texts of the length and position labels.
  static std::string LengthText(int64_t duration);
  static std::string PositionText(int64_t position);

 private:
  bool held_ = false;
  bool seekPending_ = false;
  int64_t seekTarget_ = 0;  // of the seek on its way
  int reportsSinceSeek_ = 0;
  std::optional<int64_t> waitingSeek_;
};

}  // namespace orvo

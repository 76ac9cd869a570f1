/*
 * Keeps the trim dialog's state as plain numbers. FileOpened and LoadMarks set the marks,
 * SetStart, SetEnd and Reset move them, and OkStore and Store turn them into the row's trim
 * fields. Slider positions and times convert both ways through MulDiv. SliderPressed,
 * SliderReleased and PositionReported share held_, seekPending_ and waitingSeek_, so at most one
 * seek is under way with one more waiting behind it.
 */
#include "app/TrimEditor.h"

#include <algorithm>
#include <cstdlib>

#include "app/FileList.h"
#include "app/FileRecord.h"
#include "binding/display_helpers.h"

namespace orvo {

namespace {

// Products of a time and a slider size can pass 64 bits for absurd times; 128-bit keeps the
// truncated quotient exact.
int64_t MulDiv(int64_t a, int64_t b, int64_t c) {
  // Example: with Duration 120,000,000, SliderValue(30,000,000, 1000) gives 1000 x 30,000,000 /
  // 120,000,000 = 250, and SeekTarget(250, 1000) gives back 30,000,000.
  return static_cast<int64_t>(static_cast<__int128>(a) * b / c);
}

// The file name's extension with its dot, "" when the name part has none.
std::string Extension(const std::string& path) {
  const size_t name = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  // A dot in a folder name, as in "/a.b/clip", is not taken as an extension.
  if (dot == std::string::npos || (name != std::string::npos && dot < name)) return {};
  return path.substr(dot);
}

}  // namespace

void TTrimEditor::FileOpened(int64_t duration) {
  Duration = duration;
  MarkStart = 0;
  MarkEnd = 0;
}

void TTrimEditor::LoadMarks(const TlvFilesRecord& record) {
  if (record.TrimStart >= 0) MarkStart = record.TrimStart;
  // Example: TrimStart 5,000,000 and TrimLength 10,000,000 give MarkEnd 15,000,000; a negative
  // TrimStart leaves MarkStart unchanged.
  MarkEnd = record.TrimLength > 0 ? record.TrimStart + record.TrimLength : Duration;
}

bool TTrimEditor::SetStart(int64_t position) {
  // Since MarkStart 0 already means the beginning, a position of 0 has nothing to set.
  if (position <= 0) return false;
  MarkStart = position;
  return true;
}

bool TTrimEditor::SetEnd(int64_t position) {
  if (position <= 0) return false;
  MarkEnd = position;
  return true;
}

void TTrimEditor::Reset() {
  MarkStart = 0;
  MarkEnd = Duration;
}

int TTrimEditor::SliderValue(int64_t time, int maximum) const {
  if (Duration <= 0 || maximum <= 0) return 0;
  const int64_t value = MulDiv(maximum, std::clamp<int64_t>(time, 0, Duration), Duration);
  return static_cast<int>(value);
}

TTrimSelection TTrimEditor::Selection(int maximum) const {
  if (Duration <= 0) return {};
  return {true, SliderValue(MarkStart, maximum), SliderValue(MarkEnd, maximum)};
}

int64_t TTrimEditor::SeekTarget(int position, int maximum) const {
  if (maximum <= 0 || Duration <= 0) return 0;
  return MulDiv(std::clamp(position, 0, maximum), Duration, maximum);
}

std::optional<int64_t> TTrimEditor::SliderReleased(int position, int maximum) {
  held_ = false;
  const int64_t target = SeekTarget(position, maximum);
  // A release while a seek is on its way only replaces the waiting target; PositionReported asks
  // for that target once the current seek is made.
  if (seekPending_) {
    waitingSeek_ = target;
    return std::nullopt;
  }
  seekPending_ = true;
  seekTarget_ = target;
  reportsSinceSeek_ = 0;
  return target;
}

TTrimEditor::TReport TTrimEditor::PositionReported(int64_t position) {
  if (held_) return {};
  if (seekPending_) {
    // A report can be under way from the old place when the seek is asked for.
    const bool made = std::llabs(position - seekTarget_) <= kSeekSettled || ++reportsSinceSeek_ >= 2;
    if (!made) return {};
    seekPending_ = false;
    // The waiting seek becomes the pending one, and the slider still does not follow until that
    // seek is made too.
    if (waitingSeek_) {
      seekPending_ = true;
      seekTarget_ = *waitingSeek_;
      reportsSinceSeek_ = 0;
      waitingSeek_.reset();
      return {false, seekTarget_};
    }
  }
  return {Duration > 0, std::nullopt};
}

void TTrimEditor::ClearSeeking() {
  held_ = false;
  seekPending_ = false;
  reportsSinceSeek_ = 0;
  waitingSeek_.reset();
}

TTrimStore TTrimEditor::OkStore() const {
  // Example: Duration 120,000,000 with marks 5,000,000 and 15,000,000 gives length 10,000,000,
  // TrimLength 10,000,000 and Column "10"; marks out of order fall back to the whole duration,
  // stored as TrimLength 0.
  const bool ordered = MarkStart >= 0 && MarkStart < MarkEnd && MarkEnd <= Duration && MarkEnd > 0;
  const int64_t length = ordered ? MarkEnd - MarkStart : Duration;
  TTrimStore store;
  // Without a duration or a positive length nothing is stored: SetsColumn stays false and the
  // column keeps its text.
  if (length <= 0) return store;
  store.TrimStart = MarkStart > 0 ? MarkStart : 0;
  // Within a millisecond of nothing or of the whole file counts as "up to the end".
  const bool toTheEnd = length < 1000 || Duration - length < 1000 || length == Duration;
  store.TrimLength = toTheEnd ? 0 : length;
  store.SetsColumn = true;
  store.Column = std::to_string(length / 1000000);
  return store;
}

void TTrimEditor::Store(TFileRow& row) const {
  const TTrimStore store = OkStore();
  // row.Record is dereferenced without a check, so it must be set.
  row.Record->TrimStart = store.TrimStart;
  row.Record->TrimLength = store.TrimLength;
  if (store.SetsColumn) row.TrimmedLength = store.Column;
}

std::string TTrimEditor::Title(const std::string& sourceFile) {
  // Counted in characters (UTF-8 sequences), so a name is never cut inside one.
  size_t characters = 0;
  size_t headBytes = 0;
  for (size_t i = 0; i < sourceFile.size(); ++i) {
    // Continuation bytes (10xxxxxx) do not start a character; headBytes is where the 51st
    // character starts, so head holds exactly 50 characters.
    if ((static_cast<unsigned char>(sourceFile[i]) & 0xC0) == 0x80) continue;
    if (++characters == 51) headBytes = i;
  }
  if (characters <= 50) return sourceFile;
  const std::string head = sourceFile.substr(0, headBytes);
  return "Trim   " + head + ".." + Extension(sourceFile) + "  ";
}

std::string TTrimEditor::MarkText(int64_t time) { return FormatClock(time); }

std::string TTrimEditor::LengthText(int64_t duration) { return "Duration:    " + FormatClock(duration); }

std::string TTrimEditor::PositionText(int64_t position) { return "Time:    " + FormatClock(position); }

}  // namespace orvo

/*
 * Turns the file list into a JSON document and back, and writes it off the main thread. Saving
 * goes through StoredRows and StoredListText to TStoredListWriter, whose thread makes the text and
 * hands it to WriteFileAtomically. Loading goes through ReadStoredList and ParseStoredList to
 * RestoreStoredList, which checks the sources and names the destinations. Each row is one flat
 * object holding its source, check mark and length texts, with RowEditsJson's keys merged beside
 * them, so ReadRow and ReadRowEdits read that same object. A missing key leaves its field at its
 * default, but a key of the wrong type voids the whole file.
 */
#include "app/StoredList.h"

#include <QSaveFile>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/OutputBuilder.h"
#include "app/RowEditsJson.h"

namespace orvo {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// These key names must match those read in ReadWaterMark; a key spelt differently raises no error
// and simply reads back as the default.
json FontJson(const TWmFont& font) {
  return json{{"name", font.Name},           {"size", font.Size},
              {"bold", font.Bold},           {"italic", font.Italic},
              {"underline", font.Underline}, {"strikeOut", font.StrikeOut},
              {"color", font.Color}};
}

json WaterMarkJson(const TWmRec& mark) {
  return json{{"text", mark.Text},
              {"kind", mark.Kind},
              {"font", FontJson(mark.Font)},
              {"textLeft", mark.TextLeft},
              {"textTop", mark.TextTop},
              {"textWidth", mark.TextWidth},
              {"textHeight", mark.TextHeight},
              {"textAlpha", mark.TextAlpha},
              {"backColor", mark.BackColor},
              {"hasBackColor", mark.HasBackColor},
              {"imageFile", mark.ImageFile},
              {"imageLeft", mark.ImageLeft},
              {"imageTop", mark.ImageTop},
              {"imageWidth", mark.ImageWidth},
              {"imageHeight", mark.ImageHeight},
              {"imageAlpha", mark.ImageAlpha},
              {"startSec", mark.StartSec},
              {"endSec", mark.EndSec}};
}

json MarginsJson(int32_t top, int32_t left, int32_t bottom, int32_t right) {
  return json{{"top", top}, {"left", left}, {"bottom", bottom}, {"right", right}};
}

json RowJson(const TStoredRow& row) {
  json item{{"source", row.Record.SourceFile},
            {"checked", row.Checked},
            {"length", row.Length},
            {"trimmedLength", row.TrimmedLength}};
  // update merges the edit keys into this object; none of them is named source, checked, length or
  // trimmedLength, so the row keys survive.
  item.update(RowEditsJson(row.Record));
  return item;
}

// Reads `key` into `field` when present; a value of the wrong type throws, which makes the whole
// file count as damaged.
template <class T>
void Take(const json& object, const char* key, T& field) {
  const auto found = object.find(key);
  if (found != object.end()) field = found->get<T>();
}

const json& ObjectAt(const json& object, const char* key) {
  // A missing object reads as this empty one, so every Take on it finds nothing and the fields
  // keep their defaults; it is static so the returned reference stays valid.
  static const json empty = json::object();
  const auto found = object.find(key);
  if (found == object.end()) return empty;
  // A key that is present but holds a number or a list counts as damage, not as absence.
  if (!found->is_object()) throw std::runtime_error(std::string("\"") + key + "\" is not an object");
  return *found;
}

void ReadMargins(const json& margins, int32_t& top, int32_t& left, int32_t& bottom,
                 int32_t& right) {
  Take(margins, "top", top);
  Take(margins, "left", left);
  Take(margins, "bottom", bottom);
  Take(margins, "right", right);
}

// Keys not in the file keep the defaults of a new TWmRec, and unknown keys are ignored.
std::unique_ptr<TWmRec> ReadWaterMark(const json& item) {
  if (!item.is_object()) throw std::runtime_error("a watermark is not an object");
  auto mark = std::make_unique<TWmRec>();
  Take(item, "text", mark->Text);
  Take(item, "kind", mark->Kind);
  const json& font = ObjectAt(item, "font");
  Take(font, "name", mark->Font.Name);
  Take(font, "size", mark->Font.Size);
  Take(font, "bold", mark->Font.Bold);
  Take(font, "italic", mark->Font.Italic);
  Take(font, "underline", mark->Font.Underline);
  Take(font, "strikeOut", mark->Font.StrikeOut);
  Take(font, "color", mark->Font.Color);
  Take(item, "textLeft", mark->TextLeft);
  Take(item, "textTop", mark->TextTop);
  Take(item, "textWidth", mark->TextWidth);
  Take(item, "textHeight", mark->TextHeight);
  Take(item, "textAlpha", mark->TextAlpha);
  Take(item, "backColor", mark->BackColor);
  Take(item, "hasBackColor", mark->HasBackColor);
  Take(item, "imageFile", mark->ImageFile);
  Take(item, "imageLeft", mark->ImageLeft);
  Take(item, "imageTop", mark->ImageTop);
  Take(item, "imageWidth", mark->ImageWidth);
  Take(item, "imageHeight", mark->ImageHeight);
  Take(item, "imageAlpha", mark->ImageAlpha);
  Take(item, "startSec", mark->StartSec);
  Take(item, "endSec", mark->EndSec);
  return mark;
}

TStoredRow ReadRow(const json& item) {
  if (!item.is_object()) throw std::runtime_error("a row is not an object");
  TStoredRow row;
  TlvFilesRecord& r = row.Record;
  const auto source = item.find("source");
  // The source is what RestoreStoredList checks and deduplicates by, so a missing, non-string or
  // empty one voids the whole file, not just this row.
  if (source == item.end() || !source->is_string() || source->get<std::string>().empty())
    throw std::runtime_error("a row has no source");
  r.SourceFile = source->get<std::string>();
  Take(item, "checked", row.Checked);
  Take(item, "length", row.Length);
  Take(item, "trimmedLength", row.TrimmedLength);
  ReadRowEdits(item, r);
  return row;
}

}  // namespace

json RowEditsJson(const TlvFilesRecord& r) {
  // Null watermark pointers are skipped, so reading the file back yields only the non-null
  // watermarks.
  json marks = json::array();
  for (const auto& mark : r.WaterMarks)
    if (mark) marks.push_back(WaterMarkJson(*mark));
  return json{{"trimStart", r.TrimStart},
              {"trimLength", r.TrimLength},
              {"zoom", r.Zoom},
              {"crop", MarginsJson(r.CropTop, r.CropLeft, r.CropBottom, r.CropRight)},
              {"viewCrop",
               MarginsJson(r.ViewCropTop, r.ViewCropLeft, r.ViewCropBottom, r.ViewCropRight)},
              {"brightness", r.Brightness},
              {"contrast", r.Contrast},
              {"saturation", r.Saturation},
              {"exposure", r.Exposure},
              {"processText", r.ProcessText},
              {"processImage", r.ProcessImage},
              {"waterMarks", std::move(marks)}};
}

// Fills r in place: a field whose key is missing keeps what r held, and the watermarks read are
// appended after any that r already has.
void ReadRowEdits(const json& item, TlvFilesRecord& r) {
  if (!item.is_object()) throw std::runtime_error("the edits are not an object");
  Take(item, "trimStart", r.TrimStart);
  Take(item, "trimLength", r.TrimLength);
  Take(item, "zoom", r.Zoom);
  ReadMargins(ObjectAt(item, "crop"), r.CropTop, r.CropLeft, r.CropBottom, r.CropRight);
  ReadMargins(ObjectAt(item, "viewCrop"), r.ViewCropTop, r.ViewCropLeft, r.ViewCropBottom,
              r.ViewCropRight);
  Take(item, "brightness", r.Brightness);
  Take(item, "contrast", r.Contrast);
  Take(item, "saturation", r.Saturation);
  Take(item, "exposure", r.Exposure);
  Take(item, "processText", r.ProcessText);
  Take(item, "processImage", r.ProcessImage);
  const auto marks = item.find("waterMarks");
  if (marks != item.end()) {
    if (!marks->is_array()) throw std::runtime_error("\"waterMarks\" is not a list");
    for (const json& mark : *marks) r.WaterMarks.push_back(ReadWaterMark(mark));
  }
}

std::string StoredListPath(const std::string& settingsFile) {
  // Example: "/home/u/.config/orvo/settings.ini" gives "/home/u/.config/orvo/filelist.json"; a
  // bare "settings.ini" gives a bare "filelist.json", relative to the current folder.
  return (fs::path(settingsFile).parent_path() / kStoredListFileName).string();
}

std::vector<TStoredRow> StoredRows(const TFileList& list) {
  std::vector<TStoredRow> rows;
  rows.reserve(list.Count());
  for (int i = 0; i < list.Count(); ++i) {
    const TFileRow& row = list.Row(i);
    // A row without a record has nothing to store and is left out, so there can be fewer stored
    // rows than list rows.
    if (!row.Record) continue;
    TStoredRow& stored = rows.emplace_back();
    stored.Checked = row.Checked;
    stored.Length = row.Length;
    stored.TrimmedLength = row.TrimmedLength;
    stored.Record = row.Record->Copy();
  }
  return rows;
}

std::string StoredListText(const TFileList& list) { return StoredListText(StoredRows(list)); }

std::string StoredListText(const std::vector<TStoredRow>& stored) {
  json rows = json::array();
  for (const TStoredRow& row : stored) rows.push_back(RowJson(row));
  // The version lets ParseStoredList refuse a layout it does not know rather than misread it.
  const json document{{"version", kStoredListVersion}, {"rows", std::move(rows)}};
  // A name that is not UTF-8 cannot be written as it is; it comes back as a file that is gone.
  return document.dump(1, '\t', false, json::error_handler_t::replace) + "\n";
}

TStoredListRead ParseStoredList(const std::string& text) {
  TStoredListRead read;
  try {
    // Errors from the parser, from a type mismatch in Take or from the checks below all land in
    // the catch, so a file is used whole or not at all.
    const json document = json::parse(text);
    if (!document.is_object()) throw std::runtime_error("not a JSON object");
    const auto version = document.find("version");
    if (version == document.end() || !version->is_number_integer())
      throw std::runtime_error("no version");
    if (version->get<int>() != kStoredListVersion)
      throw std::runtime_error("version " + std::to_string(version->get<int>()) +
                               " is not known");
    const auto rows = document.find("rows");
    if (rows == document.end() || !rows->is_array()) throw std::runtime_error("no list of rows");
    for (const json& row : *rows) read.Rows.push_back(ReadRow(row));
  } catch (const std::exception& error) {
    // Rows read before the failing one are dropped as well, so a caller never gets half a list.
    read.Rows.clear();
    read.Problem = error.what();
  }
  return read;
}

TStoredListRead ReadStoredList(const std::string& path) {
  std::error_code error;
  // A missing file, or one whose existence cannot be checked, counts as a first run: no rows and
  // no Problem.
  if (!fs::exists(path, error)) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // Streaming rdbuf sets failbit when no character is copied, so an empty file is reported as
  // unreadable instead of being parsed.
  if (!in || !(text << in.rdbuf())) {
    TStoredListRead read;
    read.Problem = "cannot be read";
    return read;
  }
  return ParseStoredList(text.str());
}

TRestoredList RestoreStoredList(const std::string& listFile, const std::string& settingsFile,
                                const std::string& formatFile) {
  TRestoredList restored;
  TStoredListRead read = ReadStoredList(listFile);
  restored.Problem = std::move(read.Problem);
  if (read.Rows.empty()) return restored;

  std::set<std::string> sources;
  for (TStoredRow& stored : read.Rows) {
    const std::string source = stored.Record.SourceFile;
    // Only the first row of each source is kept; later repeats are dropped without a LeftOut
    // entry, even when the first one was left out as gone.
    if (!sources.insert(source).second) continue;
    std::error_code error;
    // A source that is now a folder, or whose status cannot be read, is treated like a missing
    // file.
    if (!fs::exists(source, error) || fs::is_directory(source, error)) {
      restored.LeftOut.push_back({source, kLeftOutGone});
      continue;
    }
    TFileRow row;
    row.Caption = source;
    row.Checked = stored.Checked;
    row.Length = std::move(stored.Length);
    row.TrimmedLength = std::move(stored.TrimmedLength);
    row.Record = std::make_unique<TlvFilesRecord>(std::move(stored.Record));
    restored.Rows.push_back(std::move(row));
  }
  std::vector<std::string> sourcesKept;
  for (const TFileRow& row : restored.Rows) sourcesKept.push_back(row.Caption);
  const TDestinationRule rule = ReadDestinationRule(settingsFile, formatFile);
  // The destinations come from the current rule, not from the file, and are handed out by
  // position, so names[i] belongs to restored.Rows[i].
  const std::vector<std::string> names = DestinationNames(sourcesKept, rule.Folder, rule.Suffix);
  for (size_t i = 0; i < restored.Rows.size(); ++i) {
    restored.Rows[i].Record->DestFile = names[i];
    // The column shows only the file-name part; for example, "/out/clip.mp4" is shown as
    // "clip.mp4".
    restored.Rows[i].Destination = fs::path(names[i]).filename().string();
  }
  return restored;
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error) {
  // QSaveFile writes a temporary file beside the target, syncs it and renames it over the target.
  QSaveFile file(QString::fromStdString(path));
  // A failed open, a short write or a failed commit all take this path: the error is recorded, the
  // temporary file is dropped and the target is left as it was.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !file.commit()) {
    if (error) *error = path + ": " + file.errorString().toStdString();
    file.cancelWriting();
    return false;
  }
  return true;
}

// thread_ is the last member, so the mutex, condition variable and flags that Run uses are already
// built when the thread starts.
TStoredListWriter::TStoredListWriter(std::string path)
    : path_(std::move(path)), thread_([this] { Run(); }) {}

// stopping_ is set under the lock so that Run cannot miss the wake-up. Run still writes any
// pending text before it returns, and join waits for that write.
TStoredListWriter::~TStoredListWriter() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TStoredListWriter::Post(std::string text) {
  {
    std::lock_guard lock(lock_);
    // A newer post replaces one not yet taken, so a burst of posts costs a single write of the
    // last text.
    pending_ = std::move(text);
    hasPending_ = true;
  }
  wake_.notify_all();
}

void TStoredListWriter::Post(std::vector<TStoredRow> rows) {
  {
    std::lock_guard lock(lock_);
    pending_ = std::move(rows);
    hasPending_ = true;
  }
  wake_.notify_all();
}

bool TStoredListWriter::Flush() {
  std::unique_lock lock(lock_);
  // Wakes on Run's notify_all after each write; a post from another thread during the wait makes
  // the wait longer.
  wake_.wait(lock, [this] { return !hasPending_ && !writing_; });
  // Only the most recent write counts here: an earlier failure followed by a success reads as
  // true.
  return lastError_.empty();
}

std::string TStoredListWriter::LastError() const {
  std::lock_guard lock(lock_);
  return lastError_;
}

void TStoredListWriter::Run() {
  std::unique_lock lock(lock_);
  for (;;) {
    // When both a text and a stop are waiting, the text is written first and the stop is seen on
    // the next pass.
    wake_.wait(lock, [this] { return hasPending_ || stopping_; });
    if (!hasPending_) return;  // stopping with nothing left to write
    auto pending = std::move(pending_);
    // Resetting to an empty string releases the moved-from rows instead of keeping them until the
    // next post.
    pending_ = std::string();
    hasPending_ = false;
    // writing_ keeps Flush waiting after hasPending_ has been cleared and until the file is
    // written.
    writing_ = true;
    // The lock is released while the text is made and the disk is written, so Post and LastError
    // never wait on the disk.
    lock.unlock();
    const std::string text = std::holds_alternative<std::string>(pending)
                                 ? std::get<std::string>(std::move(pending))
                                 : StoredListText(std::get<std::vector<TStoredRow>>(pending));
    std::string error;
    WriteFileAtomically(path_, text, &error);
    lock.lock();
    writing_ = false;
    // The error is empty after a success, so an older failure is cleared.
    lastError_ = std::move(error);
    wake_.notify_all();
  }
}

}  // namespace orvo

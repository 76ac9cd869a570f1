/*
 * Reads and writes the batch manifest, one task per line. ParseBatchManifest splits the text into
 * lines, skips blank and "#" lines, parses each remaining line as JSON and passes it to ReadTask,
 * which checks the keys and builds either a profile task or an args task. The first line that
 * fails to parse or fails a check empties the task list and records that line's number and the
 * reason. BatchManifestLine turns a task back into one compact JSON line. BatchManifestText and
 * ExportBatchManifest build such lines from the checked rows under the stored profile code, and
 * the export writes them to a ".partial" file that is then renamed onto the target. TaskResultLine
 * writes one result record per task.
 */
#include "app/BatchManifest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/FileList.h"
#include "app/ProfileCatalogue.h"
#include "app/RowEditsJson.h"
#include "app/SettingsStore.h"
#include "platform/ini_file.h"

namespace orvo {

namespace {

using json = nlohmann::json;

// Returns a reference, so a missing optional key gives a function-local static empty string that
// outlives the call. A key that is present must hold a non-empty string, even when the key is
// optional; otherwise this throws.
const std::string& StringAt(const json& object, const char* key, bool required) {
  static const std::string none;
  const auto found = object.find(key);
  if (found == object.end()) {
    if (required) throw std::runtime_error(std::string("no \"") + key + "\"");
    return none;
  }
  if (!found->is_string() || found->get_ref<const std::string&>().empty())
    throw std::runtime_error(std::string("\"") + key + "\" is not a file name");
  return found->get_ref<const std::string&>();
}

// Any key outside the five known ones throws, so a misspelt key fails the whole manifest rather
// than being dropped. An args task needs a non-empty list of strings, takes no "edits", and its
// input and output are optional. A profile task needs "input" and "output".
TManifestTask ReadTask(const json& item) {
  if (!item.is_object()) throw std::runtime_error("not a JSON object");
  static const std::set<std::string> kKeys{"input", "output", "profile", "edits", "args"};
  for (auto it = item.begin(); it != item.end(); ++it)
    if (!kKeys.count(it.key())) throw std::runtime_error("unknown key \"" + it.key() + "\"");
  TManifestTask task;
  const auto args = item.find("args");
  const auto profile = item.find("profile");
  if (args != item.end() && profile != item.end())
    throw std::runtime_error("a task has either \"profile\" or \"args\", not both");
  if (args != item.end()) {
    if (item.contains("edits")) throw std::runtime_error("\"edits\" belong to profile tasks");
    if (!args->is_array() || args->empty())
      throw std::runtime_error("\"args\" is not a list of arguments");
    for (const json& arg : *args) {
      if (!arg.is_string()) throw std::runtime_error("an argument is not a string");
      task.Args.push_back(arg.get<std::string>());
    }
    task.Input = StringAt(item, "input", false);
    task.Output = StringAt(item, "output", false);
    return task;
  }
  if (profile == item.end()) throw std::runtime_error("a task needs \"profile\" or \"args\"");
  // The integer check comes before get<int>. A code counts as valid only when ProfileDisplayName
  // gives it a non-empty name.
  if (!profile->is_number_integer() || ProfileDisplayName(profile->get<int>()).empty())
    throw std::runtime_error("\"profile\" is not a profile code");
  task.ProfileCode = profile->get<int>();
  task.Input = StringAt(item, "input", true);
  task.Output = StringAt(item, "output", true);
  if (const auto edits = item.find("edits"); edits != item.end()) ReadRowEdits(*edits, task.Edits);
  // Zoom is checked after the edits are read, because it comes from them. An empty zoom is
  // allowed.
  const std::string& zoom = task.Edits.Zoom;
  if (!zoom.empty() && zoom != "full" && zoom != "lbox" && zoom != "pan")
    throw std::runtime_error("zoom \"" + zoom + "\" is none of full, lbox, pan");
  // The manifest's files replace whatever source and destination the edits carried.
  task.Edits.SourceFile = task.Input;
  task.Edits.DestFile = task.Output;
  return task;
}

}  // namespace

TManifestRead ParseBatchManifest(const std::string& text) {
  TManifestRead read;
  std::istringstream lines(text);
  std::string line;
  // The counter also advances on skipped lines, so Line and ProblemLine match the line number
  // shown in an editor, counting from 1.
  for (int number = 1; std::getline(lines, line); ++number) {
    // Strips a trailing carriage return, so files with CRLF line ends parse the same as LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    // Lines holding only spaces or tabs count as blank.
    if (start == std::string::npos || line[start] == '#') continue;
    try {
      TManifestTask task = ReadTask(json::parse(line));
      task.Line = number;
      read.Tasks.push_back(std::move(task));
    } catch (const std::exception& error) {
      read.Tasks.clear();
      read.ProblemLine = number;
      read.Problem = "line " + std::to_string(number) + ": " + error.what();
      return read;
    }
  }
  return read;
}

TManifestRead ReadBatchManifest(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // An unopenable file leaves ProblemLine at 0, meaning the file as a whole.
  if (!file) {
    TManifestRead read;
    read.Problem = "cannot be read";
    return read;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return ParseBatchManifest(text.str());
}

std::string BatchManifestLine(const TManifestTask& task) {
  json item;
  if (task.IsProfileTask()) {
    item = json{{"input", task.Input},
                {"output", task.Output},
                {"profile", task.ProfileCode},
                {"edits", RowEditsJson(task.Edits)}};
  } else {
    item = json{{"args", task.Args}};
    if (!task.Input.empty()) item["input"] = task.Input;
    if (!task.Output.empty()) item["output"] = task.Output;
  }
  // An indent of -1 keeps the object on one line. The replace handler writes invalid UTF-8 in a
  // path as U+FFFD instead of throwing.
  return item.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string BatchManifestText(const std::vector<const TlvFilesRecord*>& rows, int code) {
  std::string text;
  for (const TlvFilesRecord* row : rows) {
    // Null entries are skipped, so they produce no line.
    if (!row) continue;
    TManifestTask task;
    task.ProfileCode = code;
    task.Input = row->SourceFile;
    task.Output = row->DestFile;
    task.Edits = row->Copy();
    text += BatchManifestLine(task) + "\n";
  }
  return text;
}

std::string BatchManifestText(const TFileList& list, int code) {
  std::vector<const TlvFilesRecord*> rows;
  for (const int index : list.CheckedRows())
    if (list.Row(index).Record) rows.push_back(list.Row(index).Record.get());
  return BatchManifestText(rows, code);
}

std::string ExportBatchManifest(const TFileList& list, const std::string& settingsFile,
                                const std::string& path) {
  const std::string text = BatchManifestText(list, ReadFormatCode(TIniFile(settingsFile)));
  // The text is written to path + ".partial" and moved onto path only after a successful flush. A
  // failed write therefore leaves no half-written manifest at path.
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::remove(partial.c_str());
      return "Cannot write " + path + ": " + std::strerror(errno);
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    // errno is read before remove, which may change it.
    const std::string reason = std::strerror(errno);
    std::remove(partial.c_str());
    return "Cannot write " + path + ": " + reason;
  }
  return {};
}

std::string SuggestedBatchManifestPath(const std::string& settingsFile) {
  return ReadOutputDir(TIniFile(settingsFile)) + "/batch.jsonl";
}

std::string TaskResultLine(const TTaskResult& result) {
  json item{{"index", result.Index},
            {"input", result.Input},
            {"output", result.Output},
            {"status", result.Status},
            {"seconds", result.Seconds}};
  // A negative size or duration, meaning none or unknown, is written as JSON null rather than -1.
  item["bytes"] = result.Bytes >= 0 ? json(result.Bytes) : json(nullptr);
  item["duration"] = result.Duration >= 0 ? json(result.Duration) : json(nullptr);
  return item.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace orvo

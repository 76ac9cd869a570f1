#pragma once
// Where orvo-convert writes its outputs: in a hidden folder of the run beside the final name,
// moved into place only once complete. A stopped conversion leaves its readable part as
// NAME.partial.EXT, a failed one nothing, and a killed one at most the hidden folder: the final
// name only ever holds a complete file.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvo::convert {

// The start of the name of a staging folder made by process `pid`.
std::string StagingPrefix(int pid);

// "DIR/NAME.partial.EXT" for "DIR/NAME.EXT" (".partial" at the end when there is no extension).
std::string PartialName(const std::string& finalName);

// Whether `name` is a file of its own that can be written elsewhere and moved: not standard
// output, a protocol address (pipe:, udp://, ...), a numbered pattern of pictures, nor an
// existing device or pipe. Those are written under their own name.
bool StagesAsFile(const std::string& name);

// A hidden folder ".orvo-convert-PID-XXXXXX" made in a folder, removed with what is left in it
// when the object goes.
class TStagingFolder {
 public:
  explicit TStagingFolder(const std::string& folder);
  ~TStagingFolder();
  TStagingFolder(const TStagingFolder&) = delete;
  TStagingFolder& operator=(const TStagingFolder&) = delete;
  // Empty when it could not be made (errno tells why).
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Moves the complete file `made` to `target`; an existing target is replaced only when `replace`.
// Files the muxer wrote beside `made` (segments of a playlist) follow it into the target's
// folder. Empty when done, else the reason.
std::string PlaceOutput(const std::string& made, const std::string& target, bool replace);

// Keeps what a stopped conversion wrote in `made` as PartialName(target), replacing an older
// partial file. The name it has now, or empty when nothing was left to keep.
std::string KeepPartial(const std::string& made, const std::string& target);

// The outputs of one engine-mode run: each final name that stages gets a work name in a staging
// folder of its own beside it (so a commit moves that output's files alone), the same for
// repeats of the name.
class TStagedOutputs {
 public:
  // The name the engine writes for `finalName`: itself when it does not stage. Empty, with
  // `error` set, when its staging folder cannot be made.
  std::string WorkName(const std::string& finalName, std::string& error);
  // The finished outputs go in place, in the order given; the first error, or empty.
  std::string Commit(const std::string& finalName, bool replace);
  // A stopped output is kept as its partial name (see KeepPartial); its name or empty.
  std::string Keep(const std::string& finalName);
  // `text` with every work name replaced by its final name, for messages of the engine.
  std::string Finals(std::string text) const;

 private:
  std::vector<std::unique_ptr<TStagingFolder>> folders_;
  std::map<std::string, std::string> work_;                         // final name -> work name
};

}  // namespace orvo::convert

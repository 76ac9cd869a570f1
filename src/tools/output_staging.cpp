/*
 * Gives each output that can be a plain file a work name inside a hidden folder beside its final
 * name, and moves it onto the final name only when asked. WorkName makes one TStagingFolder per
 * final name and records the pair in work_. Commit or Keep then takes that pair out and either
 * places the file with its sibling files, or renames it to the partial name. Whatever is still in
 * a folder is deleted when its TStagingFolder is destroyed with the TStagedOutputs that owns it,
 * so Commit must come before that.
 */
#include "tools/output_staging.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace orvo::convert {

namespace fs = std::filesystem;

namespace {

// A bare name such as "out.mp4" yields ".", so mkdtemp and directory_iterator always get a real
// folder.
std::string FolderOf(const std::string& name) {
  const std::string folder = fs::path(name).parent_path().string();
  return folder.empty() ? "." : folder;
}

// Renames without replacing an existing target. Where the file system cannot say (no
// RENAME_NOREPLACE), a hard link does the same; where neither works the name is checked first.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means RENAME_NOREPLACE itself is unsupported; any other error, such as
  // EEXIST, is the final answer.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // link fails with EEXIST on an existing target, so linking then unlinking the source is a rename
  // that never replaces.
  if (::link(from.c_str(), to.c_str()) == 0) return ::unlink(from.c_str());
  if (errno == EEXIST) return -1;
  struct stat info {};
  // Neither way is available, so an existing entry (even a dangling link, hence lstat) is reported
  // as EEXIST before a plain rename.
  if (::lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace

std::string StagingPrefix(int pid) { return ".orvo-convert-" + std::to_string(pid) + "-"; }

std::string PartialName(const std::string& finalName) {
  const fs::path path(finalName);
  const std::string extension = path.extension().string();
  fs::path partial = path;
  // "dir/movie.mp4" becomes "dir/movie.partial.mp4"; "dir/log" has an empty extension and becomes
  // "dir/log.partial".
  partial.replace_filename(path.stem().string() + ".partial" + extension);
  return partial.string();
}

bool StagesAsFile(const std::string& name) {
  // "-" is standard output, and a '%' marks a numbered pattern such as "img%03d.png".
  if (name.empty() || name == "-" || name.find('%') != std::string::npos) return false;
  // "proto:rest" with a protocol name before any slash is an address, not a file.
  const size_t colon = name.find(':');
  if (colon != std::string::npos && colon > 0 && name.find('/') > colon) {
    bool protocol = true;
    for (size_t i = 0; i < colon && protocol; ++i) {
      const char c = name[i];
      protocol = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '-' || c == '.';
    }
    if (protocol) return false;
  }
  struct stat info {};
  // A name that does not exist yet stages; an existing non-regular one, such as a FIFO or device,
  // does not.
  if (::stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return false;
  return true;
}

TStagingFolder::TStagingFolder(const std::string& folder) {
  std::string pattern = folder + "/" + StagingPrefix(::getpid()) + "XXXXXX";
  // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty and errno is left for
  // WorkName to report.
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

TStagingFolder::~TStagingFolder() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string PlaceOutput(const std::string& made, const std::string& target, bool replace) {
  const int placed = replace ? ::rename(made.c_str(), target.c_str())
                             : RenameNoReplace(made, target);
  if (placed != 0) {
    if (errno == EEXIST) return "File '" + target + "' already exists. Exiting.";
    return "Cannot write " + target + ": " + std::strerror(errno);
  }
  const std::string from = FolderOf(made), to = FolderOf(target);
  std::error_code ec;
  // With the main file gone, the folder holds only what the muxer wrote beside it. Each regular
  // file moves under the same name into the target's folder; subfolders stay behind and are
  // removed with the staging folder.
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::string destination = to + "/" + entry.path().filename().string();
    const int moved = replace ? ::rename(entry.path().c_str(), destination.c_str())
                              : RenameNoReplace(entry.path().string(), destination);
    // The first failure stops the sweep; files not yet moved are deleted along with the staging
    // folder.
    if (moved != 0)
      return "Cannot write " + destination + ": " +
             (errno == EEXIST ? std::string("it exists already") : std::strerror(errno));
  }
  return {};
}

std::string KeepPartial(const std::string& made, const std::string& target) {
  struct stat info {};
  if (::stat(made.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const std::string partial = PartialName(target);
  if (::rename(made.c_str(), partial.c_str()) != 0) return {};
  return partial;
}

std::string TStagedOutputs::WorkName(const std::string& finalName, std::string& error) {
  // Repeats of a final name get the same work name; names that do not stage are never stored.
  if (auto it = work_.find(finalName); it != work_.end()) return it->second;
  if (!StagesAsFile(finalName)) return finalName;
  auto staging = std::make_unique<TStagingFolder>(FolderOf(finalName));
  if (staging->Path().empty()) {
    error = "Cannot write in the folder of " + finalName + ": " + std::strerror(errno);
    return {};
  }
  const std::string work = staging->Path() + "/" + fs::path(finalName).filename().string();
  work_.emplace(finalName, work);
  // folders_ keeps the folder, and so its contents, alive until this object is destroyed.
  folders_.push_back(std::move(staging));
  return work;
}

std::string TStagedOutputs::Commit(const std::string& finalName, bool replace) {
  const auto it = work_.find(finalName);
  if (it == work_.end()) return {};
  const std::string work = it->second;
  // The pair is erased before placing, so a second Commit or Keep returns empty and Finals no
  // longer rewrites this name.
  work_.erase(it);
  return PlaceOutput(work, finalName, replace);
}

std::string TStagedOutputs::Keep(const std::string& finalName) {
  const auto it = work_.find(finalName);
  if (it == work_.end()) return {};
  const std::string work = it->second;
  work_.erase(it);
  return KeepPartial(work, finalName);
}

std::string TStagedOutputs::Finals(std::string text) const {
  for (const auto& [finalName, work] : work_) {
    for (size_t at; (at = text.find(work)) != std::string::npos;)
      text.replace(at, work.size(), finalName);
  }
  return text;
}

}  // namespace orvo::convert

#pragma once
// Files an add could not take, each with the reason, and the one message that names them. Every
// way of adding (the open dialog, a drop, the command line, a folder, restoring the stored list)
// collects its left-out files and shows them together once it is done.
#include <string>
#include <vector>

namespace orvo {

// Why a file was left out, in the words the message uses.
inline constexpr char kLeftOutNotMedia[] = "not a media file";
inline constexpr char kLeftOutUnreadable[] = "cannot be read";
inline constexpr char kLeftOutEmpty[] = "empty file";
inline constexpr char kLeftOutGone[] = "no longer exists";
inline constexpr char kLeftOutMissing[] = "no such file";

struct TLeftOutFile {
  std::string Path;
  std::string Reason;
};

// The caption of the message box.
inline constexpr char kLeftOutCaption[] = "Files not added";

// "N file(s) could not be added:" followed by one line per file: its path, " - ", the reason.
// Empty for an empty list (no message is shown then).
std::string LeftOutMessage(const std::vector<TLeftOutFile>& files);

}  // namespace orvo

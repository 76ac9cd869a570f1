/*
 * Turns the command-line arguments after the program name (index 0) into absolute, normalised
 * local paths, keeping their order.
 */
#include "app/StartFiles.h"

#include <QUrl>
#include <filesystem>

namespace orvo {

std::vector<std::string> StartPaths(const std::vector<std::string>& arguments,
                                    const std::string& workingFolder) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  for (size_t i = 1; i < arguments.size(); ++i) {
    std::string argument = arguments[i];
    if (argument.empty()) continue;
    // Only an argument containing "://" is parsed as an address; a plain path is never read as
    // one, and an address of another scheme is skipped.
    if (argument.find("://") != std::string::npos) {
      const QUrl url(QString::fromStdString(argument));
      if (!url.isLocalFile()) continue;
      argument = url.toLocalFile().toStdString();
    }
    fs::path path(argument);
    // Example: working folder "/home/u/clips" and "../a/./b.swf" give "/home/u/a/b.swf" once
    // lexically_normal removes "." and "..".
    if (path.is_relative()) path = fs::path(workingFolder) / path;
    paths.push_back(path.lexically_normal().string());
  }
  return paths;
}

}  // namespace orvo

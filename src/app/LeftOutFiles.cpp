/*
 * Builds the single message that lists every file an add left out.
 */
#include "app/LeftOutFiles.h"

namespace orvo {

std::string LeftOutMessage(const std::vector<TLeftOutFile>& files) {
  if (files.empty()) return {};
  // Three files give "3 files could not be added:" and then three path lines.
  std::string text = files.size() == 1 ? std::string("1 file could not be added:")
                                       : std::to_string(files.size()) + " files could not be added:";
  for (const TLeftOutFile& file : files) text += "\n" + file.Path + " - " + file.Reason;
  return text;
}

}  // namespace orvo

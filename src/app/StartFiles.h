#pragma once
// The files and folders the program is started with ("orvoswfconverter FILE..."; the desktop's
// "Open with" passes them the same way).
#include <string>
#include <vector>

namespace orvo {

// The arguments after the program's name as absolute paths: relative ones against
// `workingFolder`, "file:" addresses as their local paths; empty arguments and addresses of
// other schemes are dropped. Order is kept.
std::vector<std::string> StartPaths(const std::vector<std::string>& arguments,
                                    const std::string& workingFolder);

}  // namespace orvo

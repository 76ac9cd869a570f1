/*
 * Answers the core's warnings and questions through the desktop's own message boxes, and rewrites
 * the program's pipe-separated open-dialog filters as Qt name filters with each pattern in both
 * letter cases.
 */
#include "app/Desktop.h"

#include <algorithm>
#include <cctype>

namespace orvo {

TUserPrompts TDesktop::Prompts() {
  TUserPrompts prompts;
  // Both lambdas capture this, so the returned prompts must not be used after the desktop is
  // destroyed.
  prompts.Warn = [this](const std::string& caption, const std::string& text) {
    ShowMessage(TBoxKind::Warning, caption, text);
  };
  prompts.AskYesNo = [this](const std::string& caption, const std::string& text) {
    return AskYesNo(caption, text);
  };
  return prompts;
}

namespace {

// Always returns at least one part: empty text gives one empty string, and adjacent or trailing
// separators give empty parts.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string Cased(std::string s, int (*change)(int)) {
  std::transform(s.begin(), s.end(), s.begin(), [change](unsigned char c) { return static_cast<char>(change(c)); });
  return s;
}

}  // namespace

std::string QtFileFilter(const std::string& filter) {
  const std::vector<std::string> parts = Split(filter, '|');
  std::string result;
  // Steps over description/pattern pairs; a last description with no pattern part after it is
  // dropped.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::vector<std::string> patterns;
    auto add = [&patterns](const std::string& p) {
      if (std::find(patterns.begin(), patterns.end(), p) == patterns.end()) patterns.push_back(p);
    };
    for (const std::string& pattern : Split(parts[i + 1], ';')) {
      if (pattern.empty()) continue;
      if (pattern == "*.*") {
        add("*");
        continue;
      }
      add(pattern);
      // For "*.AVI" the list becomes "*.AVI", "*.avi"; the upper-case copy equals the first one
      // and add skips it.
      add(Cased(pattern, ::tolower));
      add(Cased(pattern, ::toupper));
    }
    if (patterns.empty()) continue;
    if (!result.empty()) result += ";;";
    result += parts[i] + " (";
    for (size_t k = 0; k < patterns.size(); ++k) result += (k ? " " : "") + patterns[k];
    result += ")";
  }
  return result;
}

}  // namespace orvo

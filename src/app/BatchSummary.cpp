/*
 * Counts one run's outcome: Begin clears everything, TaskEnded sorts each task into converted,
 * failed or stopped, and the text methods turn the counts and failures into messages.
 */
#include "app/BatchSummary.h"

#include <filesystem>

namespace orvo {

void TBatchSummary::Begin(int taskCount) {
  *this = TBatchSummary{};
  total_ = taskCount > 0 ? taskCount : 0;
}

void TBatchSummary::TaskEnded(const std::string& source, const TTerminateInfo& info) {
  if (info.Finished) {
    ++converted_;
    return;
  }
  if (!info.Exception && info.ExceptionMsg.empty()) return;  // stopped
  // An exception without a message is recorded with the reason "failed".
  failures_.push_back({source, info.ExceptionMsg.empty() ? "failed" : info.ExceptionMsg});
}

std::string TBatchSummary::Title() const {
  return cancelled_ ? "Conversion cancelled" : "Conversion finished";
}

std::string TBatchSummary::CountText() const {
  // Only the total decides the plural: "1 of 1 file", but "0 of 2 files".
  return std::to_string(converted_) + " of " + std::to_string(total_) +
         (total_ == 1 ? " file" : " files") + " converted.";
}

std::vector<std::string> TBatchSummary::FailureLines() const {
  std::vector<std::string> lines;
  lines.reserve(failures_.size());
  for (const TFailure& failure : failures_)
    lines.push_back(std::filesystem::path(failure.Source).filename().string() + ": " +
                    failure.Reason);
  return lines;
}

std::string TBatchSummary::OneLine() const {
  std::string line = CountText();
  if (!failures_.empty()) {
    // CountText always ends in ".", so "1 of 2 files converted." becomes "1 of 2 files converted,
    // 1 failed.".
    line.pop_back();  // the count's full stop
    line += ", " + std::to_string(failures_.size()) + " failed.";
  }
  return line;
}

}  // namespace orvo

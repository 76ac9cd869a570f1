#pragma once
// What a batch tells the user when its run is over: how many files were converted, each file
// that was not with the reason its task gave, whether the run was cancelled, and the folder the
// outputs went to. The batch fills it as its tasks end; the progress window shows it and the
// desktop notification carries its one-line form.
#include <string>
#include <vector>

#include "component/FFmpegVCL.h"

namespace orvo {

class TBatchSummary {
 public:
  struct TFailure {
    std::string Source;  // the source file's path
    std::string Reason;  // the task's error text
  };

  // A new run of `taskCount` tasks; whatever an earlier run left is forgotten.
  void Begin(int taskCount);
  // A task of the run ended. A task that neither finished nor reported an error was stopped,
  // which only a cancel does: it is not converted, but it did not fail either.
  void TaskEnded(const std::string& source, const TTerminateInfo& info);
  // The user cancelled the run.
  void Cancel() { cancelled_ = true; }
  void SetOutputFolder(std::string folder) { outputFolder_ = std::move(folder); }

  int Total() const { return total_; }
  int Converted() const { return converted_; }
  bool Cancelled() const { return cancelled_; }
  const std::vector<TFailure>& Failures() const { return failures_; }
  const std::string& OutputFolder() const { return outputFolder_; }

  // "Conversion finished" or "Conversion cancelled".
  std::string Title() const;
  // "2 of 3 files converted." ("1 of 1 file converted.").
  std::string CountText() const;
  // One line per failed file: its name, ": " and the reason.
  std::vector<std::string> FailureLines() const;
  // The notification's line: the count, then how many failed when any did ("1 of 2 files
  // converted, 1 failed.").
  std::string OneLine() const;

 private:
  int total_ = 0;
  int converted_ = 0;
  bool cancelled_ = false;
  std::vector<TFailure> failures_;
  std::string outputFolder_;
};

}  // namespace orvo

// What a batch says when its run is over: the count of converted files, each failed file with
// its task's reason, a cancel, and the notification's line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/BatchSummary.h"

namespace orvo {
namespace {

// Builds one task's end report; the message and the exception flag are set apart so a case can
// have either one without the other.
TTerminateInfo Ended(int task, bool finished, bool exception = false, std::string message = {}) {
  TTerminateInfo info;
  info.TaskIndex = task;
  info.Finished = finished;
  info.Exception = exception;
  info.ExceptionMsg = std::move(message);
  return info;
}

TEST(BatchSummaryTest, CountsFailuresAndCancelsAsTheTasksEnded) {
  struct TEnd {
    std::string source;
    TTerminateInfo info;
  };
  // Across the cases an unfinished end with no flag and no message counts as cancelled rather than
  // failed, while the flag or a message alone makes a failure, reported as "failed" when there is
  // no text.
  const struct {
    const char* name;
    int tasks;
    std::vector<TEnd> ends;
    bool cancelled;
    std::string title, count, oneLine;
    std::vector<std::string> failures;
  } cases[] = {
      {"all finished", 2,
       {{"/in/a.avi", Ended(0, true)}, {"/in/b.avi", Ended(1, true)}}, false,
       "Conversion finished", "2 of 2 files converted.", "2 of 2 files converted.", {}},
      {"one failed with its reason", 2,
       {{"/in/a.avi", Ended(0, true)},
        {"/in/silent.avi", Ended(1, false, true, "Output file #0 does not contain any stream")}},
       false, "Conversion finished", "1 of 2 files converted.",
       "1 of 2 files converted, 1 failed.",
       {"silent.avi: Output file #0 does not contain any stream"}},
      {"a failure without a text", 1, {{"/in/x.mkv", Ended(0, false, true)}}, false,
       "Conversion finished", "0 of 1 file converted.", "0 of 1 file converted, 1 failed.",
       {"x.mkv: failed"}},
      {"a message alone is a failure", 1, {{"/in/y.mp4", Ended(0, false, false, "broken")}},
       false, "Conversion finished", "0 of 1 file converted.", "0 of 1 file converted, 1 failed.",
       {"y.mp4: broken"}},
      // The task the cancel stopped did not fail; the third never ran.
      {"cancelled", 3, {{"/in/a.avi", Ended(0, true)}, {"/in/b.avi", Ended(1, false)}}, true,
       "Conversion cancelled", "1 of 3 files converted.", "1 of 3 files converted.", {}},
      {"cancelled after a failure", 3,
       {{"/in/a.avi", Ended(0, false, true, "Invalid data")}, {"/in/b.avi", Ended(1, false)}},
       true, "Conversion cancelled", "0 of 3 files converted.",
       "0 of 3 files converted, 1 failed.", {"a.avi: Invalid data"}},
  };
  // Each case starts a fresh summary with its task count, reports the ends in order, cancels if
  // asked, and sets the output folder last, which must come back unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBatchSummary summary;
    summary.Begin(c.tasks);
    for (const TEnd& end : c.ends) summary.TaskEnded(end.source, end.info);
    if (c.cancelled) summary.Cancel();
    summary.SetOutputFolder("/out");
    EXPECT_EQ(summary.Title(), c.title);
    EXPECT_EQ(summary.CountText(), c.count);
    EXPECT_EQ(summary.OneLine(), c.oneLine);
    // Failure lines give only the source's file name, while the Failures entries checked below
    // keep the whole path under /in/.
    EXPECT_EQ(summary.FailureLines(), c.failures);
    EXPECT_EQ(summary.Cancelled(), c.cancelled);
    EXPECT_EQ(summary.OutputFolder(), "/out");
    ASSERT_EQ(summary.Failures().size(), c.failures.size());
    for (const auto& failure : summary.Failures()) EXPECT_EQ(failure.Source.rfind("/in/", 0), 0u);
  }
}

TEST(BatchSummaryTest, ANewRunForgetsTheLastOne) {
  TBatchSummary summary;
  summary.Begin(2);
  summary.TaskEnded("/in/a.avi", Ended(0, true));
  summary.TaskEnded("/in/b.avi", Ended(1, false, true, "broken"));
  summary.Cancel();
  summary.SetOutputFolder("/out");
  // Begin resets the total, the converted count, the cancel, the failures and the folder, so
  // nothing of the earlier run of two carries over.
  summary.Begin(1);
  EXPECT_EQ(summary.Total(), 1);
  EXPECT_EQ(summary.Converted(), 0);
  EXPECT_FALSE(summary.Cancelled());
  EXPECT_TRUE(summary.Failures().empty());
  EXPECT_EQ(summary.OutputFolder(), "");
  summary.TaskEnded("/in/c.avi", Ended(0, true));
  // With one task of one the count text uses the singular "file".
  EXPECT_EQ(summary.CountText(), "1 of 1 file converted.");
}

}  // namespace
}  // namespace orvo

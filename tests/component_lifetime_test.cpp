// The task list component freed from its own end event: in a threaded run and in a run in the
// calling thread, from a task's end and from the run's end. The threads that told the event
// touch nothing of the component afterwards (AddressSanitizer shows it when they do).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "component/FFmpegVCL.h"
#include "platform/main_thread.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

const std::string& Clip() {
  return testing::MediaOnce("lifetime-clip.avi", testing::AviClip(96, 72, 0.5));
}

class VclLifetimeTest : public ::testing::Test {
 protected:
  // Two tasks converting the clip to MPEG-4 pictures only, into `prefix`0.avi and `prefix`1.avi.
  static void AddTwoTasks(TFFmpegVCL& vcl, const std::string& prefix) {
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(vcl.AddTask(Clip()), i) << vcl.LastErrMsg();
      TOutputOptions o;
      o.VideoCodec = "mpeg4";
      o.DisableAudio = true;
      ASSERT_TRUE(vcl.SetOutputFile(i, testing::MediaPath(prefix + std::to_string(i) + ".avi"), &o))
          << vcl.LastErrMsg();
    }
  }

  static void SetUpTestSuite() {
    FFLoader().LoadLibraries(ConverterLibraries);
    SetMainThread();
    Logger().SetLogLevel(llQuiet);
  }
};

TEST_F(VclLifetimeTest, ComponentFreedFromItsOwnEndEvent) {
  struct Case {
    int parallel;
    int freeAtTask;  // -1: the run's end
  };
  for (const Case& c : {Case{1, 0}, Case{1, -1}, Case{2, 0}, Case{0, 0}, Case{0, -1}}) {
    SCOPED_TRACE("parallel " + std::to_string(c.parallel) + ", freed at " +
                 std::to_string(c.freeAtTask));
    auto* vcl = new TFFmpegVCL;
    std::atomic<int> freed{0};
    std::atomic<int> endsAfterFree{0};
    vcl->OnTerminate = [&, c](TCustomFFmpegVCL& sender, const TTerminateInfo& info) {
      if (freed.load()) {
        ++endsAfterFree;
        return;
      }
      if (info.TaskIndex != c.freeAtTask) return;
      delete &sender;
      ++freed;
    };
    AddTwoTasks(*vcl, "lifetime");
    if (HasFatalFailure()) return;
    vcl->StartTask(c.parallel);
    ASSERT_TRUE(WaitProcessingCalls([&] { return freed.load() == 1; }, 60s));
    // Gives the threads that told the end the moment they need to finish their last steps.
    WaitProcessingCalls([] { return false; }, 200ms);
    // A component being freed tells no more ends.
    EXPECT_EQ(endsAfterFree.load(), 0);
  }
}

// Freed from a progress report, which a threaded run posts to the main thread: the run's
// workers are stopped and joined, no event of the freed component is told afterwards.
TEST_F(VclLifetimeTest, ComponentFreedFromItsProgressEvent) {
  for (int parallel : {1, 2}) {
    SCOPED_TRACE("parallel " + std::to_string(parallel));
    auto* vcl = new TFFmpegVCL;
    vcl->SetProgressInterval(100);
    std::atomic<int> freed{0};
    std::atomic<int> eventsAfterFree{0};
    vcl->OnTerminate = [&](TCustomFFmpegVCL&, const TTerminateInfo&) {
      if (freed.load()) ++eventsAfterFree;
    };
    vcl->OnProgress = [&, capturedByValue = std::string(64, 'x')](TCustomFFmpegVCL& sender,
                                                                   TProgressInfo*) {
      if (freed.load()) {
        ++eventsAfterFree;
        return;
      }
      delete &sender;
      // The handler itself outlives the component that held it.
      EXPECT_EQ(capturedByValue.size(), 64u);
      ++freed;
    };
    AddTwoTasks(*vcl, "lifetime-progress");
    if (HasFatalFailure()) return;
    vcl->StartTask(parallel);
    ASSERT_TRUE(WaitProcessingCalls([&] { return freed.load() == 1; }, 60s));
    WaitProcessingCalls([] { return false; }, 200ms);
    EXPECT_EQ(eventsAfterFree.load(), 0);
  }
}

}  // namespace
}  // namespace orvo

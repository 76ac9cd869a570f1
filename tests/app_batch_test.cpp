// Starting a batch from the file list: the tasks and their records, the frame hook decision, the
// progress and end handling, and real batches whose pictures carry the rows' watermarks and
// adjustments only where they belong.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "app/BatchConversion.h"
#include "app/FileList.h"
#include "app/SettingsStore.h"
#include "app/WaterMark.h"
#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "component/FFmpegVCL.h"
#include "platform/main_thread.h"
#include "support/app_fixture.h"
#include "support/read_back.h"
#include "support/read_pictures.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A profile of the tests' own catalogue: MPEG-4 and MP2 in AVI at the source's 320x240.
constexpr int kCode = 104;

class BatchTest : public testing::AppFolders {
 protected:
  static void SetUpTestSuite() { UseConverter(); }

  void SetUp() override {
    AppFolders::SetUp();
    StoreAviProfile(kCode, Catalogue(), "3000");
  }

  std::string Catalogue() const { return PathIn("catalogue.ini"); }

  static const std::string& Clip() {
    return testing::MediaOnce("batch-clip.avi", testing::AviClip(320, 240, 4.0));
  }

  // A copy of the clip under another name, so that rows differ.
  std::string ClipCopy(const std::string& name) {
    const std::string path = PathIn(name);
    fs::copy_file(Clip(), path, fs::copy_options::overwrite_existing);
    return path;
  }

  // Runs the prepared batch one task at a time until its end is told.
  bool Run(TFFmpegVCL& component, std::atomic<bool>& ended) {
    component.StartTask(1);
    return WaitProcessingCalls([&] { return ended.load(); }, 120s);
  }

  // Builds and runs a batch of the checked rows with no other callbacks than the run's end.
  void Convert(TFileList& files) {
    TFFmpegVCL component;
    std::atomic<bool> ended{false};
    TBatchCallbacks callbacks;
    callbacks.RunEnded = [&] { ended = true; };
    TBatchConversion batch(component, files, SettingsPath(), Catalogue(), callbacks);
    ASSERT_TRUE(batch.Prepare());
    ASSERT_TRUE(Run(component, ended));
  }
};

TEST_F(BatchTest, NoCheckedRowWarnsAndMakesNoTask) {
  TFFmpegVCL component;
  TFileList files;
  files.AddRow(ClipCopy("a.avi"), "", 4000000, "lbox");
  files.UncheckAll();
  std::vector<std::string> warnings;
  TBatchCallbacks callbacks;
  callbacks.Prompts.Warn = [&](const std::string& caption, const std::string& text) {
    warnings.push_back(caption + "|" + text);
  };
  TBatchConversion batch(component, files, SettingsPath(), Catalogue(), callbacks);
  EXPECT_FALSE(batch.Prepare());
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Warning|Please select a file by clicking the check box!"}));
  EXPECT_EQ(component.TasksCount(), 0);
  EXPECT_TRUE(batch.TaskRows().empty());
}

TEST_F(BatchTest, TasksFollowTheCheckedRowsWithTheirRecords) {
  TIniFile(SettingsPath()).WriteString("settings", "priority", "0");
  TIniFile(SettingsPath()).WriteString(FormatSection(kCode), "paraZoom", "pan");
  TFFmpegVCL component;
  TFileList files;
  for (int i = 0; i < 6; ++i) files.AddRow(ClipCopy("row" + std::to_string(i) + ".avi"), "", 0, "full");
  files.UncheckAll();
  for (int row : {0, 2, 5}) {
    files.Select(row);
    files.SetSelectedChecked(true);
  }
  files.Record(2).Saturation = 100;  // only this row needs the frame hook

  std::vector<TProgressView> views;
  std::atomic<bool> ended{false};
  TBatchCallbacks callbacks;
  callbacks.Progress = [&](const TProgressView& view) { views.push_back(view); };
  callbacks.RunEnded = [&] { ended = true; };
  TBatchConversion batch(component, files, SettingsPath(), Catalogue(), callbacks);
  ASSERT_TRUE(batch.Prepare());
  EXPECT_EQ(batch.TaskRows(), (std::vector<int>{0, 2, 5}));
  EXPECT_EQ(component.TasksCount(), 3);
  EXPECT_EQ(component.ThreadPriority, TThreadPriority::tpIdle);
  for (int row : {0, 2, 5}) EXPECT_EQ(files.Record(row).Zoom, "pan");  // the stored zoom wins
  EXPECT_EQ(files.Record(1).Zoom, "full");
  // Nothing is opened before a task starts; each task's output is known all the same.
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(component.Task(t), nullptr) << t;
    EXPECT_EQ(component.TaskOutputFile(t), files.Record(batch.TaskRows()[size_t(t)]).DestFile);
  }
  EXPECT_TRUE(fs::is_empty(PathIn("out")));

  TProgressInfo info;
  info.TaskIndex = 1;
  info.CurrentDuration = 2000000;
  info.TotalDuration = 4000000;
  info.CurrentSize = 123456;
  batch.HandleProgress(info);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].Row, 2);
  EXPECT_EQ(views[0].Percent, 50);
  EXPECT_EQ(views[0].ProgressText, "[2/3]");
  EXPECT_TRUE(views[0].Current);
  EXPECT_EQ(files.Row(2).Progress, "50%");
  EXPECT_EQ(files.Row(1).Progress, "");

  // Only the row that needs it gets the frame hook once its task has opened.
  std::mutex lock;
  std::set<int> hooked;
  component.OnCustomHook = [&, draw = component.OnCustomHook](TCustomFFmpegVCL& sender,
                                                               THookInfo* info) {
    {
      std::lock_guard<std::mutex> l(lock);
      hooked.insert(info->TaskIndex);
    }
    draw(sender, info);
  };
  ASSERT_TRUE(Run(component, ended));
  EXPECT_EQ(hooked, (std::set<int>{1}));
}

TEST(ProgressViewTest, LabelsOfAReport) {
  const struct {
    int64_t current, total, size;
    int task, tasks;
    int percent;
    const char *time, *length, *kb, *progress;
  } cases[] = {
      {2500000, 10000000, 1999, 0, 2, 25, "2 Second", "10 Second", "1 kb", "[1/2]"},
      {10000000, 10000000, 1000000, 1, 2, 100, "10 Second", "10 Second", "1000 kb", "[2/2]"},
      {999999, 3000000, 0, 2, 3, 33, "0 Second", "3 Second", "0 kb", "[3/3]"},
      // An unknown or zero total shows 0 %, never a division by it.
      {5000000, -1, 10, 0, 1, 0, "5 Second", "0 Second", "0 kb", "[1/1]"},
      {5000000, 0, 10, 0, 1, 0, "5 Second", "0 Second", "0 kb", "[1/1]"},
  };
  for (const auto& c : cases) {
    TProgressInfo info;
    info.TaskIndex = c.task;
    info.CurrentDuration = c.current;
    info.TotalDuration = c.total;
    info.CurrentSize = c.size;
    const TProgressView view = TBatchConversion::MakeProgressView(info, 7, c.tasks, "/a/b.avi");
    EXPECT_EQ(view.Row, 7);
    EXPECT_EQ(view.Percent, c.percent);
    EXPECT_EQ(view.RowProgress, std::to_string(c.percent) + "%");
    EXPECT_EQ(view.TimeText, c.time);
    EXPECT_EQ(view.LengthText, c.length);
    EXPECT_EQ(view.SizeText, c.kb);
    EXPECT_EQ(view.ProgressText, c.progress);
    EXPECT_EQ(view.OutputText, "/a/b.avi");
  }
  const std::string fifty(46, 'a');
  EXPECT_EQ(TBatchConversion::ShortOutputText(fifty + ".avi"), fifty + ".avi");  // 50 characters
  const std::string long51 = "/" + fifty + ".avi";
  EXPECT_EQ(TBatchConversion::ShortOutputText(long51), long51.substr(0, 44) + "...avi");
}

TEST_F(BatchTest, EndsMarkTheRowsAndTheFolderOpensAfterTheLastTask) {
  TFFmpegVCL component;
  TFileList files;
  files.AddRow(ClipCopy("first.avi"), "", 0, "full");
  files.AddRow(ClipCopy("second.avi"), "", 0, "full");
  files.AddRow(ClipCopy("third.avi"), "", 0, "full");
  files.Select(1);
  files.SetSelectedChecked(false);
  std::vector<std::string> events;
  std::atomic<bool> ended{false};
  TBatchCallbacks callbacks;
  callbacks.RowProgress = [&](int row, const std::string& text) {
    events.push_back("row" + std::to_string(row) + " " + text);
  };
  callbacks.OpenFolderWanted = [] { return true; };
  callbacks.OpenFolder = [&](const std::string& folder) { events.push_back("open " + folder); };
  callbacks.ShutDownWanted = [] { return false; };
  callbacks.ShutDown = [&] { events.push_back("shut down"); };
  callbacks.RunEnded = [&] {
    events.push_back("end");
    ended = true;
  };
  TBatchConversion batch(component, files, SettingsPath(), Catalogue(), callbacks);
  ASSERT_TRUE(batch.Prepare());
  ASSERT_TRUE(Run(component, ended));
  EXPECT_EQ(events, (std::vector<std::string>{"row0 100%", "row2 100%", "open " + PathIn("out"),
                                              "end"}));
  EXPECT_EQ(files.Row(0).Progress, "100%");
  EXPECT_EQ(files.Row(1).Progress, "");
  EXPECT_EQ(files.Row(2).Progress, "100%");
  EXPECT_EQ(component.TasksCount(), 0);  // emptied when the run ended
  const auto first = testing::ReadBack(PathIn("out/first_(new).avi"));
  ASSERT_TRUE(first.Opened) << first.Error;
  EXPECT_TRUE(fs::exists(PathIn("out/third_(new).avi")));
  EXPECT_FALSE(fs::exists(PathIn("out/second_(new).avi")));

  // A task that did not finish changes nothing.
  events.clear();
  files.Row(0).Progress = "40%";
  TTerminateInfo failed;
  failed.TaskIndex = 0;
  failed.Exception = true;
  failed.ExceptionMsg = "broken";
  batch.HandleTerminate(failed);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(files.Row(0).Progress, "40%");
}

TEST_F(BatchTest, TrimGivesTheStartAndTheLengthOfTheOutput) {
  TFileList files;
  files.AddRow(ClipCopy("trimmed.avi"), "", 0, "full");
  files.AddRow(ClipCopy("whole.avi"), "", 0, "full");
  files.Record(0).TrimStart = 1000000;
  files.Record(0).TrimLength = 1500000;
  ASSERT_NO_FATAL_FAILURE(Convert(files));
  const auto trimmed = testing::ReadBack(PathIn("out/trimmed_(new).avi"));
  const auto whole = testing::ReadBack(PathIn("out/whole_(new).avi"));
  ASSERT_TRUE(trimmed.Opened && whole.Opened);
  EXPECT_NEAR(trimmed.Find(AVMEDIA_TYPE_VIDEO)->Duration(), 1.5, 0.1);
  EXPECT_NEAR(trimmed.Find(AVMEDIA_TYPE_AUDIO)->Duration(), 1.5, 0.1);
  EXPECT_NEAR(whole.Find(AVMEDIA_TYPE_VIDEO)->Duration(), 4.0, 0.1);
}

// The batch keeps the source's tags in its outputs (a Matroska profile keeps all of them).
TEST_F(BatchTest, TagsOfTheSourceReachTheOutput) {
  std::ofstream(Catalogue()) << "[formatInfo104]\nFormat=matroska\nFileExt=mkv\n";
  const std::map<std::string, std::string>& tags = testing::SampleTags();
  testing::TestMediaSpec recipe = testing::AviClip(320, 240, 1.0);
  recipe.container = "matroska";
  recipe.metadata = tags;
  TFileList files;
  files.AddRow(testing::WriteTestMedia(PathIn("tagged.mkv"), recipe), "", 0, "full");
  ASSERT_NO_FATAL_FAILURE(Convert(files));
  const auto read = testing::ReadBack(PathIn("out/tagged_(new).mkv"));
  ASSERT_TRUE(read.Opened) << read.Error;
  EXPECT_EQ(read.TagsNamed(tags), tags);
}

// Files of the test's folder the process holds open now. A scan is not atomic: a file closed
// and another opened while it reads may both be counted, so the lower of two scans is taken.
int OpenFilesUnder(const std::string& folder) {
  auto scan = [&folder] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const fs::path target = fs::read_symlink(entry.path(), error);
      if (!error && target.string().rfind(folder, 0) == 0) ++count;
    }
    return count;
  };
  const int first = scan();
  return std::min(first, scan());
}

int FilesIn(const std::string& folder) {
  std::error_code error;
  int count = 0;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error))
    ++count;
  return count;
}

// A long batch holds the files and engines of its running tasks only: nothing is opened or
// written before a task starts, and an ended task lets go of its engine.
TEST_F(BatchTest, ALongBatchHoldsOnlyItsRunningTasksOpen) {
  constexpr int kTasks = 200;
  constexpr int kSideBySide = 2;
  // In the test's folder, so that its open copies are counted.
  const std::string tiny = PathIn("tiny.avi");
  fs::copy_file(testing::MediaOnce("batch-tiny.avi", testing::AviClip(64, 48, 0.2)), tiny);
  TFileList files;
  for (int i = 0; i < kTasks; ++i) files.AddRow(tiny, "", 200000, "full");
  TFFmpegVCL component;
  std::atomic<bool> ended{false};
  int endsTold = 0, finished = 0, mostOpen = 0, mostEngines = 0;
  TBatchCallbacks callbacks;
  callbacks.TaskEnded = [&](int, const TTerminateInfo& info) {
    ++endsTold;
    finished += info.Finished ? 1 : 0;
    EXPECT_FALSE(info.Exception) << info.ExceptionMsg;
    mostOpen = std::max(mostOpen, OpenFilesUnder(Root()));
    // From the last task down: tasks start in order, so an engine counted is one that ran
    // together with every engine counted before it.
    int engines = 0;
    for (int t = component.TasksCount() - 1; t >= 0; --t) engines += component.Task(t) ? 1 : 0;
    mostEngines = std::max(mostEngines, engines);
  };
  callbacks.RunEnded = [&] { ended = true; };
  TBatchConversion batch(component, files, SettingsPath(), Catalogue(), callbacks);
  const int openBefore = OpenFilesUnder(Root());
  ASSERT_TRUE(batch.Prepare());
  ASSERT_EQ(component.TasksCount(), kTasks);
  EXPECT_EQ(OpenFilesUnder(Root()), openBefore);
  EXPECT_EQ(FilesIn(PathIn("out")), 0);

  component.StartTask(kSideBySide);
  ASSERT_TRUE(WaitProcessingCalls([&] { return ended.load(); }, 300s));
  EXPECT_EQ(endsTold, kTasks);
  EXPECT_EQ(finished, kTasks);
  // Each running task holds its source and its output.
  EXPECT_LE(mostOpen, 2 * kSideBySide);
  EXPECT_LE(mostEngines, kSideBySide);
  EXPECT_EQ(FilesIn(PathIn("out")), kTasks);
  EXPECT_EQ(OpenFilesUnder(Root()), openBefore);
  for (int i : {0, kTasks / 2, kTasks - 1}) {
    const testing::TVideoRead read = testing::ReadFirstVideo(files.Record(i).DestFile);
    EXPECT_EQ(read.Frames, 5) << files.Record(i).DestFile;
  }
}

// Two conversions side by side: the first task holds its first picture until the second task
// has reported progress, which only happens when both run at once; all outputs are whole.
TEST_F(BatchTest, SimultaneousConversionsRunSideBySideAndFinishWhole) {
  TFileList files;
  for (int i = 0; i < 3; ++i) files.AddRow(ClipCopy("side" + std::to_string(i) + ".avi"), "", 0, "full");
  files.Record(0).Saturation = 100;  // hooked
  TFFmpegVCL component;
  std::atomic<bool> ended{false};
  std::vector<TTerminateInfo> ends;
  TBatchCallbacks callbacks;
  callbacks.TaskEnded = [&](int, const TTerminateInfo& info) { ends.push_back(info); };
  callbacks.RunEnded = [&] { ended = true; };
  TBatchConversion batch(component, files, SettingsPath(), Catalogue(), callbacks);
  std::mutex lock;
  std::condition_variable reported;
  bool secondReported = false, waited = false, sawBoth = false;
  component.OnProgress = [&, show = component.OnProgress](TCustomFFmpegVCL& sender,
                                                          TProgressInfo* info) {
    if (info->TaskIndex == 1) {
      std::lock_guard<std::mutex> l(lock);
      secondReported = true;
      reported.notify_all();
    }
    show(sender, info);
  };
  component.OnCustomHook = [&, draw = component.OnCustomHook](TCustomFFmpegVCL& sender,
                                                               THookInfo* info) {
    {
      std::unique_lock<std::mutex> l(lock);
      if (!waited) {
        waited = true;
        sawBoth = reported.wait_for(l, 30s, [&] { return secondReported; });
      }
    }
    draw(sender, info);
  };
  ASSERT_TRUE(batch.Prepare());
  component.StartTask(2);
  ASSERT_TRUE(WaitProcessingCalls([&] { return ended.load(); }, 120s));
  EXPECT_TRUE(sawBoth);
  ASSERT_EQ(ends.size(), 3u);
  for (const TTerminateInfo& end : ends) EXPECT_TRUE(end.Finished) << end.ExceptionMsg;
  for (int i = 0; i < 3; ++i) {
    const testing::TVideoRead read = testing::ReadFirstVideo(files.Record(i).DestFile);
    EXPECT_EQ(read.Frames, 100) << i;
  }
}

// The frame-size question of a task opening on its own thread is asked on the main thread, and
// each answer reaches that task's output alone.
TEST_F(BatchTest, TheSizeQuestionOfAStartingTaskIsAskedOnTheMainThread) {
  TIniFile(SettingsPath()).WriteString(FormatSection(kCode), "paraVideoSize", "big");
  const std::string small = testing::MediaOnce("batch-small.avi", testing::AviClip(160, 120, 0.5));
  TFileList files;
  for (const char* name : {"yes.avi", "no.avi"}) {
    fs::copy_file(small, PathIn(name));
    files.AddRow(PathIn(name), "", 0, "full");
  }
  TFFmpegVCL component;
  std::atomic<bool> ended{false};
  std::vector<std::string> questions;
  bool offMainThread = false;
  TBatchCallbacks callbacks;
  callbacks.Prompts.AskYesNo = [&](const std::string&, const std::string& text) {
    offMainThread = offMainThread || !IsMainThread();
    questions.push_back(text);
    return questions.size() == 1;  // the first task's question is answered Yes
  };
  callbacks.RunEnded = [&] { ended = true; };
  TBatchConversion batch(component, files, SettingsPath(), Catalogue(), callbacks);
  ASSERT_TRUE(batch.Prepare());
  EXPECT_TRUE(questions.empty());  // asked when the tasks start
  ASSERT_TRUE(Run(component, ended));
  EXPECT_FALSE(offMainThread);
  EXPECT_EQ(questions, std::vector<std::string>(
                           2, "Error output Video Size.Use the default size 320x240?"));
  const auto yes = testing::ReadBack(PathIn("out/yes_(new).avi"));
  const auto no = testing::ReadBack(PathIn("out/no_(new).avi"));
  ASSERT_TRUE(yes.Opened && no.Opened);
  EXPECT_EQ(yes.Find(AVMEDIA_TYPE_VIDEO)->Width, 320);
  EXPECT_EQ(no.Find(AVMEDIA_TYPE_VIDEO)->Width, 160);
}

// A source that went away after Start's check fails its own task with the reason; the others
// convert.
TEST_F(BatchTest, ASourceGoneBeforeItsTaskStartsFailsThatTaskAlone) {
  TFileList files;
  for (const char* name : {"kept0.avi", "gone.avi", "kept2.avi"}) files.AddRow(ClipCopy(name), "", 0, "full");
  TFFmpegVCL component;
  std::atomic<bool> ended{false};
  std::map<int, TTerminateInfo> ends;
  std::vector<std::string> warnings;
  TBatchCallbacks callbacks;
  callbacks.Prompts.Warn = [&](const std::string&, const std::string& text) {
    warnings.push_back(text);
  };
  callbacks.TaskEnded = [&](int row, const TTerminateInfo& info) { ends[row] = info; };
  callbacks.RunEnded = [&] { ended = true; };
  TBatchConversion batch(component, files, SettingsPath(), Catalogue(), callbacks);
  ASSERT_TRUE(batch.Prepare());
  fs::remove(PathIn("gone.avi"));
  ASSERT_TRUE(Run(component, ended));
  EXPECT_TRUE(warnings.empty());
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_TRUE(ends[0].Finished);
  EXPECT_TRUE(ends[2].Finished);
  EXPECT_FALSE(ends[1].Finished);
  EXPECT_TRUE(ends[1].Exception);
  EXPECT_EQ(ends[1].ExceptionMsg.rfind("Cannot open " + PathIn("gone.avi") + ": ", 0), 0u)
      << ends[1].ExceptionMsg;
  EXPECT_EQ(batch.Summary().FailureLines().size(), 1u);
  EXPECT_TRUE(testing::ReadBack(PathIn("out/kept0_(new).avi")).Opened);
  EXPECT_TRUE(testing::ReadBack(PathIn("out/kept2_(new).avi")).Opened);
  EXPECT_FALSE(fs::exists(PathIn("out/gone_(new).avi")));

  // Gone before Start: the row is left out with a word, as before.
  ended = false;
  ends.clear();
  TBatchConversion again(component, files, SettingsPath(), Catalogue(), callbacks);
  ASSERT_TRUE(again.Prepare());
  EXPECT_EQ(again.TaskRows(), (std::vector<int>{0, 2}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Cannot open " + PathIn("gone.avi") + ": ", 0), 0u) << warnings[0];
  component.ClearTasks();
}

// Stopping in the middle of a batch, as Cancel does: the running task keeps what it wrote, the
// tasks that never started end too and leave no file.
TEST_F(BatchTest, CancelMidBatchLeavesNoOutputForTasksThatNeverStarted) {
  TFileList files;
  for (int i = 0; i < 5; ++i) {
    files.AddRow(ClipCopy("cancel" + std::to_string(i) + ".avi"), "", 0, "full");
    files.Record(i).Saturation = 100;  // hooked, so the picture count is seen
  }
  TFFmpegVCL component;
  std::atomic<bool> ended{false};
  std::atomic<int> pictures{0};
  std::map<int, TTerminateInfo> ends;
  TBatchCallbacks callbacks;
  callbacks.TaskEnded = [&](int row, const TTerminateInfo& info) { ends[row] = info; };
  callbacks.RunEnded = [&] { ended = true; };
  TBatchConversion batch(component, files, SettingsPath(), Catalogue(), callbacks);
  component.OnCustomHook = [&, draw = component.OnCustomHook](TCustomFFmpegVCL& sender,
                                                               THookInfo* info) {
    if (info->TaskIndex == 1) ++pictures;
    draw(sender, info);
  };
  ASSERT_TRUE(batch.Prepare());
  component.StartTask(1);
  // Second task, a second into its clip.
  ASSERT_TRUE(WaitProcessingCalls([&] { return pictures.load() >= 25; }, 60s));
  component.StopTask(true);
  ASSERT_TRUE(WaitProcessingCalls([&] { return ended.load(); }, 60s));
  ASSERT_EQ(ends.size(), 5u);
  EXPECT_TRUE(ends[0].Finished);
  for (int row = 1; row < 5; ++row) {
    EXPECT_FALSE(ends[row].Finished) << row;
    EXPECT_FALSE(ends[row].Exception) << row << ": " << ends[row].ExceptionMsg;
  }
  EXPECT_TRUE(testing::ReadBack(PathIn("out/cancel0_(new).avi")).Opened);
  const testing::TVideoRead partial = testing::ReadFirstVideo(PathIn("out/cancel1_(new).avi"));
  EXPECT_GT(partial.Frames, 0);
  EXPECT_LT(partial.Frames, 100);
  for (int row = 2; row < 5; ++row)
    EXPECT_FALSE(fs::exists(PathIn("out/cancel" + std::to_string(row) + "_(new).avi"))) << row;
  EXPECT_EQ(component.TasksCount(), 0);
}

// Mean absolute difference of two pictures over a rectangle, all channels.
double Difference(const testing::TRgbPicture& a, const testing::TRgbPicture& b, int x, int y,
                  int w, int h) {
  double sum = 0;
  int count = 0;
  for (int row = y; row < y + h; ++row)
    for (int col = x; col < x + w; ++col)
      for (int c = 0; c < 3; ++c, ++count) sum += std::abs(a.At(col, row)[c] - b.At(col, row)[c]);
  return sum / count;
}

TEST_F(BatchTest, WatermarksAndAdjustmentsReachTheConvertedPictures) {
  // A white square shown during second 1 and a white-on-black text box during second 2.
  const std::string logo = PathIn("logo.bmp");
  QImage white(48, 48, QImage::Format_RGB888);
  white.fill(Qt::white);
  ASSERT_TRUE(white.save(QString::fromStdString(logo), "BMP"));

  TFileList files;
  files.AddRow(ClipCopy("plain.avi"), "", 0, "full");
  files.AddRow(ClipCopy("marked.avi"), "", 0, "full");
  files.AddRow(ClipCopy("dark.avi"), "", 0, "full");
  files.AddRow(ClipCopy("grey.avi"), "", 0, "full");
  TlvFilesRecord& marked = files.Record(1);
  auto image = std::make_unique<TWmRec>();
  image->Kind = 1;
  image->ImageFile = logo;
  image->ImageLeft = 16;
  image->ImageTop = 16;
  image->StartSec = 1;
  image->EndSec = 2;
  marked.WaterMarks.push_back(std::move(image));
  auto text = std::make_unique<TWmRec>();
  text->Kind = 0;
  text->Text = "ORVO";
  text->Font.Size = 20;
  text->Font.Bold = true;
  text->Font.Color = 0xFFFFFF;
  text->HasBackColor = true;
  text->BackColor = 0x000000;
  TextExtent(text->Font, text->Text, text->TextWidth, text->TextHeight);
  text->TextLeft = 160;
  text->TextTop = 120;
  text->StartSec = 2;
  text->EndSec = 3;
  const int textWidth = text->TextWidth, textHeight = text->TextHeight;
  ASSERT_GT(textWidth, 20);
  ASSERT_GT(textHeight, 10);
  marked.WaterMarks.push_back(std::move(text));
  files.Record(2).Brightness = 0;  // every level becomes 1
  files.Record(3).Saturation = 0;  // every pixel becomes the mean of its channels

  ASSERT_NO_FATAL_FAILURE(Convert(files));

  const auto plain = testing::ReadRgbPictures(PathIn("out/plain_(new).avi"));
  const auto withMarks = testing::ReadRgbPictures(PathIn("out/marked_(new).avi"));
  const auto dark = testing::ReadRgbPictures(PathIn("out/dark_(new).avi"));
  const auto grey = testing::ReadRgbPictures(PathIn("out/grey_(new).avi"));
  ASSERT_EQ(plain.size(), 100u);
  ASSERT_EQ(withMarks.size(), plain.size());
  ASSERT_EQ(dark.size(), plain.size());
  ASSERT_EQ(grey.size(), plain.size());

  int logoFrames = 0, textFrames = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    const double t = plain[i].Time;
    const auto& p = withMarks[i];
    const double logoChange = Difference(p, plain[i], 16, 16, 48, 48);
    const double textChange = Difference(p, plain[i], 160, 120, textWidth, textHeight);
    if (t > 1.02 && t < 1.98) {
      ++logoFrames;
      for (int c = 0; c < 3; ++c) EXPECT_GT(p.Mean(20, 20, 40, 40, c), 225) << t;
    } else if (t < 0.98 || t > 2.02) {
      EXPECT_LT(logoChange, 6) << t;
    }
    if (t > 2.02 && t < 2.98) {
      ++textFrames;
      EXPECT_GT(textChange, 40) << t;
      // Black box with white glyphs: dark on the whole, with some bright pixels.
      EXPECT_LT(p.Mean(160, 120, textWidth, textHeight, 1), 110) << t;
    } else if (t < 1.98 || t > 3.02) {
      EXPECT_LT(textChange, 6) << t;
    }
    for (int c = 0; c < 3; ++c) EXPECT_LT(dark[i].Mean(0, 0, 320, 240, c), 24) << t;
    double spread = 0, plainSpread = 0;
    for (int y = 0; y < 240; y += 8)
      for (int x = 0; x < 320; x += 8) {
        const uint8_t* g = grey[i].At(x, y);
        const uint8_t* o = plain[i].At(x, y);
        spread += std::abs(g[0] - g[1]) + std::abs(g[1] - g[2]);
        plainSpread += std::abs(o[0] - o[1]) + std::abs(o[1] - o[2]);
      }
    EXPECT_LT(spread / (40 * 30), 10) << t;
    EXPECT_GT(plainSpread / (40 * 30), 40) << t;
  }
  EXPECT_GE(logoFrames, 20);
  EXPECT_GE(textFrames, 20);
}

}  // namespace
}  // namespace orvo

// How long the window's event loop stalls while a batch converts: the main window converts two
// 1280x720 clips through Start and its modal progress window (live picture on), on Qt's
// offscreen platform, while a 1 ms timer records the gaps between its ticks. Prints the longest
// gap and the 99th percentile; a figure, not a pass or fail.
//
//   orvo_window_bench --batches [COUNT...]   (default 10 100 1000)
// instead converts COUNT copies of a 160x120 1 s clip through the window's Start, each batch in
// a process of its own, and prints the window's memory before Start, how long Start took to
// answer (the progress window's event loop turning), its peak and its memory after the batch.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/AppSession.h"
#include "binding/FFmpegLogger.h"
#include "gui/app/Application.h"
#include "gui/app/WinMain.h"
#include "gui/app/dialogs/WinProgress.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/main_thread_qt.h"
#include "support/scripted_desktop.h"
#include "support/test_media.h"

namespace {

using namespace orvo;

bool Wait(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A line of /proc/self/status, in MiB.
double StatusMiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string name;
  while (status >> name) {
    if (name == key + ":") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
    std::getline(status, name);
  }
  return -1;
}

// Adds the files through the list as a drop does and waits for the add to end; false when not
// every file became a row.
bool AddAndWait(TfrmMain& window, const std::vector<std::string>& paths, int ms) {
  bool added = false;
  QObject::connect(window.FileListView(), &TFileListView::FilesAdded, [&added](int) { added = true; });
  window.FileListView()->AddPaths(paths);
  return Wait([&] { return added; }, ms) && window.Files().Count() == int(paths.size());
}

// Closes the run's summary as soon as it shows, so that Start's click returns.
void CloseSummaries(TfrmMain& window, QTimer& closer) {
  closer.setInterval(10);
  QObject::connect(&closer, &QTimer::timeout, [&window] {
    TfrmProgress* progress = window.ProgressWindow();
    if (progress && progress->SummaryShown()) progress->accept();
  });
  closer.start();
}

// One batch of `count` copies of `clip` through the window, in this (child) process.
int WindowBatch(int argc, char** argv, const std::string& clip, int count,
                const std::string& folder) {
  std::filesystem::create_directories(folder + "/config");
  std::filesystem::create_directories(folder + "/home");
  std::filesystem::create_directories(folder + "/in");
  setenv("ORVO_CONFIG_DIR", (folder + "/config").c_str(), 1);
  setenv("HOME", (folder + "/home").c_str(), 1);
  TOrvoApplication app(argc, argv);
  InstallMainThreadQueueInEventLoop();
  Logger().SetLogLevel(llQuiet);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/in/clip-%05d.avi", i);
    std::filesystem::create_hard_link(clip, folder + name);
    paths.push_back(folder + name);
  }
  TAppSession session;
  session.Start();
  TScriptedDesktop desktop;
  TfrmMain window(session, desktop);
  window.show();
  QApplication::processEvents();
  if (!AddAndWait(window, paths, 600000)) {
    std::printf("window bench: %d of %d clips were added\n", window.Files().Count(), count);
    return 1;
  }
  Wait([] { return false; }, 500);  // the list's own writing settles
  const double before = StatusMiB("VmRSS");
  QTimer closer;
  CloseSummaries(window, closer);
  const auto clicked = std::chrono::steady_clock::now();
  double answerMs = -1;
  QTimer::singleShot(0, [&] {
    answerMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clicked)
                   .count();
  });
  window.findChild<QPushButton*>("btnStart2")->click();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
  closer.stop();
  Wait([] { return false; }, 200);
  int finished = 0;
  for (int row = 0; row < window.Files().Count(); ++row)
    finished += window.Files().Row(row).Progress == "100%" ? 1 : 0;
  std::printf("%6d files  before %6.1f MiB  Start answered in %7.1f ms  peak %7.1f MiB  "
              "after %6.1f MiB  %7.1f s  (%d converted)\n",
              count, before, answerMs, StatusMiB("VmHWM"), StatusMiB("VmRSS"), wall, finished);
  std::fflush(stdout);
  desktop.Answers.push_back(true);
  window.close();
  return finished == count ? 0 : 2;
}

int MemoryBenches(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10, 100, 1000};
  const std::string clip =
      testing::MediaOnce("window-batch-clip.avi", testing::AviClip(160, 120, 1.0));
  std::printf("The window's memory over a batch of N copies of a 160x120 1 s clip (first-start "
              "profile, one conversion at a time)\n");
  std::fflush(stdout);
  int status = 0;
  for (const int count : counts) {
    const std::string folder = testing::MediaPath("window-batch-" + std::to_string(count));
    std::filesystem::remove_all(folder);
    const pid_t pid = fork();
    if (pid < 0) return 3;
    if (pid == 0) std::_Exit(WindowBatch(argc, argv, clip, count, folder));
    int result = 0;
    waitpid(pid, &result, 0);
    if (!WIFEXITED(result) || WEXITSTATUS(result) != 0) {
      std::fprintf(stderr, "window batch of %d: the run failed\n", count);
      status = 1;
    }
    std::filesystem::remove_all(folder);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (argc > 1 && std::string(argv[1]) == "--batches") return MemoryBenches(argc, argv);
  const std::string root = testing::TestMediaDir();
  std::filesystem::create_directories(root + "/config");
  std::filesystem::create_directories(root + "/home");
  setenv("ORVO_CONFIG_DIR", (root + "/config").c_str(), 1);
  setenv("HOME", (root + "/home").c_str(), 1);
  TOrvoApplication app(argc, argv);
  InstallMainThreadQueueInEventLoop();
  Logger().SetLogLevel(llQuiet);

  const double seconds = 15.0;
  const std::string a = testing::WriteTestMedia(testing::MediaPath("a.avi"), testing::AviClip(1280, 720, seconds));
  const std::string b = testing::WriteTestMedia(testing::MediaPath("b.avi"), testing::AviClip(1280, 720, seconds));

  TAppSession session;
  session.Start();
  TScriptedDesktop desktop;
  TfrmMain window(session, desktop);
  window.show();
  QApplication::processEvents();
  if (!AddAndWait(window, {a, b}, 60000)) {
    std::printf("window bench: the clips were not added\n");
    return 1;
  }

  // The gaps between the ticks of a 1 ms timer: what the user would feel as the window freezing.
  std::vector<double> gaps;
  QElapsedTimer clock;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  qint64 last = -1;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last >= 0) gaps.push_back(double(now - last) / 1e6);
    last = now;
  });
  clock.start();
  ticker.start();
  // The run ends on its summary; closing it ends the click.
  QTimer closer;
  CloseSummaries(window, closer);
  auto* start = window.findChild<QPushButton*>("btnStart2");
  const auto wallStart = std::chrono::steady_clock::now();
  start->click();  // returns when the progress window's summary is closed after the last task
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  ticker.stop();
  closer.stop();

  int finished = 0;
  for (int row = 0; row < window.Files().Count(); ++row)
    finished += window.Files().Row(row).Progress == "100%" ? 1 : 0;
  if (gaps.empty() || finished != 2) {
    std::printf("window bench: %d of 2 conversions finished\n", finished);
    return 1;
  }
  std::sort(gaps.begin(), gaps.end());
  const double longest = gaps.back();
  const double p99 = gaps[size_t(double(gaps.size() - 1) * 0.99)];
  std::printf("window event loop during a batch of two 1280x720 %.0f s conversions (progress window "
              "with live picture): wall %.2f s, %zu ticks, longest stall %.1f ms, 99th percentile "
              "%.1f ms (goal: longest under 50 ms)\n",
              seconds, wall, gaps.size(), longest, p99);
  desktop.Answers.push_back(true);
  window.close();
  return 0;
}

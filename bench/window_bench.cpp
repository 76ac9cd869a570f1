// How long the window's event loop stalls while a batch converts: the main window converts two
// 1280x720 clips through Start and its modal progress window (live picture on), on Qt's
// offscreen platform, while a 1 ms timer records the gaps between its ticks. Prints the longest
// gap and the 99th percentile; a figure, not a pass or fail.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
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
  bool added = false;
  QObject::connect(window.FileListView(), &TFileListView::FilesAdded, [&added](int) { added = true; });
  window.FileListView()->AddPaths({a, b});
  if (!Wait([&] { return added; }, 60000) || window.Files().Count() != 2) {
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
  closer.setInterval(10);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    TfrmProgress* progress = window.ProgressWindow();
    if (progress && progress->SummaryShown()) progress->accept();
  });
  closer.start();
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

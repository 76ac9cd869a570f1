#pragma once
// The fixture of the main window's tests: fresh settings and home folders for each test, a
// session, a scripted desktop and the shown window over them, and the few moves every test makes
// (waiting while the event loop turns, finding a control, adding files through the open dialog).
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QTest>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppSession.h"
#include "gui/app/WinMain.h"
#include "gui/app/dialogs/WinProgress.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/SkinStyle.h"
#include "support/scripted_desktop.h"
#include "support/test_media.h"

namespace orvo::testing {

// Turns the event loop until `done` or `ms` pass; false on the time limit.
inline bool WaitFor(const std::function<bool()>& done, int ms = 60000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Keeps the event loop turning for a while.
inline void Spin(int ms) { WaitFor([] { return false; }, ms); }

// Threads of this process now: what a leak check of players compares before and after. Qt's
// shared pool starts threads of its own for large image conversions and keeps them for a while;
// they are let go first so that only threads somebody owns are counted.
inline int LiveThreadCount() {
  QThreadPool::globalInstance()->waitForDone();
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

class MainWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::path(TestMediaDir()) /
            (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "config");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("ORVO_CONFIG_DIR", (root_ / "config").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SetCurrentSkin(-1);
  }
  void TearDown() override { CloseWindow(); }

  TfrmMain& OpenWindow() {
    session_ = std::make_unique<TAppSession>();
    session_->Start();
    window_ = std::make_unique<TfrmMain>(*session_, desktop_);
    window_->show();
    QApplication::processEvents();
    return *window_;
  }
  // Closes the window, answering Yes to the exit question.
  void CloseWindow() {
    if (!window_) return;
    desktop_.Answers.push_front(true);
    window_->close();
    window_.reset();
  }

  std::string Settings() const { return (root_ / "config" / kSettingsFileName).string(); }
  template <class T>
  T* Find(QObject* parent, const char* name) const {
    T* child = parent->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  template <class T>
  T* Find(const char* name) const {
    return Find<T>(window_.get(), name);
  }
  // Adds files through the tool bar's Add and the open dialog, and waits for their rows.
  void AddThroughDialog(std::vector<std::string> paths) {
    desktop_.OpenFileAnswers.push_back(std::move(paths));
    bool finished = false;
    auto connection = QObject::connect(window_->FileListView(), &TFileListView::FilesAdded,
                                       [&finished](int) { finished = true; });
    QTest::mouseClick(Find<QToolButton>("btnAdd"), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return finished; }));
    QObject::disconnect(connection);
  }
  // Clicks the large Start button and returns when the progress window has closed. `during`
  // runs once the window is up, in its loop; the summary the run ends with is closed with its
  // Close button, after `atSummary` has looked at it. Returns whether a summary was shown (a run
  // that powers the computer off, or a window closed with the program, shows none).
  bool RunBatch(const std::function<void(TfrmProgress&)>& during = {},
                const std::function<void(TfrmProgress&)>& atSummary = {}) {
    // A timer rather than a posted call: the loops turned inside it still serve the calls the
    // conversion posts to the main thread. It looks for the window without waiting itself, so
    // that firing while Start still prepares (and turns the loop) nests nothing under Start.
    bool summary = false;
    bool started = false;
    std::optional<std::chrono::steady_clock::time_point> over;
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      TfrmProgress* dialog = window_->ProgressWindow();
      if (!dialog) return;
      if (!started) {
        if (!dialog->isVisible()) return;
        started = true;
        watcher.stop();
        if (during) during(*dialog);
        // A check that gave up leaves no window waiting for a run that is not watched any more.
        if (::testing::Test::HasFatalFailure() && dialog->isVisible()) {
          dialog->CloseNow();
          return;
        }
        watcher.start();
        return;
      }
      if (!dialog->isVisible()) {
        watcher.stop();
        return;
      }
      if (!dialog->SummaryShown()) {
        // A run that is over brings its summary at once; a window left waiting gives up.
        TFFmpegVCL& converter = window_->Converter();
        if (converter.Working() && !converter.AllDone()) return;
        if (!over) over = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() - *over < std::chrono::seconds(60)) return;
        ADD_FAILURE() << "the run ended without a summary";
        watcher.stop();
        dialog->CloseNow();
        return;
      }
      watcher.stop();
      summary = true;
      if (atSummary) atSummary(*dialog);
      if (dialog->isVisible())
        QTest::mouseClick(Find<QPushButton>(dialog, "btnClose"), Qt::LeftButton);
    });
    watcher.start();
    QTest::mouseClick(Find<QPushButton>(window_.get(), "btnStart2"), Qt::LeftButton);
    return summary;
  }
  QString Cell(int row, int column) const {
    QAbstractItemModel* model = window_->FileListView()->model();
    return model->data(model->index(row, column)).toString();
  }

  std::filesystem::path root_;
  TScriptedDesktop desktop_;
  std::unique_ptr<TAppSession> session_;
  std::unique_ptr<TfrmMain> window_;
};

}  // namespace orvo::testing

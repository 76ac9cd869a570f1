/*
 * Tests the GUI layer: the global object's version text and the values its setters refuse, the
 * main window's caption once shown, the preview window fed from a worker thread, the main-thread
 * queue woken inside the Qt event loop, and the player surface painting pictures handed over from
 * other threads. Widgets only change while the GUI thread processes events, so each test that
 * crosses threads pumps the Qt event loop on the test thread until its condition holds or five
 * seconds pass.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app/GlobalUnit.h"
#include "gui/widgets/PlayerSurface.h"
#include "gui/widgets/Previewer.h"
#include "gui/app/Application.h"
#include "gui/app/WinMain.h"
#include "support/scripted_desktop.h"
#include "gui/widgets/main_thread_qt.h"
#include "binding/FFmpegLoader.h"
#include "platform/main_thread.h"
#include "support/widget_tests.h"

namespace orvo {
namespace {

// Each test calls this first; it presumes the application instance already exists and is a
// QApplication.
QApplication& App() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

TEST(GlobalObject, VersionTextAndSettersIgnoreUnsuitableValues) {
  EXPECT_EQ(TGlobalObject::GetFileVersionText(), " 3.600 ");
  TGlobalObject globals;
  EXPECT_EQ(globals.Title(), "Orvo SWF Converter");
  EXPECT_EQ(globals.VersionText(), " ver 1.30 ");
  globals.SetSettingsFile("/home/u/.config/orvoswfconverter/orvoswfconverter.ini");
  // "abc" is ignored, so the full path set before stays; an empty title likewise leaves the
  // default title.
  globals.SetSettingsFile("abc");
  EXPECT_EQ(globals.SettingsFile(), "/home/u/.config/orvoswfconverter/orvoswfconverter.ini");
  globals.SetTitle("");
  EXPECT_EQ(globals.Title(), "Orvo SWF Converter");
}

TEST(MainWindow, CaptionIsTitleAndVersionOnceShownAndLibrariesLoad) {
  App();
  TAppSession session;
  session.Start();
  TScriptedDesktop desktop;
  TfrmMain window(session, desktop);
  EXPECT_EQ(window.windowTitle().toStdString(), "Orvo SWF Converter");
  window.show();
  QApplication::processEvents();
  // Once shown, the caption is the title followed by the file version text " 3.600 ", not by the "
  // ver 1.30 " version text.
  EXPECT_EQ(window.windowTitle().toStdString(), "Orvo SWF Converter 3.600 ");
  EXPECT_TRUE(FFLoader().AreLoaded(PlayerLibraries));
  EXPECT_TRUE(window.LogView()->toPlainText().isEmpty());
  EXPECT_FALSE(window.LogView()->isVisible());
}

TEST(PreviewWindow, ShowsPicturesWithTheirTimeUntilClosed) {
  App();
  InstallMainThreadQueueInEventLoop();
  TQtPreviewer previewer;
  TBitmap picture(64, 48);
  for (int y = 0; y < picture.Height(); ++y)
    std::fill(picture.ScanLine(y), picture.ScanLine(y) + picture.BytesPerLine(), 200);
  // Shown from a worker, as the engine does; the window lives on the main thread.
  std::atomic<int> result{-1};
  // Show runs on a worker, as the engine calls it, while this thread pumps events so the main
  // thread can build and update the window; the result is 1 when accepted, 0 when refused, and
  // stays -1 if no answer comes before the deadline.
  auto showFromWorker = [&](int64_t time) {
    result = -1;
    std::thread worker([&] { result = previewer.Show(picture, 1, time) ? 1 : 0; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (result < 0 && std::chrono::steady_clock::now() < deadline)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    return result.load();
  };
  // The time is in microseconds: 3723004000 is 3723 s and 4 ms, which is 1 h 2 min 3 s 4 ms, shown
  // below as "01:02:03.004".
  EXPECT_EQ(showFromWorker(3723004000), 1);
  TPreviewWindow* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* p = dynamic_cast<TPreviewWindow*>(w)) window = p;
  }
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  // The window takes the picture's own size, 64 x 48.
  EXPECT_EQ(window->size(), QSize(64, 48));
  EXPECT_EQ(window->windowTitle().toStdString(), "01:02:03.004");
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  // Closed by the user: the next picture is refused and no window comes back.
  window->close();
  EXPECT_EQ(showFromWorker(4000000), 0);
  EXPECT_EQ(showFromWorker(5000000), 0);
}

TEST(MainWindow, EventLoopRunsCallsQueuedFromOtherThreads) {
  App();
  InstallMainThreadQueueInEventLoop();
  std::atomic<bool> ranInGuiThread{false}, done{false};
  std::thread worker([&] {
    RunInMainThread([&] { ranInGuiThread = QThread::currentThread() == App().thread(); });
    done = true;
  });
  // Only the Qt event loop runs here: the wake-up must make it process the queued call.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // done is set only after RunInMainThread returns, so done together with ranInGuiThread shows
  // that the queued call ran on the GUI thread through Qt's own loop.
  while (!done && std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  worker.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(ranInGuiThread);
}


// The player draws from its play thread; the widget paints on the GUI thread.
TEST(PlayerSurface, ShowsPicturesFromThePlayThreadScaledOverItsBackground) {
  App();
  TPlayerSurfaceWidget surface;
  surface.resize(200, 100);
  surface.show();
  QApplication::processEvents();
  auto settle = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  };
  auto pixel = [&](int x, int y) { return surface.grab().toImage().pixelColor(x, y); };
  auto isRed = [](QColor c) { return c.red() > 240 && c.green() < 16 && c.blue() < 16; };
  auto isBlue = [](QColor c) { return c.blue() > 240 && c.red() < 16 && c.green() < 16; };

  // The player's output area is half the widget's size: the widget keeps its size and scales.
  ASSERT_TRUE(surface.SetVideoMode(100, 50));
  EXPECT_EQ(surface.Width(), 100);
  EXPECT_EQ(surface.Height(), 50);
  // A zero width is refused.
  EXPECT_FALSE(surface.SetVideoMode(0, 50));

  // A red picture in the middle of the output area (25, 0, 50 x 50): the widget's (50, 0, 100 x 100).
  TOverlay overlay(32, 32);
  // Y 81, U 90 and V 240 make a red picture; the chroma planes are 16 x 16, half the 32 x 32 luma
  // in each direction.
  std::memset(overlay.WritablePlane(0), 81, 32 * 32);
  std::memset(overlay.WritablePlane(1), 90, 16 * 16);
  std::memset(overlay.WritablePlane(2), 240, 16 * 16);
  std::thread player([&] {
    // The overlay stays locked while it is handed over, as the player holds it.
    std::lock_guard<TOverlay> locked(overlay);
    surface.DisplayOverlay(overlay, TRect{25, 0, 50, 50});
  });
  player.join();
  ASSERT_TRUE(settle([&] { return surface.HasPicture(); }));
  QImage shot = surface.grab().toImage();
  // With a scale of 2, the picture covers widget x 50..149 and y 0..99; 48 and 151 fall just
  // outside it, so they show the black background.
  for (QPoint p : {QPoint(100, 50), QPoint(50, 0), QPoint(149, 99)})
    EXPECT_TRUE(isRed(shot.pixelColor(p))) << p.x() << "," << p.y();
  for (QPoint p : {QPoint(0, 0), QPoint(48, 50), QPoint(151, 50), QPoint(199, 99)})
    EXPECT_EQ(shot.pixelColor(p), QColor(Qt::black)) << p.x() << "," << p.y();

  // A grey background, and a wider widget: the last picture is painted again, centred.
  surface.setProperty("backgroundColor", QColor(128, 128, 128));
  // At 400 x 100 the 100 x 50 output area still scales by 2, to 200 x 100, centred with an offset
  // of 100; the picture then covers x 150..249, hence red at 151 and 248 and grey at 148 and 252.
  surface.resize(400, 100);
  ASSERT_TRUE(settle([&] { return isRed(pixel(200, 50)); }));
  shot = surface.grab().toImage();
  EXPECT_TRUE(isRed(shot.pixelColor(151, 50)));
  EXPECT_TRUE(isRed(shot.pixelColor(248, 50)));
  for (QPoint p : {QPoint(10, 50), QPoint(120, 50), QPoint(148, 50), QPoint(252, 50), QPoint(390, 0)})
    EXPECT_EQ(shot.pixelColor(p), QColor(128, 128, 128)) << p.x() << "," << p.y();

  // The waveform bitmap covers the whole output area: the widget's (100, 0, 200 x 100).
  TBitmap waveform(100, 50);
  waveform.Fill(0x0000FF);
  // The bitmap is as large as the output area, so it fills the widget's x 100..299.
  std::thread([&] { surface.DisplayBitmap(waveform); }).join();
  ASSERT_TRUE(settle([&] { return isBlue(pixel(200, 50)); }));
  shot = surface.grab().toImage();
  EXPECT_TRUE(isBlue(shot.pixelColor(101, 1)));
  EXPECT_TRUE(isBlue(shot.pixelColor(298, 98)));
  EXPECT_EQ(shot.pixelColor(98, 50), QColor(128, 128, 128));
  EXPECT_EQ(shot.pixelColor(302, 50), QColor(128, 128, 128));

  // The pixel is read without pumping events, since grab renders the widget at once.
  surface.ClearPicture();
  EXPECT_EQ(pixel(200, 50), QColor(128, 128, 128));
}

}  // namespace
}  // namespace orvo

// The run is handed to the widget-test runner for TOrvoApplication.
int main(int argc, char** argv) {
  return orvo::testing::RunWidgetTests<orvo::TOrvoApplication>(argc, argv);
}

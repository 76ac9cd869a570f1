// The end of a batch from the main window: the progress window's summary (converted files,
// each failed file with its reason, the output folder, Open and Close), the desktop
// notification for a user who is in another window, and the notification over D-Bus.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/SettingsStore.h"
#include "gui/app/WinMain.h"
#include "gui/app/dialogs/WinProgress.h"
#include "gui/widgets/DesktopNotification.h"
#include "gui/widgets/QtDesktop.h"
#include "gui/widgets/SkinStyle.h"
#include "support/main_window_fixture.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::WaitFor;

class BatchSummaryTest : public testing::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    OpenWindow();
  }

  std::string OutputDir() const { return ReadOutputDir(TIniFile(Settings())); }
  std::string Copy(const std::string& source, const std::string& name) {
    const fs::path path = root_ / name;
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
    return path.string();
  }
  // Pictures and sound.
  std::string SoundClip(const std::string& name) {
    return Copy(testing::MediaOnce("summary-small.avi", testing::AviClip(160, 120, 1.0)), name);
  }
  // Pictures without any sound: nothing an audio profile can take from it.
  std::string SilentClip(const std::string& name) {
    testing::TestMediaSpec recipe = testing::AviClip(160, 120, 1.0);
    recipe.audioEncoder.clear();
    return Copy(testing::MediaOnce("summary-silent.avi", recipe), name);
  }
  QString Text(TfrmProgress& dialog, const char* label) {
    return Find<QLabel>(&dialog, label)->text();
  }
  // The summary as the user reads it.
  struct TShown {
    QString title, count, failures, folder;
    bool failuresVisible = false;
  };
  TShown Read(TfrmProgress& dialog) {
    auto* failures = Find<QPlainTextEdit>(&dialog, "mmoFailures");
    return {Text(dialog, "lblSummaryTitle"), Text(dialog, "lblSummaryCount"),
            failures->toPlainText(), Find<QLabel>(&dialog, "lblSummaryFolder")->toolTip(),
            failures->isVisible()};
  }
  // The summary in two colour schemes, under the build's screens folder.
  void Render(TfrmProgress& dialog, const QString& name) {
    const QString screens = QString(ORVO_SCREENS_DIR);
    QDir().mkpath(screens);
    for (int skin : {0, 4}) {
      ApplySkin(&dialog, skin);
      EXPECT_TRUE(dialog.grab().save(screens + QString("/%1_skin%2.png").arg(name).arg(skin)));
    }
    ApplySkin(&dialog, CurrentSkin());
  }
};

TEST_F(BatchSummaryTest, AFailedFileIsNamedWithItsReasonAndOpenOpensTheOutputFolder) {
  // An audio profile: the file without sound cannot be converted with it.
  TIniFile(Settings()).WriteInteger(kSettingsSection, "FormatCode", 200);
  AddThroughDialog({SilentClip("silent.avi"), SoundClip("sound.avi")});
  ASSERT_EQ(window_->Files().Count(), 2);

  TShown shown;
  bool runVisible = true, closeFocused = false;
  const bool summary = RunBatch(
      [&](TfrmProgress& dialog) {
        // Only the summary's Open opens the folder in this run.
        QTest::mouseClick(Find<QCheckBox>(&dialog, "ckOpen"), Qt::LeftButton);
      },
      [&](TfrmProgress& dialog) {
        shown = Read(dialog);
        runVisible = Find<QPushButton>(&dialog, "btnCancel")->isVisible();
        closeFocused = Find<QPushButton>(&dialog, "btnClose")->hasFocus();
        Render(dialog, "progress_summary_failed");
        EXPECT_TRUE(desktop_.OpenedFolders.empty());
        QTest::mouseClick(Find<QPushButton>(&dialog, "btnOpenFolder"), Qt::LeftButton);
        EXPECT_TRUE(dialog.isVisible()) << "Open leaves the summary up";
      });
  ASSERT_TRUE(summary);
  EXPECT_FALSE(window_->ProgressWindow()->isVisible());
  EXPECT_FALSE(runVisible);
  EXPECT_TRUE(closeFocused);
  EXPECT_EQ(shown.title, "Conversion finished");
  EXPECT_EQ(shown.count, "1 of 2 files converted.");
  EXPECT_TRUE(shown.failuresVisible);
  EXPECT_EQ(shown.failures, "silent.avi: Output file #0 does not contain any stream");
  EXPECT_EQ(shown.folder.toStdString(), OutputDir());
  EXPECT_EQ(desktop_.OpenedFolders, std::vector<std::string>{OutputDir()});
  EXPECT_NE(Cell(0, 4), "100%");
  EXPECT_EQ(Cell(1, 4), "100%");
  EXPECT_TRUE(fs::exists(OutputDir() + "/sound_(new).mp3"));
}

TEST_F(BatchSummaryTest, TheDesktopIsToldOfTheEndOnlyWhenTheUserIsInAnotherWindow) {
  AddThroughDialog({SoundClip("one.avi")});
  // Another program's window, for the user to be in.
  QWidget elsewhere;
  elsewhere.setWindowTitle("Elsewhere");
  elsewhere.resize(200, 100);
  const struct {
    bool programActive;
    std::vector<std::string> notifications;
  } cases[] = {
      {true, {}},
      {false, {"Conversion finished: 1 of 1 file converted."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.programActive ? "active" : "elsewhere");
    desktop_.Notifications.clear();
    bool activated = false;
    TShown shown;
    const bool summary = RunBatch(
        [&](TfrmProgress& dialog) {
          // Held while the active window changes, so the run cannot end meanwhile.
          QTest::mouseClick(Find<QPushButton>(&dialog, "btnPause"), Qt::LeftButton);
          if (c.programActive) {
            elsewhere.hide();
            dialog.activateWindow();
            activated = QTest::qWaitForWindowActive(&dialog);
          } else {
            elsewhere.show();
            elsewhere.activateWindow();
            activated = QTest::qWaitForWindowActive(&elsewhere);
          }
          QTest::mouseClick(Find<QPushButton>(&dialog, "btnResume"), Qt::LeftButton);
        },
        [&](TfrmProgress& dialog) {
          shown = Read(dialog);
          if (c.programActive) Render(dialog, "progress_summary");
        });
    ASSERT_TRUE(activated);
    ASSERT_TRUE(summary);
    EXPECT_EQ(shown.title, "Conversion finished");
    EXPECT_EQ(shown.count, "1 of 1 file converted.");
    EXPECT_FALSE(shown.failuresVisible);
    EXPECT_EQ(shown.failures, "");
    EXPECT_EQ(desktop_.Notifications, c.notifications);
    fs::remove_all(OutputDir());
  }
}

TEST(DesktopNotificationTest, WithoutASessionBusNothingIsSentAndNothingFails) {
  // A bus address where there is none; read when the session bus is first asked for.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvo/bus", 1);
  EXPECT_FALSE(SendDesktopNotification("Orvo SWF Converter", "Conversion finished",
                                       "1 of 1 file converted."));
  TQtDesktop desktop;
  desktop.Notify("Conversion finished", "1 of 1 file converted.");
  // A second call after the failed connection behaves the same.
  EXPECT_FALSE(SendDesktopNotification("Orvo SWF Converter", "Conversion finished",
                                       "1 of 1 file converted."));
}

// A stand-in for the notification service: records the calls that reach it.
class TNotificationService : public QDBusVirtualObject {
 public:
  std::vector<QDBusMessage> Calls;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.Notifications" || message.member() != "Notify")
      return false;
    Calls.push_back(message);
    connection.send(message.createReply(QVariant::fromValue(7u)));
    return true;
  }
};

TEST(DesktopNotificationTest, TheNotificationReachesTheServiceOnTheBus) {
  const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
  if (daemon.isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a bus with";
  QProcess bus;
  bus.start(daemon, {"--session", "--nofork", "--print-address=1"});
  ASSERT_TRUE(bus.waitForStarted());
  ASSERT_TRUE(WaitFor([&] { return bus.canReadLine() || bus.state() != QProcess::Running; }));
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();
  ASSERT_FALSE(address.isEmpty());
  {
    QDBusConnection serviceSide = QDBusConnection::connectToBus(address, "orvo-test-service");
    QDBusConnection programSide = QDBusConnection::connectToBus(address, "orvo-test-program");
    ASSERT_TRUE(serviceSide.isConnected());
    ASSERT_TRUE(programSide.isConnected());
    // No service yet: the bus takes the call and answers it with an error nobody waits for.
    EXPECT_TRUE(SendDesktopNotification(programSide, "Orvo SWF Converter", "Conversion finished",
                                        "nobody listens"));
    TNotificationService service;
    ASSERT_TRUE(serviceSide.registerVirtualObject("/org/freedesktop/Notifications", &service));
    ASSERT_TRUE(serviceSide.registerService("org.freedesktop.Notifications"));

    EXPECT_TRUE(SendDesktopNotification(programSide, "Orvo SWF Converter", "Conversion finished",
                                        "1 of 2 files converted, 1 failed."));
    ASSERT_TRUE(WaitFor([&] { return !service.Calls.empty(); }));
    testing::Spin(100);
    EXPECT_EQ(service.Calls.size(), 1u) << "only the call sent while the service was there";
    const QList<QVariant> arguments = service.Calls.front().arguments();
    ASSERT_EQ(arguments.size(), 8);
    EXPECT_EQ(arguments[0].toString(), "Orvo SWF Converter");  // app_name
    EXPECT_EQ(arguments[1].toUInt(), 0u);                       // replaces nothing
    EXPECT_EQ(arguments[3].toString(), "Conversion finished");  // summary
    EXPECT_EQ(arguments[4].toString(), "1 of 2 files converted, 1 failed.");  // body
    EXPECT_EQ(arguments[7].toInt(), -1);  // the server's own timeout
    EXPECT_EQ(service.Calls.front().signature(), "susssasa{sv}i");
    serviceSide.unregisterObject("/org/freedesktop/Notifications");
  }
  QDBusConnection::disconnectFromBus("orvo-test-service");
  QDBusConnection::disconnectFromBus("orvo-test-program");
  bus.kill();
  bus.waitForFinished();
}

}  // namespace
}  // namespace orvo

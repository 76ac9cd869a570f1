#include <QDir>
#include <QStyleFactory>

#include "app/AppSession.h"
#include "app/HardwareOutput.h"
#include "app/ProfileCatalogue.h"
#include "app/SingleInstance.h"
#include "app/StartFiles.h"
#include "gui/app/Application.h"
#include "gui/app/StartFiles.h"
#include "gui/app/WinMain.h"
#include "gui/app/dialogs/WinDirectory.h"
#include "gui/app/dialogs/WinCover.h"
#include "gui/widgets/ErrorHandler.h"
#include "gui/widgets/Previewer.h"
#include "gui/widgets/main_thread_qt.h"

int main(int argc, char* argv[]) {
  orvo::TOrvoApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  orvo::InstallMainThreadQueueInEventLoop();
  orvo::InstallQtPreviewer();
  // Hardware profiles are offered only where their encoder opens on this machine.
  orvo::SetHardwareCheck(orvo::HardwareEncoderCheck());

  // A program already running in this session takes the files and comes to the front; this
  // start then ends without a window.
  std::vector<std::string> arguments;
  for (const QString& argument : QCoreApplication::arguments()) arguments.push_back(argument.toStdString());
  const std::vector<std::string> startPaths = orvo::StartPaths(arguments, QDir::currentPath().toStdString());
  orvo::TSingleInstance instance(orvo::TGlobalObject::SettingsFolder());
  if (instance.Claim(startPaths) == orvo::TSingleInstance::TRole::HandedOver) return 0;

  // The splash shows while the session and the main window are made.
  orvo::TfrmCover cover(QCoreApplication::applicationDirPath());
  cover.show();
  cover.repaint();
  QApplication::setApplicationName("Orvo Video Converter");

  orvo::TProgramDesktop desktop;
  orvo::TAppSession session;
  session.Start();
  QApplication::setApplicationName(QString::fromStdString(session.Globals().Title()));
  orvo::InstallErrorHandler(&desktop, session.Globals().Title());
  orvo::TfrmMain window(session, desktop);
  cover.SetMainWindow(&window);
  window.show();
  // Files named on the command line (or by the desktop's "Open with") join the list as a drop,
  // and so do those of every later start.
  orvo::AddStartFiles(window, QCoreApplication::arguments());
  instance.SetOnFiles([&window](const std::vector<std::string>& paths) { window.TakeHandedFiles(paths); });
  return app.exec();
}

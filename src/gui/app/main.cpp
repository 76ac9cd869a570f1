#include <QStyleFactory>

#include "app/AppSession.h"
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
  // Files named on the command line (or by the desktop's "Open with") join the list as a drop.
  orvo::AddStartFiles(window, QCoreApplication::arguments());
  return app.exec();
}

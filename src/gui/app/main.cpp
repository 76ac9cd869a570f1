#include <QStyleFactory>

#include "app/AppSession.h"
#include "gui/app/Application.h"
#include "gui/app/WinMain.h"
#include "gui/widgets/ErrorHandler.h"
#include "gui/widgets/Previewer.h"
#include "gui/widgets/QtDesktop.h"
#include "gui/widgets/main_thread_qt.h"

int main(int argc, char* argv[]) {
  orvo::TOrvoApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setApplicationName("Orvo SWF Converter");
  orvo::InstallMainThreadQueueInEventLoop();
  orvo::InstallQtPreviewer();

  orvo::TQtDesktop desktop;
  orvo::TAppSession session;
  session.Start();
  orvo::InstallErrorHandler(&desktop, session.Globals().Title());
  orvo::TfrmMain window(session, desktop);
  window.show();
  return app.exec();
}

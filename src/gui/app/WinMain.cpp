#include "gui/app/WinMain.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "app/ProfileEditor.h"
#include "app/SettingsStore.h"
#include "binding/FFmpegLoader.h"

namespace orvo {

TfrmMain::TfrmMain(TAppSession& session, TDesktop& desktop, QWidget* parent)
    : QMainWindow(parent), session_(session), desktop_(desktop) {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  memLog_ = new QPlainTextEdit(central);
  memLog_->setObjectName("memLog");
  memLog_->setReadOnly(true);
  memLog_->setVisible(false);
  layout->addWidget(memLog_);
  setCentralWidget(central);
  setWindowTitle(QString::fromStdString(Globals().Title()));
  resize(800, 600);

  if (!session_.LibraryError().empty()) AddLogLine(QString::fromStdString(session_.LibraryError()));
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  Globals().SetVersionText(TGlobalObject::GetFileVersionText());
  setWindowTitle(QString::fromStdString(Globals().Title() + Globals().VersionText()));
  TIniFile settings(Globals().SettingsFile());
  CheckOutputFolders(settings);
}

void TfrmMain::AddLogLine(const QString& line) { memLog_->appendPlainText(line); }

}  // namespace orvo

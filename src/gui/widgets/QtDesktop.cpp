/*
 * Carries out the program's desktop actions with Qt. Message boxes and file dialogs are parented
 * to the currently active window and block until the user closes them. URLs and folders are opened
 * through QDesktopServices, notifications go through SendDesktopNotification under the
 * application's display name, and power-off starts systemctl as a detached process.
 */
#include "gui/widgets/QtDesktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

#include "gui/widgets/DesktopNotification.h"

namespace orvo {

namespace {

// fromStdString reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void TQtDesktop::ShowMessage(TBoxKind kind, const std::string& caption, const std::string& text) {
  // When no window of the application is active this is null, and the box then opens with no
  // parent.
  QWidget* parent = QApplication::activeWindow();
  switch (kind) {
    case TBoxKind::Information:
      QMessageBox::information(parent, Q(caption), Q(text));
      break;
    case TBoxKind::Warning:
      QMessageBox::warning(parent, Q(caption), Q(text));
      break;
    case TBoxKind::Error:
      QMessageBox::critical(parent, Q(caption), Q(text));
      break;
  }
}

bool TQtDesktop::AskYesNo(const std::string& caption, const std::string& text) {
  // Any answer but Yes, including dismissing the box, gives false.
  return QMessageBox::question(QApplication::activeWindow(), Q(caption), Q(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TQtDesktop::Beep() { QApplication::beep(); }

std::vector<std::string> TQtDesktop::ChooseOpenFiles(const std::string& filter) {
  // A cancelled dialog returns no names, so the result is an empty vector.
  const QStringList files = QFileDialog::getOpenFileNames(QApplication::activeWindow(), QString(),
                                                          QString(), Q(QtFileFilter(filter)));
  std::vector<std::string> result;
  for (const QString& f : files) result.push_back(f.toStdString());
  return result;
}

std::string TQtDesktop::ChooseFolder(const std::string& start) {
  // Cancelling gives an empty string.
  return QFileDialog::getExistingDirectory(QApplication::activeWindow(), QString(), Q(start))
      .toStdString();
}

std::string TQtDesktop::ChooseSaveFile(const std::string& filter, const std::string& suggested) {
  // Cancelling gives an empty string; the filter is converted by QtFileFilter before it is used.
  return QFileDialog::getSaveFileName(QApplication::activeWindow(), QString(), Q(suggested),
                                      Q(QtFileFilter(filter)))
      .toStdString();
}

bool TQtDesktop::OpenUrl(const std::string& url) { return QDesktopServices::openUrl(QUrl(Q(url))); }

bool TQtDesktop::OpenFolder(const std::string& folder) {
  // fromLocalFile builds a file URL from the path, so characters such as spaces or # are not read
  // as parts of a URL.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder)));
}

void TQtDesktop::Notify(const std::string& title, const std::string& text) {
  SendDesktopNotification(QApplication::applicationDisplayName().toStdString(), title, text);
}

bool TQtDesktop::PowerOff() {
  // The result only says whether systemctl could be started, not whether the machine powers off.
  return QProcess::startDetached("systemctl", {"poweroff"});
}

}  // namespace orvo

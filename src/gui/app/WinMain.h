#pragma once
#include <QMainWindow>
#include <memory>

#include "app/AppSession.h"
#include "app/Desktop.h"

class QPlainTextEdit;

namespace orvo {

// The main window. It owns the application globals and loads the media libraries when created.
class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  TfrmMain(TAppSession& session, TDesktop& desktop, QWidget* parent = nullptr);
  ~TfrmMain() override;

  TGlobalObject& Globals() { return session_.Globals(); }
  // The log view stays hidden; it collects library load failures and log lines.
  QPlainTextEdit* LogView() const { return memLog_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void AddLogLine(const QString& line);

  TAppSession& session_;
  TDesktop& desktop_;
  QPlainTextEdit* memLog_ = nullptr;
  bool shownOnce_ = false;
};

}  // namespace orvo

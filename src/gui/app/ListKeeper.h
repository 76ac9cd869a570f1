#pragma once
// Keeps the main window's file list on disk: restores it when the window first shows, and
// writes it shortly after every change worth keeping (rows added, removed or cleared, check
// marks, an editing dialog's OK) and at exit. Changes that come in a burst (an add of thousands
// of files) are gathered into one write, made on the writer's own thread.
#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace orvo {

class TDesktop;
class TFileList;
class TFileListView;
class TStoredListWriter;

class TListKeeper : public QObject {
  Q_OBJECT

 public:
  // How long after a change the list is written (a change meanwhile joins the same write).
  static constexpr int kWriteDelayMs = 500;

  TListKeeper(TFileList& files, TFileListView& view, std::string settingsFile,
              std::string formatFile, TDesktop& desktop, QObject* parent = nullptr);
  ~TListKeeper() override;

  // Where a list file that cannot be read or written is reported.
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  // Puts the stored rows into the list. A source that is gone is named in one message; a list
  // file that cannot be used leaves the list empty and is logged.
  void Restore();
  // A change to keep: written after kWriteDelayMs.
  void Changed();
  // Writes the list now and waits until it is on disk (at exit).
  void WriteNow();
  const std::string& Path() const;

 private:
  void Write();
  void LogWriteError();

  TFileList& files_;
  TFileListView& view_;
  std::string settingsFile_;
  std::string formatFile_;
  TDesktop& desktop_;
  std::unique_ptr<TStoredListWriter> writer_;
  QTimer* delay_;
  bool restoring_ = false;
  std::function<void(const std::string&)> log_;
  std::string loggedError_;  // each failure of the writer is logged once
};

}  // namespace orvo

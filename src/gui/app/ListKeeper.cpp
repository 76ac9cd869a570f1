#include "gui/app/ListKeeper.h"

#include <QTimer>
#include <filesystem>

#include "app/Desktop.h"
#include "app/LeftOutFiles.h"
#include "app/StoredList.h"
#include "gui/widgets/FileListView.h"

namespace orvo {

TListKeeper::TListKeeper(TFileList& files, TFileListView& view, std::string settingsFile,
                         std::string formatFile, TDesktop& desktop, QObject* parent)
    : QObject(parent),
      files_(files),
      view_(view),
      settingsFile_(std::move(settingsFile)),
      formatFile_(std::move(formatFile)),
      desktop_(desktop),
      writer_(std::make_unique<TStoredListWriter>(StoredListPath(settingsFile_))),
      delay_(new QTimer(this)) {
  delay_->setSingleShot(true);
  delay_->setInterval(kWriteDelayMs);
  connect(delay_, &QTimer::timeout, this, &TListKeeper::Write);

  QAbstractItemModel* model = view_.Model();
  connect(model, &QAbstractItemModel::rowsInserted, this, &TListKeeper::Changed);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &TListKeeper::Changed);
  connect(model, &QAbstractItemModel::modelReset, this, &TListKeeper::Changed);
  // Check marks and a dialog's edits; the progress texts of a batch are not kept.
  connect(model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
            if (roles.isEmpty() || roles.contains(Qt::CheckStateRole)) Changed();
          });
}

TListKeeper::~TListKeeper() = default;

const std::string& TListKeeper::Path() const { return writer_->Path(); }

void TListKeeper::Restore() {
  TRestoredList restored = RestoreStoredList(Path(), settingsFile_, formatFile_);
  if (!restored.Problem.empty()) {
    if (log_) log_("The stored file list " + Path() + " was not used (" + restored.Problem + ").");
    // Kept aside for a look, since the next write replaces the list file.
    std::error_code ignored;
    std::filesystem::rename(Path(), Path() + ".damaged", ignored);
  }
  restoring_ = true;
  view_.AppendRows(std::move(restored.Rows));
  restoring_ = false;
  if (!restored.LeftOut.empty()) {
    // Shown once the window is on the screen.
    QTimer::singleShot(0, this, [this, text = LeftOutMessage(restored.LeftOut)] {
      desktop_.ShowMessage(TBoxKind::Warning, kLeftOutCaption, text);
    });
    // The gone files leave the stored list too.
    Changed();
  }
}

void TListKeeper::Changed() {
  if (restoring_) return;  // the rows came from the file
  if (!delay_->isActive()) delay_->start();
}

void TListKeeper::Write() {
  LogWriteError();  // of the write before
  writer_->Post(StoredRows(files_));
}

void TListKeeper::WriteNow() {
  delay_->stop();
  Write();
  writer_->Flush();
  LogWriteError();
}

void TListKeeper::LogWriteError() {
  const std::string error = writer_->LastError();
  if (error == loggedError_) return;
  loggedError_ = error;
  if (!error.empty() && log_) log_("The file list could not be stored: " + error);
}

}  // namespace orvo

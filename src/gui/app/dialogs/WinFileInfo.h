#pragma once
// The file information window: the container and stream properties of the main list's current
// row, read with a probing component of its own (TFileInfoProbe) each time it is shown. It only
// displays; the file is let go when the window closes. Made once by the main window and kept.
#include <QDialog>

#include "app/FileInfo.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvo {

class TDesktop;
class TFileList;
class TFileListView;

class TfrmFileInfo : public QDialog {
  Q_OBJECT

 public:
  TfrmFileInfo(TFileList& files, TFileListView& list, TDesktop& desktop, QWidget* parent = nullptr);
  ~TfrmFileInfo() override;

  // The texts shown by the latest opening.
  const TFileInfoFields& Fields() const { return fields_; }
  TFileInfoProbe& Probe() { return probe_; }

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowRow();
  void ShowFields(const TFileInfoFields& fields);

  TFileList& files_;
  TFileListView& list_;
  TFileInfoProbe probe_;
  TFileInfoFields fields_;

  QLabel* sourceNameLabel_ = nullptr;
  QLabel* fileLengthLabel_ = nullptr;
  QGroupBox* videoGroup_ = nullptr;
  QLineEdit* videoFormatEdit_ = nullptr;
  QLineEdit* resolutionEdit_ = nullptr;
  QLineEdit* videoBitRateEdit_ = nullptr;
  QLineEdit* frameRateEdit_ = nullptr;
  QLineEdit* totalFramesEdit_ = nullptr;
  QGroupBox* audioGroup_ = nullptr;
  QLineEdit* audioFormatEdit_ = nullptr;
  QLineEdit* audioBitRateEdit_ = nullptr;
  QLineEdit* sampleRateEdit_ = nullptr;
  QLineEdit* channelsEdit_ = nullptr;
  QPushButton* okButton_ = nullptr;
};

}  // namespace orvo

#pragma once
// The preferences window: the snapshot folder, sizes, formats and JPEG quality, the work
// priority of conversions and how many run side by side. It shows the stored settings each time it opens and stores them on
// Ok only (a folder chosen with Brows is stored at once); the rules live in app/Preferences.
// Made once by the main window and kept.
#include <QDialog>
#include <string>

#include "app/Preferences.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

namespace orvo {

class TDesktop;

class TfrmPreference : public QDialog {
  Q_OBJECT

 public:
  TfrmPreference(std::string settingsFile, TDesktop& desktop, QWidget* parent = nullptr);

  // What the controls hold now.
  TPreferenceValues Values() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowValues(const TPreferenceValues& values);
  // Keeps one box of a pair checked, after `box` was toggled.
  void KeepOneChecked(QCheckBox* box, QCheckBox* partner);
  void UpdateQualityControls();
  void Ok();

  std::string settingsFile_;
  TDesktop& desktop_;

  QGroupBox* snapshotGroup_ = nullptr;
  QLabel* snapshotFolderLabel_ = nullptr;
  QLineEdit* snapshotFolderEdit_ = nullptr;
  QPushButton* openFolderButton_ = nullptr;
  QPushButton* browseButton_ = nullptr;
  QLabel* snapshotSizeLabel_ = nullptr;
  QCheckBox* fullSizeCheck_ = nullptr;
  QCheckBox* smallSizeCheck_ = nullptr;
  QLabel* snapshotFormatLabel_ = nullptr;
  QCheckBox* bmpCheck_ = nullptr;
  QCheckBox* jpgCheck_ = nullptr;
  QLabel* jpgQualityLabel_ = nullptr;
  QSlider* jpgQualitySlider_ = nullptr;
  QSpinBox* jpgQualitySpin_ = nullptr;
  QLabel* qualityHintLabel_ = nullptr;
  QGroupBox* priorityGroup_ = nullptr;
  QButtonGroup* priorities_ = nullptr;
  QLabel* simultaneousLabel_ = nullptr;
  QSpinBox* simultaneousSpin_ = nullptr;
  QPushButton* defaultButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

}  // namespace orvo

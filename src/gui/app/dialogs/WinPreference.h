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

  QGroupBox* grpbx2_ = nullptr;
  QLabel* lbl1_ = nullptr;
  QLineEdit* edtSnapDirectory_ = nullptr;
  QPushButton* btnOpen_ = nullptr;
  QPushButton* btnBrows_ = nullptr;
  QLabel* lbl2_ = nullptr;
  QCheckBox* ckFullSize_ = nullptr;
  QCheckBox* ckSmallSize_ = nullptr;
  QLabel* lbl3_ = nullptr;
  QCheckBox* ckBmp_ = nullptr;
  QCheckBox* ckJpg_ = nullptr;
  QLabel* lbl4_ = nullptr;
  QSlider* trcCmp_ = nullptr;
  QSpinBox* spedCmp_ = nullptr;
  QLabel* lbl5_ = nullptr;
  QGroupBox* rdGrpPriority_ = nullptr;
  QButtonGroup* priorities_ = nullptr;
  QLabel* lblSimultaneous_ = nullptr;
  QSpinBox* spedSimultaneous_ = nullptr;
  QPushButton* btnDefault_ = nullptr;
  QPushButton* btnOk_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
};

}  // namespace orvo

#pragma once
// The Settings dialog: the parameters of one profile in ten choice boxes, its own profile
// chooser, and "&Default", "&Ok", "&Cancel". It edits a working copy held by a
// TProfileEditorModel; only "&Ok" writes the settings file.
#include <QDialog>
#include <string>
#include <vector>

#include "app/Desktop.h"
#include "app/ProfileChooser.h"
#include "app/ProfileEditor.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace orvo {

class TProfileChooser;

class TfrmSettings : public QDialog {
  Q_OBJECT

 public:
  TfrmSettings(std::string settingsFile, std::string formatFile, TDesktop& desktop,
               QWidget* parent = nullptr);
  ~TfrmSettings() override;
  // Loading runs on every show (exec() for modal).

 signals:
  void Stored();  // after Ok stored everything: the main window refills its profile list

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A combo box and the model's box behind it; the editable ones with their checks.
  struct TBinding {
    QComboBox* Combo;
    TChoiceBox TProfileEditorModel::*Box;
    bool Editable;
    TEditableBox Kind;  // editable boxes only
  };

  void BuildControls();
  QComboBox* AddBox(QWidget* group, int row, const char* caption, const char* name,
                    TChoiceBox TProfileEditorModel::*box, bool editable,
                    TEditableBox kind = TEditableBox::VideoSize);
  void Load();
  void ProfileChosen(int code, const QString& name);
  void RestoreDefaults();
  void StoreAndClose();
  // The model shown in the boxes, and the boxes taken back into the model.
  void ShowModel();
  void TakeBoxes();
  const TBinding* BindingOf(QObject* watched) const;
  bool FilterKey(const TBinding& binding, QKeyEvent* key);
  void CheckLeftBox(const TBinding& binding);

  std::string settingsFile_;
  std::string formatFile_;
  TDesktop& desktop_;
  TProfileEditorModel model_;
  std::vector<TBinding> bindings_;
  QLineEdit* edtFormat_ = nullptr;
  QToolButton* btnArrow_ = nullptr;
  TProfileChooser* chooser_ = nullptr;
  QPushButton* btnDefault_ = nullptr;
  QPushButton* btnOk_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
};

}  // namespace orvo

#pragma once
// The Settings dialog: the parameters of one profile in ten choice boxes, the encoding choices
// of its main encoder in four more, its own profile chooser, and "&Default", "&Ok", "&Cancel". It edits a working copy held by a
// TProfileEditorModel; only "&Ok" writes the settings file.
#include <QDialog>
#include <QRect>
#include <string>
#include <vector>

#include "app/Desktop.h"
#include "app/ProfileChooser.h"
#include "app/ProfileEditor.h"

class QComboBox;
class QLabel;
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
    TEditableBox Kind;     // editable boxes only
    bool Quality = false;  // the quality box: checked against the encoder's scale
  };

  void BuildControls();
  void BuildEncodingGroup();
  QComboBox* AddBox(QWidget* group, int row, const char* caption, const char* name,
                    TChoiceBox TProfileEditorModel::*box, bool editable,
                    TEditableBox kind = TEditableBox::VideoSize);
  // A caption and its box at given places in a group.
  QComboBox* AddBoxAt(QWidget* group, const QRect& captionRect, const QRect& boxRect,
                      const char* caption, const char* name, TChoiceBox TProfileEditorModel::*box,
                      bool editable, TEditableBox kind);
  void Load();
  void ProfileChosen(int code, const QString& name);
  void RestoreDefaults();
  void StoreAndClose();
  // The model shown in the boxes, and the boxes taken back into the model.
  void ShowModel();
  void ShowBox(const TBinding& binding);
  void ShowEnabling();
  void ShowCaptions();
  void TakeBoxes();
  // A video or audio encoder chosen: the encoding boxes follow the new main encoder.
  void EncoderChosen();
  // Bit rate or constant quality chosen: one of their boxes is enabled.
  void RateControlChosen(int index);
  const TBinding* BindingOf(QObject* watched) const;
  bool FilterKey(const TBinding& binding, QKeyEvent* key);
  void CheckLeftBox(const TBinding& binding);
  void CheckQualityBox(const TBinding& binding);

  std::string settingsFile_;
  std::string formatFile_;
  TDesktop& desktop_;
  TProfileEditorModel model_;
  std::vector<TBinding> bindings_;
  QLineEdit* outputFormatEdit_ = nullptr;
  QToolButton* formatArrowButton_ = nullptr;
  QLabel* qualityLabel_ = nullptr;
  QLabel* presetLabel_ = nullptr;
  TProfileChooser* chooser_ = nullptr;
  QPushButton* defaultButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

}  // namespace orvo

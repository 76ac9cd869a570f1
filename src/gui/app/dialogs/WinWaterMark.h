#pragma once
// The watermark and effects dialog: edits the current row's watermark items (texts and pictures,
// each shown during a window of source time) on a live preview, and the row's four picture
// adjustments. The file plays in the dialog's own player; on the "Watermark" page the picture is
// shown in a layered view with every item as a movable layer, on the "Effect" page the player's
// own display is shown. Ok writes into the row; Cancel leaves it as it was.
//
// The player's frame hook runs on its video thread: it processes the frame there (crop outline,
// adjustments), copies the result under a lock and posts it to the GUI thread at most once at a
// time; the GUI thread owns the layers and sets their visibility from the posted time.
#include <QDialog>
#include <QImage>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/WaterMarkEditor.h"
#include "component/FFPlay.h"
#include "platform/bitmap.h"

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedLayout;
class QTabWidget;
class QToolButton;

namespace orvo {

class TDesktop;
class TFileList;
class TFileListView;
class TLayerView;
class TPlayerSurfaceWidget;
class TRangeSlider;
class TTrimSlider;

class TfrmWaterMark : public QDialog {
  Q_OBJECT

 public:
  TfrmWaterMark(TFileList& files, TFileListView& list, TDesktop& desktop, QWidget* parent = nullptr);
  ~TfrmWaterMark() override;

  // For tests: the model, the view, the player, the row being edited, the opened file's
  // duration (-1 before), the last processed preview frame and how many frames were processed.
  TWaterMarkEditor& Editor() { return editor_; }
  TLayerView* View() const { return ImgView_; }
  TFFPlayer& Player() { return player_; }
  int Row() const { return row_; }
  int64_t Duration() const { return duration_; }
  QImage PreviewPicture() const;
  int64_t FramesProcessed() const;
  // The time of the picture on the view, which the layers' visibility follows.
  int64_t ShownPts() const { return shownPts_; }
  const TWmAdjustments& Adjustments() const { return adjustments_; }

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  QWidget* BuildWatermarkPage();
  QWidget* BuildEffectPage();
  QWidget* BuildPreviewGroup();
  void WireControls();

  // Player.
  void StartPlayer();
  void StopPlayer();
  void FileOpened(int64_t duration, int32_t frameWidth, int32_t frameHeight, int32_t& screenWidth,
                  int32_t& screenHeight);
  void HookFrame(TBitmap& frame, int64_t pts);  // player's video thread
  void TakeFrame();                              // GUI thread, posted by HookFrame
  void PlayerPosition(int64_t pts);
  void PlayerState(TPlayState state);
  void Play();
  void Pause();
  void SliderReleased();

  // Items.
  void MakeLayers();
  int MakeLayerFor(int index);
  void RefreshList();
  void SelectEntry(int index);
  void ShowItemControls();
  void LayerPressed(int id);
  void LayerMoved(int id);
  void RebuildCurrentText();
  void SyncLayerOrder();
  void UpdateVisibility();
  void AddText();
  void AddImage();
  void DeleteItem();
  void MoveItem(bool up);
  void StartInPlaceEdit(int index);
  void InPlaceEdited(const QString& text);
  void HorizontalMoved(int value);
  void VerticalMoved(int value);
  void TransparencyMoved(int value);
  void RangeChanged(int lower, int upper);
  // The current item's window on the range slider and in the two time boxes.
  void ShowWindowTimes();
  // A time typed into a time box (start or end), taken when it reads as a time.
  void TimeTyped(bool start);
  void StepTime(bool start, double step);
  TWmFont PickerFont() const;
  TColor PickerColor(QComboBox* box) const;
  void SetPickerColor(QComboBox* box, TColor color);

  // Effect page.
  void EffectChanged();
  void ResetEffects();
  void ShowStillWithEffects();
  void ShowPage(int page);

  TFileList& files_;
  TFileListView& list_;
  TDesktop& desktop_;
  int row_ = -1;

  TWaterMarkEditor editor_;
  TWmAdjustments adjustments_;
  TWmCropMargins crop_;
  int64_t duration_ = -1;
  int64_t shownPts_ = 0;
  bool started_ = false;
  bool closing_ = false;
  bool syncing_ = false;  // controls being set from an item: no writing back
  int editIndex_ = -1;
  QSize pictureSize_;

  // Shared with the player's video thread.
  mutable std::mutex frameLock_;
  TWmAdjustments hookAdjustments_;
  TBitmap frameCopy_;  // the last frame as delivered, before any drawing
  bool hasFrameCopy_ = false;
  QImage latest_;      // the last processed frame
  int64_t latestPts_ = 0;
  int64_t framesProcessed_ = 0;
  bool postPending_ = false;

  TFFPlayer player_;

  // Controls.
  QTabWidget* pages_ = nullptr;
  QListWidget* lsbox_ = nullptr;
  QLineEdit* edt1_ = nullptr;
  QPushButton* btnAddText_ = nullptr;
  QPushButton* btnAddImage_ = nullptr;
  QPushButton* btnDelete_ = nullptr;
  QPushButton* btnUp_ = nullptr;
  QPushButton* btnDown_ = nullptr;
  QSlider* trcTextHoriz_ = nullptr;
  QLineEdit* edtTextHoriz_ = nullptr;
  QSlider* trcTextVert_ = nullptr;
  QLineEdit* edtTextVert_ = nullptr;
  QSlider* trcTextTran_ = nullptr;
  QLineEdit* edtTextTran_ = nullptr;
  TRangeSlider* trcRange_ = nullptr;
  QLineEdit* edtStart_ = nullptr;
  QLineEdit* edtEnd_ = nullptr;
  QToolButton* btnStartUp1_ = nullptr;
  QToolButton* btnStartUpStartDown_ = nullptr;
  QToolButton* btnStartUpEndUp_ = nullptr;
  QToolButton* btnStartUpEndDown_ = nullptr;
  QGroupBox* suiGroupBox2_ = nullptr;
  QRadioButton* rb1_ = nullptr;
  QRadioButton* rb2_ = nullptr;
  QComboBox* suiColorBoxbackground_ = nullptr;
  QComboBox* suiColorBoxcmb_ = nullptr;
  QFontComboBox* suiFontCmb_ = nullptr;
  QComboBox* suiFontSizeCmb_ = nullptr;
  QCheckBox* suiChkBold_ = nullptr;
  QCheckBox* suiChkItalic_ = nullptr;
  QCheckBox* suiChkUnderline_ = nullptr;
  QCheckBox* suiChkStrikeOut_ = nullptr;

  QSlider* trcBrightness_ = nullptr;
  QSpinBox* spedtBrightness_ = nullptr;
  QSlider* trcContrast_ = nullptr;
  QSpinBox* spedtContrast_ = nullptr;
  QSlider* trcSaturation_ = nullptr;
  QSpinBox* spedtSaturation_ = nullptr;
  QSlider* trcExposure_ = nullptr;
  QSpinBox* spedtExposure_ = nullptr;
  QPushButton* btnReset_ = nullptr;
  QCheckBox* chkProcessText_ = nullptr;
  QCheckBox* chkProcessImage_ = nullptr;

  QStackedLayout* previewStack_ = nullptr;
  TLayerView* ImgView_ = nullptr;
  TPlayerSurfaceWidget* imgPreview_ = nullptr;
  QLabel* lblPTS_ = nullptr;
  QLabel* lblLength_ = nullptr;
  QToolButton* spdBtnPlay_ = nullptr;
  QToolButton* spdBtnPause_ = nullptr;
  TTrimSlider* trcPreview_ = nullptr;
  QPushButton* btnHelp_ = nullptr;
  QPushButton* btnOk_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
};

}  // namespace orvo

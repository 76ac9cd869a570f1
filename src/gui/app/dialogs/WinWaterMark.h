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
  TLayerView* View() const { return layerView_; }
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
  QListWidget* itemList_ = nullptr;
  QLineEdit* inPlaceEdit_ = nullptr;
  QPushButton* addTextButton_ = nullptr;
  QPushButton* addImageButton_ = nullptr;
  QPushButton* deleteButton_ = nullptr;
  QPushButton* upButton_ = nullptr;
  QPushButton* downButton_ = nullptr;
  QSlider* horizontalSlider_ = nullptr;
  QLineEdit* horizontalEdit_ = nullptr;
  QSlider* verticalSlider_ = nullptr;
  QLineEdit* verticalEdit_ = nullptr;
  QSlider* transparencySlider_ = nullptr;
  QLineEdit* transparencyEdit_ = nullptr;
  TRangeSlider* rangeSlider_ = nullptr;
  QLineEdit* startEdit_ = nullptr;
  QLineEdit* endEdit_ = nullptr;
  QToolButton* startUpButton_ = nullptr;
  QToolButton* startDownButton_ = nullptr;
  QToolButton* endUpButton_ = nullptr;
  QToolButton* endDownButton_ = nullptr;
  QGroupBox* backgroundGroup_ = nullptr;
  QRadioButton* backColourRadio_ = nullptr;
  QRadioButton* transparentRadio_ = nullptr;
  QComboBox* backColourCombo_ = nullptr;
  QComboBox* textColourCombo_ = nullptr;
  QFontComboBox* fontCombo_ = nullptr;
  QComboBox* fontSizeCombo_ = nullptr;
  QCheckBox* boldCheck_ = nullptr;
  QCheckBox* italicCheck_ = nullptr;
  QCheckBox* underlineCheck_ = nullptr;
  QCheckBox* strikeOutCheck_ = nullptr;

  QSlider* brightnessSlider_ = nullptr;
  QSpinBox* brightnessSpin_ = nullptr;
  QSlider* contrastSlider_ = nullptr;
  QSpinBox* contrastSpin_ = nullptr;
  QSlider* saturationSlider_ = nullptr;
  QSpinBox* saturationSpin_ = nullptr;
  QSlider* exposureSlider_ = nullptr;
  QSpinBox* exposureSpin_ = nullptr;
  QPushButton* resetButton_ = nullptr;
  QCheckBox* processTextCheck_ = nullptr;
  QCheckBox* processImageCheck_ = nullptr;

  QStackedLayout* previewStack_ = nullptr;
  TLayerView* layerView_ = nullptr;
  TPlayerSurfaceWidget* previewSurface_ = nullptr;
  QLabel* positionLabel_ = nullptr;
  QLabel* lengthLabel_ = nullptr;
  QToolButton* playButton_ = nullptr;
  QToolButton* pauseButton_ = nullptr;
  TTrimSlider* positionSlider_ = nullptr;
  QPushButton* helpButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

}  // namespace orvo

#pragma once
// The crop dialog: plays the current row's file, shows the moving picture fitted into the
// preview area with a rectangle over it, and lets the user drag or resize the rectangle or set
// the four margins with spin edits. Ok stores the margins in the row as preview pixels and as
// even source pixels. The geometry lives in TCropEditor; this window wires the controls to it.
#include <QDialog>
#include <atomic>
#include <cstdint>

#include "app/CropEditor.h"
#include "component/FFPlay.h"
#include "platform/bitmap.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;

namespace orvo {

class TDesktop;
class TFileList;
class TFileListView;
class TRectTracker;

class TfrmCrop : public QDialog {
  Q_OBJECT

 public:
  TfrmCrop(TFileList& files, TFileListView& list, TDesktop& desktop, QWidget* parent = nullptr);
  ~TfrmCrop() override;

  // For tests: the model behind the controls, the player, and the row being edited (-1 before
  // the dialog is shown).
  const TCropEditor& Editor() const { return editor_; }
  TFFPlayer& Player() { return player_; }
  int Row() const { return row_; }
  bool Paused() const { return paused_; }
  bool Stopped() const { return stopped_; }

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void BuildPlayer();
  void FirstShow();
  // Shows the editor's rectangle and margins in the tracker and the spin edits.
  void ShowEditor();
  void DrawFrame();
  void SpinChanged(TCropSide side, int value);
  void TrackerPressed();
  void TrackerMoved(QPoint local);
  void ResetCrop();
  void Play();
  void PauseClicked();
  void SliderChanged();
  void Store();
  // Stops the player and lets go of its events; safe to call more than once.
  void ShutDown();
  void SetPlayButtons(bool play, bool pause);

  TFileList& files_;
  TFileListView& list_;
  TDesktop& desktop_;
  TCropEditor editor_;
  int row_ = -1;
  bool shown_ = false;
  bool closed_ = false;
  bool loading_ = false;
  // Read by the frame hook on the player's video thread.
  std::atomic<bool> paused_{true};
  std::atomic<bool> stopped_{true};
  int64_t duration_ = 0;
  // The latest picture, written by the frame hook under its lock and drawn by the timer.
  TBitmap frameCopy_;

  QLabel* pictureLabel_ = nullptr;
  TRectTracker* cropTracker_ = nullptr;
  QLabel* sourceNameLabel_ = nullptr;
  QLabel* positionLabel_ = nullptr;
  QLabel* lengthLabel_ = nullptr;
  QTabWidget* editTabs_ = nullptr;
  QGroupBox* cropGroup_ = nullptr;
  QSpinBox* upSpin_ = nullptr;
  QSpinBox* downSpin_ = nullptr;
  QSpinBox* leftSpin_ = nullptr;
  QSpinBox* rightSpin_ = nullptr;
  // The source pixels of each margin, beside its spin edit.
  QLabel* upPixelsLabel_ = nullptr;
  QLabel* downPixelsLabel_ = nullptr;
  QLabel* leftPixelsLabel_ = nullptr;
  QLabel* rightPixelsLabel_ = nullptr;
  QPushButton* resetButton_ = nullptr;
  QComboBox* zoomCombo_ = nullptr;
  QToolButton* playButton_ = nullptr;
  QToolButton* pauseButton_ = nullptr;
  QSlider* positionSlider_ = nullptr;
  QPushButton* defaultButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QTimer* frameTimer_ = nullptr;

  // Declared last so that it is destroyed first; ShutDown has stopped it before then.
  TFFPlayer player_;
};

}  // namespace orvo

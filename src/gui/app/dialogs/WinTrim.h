#pragma once
// The trim dialog: plays the current row's file in a player of its own, lets the user mark the
// start and the end of the stretch to keep at the playing position, and on Ok writes the marks
// into the row. The marks and their arithmetic live in TTrimEditor; the window only wires them to
// the controls. Made once by the main window and shown again for later openings.
#include <QDialog>
#include <QSlider>

#include "app/TrimEditor.h"
#include "component/FFPlay.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace orvo {

class TDesktop;
class TFileList;
class TFileListView;
class TPlayerSurfaceWidget;

// The position slider. A press anywhere on it takes the handle there (so pressed/released frame
// every move of the user), and the marks are drawn as a band under the groove.
class TTrimSlider : public QSlider {
  Q_OBJECT

 public:
  explicit TTrimSlider(QWidget* parent = nullptr);

  void SetSelection(const TTrimSelection& selection);
  const TTrimSelection& Selection() const { return selection_; }
  // Without a duration the handle is not drawn.
  void SetThumbVisible(bool visible);
  bool ThumbVisible() const { return thumbVisible_; }
  // Where a slider value lands on the widget (the handle's centre), for the band and for tests.
  int PixelOf(int value) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect GrooveRect() const;
  QRect HandleRect() const;

  TTrimSelection selection_;
  bool thumbVisible_ = true;
};

class TfrmTrim : public QDialog {
  Q_OBJECT

 public:
  TfrmTrim(TFileList& files, TFileListView& list, TDesktop& desktop, QWidget* parent = nullptr);
  ~TfrmTrim() override;

  TFFPlayer& Player() { return player_; }
  const TTrimEditor& Editor() const { return editor_; }
  // The row this opening edits (-1 when the list had none).
  int Row() const { return row_; }

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void OpenRow();
  void StopPlayer();
  void FileOpened(int64_t duration, int32_t& screenWidth, int32_t& screenHeight);
  void PositionChanged(int64_t position);
  void FileEnded();
  void Play();
  void Pause();
  void SetStart();
  void SetEnd();
  void Reset();
  void Ok();
  void SliderReleased();
  // Seeks to what a slider position stands for.
  void SeekTo(int position);
  void ShowSelection();
  void ShowPlaying(bool playing);

  TFileList& files_;
  TFileListView& list_;
  TDesktop& desktop_;
  TTrimEditor editor_;
  int row_ = -1;
  bool open_ = false;  // a file is open in the player

  TPlayerSurfaceWidget* previewSurface_ = nullptr;
  QToolButton* playButton_ = nullptr;
  QToolButton* pauseButton_ = nullptr;
  QLabel* positionLabel_ = nullptr;
  QLabel* lengthLabel_ = nullptr;
  TTrimSlider* positionSlider_ = nullptr;
  QPushButton* setStartButton_ = nullptr;
  QLineEdit* startEdit_ = nullptr;
  QPushButton* setEndButton_ = nullptr;
  QLineEdit* endEdit_ = nullptr;
  QPushButton* resetButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;

  // Plays into previewSurface_; the destructor detaches and stops it before the controls go.
  TFFPlayer player_;
};

}  // namespace orvo

// The crop rectangle tracker on its own: where its handles and frame are drawn, moving and
// resizing with the mouse, its minimum size, and what it reports.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "gui/widgets/RectTracker.h"

namespace orvo {
namespace {

using THit = TRectTracker::THit;

const QColor kGround(166, 202, 240);

class RectTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.resize(300, 200);
    host_.setAutoFillBackground(true);
    QPalette palette = host_.palette();
    palette.setColor(QPalette::Window, kGround);
    host_.setPalette(palette);
    tracker_ = new TRectTracker(&host_);
    tracker_->SetBounds(QRect(40, 30, 101, 61));
    host_.show();
    QApplication::processEvents();
  }

  // Presses at `from` (tracker coordinates), moves the mouse in steps to `from + by`, releases.
  void Drag(QPoint from, QPoint by) {
    QTest::mousePress(tracker_, Qt::LeftButton, Qt::NoModifier, from);
    const QPoint startInHost = tracker_->mapToParent(from);
    for (int step = 1; step <= 4; ++step) {
      const QPoint at = startInHost + by * step / 4;
      QTest::mouseMove(tracker_, tracker_->mapFromParent(at));
    }
    QTest::mouseRelease(tracker_, Qt::LeftButton, Qt::NoModifier,
                        tracker_->mapFromParent(startInHost + by));
  }

  QWidget host_;
  TRectTracker* tracker_ = nullptr;
};

TEST_F(RectTrackerTest, DrawsEightHandlesAndADottedFrameTwoPixelsInside) {
  const QImage shot = host_.grab().toImage();
  const QPoint origin = tracker_->pos();
  // Each handle: a 5 x 5 square, black edge around white.
  for (THit handle : {THit::Left, THit::Top, THit::Right, THit::Bottom, THit::TopLeft,
                      THit::TopRight, THit::BottomLeft, THit::BottomRight}) {
    const QRect r = tracker_->HandleRect(handle).translated(origin);
    ASSERT_EQ(r.size(), QSize(5, 5));
    EXPECT_EQ(shot.pixelColor(r.topLeft()), QColor(Qt::black)) << static_cast<int>(handle);
    EXPECT_EQ(shot.pixelColor(r.bottomRight()), QColor(Qt::black)) << static_cast<int>(handle);
    EXPECT_EQ(shot.pixelColor(r.center()), QColor(Qt::white)) << static_cast<int>(handle);
  }
  // The handles sit on the corners and the side middles of the 101 x 61 bounds.
  EXPECT_EQ(tracker_->HandleRect(THit::TopLeft), QRect(0, 0, 5, 5));
  EXPECT_EQ(tracker_->HandleRect(THit::Top), QRect(48, 0, 5, 5));
  EXPECT_EQ(tracker_->HandleRect(THit::BottomRight), QRect(96, 56, 5, 5));
  EXPECT_EQ(tracker_->HandleRect(THit::Left), QRect(0, 28, 5, 5));

  // The frame line runs 2 pixels inside the bounds: along the top edge between handles the
  // row y = 2 is drawn (black or white dots), the rows 0 and 1 show the ground, and so does the
  // inside of the rectangle.
  const int y = origin.y();
  for (int x = origin.x() + 10; x < origin.x() + 40; ++x) {
    EXPECT_NE(shot.pixelColor(x, y + 2), kGround) << x;
    EXPECT_EQ(shot.pixelColor(x, y), kGround) << x;
    EXPECT_EQ(shot.pixelColor(x, y + 1), kGround) << x;
    EXPECT_EQ(shot.pixelColor(x, y + 20), kGround) << x;
  }
  // Dotted: both colours occur on the line.
  bool black = false, white = false;
  for (int x = origin.x() + 10; x < origin.x() + 40; ++x) {
    black |= shot.pixelColor(x, y + 2) == QColor(Qt::black);
    white |= shot.pixelColor(x, y + 2) == QColor(Qt::white);
  }
  EXPECT_TRUE(black && white);
  // Left side: column x = 2 drawn, x = 1 not; right side: column width - 3 drawn.
  EXPECT_NE(shot.pixelColor(origin.x() + 2, y + 15), kGround);
  EXPECT_EQ(shot.pixelColor(origin.x() + 1, y + 15), kGround);
  EXPECT_NE(shot.pixelColor(origin.x() + 98, y + 15), kGround);
  EXPECT_EQ(shot.pixelColor(origin.x() + 99, y + 15), kGround);
  // Outside the bounds: ground.
  EXPECT_EQ(shot.pixelColor(origin.x() - 1, y + 15), kGround);
  EXPECT_EQ(tracker_->InnerRect(), QRect(42, 32, 97, 57));
}

TEST_F(RectTrackerTest, DragInsideMovesIt) {
  QSignalSpy pressed(tracker_, &TRectTracker::Pressed);
  QSignalSpy moved(tracker_, &TRectTracker::Moved);
  Drag(QPoint(50, 30), QPoint(23, -11));
  EXPECT_EQ(tracker_->geometry(), QRect(63, 19, 101, 61));
  ASSERT_EQ(pressed.count(), 1);
  EXPECT_EQ(pressed.at(0).at(0).toPoint(), QPoint(50, 30));
  ASSERT_EQ(moved.count(), 4);
  // The mouse keeps its place inside the moved rectangle.
  EXPECT_EQ(moved.last().at(0).toPoint(), QPoint(50, 30));
}

TEST_F(RectTrackerTest, DragAHandleResizes) {
  struct Case {
    THit handle;
    QPoint by;
    QRect bounds;
  };
  const Case cases[] = {
      {THit::BottomRight, {20, 15}, QRect(40, 30, 121, 76)},
      {THit::TopLeft, {-10, 12}, QRect(30, 42, 111, 49)},
      {THit::Top, {7, 10}, QRect(40, 40, 101, 51)},
      {THit::Left, {30, 30}, QRect(70, 30, 71, 61)},
      {THit::Right, {-40, 0}, QRect(40, 30, 61, 61)},
      {THit::BottomLeft, {5, 5}, QRect(45, 30, 96, 66)},
  };
  for (const Case& c : cases) {
    tracker_->SetBounds(QRect(40, 30, 101, 61));
    const QPoint grip = tracker_->HandleRect(c.handle).center();
    ASSERT_EQ(tracker_->HitTest(grip), c.handle);
    Drag(grip, c.by);
    EXPECT_EQ(tracker_->geometry(), c.bounds) << static_cast<int>(c.handle);
  }
}

TEST_F(RectTrackerTest, NeverSmallerThanTenByTen) {
  // Dragging the bottom-right corner far past the top-left one stops at 10 x 10.
  Drag(tracker_->HandleRect(THit::BottomRight).center(), QPoint(-200, -150));
  EXPECT_EQ(tracker_->geometry(), QRect(40, 30, 10, 10));
  // The top-left corner past the bottom-right one: the bottom right stays where it was.
  tracker_->SetBounds(QRect(40, 30, 101, 61));
  Drag(tracker_->HandleRect(THit::TopLeft).center(), QPoint(300, 300));
  EXPECT_EQ(tracker_->geometry(), QRect(131, 81, 10, 10));
  // Setting a smaller size keeps the minimum too.
  tracker_->SetWidth(3);
  tracker_->SetHeight(-4);
  EXPECT_EQ(tracker_->size(), QSize(10, 10));
  // At the minimum a press in the middle of a side still resizes (handles overlap there).
  EXPECT_NE(tracker_->HitTest(QPoint(5, 5)), THit::None);
}

TEST_F(RectTrackerTest, ReportsMovesWithTheMouseInsideItAndTakesCorrections) {
  // An owner that pulls the rectangle back to x >= 40 on every step, as the crop dialog does.
  QObject::connect(tracker_, &TRectTracker::Moved, tracker_, [this](QPoint) {
    if (tracker_->Left() < 40) tracker_->SetLeft(40);
  });
  QSignalSpy moved(tracker_, &TRectTracker::Moved);
  Drag(QPoint(50, 30), QPoint(-25, 0));
  EXPECT_EQ(tracker_->geometry(), QRect(40, 30, 101, 61));
  ASSERT_FALSE(moved.isEmpty());
  // Reported before the correction: the mouse 50 pixels right of the moved rectangle's left.
  EXPECT_EQ(moved.last().at(0).toPoint(), QPoint(50, 30));
  // A later move counts from the press again, not from the corrected place.
  Drag(QPoint(50, 30), QPoint(10, 0));
  EXPECT_EQ(tracker_->geometry(), QRect(50, 30, 101, 61));
}

TEST_F(RectTrackerTest, CursorShowsWhatADragDoes) {
  struct Case {
    THit handle;
    Qt::CursorShape shape;
  };
  const Case cases[] = {
      {THit::Left, Qt::SizeHorCursor},      {THit::Right, Qt::SizeHorCursor},
      {THit::Top, Qt::SizeVerCursor},       {THit::Bottom, Qt::SizeVerCursor},
      {THit::TopLeft, Qt::SizeFDiagCursor}, {THit::BottomRight, Qt::SizeFDiagCursor},
      {THit::TopRight, Qt::SizeBDiagCursor}, {THit::BottomLeft, Qt::SizeBDiagCursor},
  };
  for (const Case& c : cases) {
    QTest::mouseMove(tracker_, tracker_->HandleRect(c.handle).center());
    EXPECT_EQ(tracker_->cursor().shape(), c.shape) << static_cast<int>(c.handle);
  }
  QTest::mouseMove(tracker_, QPoint(50, 30));
  EXPECT_EQ(tracker_->cursor().shape(), Qt::SizeAllCursor);
}

}  // namespace
}  // namespace orvo

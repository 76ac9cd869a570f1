// The editing dialogs' own controls driven as a user would: the layered image view (fitting,
// checkerboard, layers, presses and drags) and the two-thumb range slider (value rules, mouse,
// keys, change reports). Both are rendered to PNG.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/Skins.h"
#include "gui/widgets/LayerView.h"
#include "gui/widgets/RangeSlider.h"
#include "gui/widgets/SkinStyle.h"
#include "support/widget_tests.h"

namespace orvo {
namespace {

// Returns an opaque RGB32 image of one colour, used throughout as both a picture and a layer
// bitmap, so every probed pixel has a known value.
QImage Solid(QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

::testing::AssertionResult Near(QRgb got, QColor want, int tolerance) {
  // Compares red, green and blue separately and ignores alpha, so a tolerance of 2 allows each
  // channel to be off by 2 on its own; the failure message prints both triples.
  const int dr = std::abs(qRed(got) - want.red()), dg = std::abs(qGreen(got) - want.green()),
            db = std::abs(qBlue(got) - want.blue());
  if (dr <= tolerance && dg <= tolerance && db <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got (" << qRed(got) << ", " << qGreen(got) << ", " << qBlue(got) << "), want ("
         << want.red() << ", " << want.green() << ", " << want.blue() << ")";
}

// The checkerboard's darker square as a QColor, so Near can compare it with grabbed pixels; the
// other square is white.
const QColor kGray = QColor::fromRgb(TLayerView::kCheckerGray);

// ---------------------------------------------------------------------------------------------
// Layer view

class LayerViewTest : public ::testing::Test {
 protected:
  // Every pixel position in these tests assumes the viewport is exactly 440 x 330, so the
  // assertion stops a test early if a frame or scroll bar takes some of that space.
  void SetUp() override {
    view_.resize(440, 330);
    view_.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(view_.viewport()->size(), QSize(440, 330));
  }
  // Processes pending events first so queued repaints are drawn, then grabs only the viewport and
  // converts to RGB32 so pixel() values compare like those of Solid.
  QImage Shot() {
    QCoreApplication::processEvents();
    return view_.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  QWidget* Port() { return view_.viewport(); }
  // The viewport point showing a picture point.
  QPoint At(QPointF picturePoint) {
    // Goes through the view's own transform and rounds to whole pixels, so presses land on the
    // same picture point whatever the fit scale is.
    return view_.viewportTransform().map(picturePoint).toPoint();
  }

  TLayerView view_;
};

// One fit case: a picture size and a view size, with a name used for the generated test name.
struct FitCase {
  const char* name;
  QSize picture;
  QSize view;
};

class LayerViewFitTest : public LayerViewTest, public ::testing::WithParamInterface<FitCase> {};

// Expected scale is the smaller of the two ratios, e.g. "wide" 640 x 240 in 440 x 330 gives
// min(0.6875, 1.375) = 0.6875, an area of 440 x 165 and a top margin of 82.5; one-pixel tolerances
// absorb the QRect rounding.
TEST_P(LayerViewFitTest, FitsKeepingShapeAndCentres) {
  const FitCase& c = GetParam();
  view_.resize(c.view);
  view_.SetPicture(Solid(c.picture, QColor(200, 30, 40)));
  QCoreApplication::processEvents();
  const double scale = std::min(double(c.view.width()) / c.picture.width(),
                                double(c.view.height()) / c.picture.height());
  const QRect area = view_.PictureArea();
  // Fills one side, keeps the shape, leaves equal margins on the other.
  EXPECT_NEAR(area.width(), c.picture.width() * scale, 1.0);
  EXPECT_NEAR(area.height(), c.picture.height() * scale, 1.0);
  EXPECT_NEAR(area.left(), (c.view.width() - area.width()) / 2.0, 1.0);
  EXPECT_NEAR(area.top(), (c.view.height() - area.height()) / 2.0, 1.0);
  EXPECT_TRUE(area.width() >= c.view.width() - 1 || area.height() >= c.view.height() - 1);
  const QPointF centre = view_.ViewCentreInPicture();
  // A tolerance of 1 / scale is one viewport pixel expressed in picture units.
  EXPECT_NEAR(centre.x(), c.picture.width() / 2.0, 1.0 / scale);
  EXPECT_NEAR(centre.y(), c.picture.height() / 2.0, 1.0 / scale);
  // Corners of the picture land on the area's corners.
  const QPointF topLeft = view_.ViewToPicture(area.topLeft());
  EXPECT_NEAR(topLeft.x(), 0, 1.0 / scale + 0.01);
  EXPECT_NEAR(topLeft.y(), 0, 1.0 / scale + 0.01);

  // What is drawn: the picture inside the area, the checkerboard outside it.
  const QImage shot = Shot();
  EXPECT_TRUE(Near(shot.pixel(area.center()), QColor(200, 30, 40), 2));
  EXPECT_TRUE(Near(shot.pixel(area.left() + 1, area.top() + 1), QColor(200, 30, 40), 2));
  EXPECT_TRUE(Near(shot.pixel(area.right() - 1, area.bottom() - 1), QColor(200, 30, 40), 2));
  // The pixel checks for the margins run only when there are at least two pixels of margin
  // ("same_shape" has none); the pixel outside may fall on either square, so white or checker gray
  // both pass.
  if (area.left() >= 2) {
    const QRgb outside = shot.pixel(area.left() - 2, area.center().y());
    EXPECT_TRUE(qGray(outside) == 255 || Near(outside, kGray, 1)) << qGray(outside);
  }
  if (area.top() >= 2) {
    const QRgb outside = shot.pixel(area.center().x(), area.top() - 2);
    EXPECT_TRUE(qGray(outside) == 255 || Near(outside, kGray, 1)) << qGray(outside);
  }
}

// "same_shape" scales by exactly 0.5 with no margins, "small_upscaled" by 10, and
// "square_in_tall_view" gives a 200 x 200 area with 100-pixel margins above and below.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LayerViewFitTest,
    ::testing::Values(FitCase{"wide", {640, 240}, {440, 330}},
                      FitCase{"tall", {200, 600}, {440, 330}},
                      FitCase{"small_upscaled", {44, 22}, {440, 330}},
                      FitCase{"same_shape", {880, 660}, {440, 330}},
                      FitCase{"square_in_tall_view", {300, 300}, {200, 400}}),
    [](const auto& info) { return std::string(info.param.name); });

// 400 x 100 in 440 x 330 fits at 1.1, so 440 x 110; after the resize to 200 wide it fits at 0.5,
// so 200 x 50 with top (330 - 50) / 2 = 140.
TEST_F(LayerViewTest, RefitsOnResizeAndOnPictureSizeChangeButNotForSameSizeFrames) {
  view_.SetPicture(Solid({400, 100}, Qt::blue));
  QCoreApplication::processEvents();
  EXPECT_NEAR(view_.PictureArea().width(), 440, 1);
  EXPECT_NEAR(view_.PictureArea().height(), 110, 1);

  view_.resize(200, 330);
  QCoreApplication::processEvents();
  EXPECT_NEAR(view_.PictureArea().width(), 200, 1);
  EXPECT_NEAR(view_.PictureArea().height(), 50, 1);
  EXPECT_NEAR(view_.PictureArea().top(), 140, 1);

  // No processEvents follows, so a picture of a new size must be refitted within SetPicture
  // itself: 100 x 400 in 200 x 330 fits at 0.825, so 82.5 x 330 with left 58.75.
  view_.SetPicture(Solid({100, 400}, Qt::blue));
  EXPECT_NEAR(view_.PictureArea().height(), 330, 1);
  EXPECT_NEAR(view_.PictureArea().width(), 82.5, 1);
  EXPECT_NEAR(view_.PictureArea().left(), (200 - 82.5) / 2, 1);
  EXPECT_EQ(view_.PictureSize(), QSize(100, 400));

  // A frame of the same size changes the picture only; the wheel scrolls nothing.
  const QTransform before = view_.viewportTransform();
  // Wheel turns in both directions leave the transform as it was, so the wheel neither zooms nor
  // scrolls the picture.
  for (int delta : {-120, 120}) {
    QWheelEvent wheel(QPointF(100, 100), view_.mapToGlobal(QPointF(100, 100)), QPoint(),
                      QPoint(delta, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Port(), &wheel);
    EXPECT_EQ(view_.viewportTransform(), before);
  }
  // Point (100, 165) is the viewport centre and lies inside the 58.75 to 141.25 span of the
  // picture, so it shows the new green frame.
  view_.SetPicture(Solid({100, 400}, Qt::green));
  EXPECT_EQ(view_.viewportTransform(), before);
  EXPECT_TRUE(Near(Shot().pixel(100, 165), QColor(Qt::green), 2));
  EXPECT_EQ(view_.Picture().pixel(5, 5), QColor(Qt::green).rgb());
}

// Each frame and bitmap here wraps a buffer the test keeps; the test then writes new colours
// straight into those buffers, and the old colours must still show, so the view has to hold its
// own copies of both.
TEST_F(LayerViewTest, PicturesAndBitmapsOnBorrowedBuffersAreCopied) {
  // A player hands frames that wrap its own buffer, reused for the next frame.
  for (const QImage::Format format :
       {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888}) {
    // Four bytes per pixel for the two 32-bit formats and three for RGB888, giving rows of 1760 or
    // 1320 bytes.
    const int bytes = QImage::toPixelFormat(format).bitsPerPixel() / 8;
    std::vector<uchar> frameBuffer(440 * 330 * bytes), bitmapBuffer(20 * 20 * bytes);
    QImage frame(frameBuffer.data(), 440, 330, 440 * bytes, format);
    QImage bitmap(bitmapBuffer.data(), 20, 20, 20 * bytes, format);
    // The picture is 440 x 330, the viewport size, so it is drawn at scale 1 and the layer's rect
    // (10, 10, 20, 20) covers the same viewport pixels, which makes point (20, 20) a pixel of the
    // bitmap.
    frame.fill(QColor(40, 40, 40));
    bitmap.fill(QColor(220, 220, 220));
    view_.SetPicture(frame);
    const int id = view_.AddLayer(bitmap, QRectF(10, 10, 20, 20), 255, 1);
    // The owner writes the next frame straight into its buffer.
    QImage(frameBuffer.data(), 440, 330, 440 * bytes, format).fill(QColor(250, 250, 250));
    QImage(bitmapBuffer.data(), 20, 20, 20 * bytes, format).fill(Qt::black);
    const QImage shot = Shot();
    // A tolerance of 0 works because each gray used here has equal channels and can be stored
    // exactly in all three formats.
    EXPECT_TRUE(Near(shot.pixel(200, 200), QColor(40, 40, 40), 0)) << format;
    EXPECT_TRUE(Near(shot.pixel(20, 20), QColor(220, 220, 220), 0)) << format;
    EXPECT_EQ(qGray(view_.Picture().pixel(200, 200)), 40);
    EXPECT_EQ(qGray(view_.LayerBitmap(id).pixel(5, 5)), 220);
    // Clearing the layers here means each format starts without the bitmap from the previous pass.
    view_.ClearLayers();
  }
}

TEST_F(LayerViewTest, WithoutAPictureLayersSitInViewportPixelsOverTheCheckerboard) {
  view_.SetPicture(Solid({100, 50}, Qt::blue));
  // An empty image removes the earlier picture rather than being ignored.
  view_.SetPicture(QImage());
  EXPECT_TRUE(view_.PictureSize().isEmpty());
  EXPECT_TRUE(view_.PictureArea().isNull());
  // With no picture the mapping is the identity, so layer rects are given in viewport pixels.
  EXPECT_EQ(view_.ViewToPicture(QPoint(5, 7)), QPointF(5, 7));
  // The 4 x 4 bitmap is stretched over 20 x 10 viewport pixels, so (45, 65) falls inside it.
  view_.AddLayer(Solid({4, 4}, Qt::red), QRectF(40, 60, 20, 10), 255, 0);
  const QImage shot = Shot();
  EXPECT_TRUE(Near(shot.pixel(45, 65), QColor(Qt::red), 0));
  // With squares of 13, (200, 200) lies in square (15, 15); 15 + 15 is even and even sums are
  // gray.
  EXPECT_TRUE(Near(shot.pixel(200, 200), (200 / 13 + 200 / 13) % 2 ? QColor(Qt::white) : kGray, 0));
}

TEST_F(LayerViewTest, CheckerboardIsInViewPixelsWhateverThePictureScale) {
  // No picture: the checkerboard alone. Then a wide picture upscaled 4x: the margins above and
  // below still show 13-pixel squares from the viewport's corner.
  for (const QImage& picture : {QImage(), Solid({110, 40}, Qt::black)}) {
    view_.SetPicture(picture);
    const QImage shot = Shot();
    struct Probe {
      QPoint at;
      bool gray;
    };
    const int s = TLayerView::kCheckerSquare;
    // A square is gray when the sum of its column and row is even, e.g. (5s + 3, 2s + 4) sits in
    // square (5, 2), whose sum 7 is odd, so it is white.
    for (const Probe& p : {Probe{{0, 0}, true}, Probe{{s - 1, s - 1}, true}, Probe{{s, 0}, false},
                           Probe{{0, s}, false}, Probe{{s, s}, true}, Probe{{2 * s, 0}, true},
                           Probe{{2 * s - 1, 5}, false}, Probe{{5 * s + 3, 2 * s + 4}, false},
                           Probe{{439, 0}, (439 / s) % 2 == 0}, Probe{{6 * s, 2 * s}, true}}) {
      SCOPED_TRACE(std::to_string(p.at.x()) + "," + std::to_string(p.at.y()));
      EXPECT_TRUE(Near(shot.pixel(p.at), p.gray ? kGray : QColor(Qt::white), 0));
    }
    // The bottom margin follows the same grid.
    const int y = 329;
    EXPECT_TRUE(Near(shot.pixel(0, y), ((y / s) % 2 == 0) ? kGray : QColor(Qt::white), 0));
    EXPECT_TRUE(Near(shot.pixel(s, y), ((y / s) % 2 == 1) ? kGray : QColor(Qt::white), 0));
  }
}

// The parameter is a layer opacity from 0 to 255.
class LayerViewBlendTest : public LayerViewTest, public ::testing::WithParamInterface<int> {};

TEST_P(LayerViewBlendTest, LayerIsStretchedIntoItsRectAndBlendedWithItsOpacity) {
  const int opacity = GetParam();
  const QColor below(0, 0, 255), above(255, 0, 0);
  // A picture of the viewport's size draws at scale 1, so picture coordinates here equal viewport
  // pixels.
  view_.SetPicture(Solid({440, 330}, below));
  // A 10 x 8 bitmap stretched into 50 x 40 picture pixels.
  const int id = view_.AddLayer(Solid({10, 8}, above), QRectF(100, 100, 50, 40), opacity, 1);
  EXPECT_EQ(view_.LayerOpacity(id), opacity);
  EXPECT_EQ(view_.LayerRect(id), QRectF(100, 100, 50, 40));
  const QImage shot = Shot();
  // For opacity 64, a is about 0.251, giving red 64 and blue 191; opacity 0 must leave the blue
  // picture as it was.
  const double a = opacity / 255.0;
  const QColor blended(int(std::lround(255 * a)), 0, int(std::lround(255 * (1 - a))));
  // The probes are just inside three corners of the 50 x 40 rect and its centre, so they show that
  // the stretched 10 x 8 bitmap fills the whole rect.
  for (QPoint p : {QPoint(101, 101), QPoint(125, 120), QPoint(148, 138)}) {
    SCOPED_TRACE(std::to_string(p.x()) + "," + std::to_string(p.y()));
    EXPECT_TRUE(Near(shot.pixel(p), blended, 3));
  }
  // Points just to the right of, below and above-left of the rect must show the bare picture, so
  // the layer does not spill past its rect.
  EXPECT_TRUE(Near(shot.pixel(152, 120), below, 0));
  EXPECT_TRUE(Near(shot.pixel(125, 142), below, 0));
  EXPECT_TRUE(Near(shot.pixel(98, 98), below, 0));

  // A changed opacity is drawn at once.
  view_.SetLayerOpacity(id, 255);
  EXPECT_TRUE(Near(Shot().pixel(125, 120), above, 1));
}

INSTANTIATE_TEST_SUITE_P(Opacities, LayerViewBlendTest, ::testing::Values(0, 64, 125, 200, 255));

// The last AddLayer argument is read back by LayerTag, and LayerOrder lists layers from bottom to
// top, later layers drawn over earlier ones.
TEST_F(LayerViewTest, RaiseAndLowerChangeWhichLayerIsOnTop) {
  view_.SetPicture(Solid({440, 330}, Qt::black));
  const int red = view_.AddLayer(Solid({60, 60}, Qt::red), QRectF(100, 100, 60, 60), 255, 0);
  const int green = view_.AddLayer(Solid({60, 60}, Qt::green), QRectF(130, 130, 60, 60), 255, 1);
  const int blue = view_.AddLayer(Solid({10, 10}, Qt::blue), QRectF(300, 20, 10, 10), 255, 1);
  const QPoint overlap(145, 145);
  EXPECT_EQ(view_.LayerOrder(), (std::vector<int>{red, green, blue}));
  EXPECT_TRUE(Near(Shot().pixel(overlap), QColor(Qt::green), 1));

  // One raise moves a layer up by one place only, past green but not past blue.
  view_.RaiseLayer(red);
  EXPECT_EQ(view_.LayerOrder(), (std::vector<int>{green, red, blue}));
  EXPECT_TRUE(Near(Shot().pixel(overlap), QColor(Qt::red), 1));

  // A raise at the top and a lower at the bottom leave the order unchanged.
  view_.RaiseLayer(blue);  // already on top
  view_.LowerLayer(green);  // already at the bottom
  EXPECT_EQ(view_.LayerOrder(), (std::vector<int>{green, red, blue}));

  view_.LowerLayer(red);
  EXPECT_EQ(view_.LayerOrder(), (std::vector<int>{red, green, blue}));
  EXPECT_TRUE(Near(Shot().pixel(overlap), QColor(Qt::green), 1));

  // Two raises take red from the bottom to the top of the three.
  view_.RaiseLayer(red);
  view_.RaiseLayer(red);
  EXPECT_EQ(view_.LayerOrder(), (std::vector<int>{green, blue, red}));
  EXPECT_TRUE(Near(Shot().pixel(overlap), QColor(Qt::red), 1));
  // Reordering leaves each layer's tag unchanged.
  EXPECT_EQ(view_.LayerTag(red), 0);
  EXPECT_EQ(view_.LayerTag(green), 1);
}

TEST_F(LayerViewTest, HiddenLayerIsNotDrawnNorPressed) {
  view_.SetPicture(Solid({440, 330}, Qt::black));
  // Both layers share a rect, so the visibility of "over" decides what the point (130, 130) shows
  // and hits.
  const int under = view_.AddLayer(Solid({60, 60}, Qt::red), QRectF(100, 100, 60, 60), 255, 0);
  const int over = view_.AddLayer(Solid({60, 60}, Qt::green), QRectF(100, 100, 60, 60), 255, 0);
  QSignalSpy pressed(&view_, &TLayerView::LayerPressed);

  view_.SetLayerVisible(over, false);
  EXPECT_FALSE(view_.LayerVisible(over));
  EXPECT_TRUE(Near(Shot().pixel(130, 130), QColor(Qt::red), 1));
  // With "over" hidden, this click must hit "under".
  QTest::mouseClick(Port(), Qt::LeftButton, {}, QPoint(130, 130));

  view_.SetLayerVisible(under, false);
  EXPECT_TRUE(Near(Shot().pixel(130, 130), QColor(Qt::black), 1));
  // With both hidden, the click hits nothing and reports -1.
  QTest::mouseClick(Port(), Qt::LeftButton, {}, QPoint(130, 130));

  view_.SetLayerVisible(over, true);
  EXPECT_TRUE(Near(Shot().pixel(130, 130), QColor(Qt::green), 1));
  // Only the two clicks report presses; making a layer visible again reports nothing.
  ASSERT_EQ(pressed.count(), 2);
  EXPECT_EQ(pressed[0][0].toInt(), under);
  EXPECT_EQ(pressed[1][0].toInt(), -1);
}

TEST_F(LayerViewTest, PressReportsTheTopmostLayerUnderTheMouseAtAnyScale) {
  // The picture at 0.44 of its size, with margins above and below.
  view_.SetPicture(Solid({1000, 660}, Qt::darkGray));
  // b is added after a, so it is the topmost where the rects 200 to 300 and 260 to 360 overlap.
  const int a = view_.AddLayer(Solid({8, 8}, Qt::red), QRectF(200, 200, 100, 100), 255, 0);
  const int b = view_.AddLayer(Solid({8, 8}, Qt::green), QRectF(260, 260, 100, 100), 128, 1);
  QSignalSpy pressed(&view_, &TLayerView::LayerPressed);
  struct Case {
    QPointF picturePoint;
    int want;
  };
  // (290, 290) lies in both rects and must report b even at opacity 128; (295, 230) is below b's
  // top edge at 260, so only a; (-30, 10) lies outside the picture altogether.
  for (const Case& c : {Case{{210, 210}, a}, Case{{290, 290}, b}, Case{{350, 350}, b},
                        Case{{400, 250}, -1}, Case{{-30, 10}, -1}, Case{{295, 230}, a}}) {
    pressed.clear();
    QTest::mousePress(Port(), Qt::LeftButton, {}, At(c.picturePoint));
    QTest::mouseRelease(Port(), Qt::LeftButton, {}, At(c.picturePoint));
    // Each press and release pair must report exactly one press.
    ASSERT_EQ(pressed.count(), 1);
    EXPECT_EQ(pressed[0][0].toInt(), c.want) << c.picturePoint.x() << "," << c.picturePoint.y();
  }
  // The view itself never selects.
  EXPECT_EQ(view_.Selected(), -1);
  // Only the left button presses.
  pressed.clear();
  // A right click reports no press at all.
  QTest::mouseClick(Port(), Qt::RightButton, {}, At({210, 210}));
  EXPECT_EQ(pressed.count(), 0);
}

TEST_F(LayerViewTest, DraggingTheSelectedLayerMovesItByTheDraggedDistanceInPictureUnits) {
  // 880 x 660 fits at exactly 0.5, so one viewport pixel is two picture units.
  view_.SetPicture(Solid({880, 660}, Qt::darkGray));  // half scale
  const int id = view_.AddLayer(Solid({20, 20}, Qt::red), QRectF(200, 200, 100, 60), 200, 0);
  view_.Select(id);
  QSignalSpy moved(&view_, &TLayerView::LayerMoved);
  const QPoint start = At({230, 220});
  QTest::mousePress(Port(), Qt::LeftButton, {}, start);
  // Pressing on the selected layer shows the move cursor while the button is down.
  EXPECT_EQ(Port()->cursor().shape(), Qt::SizeAllCursor);
  // The second move totals (30, 10) from the press, which is (60, 20) in picture units, so the
  // rect goes from 200, 200 to 260, 220.
  QTest::mouseMove(Port(), start + QPoint(10, 3));
  QTest::mouseMove(Port(), start + QPoint(30, 10));
  EXPECT_EQ(view_.LayerRect(id), QRectF(260, 220, 100, 60));
  // Beyond the picture's edge: positions may leave it.
  QTest::mouseMove(Port(), start + QPoint(-150, -140));
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, start + QPoint(-150, -140));
  EXPECT_EQ(view_.LayerRect(id), QRectF(-100, -80, 100, 60));
  // One report per mouse move while dragging, three here; the release adds none.
  ASSERT_EQ(moved.count(), 3);
  for (const auto& args : moved) EXPECT_EQ(args[0].toInt(), id);

  // After the release, moving the mouse moves nothing.
  QTest::mouseMove(Port(), start);
  EXPECT_EQ(view_.LayerRect(id), QRectF(-100, -80, 100, 60));
  EXPECT_EQ(moved.count(), 3);
  EXPECT_EQ(view_.Selected(), id);
}

TEST_F(LayerViewTest, PositionsStayRealValuedAtFractionalScales) {
  // 1320 x 990 fits at exactly one third, so a move of (1, 2) viewport pixels is (3, 6) picture
  // units.
  view_.SetPicture(Solid({1320, 990}, Qt::darkGray));  // one third
  const int id = view_.AddLayer(Solid({10, 10}, Qt::red), QRectF(300, 300, 90, 90), 255, 0);
  view_.Select(id);
  const QPoint start = At({330, 330});
  QTest::mousePress(Port(), Qt::LeftButton, {}, start);
  QTest::mouseMove(Port(), start + QPoint(1, 2));
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, start + QPoint(1, 2));
  // A tolerance of 1e-9 requires the new position to stay 303, 306, not be rounded to a whole
  // viewport pixel.
  EXPECT_NEAR(view_.LayerRect(id).left(), 303, 1e-9);
  EXPECT_NEAR(view_.LayerRect(id).top(), 306, 1e-9);
  EXPECT_EQ(view_.LayerRect(id).size(), QSizeF(90, 90));
}

TEST_F(LayerViewTest, APressSelectedByTheOwnerDragsInTheSameGesture) {
  view_.SetPicture(Solid({880, 660}, Qt::darkGray));
  const int a = view_.AddLayer(Solid({8, 8}, Qt::red), QRectF(100, 100, 100, 100), 255, 0);
  const int b = view_.AddLayer(Solid({8, 8}, Qt::green), QRectF(500, 300, 100, 100), 255, 0);
  view_.Select(a);
  // The owner's rule: a press selects what it hit.
  QObject::connect(&view_, &TLayerView::LayerPressed, &view_, [this](int id) { view_.Select(id); });

  const QPoint start = At({550, 350});
  QTest::mousePress(Port(), Qt::LeftButton, {}, start);
  EXPECT_EQ(view_.Selected(), b);
  QTest::mouseMove(Port(), start + QPoint(-20, 10));
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, start + QPoint(-20, 10));
  // The move of (-20, 10) at half scale is (-40, 20) in picture units; a, selected before the
  // press, stays put.
  EXPECT_EQ(view_.LayerRect(b), QRectF(460, 320, 100, 100));
  EXPECT_EQ(view_.LayerRect(a), QRectF(100, 100, 100, 100));

  // A press on the empty view clears the selection and a drag from there moves nothing.
  const QPoint empty = At({700, 100});
  QTest::mousePress(Port(), Qt::LeftButton, {}, empty);
  EXPECT_EQ(view_.Selected(), -1);
  QTest::mouseMove(Port(), empty + QPoint(-100, 100));
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, empty + QPoint(-100, 100));
  EXPECT_EQ(view_.LayerRect(a), QRectF(100, 100, 100, 100));
  EXPECT_EQ(view_.LayerRect(b), QRectF(460, 320, 100, 100));
}

TEST_F(LayerViewTest, APressThatTheOwnerDoesNotSelectDragsNothing) {
  view_.SetPicture(Solid({440, 330}, Qt::darkGray));
  const int a = view_.AddLayer(Solid({8, 8}, Qt::red), QRectF(50, 50, 60, 60), 255, 0);
  const int b = view_.AddLayer(Solid({8, 8}, Qt::green), QRectF(200, 200, 60, 60), 255, 0);
  view_.Select(a);
  // At scale 1 the press lands inside b, but nothing selects it, so the drag that follows must
  // move no layer and a stays selected.
  QTest::mousePress(Port(), Qt::LeftButton, {}, QPoint(230, 230));
  QTest::mouseMove(Port(), QPoint(250, 250));
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, QPoint(250, 250));
  EXPECT_EQ(view_.LayerRect(a), QRectF(50, 50, 60, 60));
  EXPECT_EQ(view_.LayerRect(b), QRectF(200, 200, 60, 60));
  EXPECT_EQ(view_.Selected(), a);
}

TEST_F(LayerViewTest, FrameCornersMoveRatherThanResize) {
  view_.SetPicture(Solid({880, 660}, Qt::darkGray));
  const int id = view_.AddLayer(Solid({8, 8}, Qt::red), QRectF(200, 200, 120, 80), 255, 0);
  view_.Select(id);
  // A 120 x 80 layer at half scale gives a frame of about 60 x 40 viewport pixels.
  EXPECT_NEAR(view_.SelectionFrame().width(), 60, 1);
  EXPECT_NEAR(view_.SelectionFrame().height(), 40, 1);
  // Four corners and the middle of the right edge, where a resizing frame would have handles.
  const std::vector<std::function<QPoint(QRect)>> places{
      [](QRect f) { return f.topLeft(); }, [](QRect f) { return f.bottomRight(); },
      [](QRect f) { return f.topRight(); }, [](QRect f) { return f.bottomLeft(); },
      [](QRect f) { return QPoint(f.right(), f.center().y()); }};
  for (const auto& place : places) {
    // The frame is read again in each pass because the previous drag moved it.
    const QPoint corner = place(view_.SelectionFrame());
    const QRectF before = view_.LayerRect(id);
    QTest::mousePress(Port(), Qt::LeftButton, {}, corner);
    QTest::mouseMove(Port(), corner + QPoint(7, -5));
    QTest::mouseRelease(Port(), Qt::LeftButton, {}, corner + QPoint(7, -5));
    // (7, -5) viewport pixels is (14, -10) picture units; the size must not change.
    EXPECT_EQ(view_.LayerRect(id), before.translated(14, -10)) << corner.x() << "," << corner.y();
  }
  // The cursor offers moving inside the frame only.
  const QRect moved = view_.SelectionFrame();
  QTest::mouseMove(Port(), moved.center());
  EXPECT_EQ(Port()->cursor().shape(), Qt::SizeAllCursor);
  // Eight pixels past the frame's corner is outside the frame, where the normal arrow returns.
  QTest::mouseMove(Port(), moved.bottomRight() + QPoint(8, 8));
  EXPECT_EQ(Port()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(LayerViewTest, TinyLayerKeepsAOnePixelFrameToGrab) {
  view_.SetPicture(Solid({880, 660}, Qt::darkGray));
  // At half scale this 0.5 x 0.5 layer is a quarter of a viewport pixel.
  const int id = view_.AddLayer(Solid({1, 1}, Qt::red), QRectF(400, 300, 0.5, 0.5), 255, 0);
  view_.Select(id);
  // The frame is still at least one pixel each way, so there is a point to press on.
  const QRect frame = view_.SelectionFrame();
  EXPECT_GE(frame.width(), 1);
  EXPECT_GE(frame.height(), 1);
  // (5, 5) viewport pixels is (10, 10) picture units, so 400, 300 becomes 410, 310.
  QTest::mousePress(Port(), Qt::LeftButton, {}, frame.topLeft());
  QTest::mouseMove(Port(), frame.topLeft() + QPoint(5, 5));
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, frame.topLeft() + QPoint(5, 5));
  EXPECT_NEAR(view_.LayerRect(id).left(), 410, 1e-9);
  EXPECT_NEAR(view_.LayerRect(id).top(), 310, 1e-9);
}

TEST_F(LayerViewTest, NewPicturesDuringADragKeepIt) {
  view_.SetPicture(Solid({880, 660}, Qt::darkGray));
  const int id = view_.AddLayer(Solid({8, 8}, Qt::red), QRectF(100, 100, 100, 100), 255, 0);
  view_.Select(id);
  QSignalSpy moved(&view_, &TLayerView::LayerMoved);
  const QPoint start = At({150, 150});
  QTest::mousePress(Port(), Qt::LeftButton, {}, start);
  // Every new frame has the same size as the last, and none of them may end the drag.
  for (int step = 1; step <= 10; ++step) {
    // Frames arrive between the mouse moves, as from a playing preview.
    view_.SetPicture(Solid({880, 660}, step % 2 ? Qt::black : Qt::white));
    QCoreApplication::processEvents();
    // The total after step n is (3n, 2n); after ten it is (30, 20), i.e. (60, 40) picture units,
    // which gives the expected 160, 140.
    QTest::mouseMove(Port(), start + QPoint(3 * step, 2 * step));
  }
  view_.SetPicture(Solid({880, 660}, Qt::yellow));
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, start + QPoint(30, 20));
  EXPECT_EQ(view_.LayerRect(id), QRectF(160, 140, 100, 100));
  EXPECT_EQ(moved.count(), 10);
  EXPECT_EQ(view_.Selected(), id);
  // Picture point (500, 500) is outside the layer, so it shows the last frame, drawn in yellow.
  EXPECT_TRUE(Near(Shot().pixel(At({500, 500})), QColor(Qt::yellow), 1));
}

TEST_F(LayerViewTest, OwnerMovesDuringADragDoNotDriftIt) {
  // The owner rounds the layer's position into its sliders and back while the mouse moves.
  view_.SetPicture(Solid({1320, 990}, Qt::darkGray));
  // At one third scale each one-pixel step is three picture units, and the fraction .4 can be lost
  // by the owner's rounding.
  const int id = view_.AddLayer(Solid({8, 8}, Qt::red), QRectF(300.4, 300.4, 90, 90), 255, 0);
  view_.Select(id);
  // The slot rounds the layer's position on each move report and sets it back while the drag
  // continues.
  QObject::connect(&view_, &TLayerView::LayerMoved, &view_, [this](int moved) {
    const QRectF r = view_.LayerRect(moved);
    view_.SetLayerRect(moved, QRectF(QPointF(std::round(r.left()), std::round(r.top())), r.size()));
  });
  const QPoint start = At({330, 330});
  QTest::mousePress(Port(), Qt::LeftButton, {}, start);
  for (int step = 1; step <= 10; ++step) QTest::mouseMove(Port(), start + QPoint(step, step));
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, start + QPoint(10, 10));
  // Ten steps of 3 from 300.4 give 330.4, and the owner's rounding may bring it to 330; a
  // tolerance of 0.51 accepts either but catches rounding errors that added up over the moves.
  EXPECT_NEAR(view_.LayerRect(id).left(), 330, 0.51);
  EXPECT_NEAR(view_.LayerRect(id).top(), 330, 0.51);
}

TEST_F(LayerViewTest, LayerIdsAreNeverReusedAndRemovalClearsTheSelection) {
  // Layers can be added while the view has no picture.
  const int a = view_.AddLayer(Solid({4, 4}, Qt::red), QRectF(0, 0, 4, 4), 10, 0);
  const int b = view_.AddLayer(Solid({4, 4}, Qt::red), QRectF(0, 0, 4, 4), 20, 1);
  view_.Select(b);
  // Removing the selected layer also clears the selection.
  view_.RemoveLayer(b);
  EXPECT_FALSE(view_.HasLayer(b));
  EXPECT_EQ(view_.Selected(), -1);
  const int c = view_.AddLayer(Solid({4, 4}, Qt::red), QRectF(0, 0, 4, 4), 30, 1);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  // Selecting an unknown id leaves nothing selected.
  view_.Select(12345);  // unknown: no selection
  EXPECT_EQ(view_.Selected(), -1);
  view_.Select(a);
  // ClearLayers empties the order and clears the selection, and d must still be new after it.
  view_.ClearLayers();
  EXPECT_TRUE(view_.LayerOrder().empty());
  EXPECT_EQ(view_.Selected(), -1);
  const int d = view_.AddLayer(Solid({4, 4}, Qt::red), QRectF(0, 0, 4, 4), 30, 1);
  EXPECT_TRUE(d != a && d != b && d != c);
  EXPECT_EQ(view_.LayerBitmap(d).size(), QSize(4, 4));
  // An unknown id in RemoveLayer leaves the remaining layers as they were.
  view_.RemoveLayer(999);  // ignored
  EXPECT_EQ(view_.LayerOrder(), std::vector<int>{d});
}

// The 640 x 360 gradient fits at 0.6875 under a white text layer and a half-transparent red one,
// with the text layer selected; the PNG is written for inspection.
TEST_F(LayerViewTest, RendersToPng) {
  QImage picture(640, 360, QImage::Format_RGB32);
  QPainter p(&picture);
  QLinearGradient sky(0, 0, 0, 360);
  sky.setColorAt(0, QColor(40, 90, 160));
  sky.setColorAt(1, QColor(220, 180, 120));
  p.fillRect(picture.rect(), sky);
  p.end();
  QImage text(180, 40, QImage::Format_ARGB32);
  text.fill(Qt::transparent);
  QPainter t(&text);
  t.setPen(Qt::white);
  QFont font = t.font();
  font.setPixelSize(28);
  t.setFont(font);
  t.drawText(text.rect(), Qt::AlignCenter, "Add Text");
  t.end();
  view_.SetPicture(picture);
  const int a = view_.AddLayer(text, QRectF(60, 40, 180, 40), 220, 0);
  view_.AddLayer(Solid({32, 32}, QColor(200, 40, 40)), QRectF(400, 200, 120, 90), 125, 1);
  view_.Select(a);
  // ORVO_SCREENS_DIR is a path macro; the directory is created first so the save can succeed.
  std::filesystem::create_directories(ORVO_SCREENS_DIR);
  const QImage shot = Shot();
  EXPECT_TRUE(shot.save(ORVO_SCREENS_DIR "/layerview.png"));
  // The frame's dots are drawn just outside the selected layer.
  const QRect frame = view_.SelectionFrame();
  int dark = 0;
  for (int x = frame.left(); x < frame.right(); ++x) dark += qGray(shot.pixel(x, frame.top() - 1)) < 60;
  EXPECT_GT(dark, frame.width() / 5);
}

// ---------------------------------------------------------------------------------------------
// Range slider

using Values = std::pair<int, int>;
// The two values as a pair, so a single check compares both.
Values Of(const TRangeSlider& s) { return {s.Lower(), s.Upper()}; }

// Each case starts from range 0 to 10 with values 2 and 5, applies act, and gives the expected
// range and values.
struct RuleCase {
  const char* name;
  std::function<void(TRangeSlider&)> act;
  int minimum, maximum, lower, upper;
};

class RangeSliderRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RangeSliderRuleTest, KeepsLowerBelowUpperInsideTheRange) {
  const RuleCase& c = GetParam();
  TRangeSlider s;
  s.SetRange(0, 10);
  s.SetValues(2, 5);
  ASSERT_EQ(Of(s), Values(2, 5));
  c.act(s);
  EXPECT_EQ(s.Minimum(), c.minimum);
  EXPECT_EQ(s.Maximum(), c.maximum);
  EXPECT_EQ(Of(s), Values(c.lower, c.upper));
}

// From the cases: a lower value is held between the minimum and upper - 1, an upper value between
// lower + 1 and the maximum, a shrinking or moved range brings the values back inside, a reversed
// range becomes the one value of its first bound, and in a one-value range every setter is
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Rules, RangeSliderRuleTest,
    ::testing::Values(
        RuleCase{"lower_inside", [](auto& s) { s.SetLower(4); }, 0, 10, 4, 5},
        RuleCase{"lower_at_upper", [](auto& s) { s.SetLower(5); }, 0, 10, 4, 5},
        RuleCase{"lower_above_upper", [](auto& s) { s.SetLower(9); }, 0, 10, 4, 5},
        RuleCase{"lower_below_minimum", [](auto& s) { s.SetLower(-7); }, 0, 10, 0, 5},
        RuleCase{"upper_at_lower", [](auto& s) { s.SetUpper(2); }, 0, 10, 2, 3},
        RuleCase{"upper_below_lower", [](auto& s) { s.SetUpper(-4); }, 0, 10, 2, 3},
        RuleCase{"upper_above_maximum", [](auto& s) { s.SetUpper(50); }, 0, 10, 2, 10},
        RuleCase{"values_moving_up", [](auto& s) { s.SetValues(7, 9); }, 0, 10, 7, 9},
        RuleCase{"values_moving_down", [](auto& s) { s.SetValues(0, 1); }, 0, 10, 0, 1},
        RuleCase{"values_whole_range", [](auto& s) { s.SetValues(0, 10); }, 0, 10, 0, 10},
        RuleCase{"values_equal", [](auto& s) { s.SetValues(6, 6); }, 0, 10, 5, 6},
        RuleCase{"values_reversed", [](auto& s) { s.SetValues(8, 3); }, 0, 10, 2, 3},
        RuleCase{"values_out_of_range", [](auto& s) { s.SetValues(-5, 99); }, 0, 10, 0, 10},
        RuleCase{"range_grows", [](auto& s) { s.SetRange(-10, 100); }, -10, 100, 2, 5},
        RuleCase{"range_shrinks_below_both", [](auto& s) { s.SetRange(0, 3); }, 0, 3, 2, 3},
        RuleCase{"range_shrinks_below_lower", [](auto& s) { s.SetRange(0, 1); }, 0, 1, 0, 1},
        RuleCase{"range_moves_above_both", [](auto& s) { s.SetRange(20, 40); }, 20, 40, 20, 21},
        RuleCase{"range_of_one_value", [](auto& s) { s.SetRange(7, 7); }, 7, 7, 7, 7},
        RuleCase{"range_reversed_is_one_value", [](auto& s) { s.SetRange(9, 3); }, 9, 9, 9, 9},
        RuleCase{"one_value_ignores_setters",
                 [](auto& s) {
                   s.SetRange(0, 0);
                   s.SetLower(5);
                   s.SetUpper(-5);
                   s.SetValues(3, 8);
                 },
                 0, 0, 0, 0},
        RuleCase{"one_value_then_wider",
                 [](auto& s) {
                   s.SetRange(0, 0);
                   s.SetRange(0, 60);
                   s.SetUpper(60);
                 },
                 0, 60, 0, 60},
        RuleCase{"dialog_order_on_open",
                 [](auto& s) {
                   s.SetRange(0, 42);
                   s.SetLower(0);
                   s.SetUpper(42);
                 },
                 0, 42, 0, 42}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RangeSliderTest, EveryOrderOfCallsKeepsTheRulesAndReportsEachChangeOnce) {
  // A fixed seed keeps the 5000 random steps the same on every run.
  std::mt19937 random(20261213);
  TRangeSlider s;
  // Starts from a fresh slider's own values, so the first report check compares against those.
  Values reported = Of(s);
  int reports = 0;
  QObject::connect(&s, &TRangeSlider::Changed, [&](int lower, int upper) {
    reported = {lower, upper};
    ++reports;
  });
  // Values from -20 to 60 often fall outside the range; SetRange halves them, so ranges lie within
  // -10 to 30 and may be one value.
  std::uniform_int_distribution<int> op(0, 3), value(-20, 60);
  for (int i = 0; i < 5000; ++i) {
    const Values before = Of(s);
    const int beforeReports = reports;
    const int a = value(random), b = value(random);
    switch (op(random)) {
      case 0: s.SetLower(a); break;
      case 1: s.SetUpper(a); break;
      case 2: s.SetValues(a, b); break;
      default: s.SetRange(std::min(a, b) / 2, std::max(a, b) / 2); break;
    }
    ASSERT_LE(s.Minimum(), s.Maximum());
    ASSERT_GE(s.Lower(), s.Minimum());
    ASSERT_LE(s.Upper(), s.Maximum());
    // A range of two or more values needs lower strictly below upper; a one-value range needs both
    // equal.
    if (s.Maximum() > s.Minimum())
      ASSERT_LT(s.Lower(), s.Upper()) << "step " << i;
    else
      ASSERT_EQ(s.Lower(), s.Upper()) << "step " << i;
    // Exactly one Changed report for a call that changes the values and none for one that does
    // not, and the last report must carry the current values.
    ASSERT_EQ(reports - beforeReports, Of(s) == before ? 0 : 1) << "step " << i;
    ASSERT_EQ(reported, Of(s));
  }
}

TEST(RangeSliderTest, ValidValuesPassThroughSetValuesUnchangedFromAnyStart) {
  TRangeSlider s;
  s.SetRange(0, 20);
  // Each start is the adjacent pair (fromLower, fromLower + 1); each target is either the next
  // pair up or one reaching the maximum of 20, 800 checks in all, showing a valid pair is never
  // altered by the values held before.
  for (int fromLower = 0; fromLower < 20; ++fromLower)
    for (int toLower = 0; toLower < 20; ++toLower)
      for (int toUpper : {toLower + 1, 20}) {
        s.SetValues(fromLower, fromLower + 1);
        s.SetValues(toLower, toUpper);
        ASSERT_EQ(Of(s), Values(toLower, toUpper)) << fromLower;
      }
}

TEST(RangeSliderTest, ProgramChangesAreReportedWithTheFinalValues) {
  TRangeSlider s;
  s.SetRange(0, 100);
  QSignalSpy changed(&s, &TRangeSlider::Changed);
  // The first report shows (30, 100), so the upper value after SetRange(0, 100) is 100.
  s.SetLower(30);
  s.SetLower(30);  // no change: no report
  s.SetUpper(70);
  s.SetValues(80, 90);
  // Shrinking the range to 0 to 50 while the values are 80, 90 brings them to 49, 50, and the
  // report carries those final values, not a step on the way.
  s.SetRange(0, 50);
  ASSERT_EQ(changed.count(), 4);
  const std::vector<Values> want{{30, 100}, {30, 70}, {80, 90}, {49, 50}};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Values(changed[i][0].toInt(), changed[i][1].toInt()), want[i]) << i;
}

class RangeSliderMouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A slider of 212 x 24 with range 0 to 100 and values 20 to 80.
    slider_.resize(212, 24);
    slider_.SetRange(0, 100);
    slider_.SetValues(20, 80);
    slider_.show();
    QCoreApplication::processEvents();
  }
  // The point at a value's horizontal position on the slider's middle row.
  QPoint Thumb(int value) { return {slider_.PositionOf(value), slider_.height() / 2}; }
  // The move half way gives each drag two move events before the release.
  void Drag(QPoint from, QPoint to) {
    QTest::mousePress(&slider_, Qt::LeftButton, {}, from);
    QTest::mouseMove(&slider_, (from + to) / 2);
    QTest::mouseMove(&slider_, to);
    QTest::mouseRelease(&slider_, Qt::LeftButton, {}, to);
  }
  TRangeSlider slider_;
};

TEST_F(RangeSliderMouseTest, DraggingEachThumbMovesIt) {
  QSignalSpy changed(&slider_, &TRangeSlider::Changed);
  Drag(Thumb(20), Thumb(35));
  EXPECT_EQ(Of(slider_), Values(35, 80));
  Drag(Thumb(80), Thumb(60));
  EXPECT_EQ(Of(slider_), Values(35, 60));
  // Grabbing a thumb off its centre does not make it jump.
  Drag(Thumb(60) + QPoint(3, 0), Thumb(70) + QPoint(3, 0));
  EXPECT_EQ(Of(slider_), Values(35, 70));
  EXPECT_GE(changed.count(), 3);
  EXPECT_EQ(Values(changed.last()[0].toInt(), changed.last()[1].toInt()), Values(35, 70));
  // Zero once the button is released, so no thumb is being dragged.
  EXPECT_EQ(slider_.Dragging(), 0);
}

TEST_F(RangeSliderMouseTest, ThumbsNeverCross) {
  // The lower thumb stops at upper - 1, so 95 gives 79.
  Drag(Thumb(20), Thumb(95));
  EXPECT_EQ(Of(slider_), Values(79, 80));
  // The upper thumb cannot go below lower + 1, which is 80 already.
  Drag(Thumb(80), QPoint(0, 12));
  EXPECT_EQ(Of(slider_), Values(79, 80));
  // At 79 and 80 the thumbs overlap, so the press is placed left of the lower thumb's centre;
  // dragging far left then clamps it to the minimum, 0.
  Drag(Thumb(79) - QPoint(4, 0), QPoint(-50, 12));  // the lower thumb, grabbed at its left
  EXPECT_EQ(Of(slider_), Values(0, 80));
  // Dragging past the right end clamps the upper value to the maximum, 100.
  Drag(Thumb(80), QPoint(500, 12));
  EXPECT_EQ(Of(slider_), Values(0, 100));
}

TEST_F(RangeSliderMouseTest, PressOnTheGrooveMovesTheNearerThumbThere) {
  // 40 is 20 from the lower thumb and 40 from the upper, so the lower thumb moves there.
  QTest::mouseClick(&slider_, Qt::LeftButton, {}, Thumb(40));
  EXPECT_EQ(Of(slider_), Values(40, 80));
  // 65 is 25 from 40 and 15 from 80, so the upper thumb moves there.
  QTest::mouseClick(&slider_, Qt::LeftButton, {}, Thumb(65));
  EXPECT_EQ(Of(slider_), Values(40, 65));
  QTest::mouseClick(&slider_, Qt::LeftButton, {}, Thumb(95));
  EXPECT_EQ(Of(slider_), Values(40, 95));
  // 3 is nearer the lower thumb at 40 than the upper at 95.
  QTest::mouseClick(&slider_, Qt::LeftButton, {}, Thumb(3));
  EXPECT_EQ(Of(slider_), Values(3, 95));
}

TEST_F(RangeSliderMouseTest, KeysMoveLowerAndWithShiftUpper) {
  slider_.setFocus();
  // Right and Up each raise the lower value by 1, from 20 to 22; with Shift the keys act on the
  // upper value instead.
  QTest::keyClick(&slider_, Qt::Key_Right);
  QTest::keyClick(&slider_, Qt::Key_Up);
  EXPECT_EQ(Of(slider_), Values(22, 80));
  QTest::keyClick(&slider_, Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(Of(slider_), Values(22, 79));
  // PageUp moves the lower value by 10, from 22 to 32.
  QTest::keyClick(&slider_, Qt::Key_PageUp);
  EXPECT_EQ(Of(slider_), Values(32, 79));
  // The upper value stops at lower + 1 = 33 however many steps are asked for.
  for (int i = 0; i < 60; ++i) QTest::keyClick(&slider_, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(Of(slider_), Values(32, 33));
  // The lower value stops at upper - 1 = 32 in the same way.
  for (int i = 0; i < 60; ++i) QTest::keyClick(&slider_, Qt::Key_Right);
  EXPECT_EQ(Of(slider_), Values(32, 33));
  // Home and End together bring the values to the ends of the range, 0 and 100.
  QTest::keyClick(&slider_, Qt::Key_Home);
  QTest::keyClick(&slider_, Qt::Key_End);
  EXPECT_EQ(Of(slider_), Values(0, 100));
  // Steps past the ends are ignored, so both values stay at 0 and 100.
  QTest::keyClick(&slider_, Qt::Key_Left);
  QTest::keyClick(&slider_, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(Of(slider_), Values(0, 100));
}

TEST(RangeSliderTest, DrawsGrooveSelectionThumbsAndFocusInEveryScheme) {
  std::filesystem::create_directories(ORVO_SCREENS_DIR);
  // One pass per skin, each with its own window, so one skin's style does not carry into the next.
  for (int skin = 0; skin < kSkinCount; ++skin) {
    QWidget window;
    QVBoxLayout layout(&window);
    TRangeSlider slider(&window);
    layout.addWidget(&slider);
    ApplySkin(&window, skin);
    window.resize(260, 40);
    slider.SetRange(0, 120);
    slider.SetValues(30, 90);
    window.show();
    slider.setFocus();
    QCoreApplication::processEvents();
    // Only the slider is probed, while the whole window is saved as the PNG.
    const QImage shot = slider.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(window.grab().save(QString(ORVO_SCREENS_DIR "/rangeslider_skin%1.png").arg(skin)));
    // The stretch between the thumbs is the scheme's highlight; outside it is not.
    const QColor highlight = ToQColor(SkinScheme(skin).Frame);
    const int y = slider.height() / 2;
    const int mid = (slider.PositionOf(30) + slider.PositionOf(90)) / 2;
    EXPECT_TRUE(Near(shot.pixel(mid, y), highlight, 2)) << "scheme " << skin;
    // Values 10 and 110 lie outside the 30 to 90 selection, so within a wide tolerance of 20 they
    // must not be the highlight.
    EXPECT_FALSE(Near(shot.pixel(slider.PositionOf(10), y), highlight, 20)) << "scheme " << skin;
    EXPECT_FALSE(Near(shot.pixel(slider.PositionOf(110), y), highlight, 20)) << "scheme " << skin;
    // Each thumb covers the groove at its value.
    for (int value : {30, 90}) {
      // Two pixels in from a thumb's top-left corner the thumb is drawn, not the highlight below
      // it.
      const QRect thumb = slider.ThumbRect(value);
      EXPECT_FALSE(Near(shot.pixel(thumb.left() + 2, thumb.top() + 2), highlight, 10))
          << "scheme " << skin;
    }
  }
}

}  // namespace
}  // namespace orvo

// Runs all tests through the shared widget test runner with a QApplication.
int main(int argc, char** argv) { return orvo::testing::RunWidgetTests<QApplication>(argc, argv); }

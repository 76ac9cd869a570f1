// The crop dialog's arithmetic: placing the picture in the preview, the spin and drag rules, and
// the conversion of preview margins to even source pixels.
#include <gtest/gtest.h>

#include <string>

#include "app/CropEditor.h"

namespace orvo {
namespace {

// A 720 x 576 source in the 370 x 253 preview at (0, 0): a = 720/370 < b = 576/253, so the
// picture spans the height with side margins round((370 - 720/(576/253)) / 2) = round(26.87) =
// 27; less one pixel on every side the rectangle is 314 x 251 at (28, 1).
TCropEditor PalEditor() {
  TCropEditor editor;
  editor.Layout(0, 0, 370, 253, 720, 576, 720, 576);
  editor.Reset();
  return editor;
}

TEST(CropEditor, PalSourceInThePreviewAreaFillsItsHeight) {
  const TCropEditor editor = PalEditor();
  EXPECT_EQ(editor.OriginX(), 28);
  EXPECT_EQ(editor.OriginY(), 1);
  EXPECT_EQ(editor.DisplayWidth(), 314);
  EXPECT_EQ(editor.DisplayHeight(), 251);
  EXPECT_EQ(editor.Rect(), (TCropRect{28, 1, 314, 251}));

  // The preview area's own position moves everything with it.
  TCropEditor shifted;
  shifted.Layout(10, 20, 370, 253, 720, 576, 720, 576);
  EXPECT_EQ(shifted.OriginX(), 38);
  EXPECT_EQ(shifted.OriginY(), 21);
}

TEST(CropEditor, WideSourceFillsTheWidth) {
  // 1280 x 720: a = 3.459 >= b = 2.846, top and bottom margins round((253 - 720/3.459) / 2) =
  // round(22.43) = 22; the picture 370 x 209, the rectangle 368 x 207 at (1, 23).
  TCropEditor editor;
  editor.Layout(0, 0, 370, 253, 1280, 720, 1280, 720);
  editor.Reset();
  EXPECT_EQ(editor.Rect(), (TCropRect{1, 23, 368, 207}));
}

TEST(CropEditor, TopMarginOfTenPreviewPixelsIsTwentyTwoSourcePixels) {
  TCropEditor editor = PalEditor();
  editor.SpinChanged(TCropSide::Up, 10);
  EXPECT_EQ(editor.Rect(), (TCropRect{28, 11, 314, 241}));
  // 10 x 576 / 251 = 22.95 -> 23 -> 2 x (23 div 2) = 22.
  EXPECT_EQ(editor.SourceMargins(), (TSourceCrop{22, 0, 0, 0}));
}

TEST(CropEditor, SourceMarginsAreEvenAndScaledPerAxis) {
  struct Case {
    TCropMargins view;
    TSourceCrop source;
  };
  // sy = 576 / 251 = 2.2948, sx = 720 / 314 = 2.2930.
  const Case cases[] = {
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
      // 1 x 2.29 = 2.29 -> 2; 3 x 2.29 = 6.88 -> 7 -> 6 (odd goes one lower).
      {{1, 3, 0, 0}, {2, 0, 6, 0}},
      // 5 x 2.2948 = 11.47 -> 11 -> 10; 7 x 2.2930 = 16.05 -> 16.
      {{5, 0, 7, 0}, {10, 16, 0, 0}},
      // 100 x 2.2930 = 229.3 -> 229 -> 228; 40 x 2.2948 = 91.8 -> 92.
      {{0, 40, 0, 100}, {0, 0, 92, 228}},
  };
  for (const Case& c : cases) {
    TCropEditor editor = PalEditor();
    editor.Restore(c.view);
    EXPECT_EQ(editor.SourceMargins(), c.source)
        << c.view.Up << " " << c.view.Down << " " << c.view.Left << " " << c.view.Right;
  }
}

TEST(CropEditor, EqualSizesAreNotScaledAndTiesRoundToEven) {
  // A 314 x 251 source shown at its own size: the margins are taken as they are, odd ones one
  // lower.
  TCropEditor same;
  same.Layout(0, 0, 316, 253, 314, 251, 314, 251);
  ASSERT_EQ(same.DisplayWidth(), 314);
  ASSERT_EQ(same.DisplayHeight(), 251);
  same.Restore({9, 4, 3, 12});
  EXPECT_EQ(same.SourceMargins(), (TSourceCrop{8, 2, 4, 12}));

  // Half the display size: scale exactly 2... and 0.5 with a half-way value: 5 x 0.5 = 2.5
  // rounds to 2, 7 x 0.5 = 3.5 to 4 (then 4), 3 x 0.5 = 1.5 to 2.
  TCropEditor half;
  half.Layout(0, 0, 202, 102, 200, 100, 100, 50);
  ASSERT_EQ(half.DisplayWidth(), 200);
  half.Restore({5, 7, 3, 0});
  EXPECT_EQ(half.SourceMargins(), (TSourceCrop{2, 2, 4, 0}));
}

TEST(CropEditor, FileWithoutVideoStoresZeros) {
  TCropEditor editor = PalEditor();
  editor.Restore({10, 10, 10, 10});
  editor.Clear();
  EXPECT_EQ(editor.Margins(), TCropMargins{});
  EXPECT_EQ(editor.SourceMargins(), TSourceCrop{});
}

TEST(CropEditor, SpinChangesMoveTheMatchingEdge) {
  TCropEditor editor = PalEditor();
  editor.SpinChanged(TCropSide::Down, 20);
  editor.SpinChanged(TCropSide::Left, 7);
  editor.SpinChanged(TCropSide::Right, 3);
  EXPECT_EQ(editor.Rect(), (TCropRect{35, 1, 304, 231}));
  EXPECT_EQ(editor.Margins(), (TCropMargins{0, 20, 7, 3}));
  // Below zero a margin becomes 0.
  editor.SpinChanged(TCropSide::Left, -1);
  EXPECT_EQ(editor.Margins().Left, 0);
  EXPECT_EQ(editor.Rect(), (TCropRect{28, 1, 311, 231}));
}

TEST(CropEditor, MarginsCannotGrowWhileTheRectangleIsAtItsMinimum) {
  TCropEditor editor = PalEditor();
  // Height 251: Up 200 and Down 40 leave 11; one more pixel gives the minimum of 10.
  editor.SpinChanged(TCropSide::Up, 200);
  editor.SpinChanged(TCropSide::Down, 40);
  ASSERT_EQ(editor.Rect().Height, 11);
  editor.SpinChanged(TCropSide::Down, 41);
  ASSERT_EQ(editor.Rect().Height, 10);
  // At the minimum neither vertical margin grows; the refused value goes back.
  editor.SpinChanged(TCropSide::Down, 42);
  EXPECT_EQ(editor.Margins().Down, 41);
  editor.SpinChanged(TCropSide::Up, 201);
  EXPECT_EQ(editor.Margins().Up, 200);
  EXPECT_EQ(editor.Rect(), (TCropRect{28, 201, 314, 10}));
  // Shrinking a margin is always allowed.
  editor.SpinChanged(TCropSide::Up, 199);
  EXPECT_EQ(editor.Rect(), (TCropRect{28, 200, 314, 11}));
  // The horizontal margins are independent of the height.
  editor.SpinChanged(TCropSide::Left, 5);
  EXPECT_EQ(editor.Margins().Left, 5);

  // Width: a step of ten at once stops at the minimum instead of passing it.
  editor.SpinChanged(TCropSide::Right, 295);
  ASSERT_EQ(editor.Rect().Width, 14);
  editor.SpinChanged(TCropSide::Right, 305);
  EXPECT_EQ(editor.Rect().Width, 10);
  EXPECT_EQ(editor.Margins().Right, 299);
  editor.SpinChanged(TCropSide::Left, 6);
  EXPECT_EQ(editor.Margins().Left, 5);
}

TEST(CropEditor, TopHandleDraggedDownTenPixelsIsATopMarginOfTen) {
  TCropEditor editor = PalEditor();
  editor.Pressed(editor.Rect());
  editor.MouseMoved({28, 11, 314, 241}, 157, 0);
  EXPECT_EQ(editor.Rect(), (TCropRect{28, 11, 314, 241}));
  EXPECT_EQ(editor.Margins(), (TCropMargins{10, 0, 0, 0}));
  EXPECT_FALSE(editor.Updating());
  EXPECT_EQ(editor.SourceMargins(), (TSourceCrop{22, 0, 0, 0}));
}

TEST(CropEditor, DragInsideThePictureSetsAllFourMargins) {
  TCropEditor editor = PalEditor();
  editor.Restore({10, 10, 10, 10});
  editor.Pressed(editor.Rect());
  // Moved by (+5, +3): left 43, top 14.
  editor.MouseMoved({43, 14, 294, 231}, 50, 50);
  EXPECT_EQ(editor.Rect(), (TCropRect{43, 14, 294, 231}));
  EXPECT_EQ(editor.Margins(), (TCropMargins{13, 7, 15, 5}));
}

TEST(CropEditor, DragPastTheRightEdgeGoesBackToThePressPositionAndStretches) {
  TCropEditor editor = PalEditor();
  editor.Restore({10, 141, 10, 0});  // rectangle (38, 11, 304, 100)
  editor.SpinChanged(TCropSide::Right, 104);  // (38, 11, 200, 100)
  ASSERT_EQ(editor.Rect(), (TCropRect{38, 11, 200, 100}));
  editor.Pressed(editor.Rect());
  // Dragged 150 to the right by a point 100 pixels inside: the bottom stays inside.
  editor.MouseMoved({188, 11, 200, 100}, 100, 40);
  // Back to the left it had at the press, stretched to the picture's right edge.
  EXPECT_EQ(editor.Rect(), (TCropRect{38, 11, 304, 100}));
  EXPECT_EQ(editor.Margins(), (TCropMargins{10, 141, 10, 0}));
}

TEST(CropEditor, DragPastTheBottomRightCornerGoesBackToThePressPosition) {
  TCropEditor editor = PalEditor();
  editor.Restore({20, 131, 30, 84});  // (58, 21, 200, 100)
  editor.Pressed(editor.Rect());
  editor.MouseMoved({158, 181, 200, 100}, 10, 10);
  EXPECT_EQ(editor.Rect(), (TCropRect{58, 21, 284, 231}));
  EXPECT_EQ(editor.Margins(), (TCropMargins{20, 0, 30, 0}));
}

TEST(CropEditor, ResizingPastTheEdgesStopsThere) {
  TCropEditor editor = PalEditor();
  editor.Restore({10, 10, 10, 10});  // (38, 11, 294, 231)
  editor.Pressed(editor.Rect());
  // The right handle dragged 30 past the picture: the mouse is beyond the right edge, so the
  // width stops where the current right margin leaves it.
  editor.MouseMoved({38, 11, 324, 231}, 323, 100);
  EXPECT_EQ(editor.Rect(), (TCropRect{38, 11, 294, 231}));
  EXPECT_EQ(editor.Margins(), (TCropMargins{10, 10, 10, 10}));
  // The bottom handle past the bottom: the bottom margin becomes 0.
  editor.Pressed(editor.Rect());
  editor.MouseMoved({38, 11, 294, 260}, 100, 259);
  EXPECT_EQ(editor.Rect(), (TCropRect{38, 11, 294, 241}));
  EXPECT_EQ(editor.Margins(), (TCropMargins{10, 0, 10, 10}));
  // The top handle above the picture: the top goes to the picture's top.
  editor.Pressed(editor.Rect());
  editor.MouseMoved({38, -5, 294, 257}, 100, 0);
  EXPECT_EQ(editor.Rect().Top, 1);
  EXPECT_EQ(editor.Margins().Up, 0);
  // The left handle left of the picture: the left goes back to the last left margin.
  editor.Pressed(editor.Rect());
  editor.MouseMoved({20, 1, 312, 251}, 0, 100);
  EXPECT_EQ(editor.Rect().Left, 38);
  EXPECT_EQ(editor.Margins().Left, 10);
}

TEST(CropEditor, DragByTheMiddlePastTheRightEdgeKeepsTheMinimumSize) {
  TCropEditor editor = PalEditor();
  editor.Restore({10, 141, 10, 204});  // (38, 11, 100, 100)
  editor.Pressed(editor.Rect());
  // Grabbed at x = 95 and moved so far right that the mouse passes the picture's right edge
  // and the right-edge rule leaves 314 - 310 - 204 pixels: never below 10, and inside.
  editor.MouseMoved({338, 11, 100, 100}, 95, 50);
  EXPECT_GE(editor.Rect().Width, TCropEditor::kMinimumSize);
  EXPECT_LE(editor.Rect().Left + editor.Rect().Width, editor.OriginX() + editor.DisplayWidth());
  const TCropMargins m = editor.Margins();
  EXPECT_EQ(m.Left + m.Right + editor.Rect().Width, editor.DisplayWidth());
}

TEST(CropEditor, ResetGivesTheWholePicture) {
  TCropEditor editor = PalEditor();
  editor.Restore({10, 20, 30, 40});
  editor.Reset();
  EXPECT_EQ(editor.Margins(), TCropMargins{});
  EXPECT_EQ(editor.Rect(), editor.DisplayRect());
  EXPECT_EQ(editor.SourceMargins(), TSourceCrop{});
}

TEST(CropEditor, ZoomChoiceBothWays) {
  struct Case {
    const char* stored;
    int index;
    const char* afterOk;
  };
  const Case cases[] = {
      {"full", 0, "full"}, {"lbox", 1, "lbox"}, {"pan", 0, "full"},
      {"orig", -1, "orig"}, {"cent", -1, "cent"}, {"", 0, "full"},
  };
  for (const Case& c : cases) {
    const int index = CropZoomIndex(c.stored);
    EXPECT_EQ(index, c.index) << c.stored;
    EXPECT_EQ(CropZoomAfterOk(index, c.stored), c.afterOk) << c.stored;
  }
}

TEST(CropEditor, SourceLabelShortensLongNames) {
  const std::string fifty = "/media/clips/" + std::string(33, 'a') + ".avi";
  ASSERT_EQ(fifty.size(), 50u);
  EXPECT_EQ(CropSourceLabel(fifty), fifty);
  const std::string longer = "/media/clips/" + std::string(40, 'b') + ".mpeg";
  EXPECT_EQ(CropSourceLabel(longer), longer.substr(0, 44) + "...mpeg  ");
  // Characters, not bytes: 51 characters of two bytes each.
  const std::string wide = "/m/" + [] {
    std::string s;
    for (int i = 0; i < 44; ++i) s += "\xC3\xA9";  // é
    return s;
  }() + ".mkv";
  EXPECT_EQ(CropSourceLabel(wide), "/m/" + std::string(wide.substr(3, 41 * 2)) + "...mkv  ");
}

TEST(CropEditor, TimeTexts) {
  EXPECT_EQ(CropLengthText(12345678), "12.345 Second");
  EXPECT_EQ(CropClockText(3'725'400'000), "1:02:05");
  // 2.5 s rounds to even: 2; 3.5 s to 4.
  EXPECT_EQ(CropClockText(2'500'000), "0:00:02");
  EXPECT_EQ(CropClockText(3'500'000), "0:00:04");
}

TEST(CropEditor, SliderSeeksExceptAtItsVeryStart) {
  EXPECT_FALSE(CropSeekTarget(0, 376, 60'000'000).has_value());
  // Nothing known about the length: the product is 0 as well.
  EXPECT_FALSE(CropSeekTarget(100, 376, 0).has_value());
  EXPECT_FALSE(CropSeekTarget(10, 0, 60'000'000).has_value());
  ASSERT_TRUE(CropSeekTarget(188, 376, 60'000'000).has_value());
  EXPECT_EQ(*CropSeekTarget(188, 376, 60'000'000), 30'000'000);
  EXPECT_EQ(*CropSeekTarget(1, 376, 60'000'000), 159'574);  // trunc(1/376 x 60 s)
}

}  // namespace
}  // namespace orvo

// The watermark dialog's model: entries and their order, storing into the row, the Effect values,
// the preview frame processing, the visibility window, the title, the position-slider rule, text
// layer bitmaps and the colour table.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>

#include "app/FileRecord.h"
#include "app/WaterMark.h"
#include "app/WaterMarkEditor.h"
#include "support/test_media.h"

namespace orvo {
namespace {

// Builds a font from a name, a size and a colour; its other fields keep their default values.
TWmFont Font(const std::string& name, int size, TColor color) {
  TWmFont f;
  f.Name = name;
  f.Size = size;
  f.Color = color;
  return f;
}

// A layer lookup over a table of ids.
auto Layers(std::map<int, TLayerState> table) {
  // The lambda holds its own copy of the table; an id that is not in it gives nullopt, which
  // StoreToRow takes as an entry with no layer and stores the entry's own values.
  return [table = std::move(table)](int id) -> std::optional<TLayerState> {
    auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
}

// Three entries are stored over two old records, so StoreToRow must reuse index 0, overwrite index
// 1 with an image and append a third.
TEST(WaterMarkEditorTest, StoringReusesRecordsByIndexRoundsLayersAndKeepsNegativePositions) {
  TlvFilesRecord row;
  // Two old records: index 0 an image record that becomes a text, index 1 removed later.
  for (int i = 0; i < 2; ++i) row.WaterMarks.push_back(std::make_unique<TWmRec>());
  row.WaterMarks[0]->Kind = 1;
  row.WaterMarks[0]->ImageFile = "/old.bmp";
  row.WaterMarks[0]->ImageLeft = 77;
  // The raw pointer is kept only to check later that StoreToRow reuses this record and does not
  // replace it.
  const TWmRec* reused = row.WaterMarks[0].get();

  TWaterMarkEditor editor;
  const TWmFont font = Font("DejaVu Sans", 20, 0x0000FF);
  // The arguments are the font, the back colour, the alpha, the rectangle, the duration in µs
  // (12.5 s, which becomes EndSec) and the layer id looked up at store time.
  editor.AddText(font, 0x00FF00, 125, QRectF(10, 20, 60, 24), 12'500'000, 7);
  editor.Entry(0).Text = "Hello";
  editor.AddImage("/pic.bmp", 200, QRectF(0, 0, 32, 16), 12'500'000, 8);
  editor.AddText(font, 0x00FF00, 90, QRectF(1, 1, 5, 5), 12'500'000, 9);

  TWmAdjustments adj;
  adj.Brightness = 300;
  adj.Exposure = -20;
  adj.ProcessImage = true;
  // The layer table overrides each entry's rectangle and alpha by layer id; id 7 gives x −20.5,
  // width 60.4 and alpha 140 in place of the entry's 10, 60 and 125.
  editor.StoreToRow(row,
                    Layers({{7, {QRectF(-20.5, 30.5, 60.4, 23.6), 140}},
                            {8, {QRectF(100.49, 50.51, 32, 16), 33}},
                            {9, {QRectF(2.5, 3.5, 5, 5), 90}}}),
                    adj);

  ASSERT_EQ(row.WaterMarks.size(), 3u);
  EXPECT_EQ(row.WaterMarks[0].get(), reused);  // the object at index 0 is the same one
  const TWmRec& text = *row.WaterMarks[0];
  EXPECT_EQ(text.Kind, 0);
  EXPECT_EQ(text.Text, "Hello");
  EXPECT_EQ(text.TextLeft, -20);  // ties to even: -20.5 -> -20, negative kept
  EXPECT_EQ(text.TextTop, 30);    // 30.5 -> 30
  // Width is taken as right edge minus left edge before rounding, so 60.4 becomes 60.
  EXPECT_EQ(text.TextWidth, 60);  // (-20.5 + 60.4) - (-20.5) = 60.4
  EXPECT_EQ(text.TextHeight, 24);
  EXPECT_EQ(text.TextAlpha, 140);
  EXPECT_EQ(text.Font.Name, "DejaVu Sans");
  EXPECT_EQ(text.Font.Size, 20);
  EXPECT_EQ(text.Font.Color, 0x0000FFu);
  EXPECT_EQ(text.BackColor, 0x00FF00u);
  EXPECT_FALSE(text.HasBackColor);
  EXPECT_EQ(text.StartSec, 0);
  EXPECT_EQ(text.EndSec, 12.5);  // the whole file
  // The other kind's fields of a reused record keep their old values.
  EXPECT_EQ(text.ImageFile, "/old.bmp");
  EXPECT_EQ(text.ImageLeft, 77);

  const TWmRec& image = *row.WaterMarks[1];
  EXPECT_EQ(image.Kind, 1);
  EXPECT_EQ(image.ImageFile, "/pic.bmp");
  // 100.49 rounds down to 100 and 50.51 up to 51; these are not ties.
  EXPECT_EQ(image.ImageLeft, 100);
  EXPECT_EQ(image.ImageTop, 51);
  EXPECT_EQ(image.ImageWidth, 32);
  EXPECT_EQ(image.ImageHeight, 16);
  EXPECT_EQ(image.ImageAlpha, 33);
  EXPECT_EQ(row.WaterMarks[2]->TextLeft, 2);  // 2.5 -> 2
  EXPECT_EQ(row.WaterMarks[2]->TextTop, 4);   // 3.5 -> 4

  // Brightness, Exposure and ProcessImage come from the adjustments; Contrast 0, Saturation 255
  // and ProcessText false are the defaults of TWmAdjustments carried into the row.
  EXPECT_EQ(row.Brightness, 300);
  EXPECT_EQ(row.Contrast, 0);
  EXPECT_EQ(row.Saturation, 255);
  EXPECT_EQ(row.Exposure, -20);
  EXPECT_FALSE(row.ProcessText);
  EXPECT_TRUE(row.ProcessImage);

  // Storing fewer entries shortens the list; a later font change of the entry does not reach the
  // stored record.
  editor.SetCurrent(2);
  editor.DeleteCurrent();
  editor.DeleteCurrent();
  // The row keeps 20 after the entry changes to 60, so StoreToRow copies the font into the record
  // rather than sharing it.
  editor.Entry(0).Item.Font.Size = 60;
  EXPECT_EQ(row.WaterMarks[0]->Font.Size, 20);
  editor.StoreToRow(row, Layers({}), adj);
  ASSERT_EQ(row.WaterMarks.size(), 1u);
  EXPECT_EQ(row.WaterMarks[0].get(), reused);
  EXPECT_EQ(row.WaterMarks[0]->Font.Size, 60);
  // Without its layer the entry's own values are stored.
  EXPECT_EQ(row.WaterMarks[0]->TextLeft, 10);
  EXPECT_EQ(row.WaterMarks[0]->TextAlpha, 125);
}

// LoadFromRow makes one entry per record, including one whose text is blank, and makes the last of
// them current.
TEST(WaterMarkEditorTest, ReadingBackARowKeepsEveryItemAndStoresItUnchanged) {
  TlvFilesRecord row;
  auto add = [&](int kind, const std::string& text, const std::string& file) {
    auto rec = std::make_unique<TWmRec>();
    rec->Kind = kind;
    rec->Text = text;
    rec->ImageFile = file;
    rec->TextLeft = 5;
    rec->StartSec = 3;
    rec->EndSec = 9;
    rec->Font.Size = 33;
    row.WaterMarks.push_back(std::move(rec));
  };
  add(0, "first", "");
  add(0, "   ", "");  // blank: no layer, but kept
  add(1, "", "/img.bmp");
  TWaterMarkEditor editor;
  editor.LoadFromRow(row);
  ASSERT_EQ(editor.Count(), 3);
  EXPECT_EQ(editor.Current(), 2);
  EXPECT_EQ(editor.Entry(0).Text, "first");
  EXPECT_EQ(editor.Entry(1).Text, "   ");
  // An image record's entry text is its file path.
  EXPECT_EQ(editor.Entry(2).Text, "/img.bmp");
  // Loaded entries have no layer yet (−1), so storing them back without layers copies each
  // record's own values.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(editor.Entry(i).Item.LayerId, -1);
  EXPECT_TRUE(IsBlankText(editor.Entry(1).Text));
  EXPECT_FALSE(IsBlankText(editor.Entry(0).Text));

  TlvFilesRecord copy;
  editor.StoreToRow(copy, Layers({}), TWmAdjustments());
  ASSERT_EQ(copy.WaterMarks.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(copy.WaterMarks[i]->Kind, row.WaterMarks[i]->Kind);
    EXPECT_EQ(copy.WaterMarks[i]->StartSec, 3);
    EXPECT_EQ(copy.WaterMarks[i]->EndSec, 9);
  }
  EXPECT_EQ(copy.WaterMarks[1]->Text, "   ");
  EXPECT_EQ(copy.WaterMarks[1]->Font.Size, 33);
  EXPECT_EQ(copy.WaterMarks[1]->TextLeft, 5);
  EXPECT_EQ(copy.WaterMarks[2]->ImageFile, "/img.bmp");
}

// Four entries hold texts a to d with layer ids 10 to 13; each AddText makes the new entry
// current, which is why index 3 is current.
TEST(WaterMarkEditorTest, DeleteUpAndDownFollowTheListRules) {
  TWaterMarkEditor editor;
  for (int i = 0; i < 4; ++i) {
    editor.AddText(TWmFont(), 0, 125, QRectF(0, 0, 1, 1), 0, 10 + i);
    editor.Entry(i).Text = std::string(1, static_cast<char>('a' + i));
  }
  auto texts = [&] {
    std::string s;
    for (int i = 0; i < editor.Count(); ++i) s += editor.Entry(i).Text;
    return s;
  };
  EXPECT_EQ(editor.Current(), 3);
  EXPECT_FALSE(editor.MoveDown());
  editor.SetCurrent(0);
  EXPECT_FALSE(editor.MoveUp());
  // MoveDown swaps the current entry with the next one and the current index follows it, which
  // LayerOrder shows as the ids in list order.
  EXPECT_TRUE(editor.MoveDown());
  EXPECT_EQ(texts(), "bacd");
  EXPECT_EQ(editor.Current(), 1);
  EXPECT_EQ(editor.LayerOrder(), (std::vector<int>{11, 10, 12, 13}));
  editor.SetCurrent(3);
  EXPECT_TRUE(editor.MoveUp());
  EXPECT_EQ(texts(), "badc");
  EXPECT_EQ(editor.Current(), 2);

  // Delete: the entry before becomes current; the first when the first went.
  EXPECT_EQ(editor.DeleteCurrent(), 13);  // "d"
  EXPECT_EQ(texts(), "bac");
  EXPECT_EQ(editor.Current(), 1);
  editor.SetCurrent(0);
  EXPECT_EQ(editor.DeleteCurrent(), 11);
  EXPECT_EQ(texts(), "ac");
  EXPECT_EQ(editor.Current(), 0);
  // Deleting "a" leaves "c" at index 0, still current; deleting that returns 12 and leaves nothing
  // current.
  editor.DeleteCurrent();
  EXPECT_EQ(editor.DeleteCurrent(), 12);
  EXPECT_EQ(editor.Current(), -1);
  EXPECT_TRUE(editor.Empty());
  EXPECT_EQ(editor.DeleteCurrent(), -1);  // nothing current: nothing happens
  EXPECT_FALSE(editor.MoveUp());
  EXPECT_FALSE(editor.MoveDown());
}

TEST(WaterMarkEditorTest, NewItemsTakeTheirRectangleOpacityAndTheWholeFileAsWindow) {
  TWaterMarkEditor editor;
  // The rectangle is centred on the point: 160 − 81 / 2 = 119.5 and 120 − 31 / 2 = 104.5.
  const QRectF rect = CenteredRect(QPointF(160, 120), QSizeF(81, 31));
  EXPECT_DOUBLE_EQ(rect.left(), 119.5);
  EXPECT_DOUBLE_EQ(rect.top(), 104.5);
  // A new text reads "Add Text" and is visible from 0 to the duration rounded up to the next
  // millisecond.
  editor.AddText(TWmFont(), 0x123456, 125, rect, 59'999'999, 3);
  const TWmItemRec& item = editor.Entry(0).Item;
  EXPECT_EQ(editor.Entry(0).Text, "Add Text");
  EXPECT_EQ(item.TextLeft, 120);  // 119.5 -> 120 (even)
  EXPECT_EQ(item.TextTop, 104);   // 104.5 -> 104 (even)
  EXPECT_EQ(item.TextWidth, 81);
  EXPECT_EQ(item.TextAlpha, 125);
  EXPECT_EQ(item.BackColor, 0x123456u);
  EXPECT_FALSE(item.HasBackColor);
  EXPECT_EQ(item.StartSec, 0);
  EXPECT_EQ(item.EndSec, 60);  // up to the next millisecond of 59.999999 s
  // A duration of −1 gives EndSec 0, and adding the image makes index 1 current.
  editor.AddImage("/a.png", 77, QRectF(-3, 4, 16, 8), -1, 4);  // unknown duration
  EXPECT_EQ(editor.Current(), 1);
  EXPECT_EQ(editor.Entry(1).Item.Kind, 1);
  EXPECT_EQ(editor.Entry(1).Item.ImageLeft, -3);
  EXPECT_EQ(editor.Entry(1).Item.ImageAlpha, 77);
  EXPECT_EQ(editor.Entry(1).Item.EndSec, 0);
  // IndexOfLayer maps a layer id to its entry's index, giving −1 for an id no entry has.
  EXPECT_EQ(editor.IndexOfLayer(4), 1);
  EXPECT_EQ(editor.IndexOfLayer(99), -1);
  // SetWindow writes both times of the current entry.
  editor.SetWindow(2, 4);
  EXPECT_EQ(editor.Entry(1).Item.StartSec, 2);
  EXPECT_EQ(editor.Entry(1).Item.EndSec, 4);
}

// The window is half-open in µs: StartSec × 10⁶ is included and EndSec × 10⁶ is not, so 12 500 000
// is hidden for an end of 12.5.
TEST(WaterMarkEditorTest, VisibilityWindowRunsFromItsStartUpToItsEnd) {
  TWmItemFields item;
  item.StartSec = 10;
  item.EndSec = 12.5;
  const struct {
    int64_t pts;
    bool visible;
  } cases[] = {{9'999'999, false}, {10'000'000, true}, {12'499'999, true}, {12'500'000, false},
               {12'999'999, false}, {0, false}};
  for (const auto& c : cases) EXPECT_EQ(ItemVisibleAt(item, c.pts), c.visible) << c.pts;
  item.StartSec = 0;
  // With a start of 0, a negative stamp still counts as inside the window.
  EXPECT_TRUE(ItemVisibleAt(item, -400'000));  // stamped before the file's start
  EXPECT_FALSE(ItemVisibleAt(item, 12'500'000));
  // An empty window shows nowhere.
  item.StartSec = item.EndSec = 3;
  EXPECT_FALSE(ItemVisibleAt(item, 3'000'000));
}

// A frame of one colour, 0xRRGGBB.
void FillFrame(TBitmap& frame, int w, int h, uint32_t rgb) {
  // SetSize comes before Fill so the fill covers the new size.
  frame.SetSize(w, h);
  frame.Fill(rgb);
}
uint32_t PixelRgb(const TBitmap& frame, int x, int y) {
  // A pixel is three bytes in blue, green, red order; they are reassembled as 0xRRGGBB.
  const uint8_t* p = frame.ScanLine(y) + x * 3;
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// Accepted forms are h:m:s, m:s and plain seconds, with an optional fraction and surrounding
// spaces, all rounded to the millisecond: 0.0004 gives 0 and 1.23456 gives 1.235.
TEST(WaterMarkEditorTest, TypedTimesReadClockTextAndPlainSeconds) {
  const struct {
    const char* typed;
    std::optional<double> seconds;
  } cases[] = {
      {"00:00:03.500", 3.5}, {"01:02:03.004", 3723.004}, {"2:03", 123.0}, {"0:02.5", 2.5},
      {"3.5", 3.5},          {"  12 ", 12.0},            {"7", 7.0},      {"0.0004", 0.0},
      {"1.23456", 1.235},    {"100", 100.0},             {"", std::nullopt},
      {"abc", std::nullopt}, {"-1", std::nullopt},       {"1:60", std::nullopt},
      {"1:2:3:4", std::nullopt}, {"3.5.1", std::nullopt}, {"1.5:10", std::nullopt},
      {":", std::nullopt},   {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::optional<double> read = ParseTypedTime(c.typed);
    ASSERT_EQ(read.has_value(), c.seconds.has_value());
    if (read) {
      EXPECT_DOUBLE_EQ(*read, *c.seconds);
    }
  }
  // What the boxes show reads back as the same time.
  for (const double seconds : {0.0, 1.5, 59.999, 3723.004}) {
    const std::string shown = WindowTimeText(seconds);
    ASSERT_TRUE(ParseTypedTime(shown)) << shown;
    EXPECT_DOUBLE_EQ(*ParseTypedTime(shown), seconds) << shown;
  }
  EXPECT_EQ(WindowTimeText(3.25), "00:00:03.250");
  EXPECT_EQ(WindowTimeText(3723.004), "01:02:03.004");
}

TEST(WaterMarkEditorTest, WindowTimesStayInTheFileWithTheStartNotAfterTheEnd) {
  TWaterMarkEditor editor;
  // With no current entry every window setter refuses and returns false.
  EXPECT_FALSE(editor.SetWindowStart(1));  // nothing current
  EXPECT_FALSE(editor.StepWindowEnd(0.1));
  editor.SetDuration(7'040'000);
  // 7 040 000 µs gives an end of 7.04 s.
  editor.AddText(TWmFont(), 0, 125, QRectF(0, 0, 10, 10), editor.Duration(), 1);
  const TWmItemRec& item = editor.Entry(0).Item;
  EXPECT_EQ(item.EndSec, 7.04);
  const struct {
    char what;  // 's' start, 'e' end, '+'/'-' step the start, '>'/'<' step the end
    double value;
    double start, end;
  } steps[] = {
      {'s', 3, 3, 7.04},     {'e', 5, 3, 5},       {'s', 6, 5, 5},         {'s', -2, 0, 5},
      {'+', 0.1, 0.1, 5},    {'+', 0.1, 0.2, 5},   {'+', 0.1, 0.3, 5},     {'-', 0.1, 0.2, 5},
      {'-', 1, 0, 5},        {'e', 2, 0, 2},       {'s', 1.5, 1.5, 2},     {'e', 1, 1.5, 1.5},
      {'>', 0.1, 1.5, 1.6},  {'e', 99, 1.5, 7.04}, {'>', 0.1, 1.5, 7.04},  {'<', 1, 1.5, 6.04},
      {'s', 6.04, 6.04, 6.04}, {'<', 0.1, 6.04, 6.04}, {'e', 6.0004, 6.04, 6.04},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(1, step.what) + " " + std::to_string(step.value));
    switch (step.what) {
      case 's': EXPECT_TRUE(editor.SetWindowStart(step.value)); break;
      case 'e': EXPECT_TRUE(editor.SetWindowEnd(step.value)); break;
      case '+': EXPECT_TRUE(editor.StepWindowStart(step.value)); break;
      case '-': EXPECT_TRUE(editor.StepWindowStart(-step.value)); break;
      case '>': EXPECT_TRUE(editor.StepWindowEnd(step.value)); break;
      case '<': EXPECT_TRUE(editor.StepWindowEnd(-step.value)); break;
    }
    // Exactly the millisecond times, with no drift from repeated tenths.
    EXPECT_EQ(item.StartSec, step.start);
    EXPECT_EQ(item.EndSec, step.end);
  }
  // A file of unknown length bounds only the start.
  editor.SetDuration(0);
  // With duration 0 the end has no upper bound, and a NaN start is refused.
  EXPECT_TRUE(editor.SetWindowEnd(5000));
  EXPECT_EQ(item.EndSec, 5000);
  EXPECT_FALSE(editor.SetWindowStart(std::nan("")));
}

TEST(WaterMarkEditorTest, NewTextsStartInDejaVuSansWhenTheSystemHasIt) {
  using Families = std::vector<std::string>;
  // DejaVu Sans wins when present, matched without regard to case and returned in this spelling;
  // next comes Liberation Sans, otherwise the first family, and an empty list still gives DejaVu
  // Sans.
  EXPECT_EQ(DefaultFontName(Families{"Abyssinica SIL", "DejaVu Sans", "DejaVu Serif"}),
            "DejaVu Sans");
  EXPECT_EQ(DefaultFontName(Families{"Abyssinica SIL", "dejavu sans"}), "DejaVu Sans");
  EXPECT_EQ(DefaultFontName(Families{"Abyssinica SIL", "Liberation Sans"}), "Liberation Sans");
  EXPECT_EQ(DefaultFontName(Families{"Abyssinica SIL", "Cantarell"}), "Abyssinica SIL");
  EXPECT_EQ(DefaultFontName(Families{}), "DejaVu Sans");
}

TEST(WaterMarkEditorTest, PositionSliderFollowsReportsExceptWhileHeldOrSeeking) {
  TWaterMarkEditor editor;
  // Without a duration the slider stays at 0 and reports are not followed.
  EXPECT_EQ(editor.SliderValue(1'000'000, 400), 0);  // no duration
  EXPECT_FALSE(editor.PositionReported(1'000'000));
  editor.SetDuration(8'000'000);
  const struct {
    int64_t time;
    int value;
  } values[] = {{0, 0}, {1'000'000, 50}, {1'019'999, 50}, {1'020'000, 51}, {8'000'000, 400},
                {9'000'000, 400}, {-5, 0}};
  for (const auto& v : values) EXPECT_EQ(editor.SliderValue(v.time, 400), v.value) << v.time;
  // 100 / 400 × 8 s = 2 s; 500 lies past the end and clamps to 8 s.
  EXPECT_EQ(editor.SeekTarget(100, 400), 2'000'000);
  EXPECT_EQ(editor.SeekTarget(500, 400), 8'000'000);

  EXPECT_TRUE(editor.PositionReported(1'000'000));
  editor.SliderPressed();
  EXPECT_TRUE(editor.Seeking());
  EXPECT_FALSE(editor.PositionReported(1'040'000));
  // Releasing at 300 asks for 300 / 400 × 8 s = 6 s.
  EXPECT_EQ(editor.SliderReleased(300, 400), 6'000'000);
  // A report from before the seek does not pull the handle back; one near the target does.
  EXPECT_FALSE(editor.PositionReported(1'080'000));
  EXPECT_TRUE(editor.PositionReported(6'040'000));
  EXPECT_FALSE(editor.Seeking());
  // A seek the player never reports near is given up at the second report.
  editor.SliderReleased(100, 400);
  // 7 s is the first report after the 2 s seek and is ignored; 7.04 s, the second, is followed.
  EXPECT_FALSE(editor.PositionReported(7'000'000));
  EXPECT_TRUE(editor.PositionReported(7'040'000));
}

TEST(WaterMarkEditorTest, PreviewFramesGetTheCropOutlineAndAdjustmentsOnlyOffNeutral) {
  TBitmap frame;
  FillFrame(frame, 40, 30, 0x646464);
  // The margins are left, top, right and bottom: 40 − 8 = 32 and 30 − 2 = 28.
  TWmCropMargins crop{4, 6, 8, 2};  // rectangle (4,6)-(32,28)
  ProcessPreviewFrame(frame, crop, TWmAdjustments());
  const uint32_t green = 0x008000, gray = 0x646464;
  const struct {
    int x, y;
    uint32_t rgb;
  } expected[] = {
      {4, 6, green},   {5, 7, green},   {6, 8, gray},   {3, 6, gray},   {4, 5, gray},
      {31, 27, green}, {30, 26, green}, {29, 25, gray}, {32, 27, gray}, {31, 28, gray},
      {18, 6, green},  {18, 7, green},  {18, 8, gray},  {18, 26, green}, {18, 25, gray},
      {4, 17, green},  {5, 17, green},  {6, 17, gray},  {31, 17, green}, {0, 0, gray},
  };
  for (const auto& e : expected) EXPECT_EQ(PixelRgb(frame, e.x, e.y), e.rgb) << e.x << "," << e.y;

  // Neutral values leave every other pixel as it was; one value off neutral runs both steps,
  // with the neutral brightness of 255 taking one level off.
  TBitmap plain;
  FillFrame(plain, 8, 8, 0x6496C8);
  ApplyPreviewAdjustments(plain, TWmAdjustments());
  EXPECT_EQ(PixelRgb(plain, 3, 3), 0x6496C8u);
  TWmAdjustments exposure;
  exposure.Exposure = 1;  // tiny: the change is the colour step's (100,150,200) -> (99,149,199)
  TBitmap expectedFrame;
  FillFrame(expectedFrame, 8, 8, 0x6496C8);
  // The expected frame runs the same two steps directly, with the neutral brightness, contrast and
  // saturation, so the comparison checks that the order and the values match.
  AdjustColors(expectedFrame, 255, 0, 255);
  AdjustExposure(expectedFrame, 1);
  ApplyPreviewAdjustments(plain, exposure);
  EXPECT_EQ(PixelRgb(plain, 3, 3), PixelRgb(expectedFrame, 3, 3));
  EXPECT_NE(PixelRgb(plain, 3, 3), 0x6496C8u);

  // Margins beyond the frame draw nothing; a frame edge outline sits on the border pixels.
  TBitmap edge;
  FillFrame(edge, 10, 10, 0xFFFFFF);
  // Zero margins put the outline on the frame's border pixels.
  DrawCropOutline(edge, {0, 0, 0, 0});
  EXPECT_EQ(PixelRgb(edge, 0, 0), green);
  EXPECT_EQ(PixelRgb(edge, 9, 9), green);
  EXPECT_EQ(PixelRgb(edge, 2, 2), 0xFFFFFFu);
  TBitmap none;
  FillFrame(none, 10, 10, 0xFFFFFF);
  // Left and right margins of 6 each exceed the width of 10, leaving no rectangle, so no pixel
  // changes.
  DrawCropOutline(none, {6, 0, 6, 0});
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(PixelRgb(none, x, y), 0xFFFFFFu);
}

TEST(WaterMarkEditorTest, ResetMakesTheEffectValuesNeutral) {
  TWmAdjustments a;
  a.Brightness = 10;
  a.Contrast = -5;
  a.Saturation = 400;
  a.Exposure = 100;
  a.ProcessText = a.ProcessImage = true;
  EXPECT_FALSE(a.IsNeutral());
  // Reset restores a value equal to a default-constructed one and clears both Process flags.
  a.Reset();
  EXPECT_TRUE(a.IsNeutral());
  EXPECT_EQ(a, TWmAdjustments());
  EXPECT_FALSE(a.ProcessText);
  EXPECT_FALSE(a.ProcessImage);
  for (int which = 0; which < 4; ++which) {
    TWmAdjustments one;
    (which == 0 ? one.Brightness : which == 1 ? one.Contrast : which == 2 ? one.Saturation
                                                                          : one.Exposure) += 1;
    EXPECT_FALSE(one.IsNeutral()) << which;
  }
}

TEST(WaterMarkEditorTest, TextLayerBitmapHasTheTextExtentAndItsColours) {
  // Colours are 0x00BBGGRR, so 0xFF0000 is blue and 0x008000 green.
  const TWmFont font = Font("DejaVu Sans", 26, 0xFF0000);  // blue (0x00BBGGRR)
  int32_t w = 0, h = 0;
  // The layer image must have exactly the size TextExtent reports for the same font and text.
  TextExtent(font, "Add Text", w, h);
  ASSERT_GT(w, 0);
  // The last argument chooses between a transparent box and one filled with the back colour.
  const QImage transparent = TextLayerImage(font, "Add Text", 0x008000, false);
  EXPECT_EQ(transparent.width(), w);
  EXPECT_EQ(transparent.height(), h);
  const QImage filled = TextLayerImage(font, "Add Text", 0x008000, true);
  EXPECT_EQ(filled.size(), transparent.size());
  // Transparent box: the corner is see-through; some glyph pixel is opaque blue.
  EXPECT_EQ(qAlpha(transparent.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(transparent.pixel(0, h - 1)), 0);
  bool blue = false;
  for (int y = 0; y < h && !blue; ++y)
    for (int x = 0; x < w && !blue; ++x) {
      const QRgb p = transparent.pixel(x, y);
      blue = qAlpha(p) == 255 && qBlue(p) == 255 && qRed(p) == 0 && qGreen(p) == 0;
    }
  EXPECT_TRUE(blue);
  // Filled box: the corner is the box colour, opaque.
  EXPECT_EQ(filled.pixel(0, h - 1), qRgb(0, 128, 0));
  // A longer text is wider; a bigger font taller.
  EXPECT_GT(TextLayerImage(font, "Add Text longer", 0, false).width(), w);
  EXPECT_GT(TextLayerImage(Font("DejaVu Sans", 40, 0), "Add Text", 0, false).height(), h);
  // Empty text still gives an image one pixel wide at the font's full height.
  EXPECT_EQ(TextLayerImage(font, "", 0, false).size(), QSize(1, h));
}

TEST(WaterMarkEditorTest, ColourTableStartsWithTheStandardColoursAndDefaultsPickBlueAndGreen) {
  const auto& table = WmColorTable();
  // Colours are in 0x00BBGGRR order, which is why Red is 0x0000FF and Blue 0xFF0000.
  ASSERT_GE(table.size(), 21u);
  const struct {
    int index;
    const char* name;
    TColor color;
  } expected[] = {{0, "Black", 0x000000},      {1, "Maroon", 0x000080},
                  {2, "Green", 0x008000},      {7, "Gray", 0x808080},
                  {8, "Silver", 0xC0C0C0},     {9, "Red", 0x0000FF},
                  {12, "Blue", 0xFF0000},      {15, "White", 0xFFFFFF},
                  {16, "Money Green", 0xC0DCC0}, {17, "Sky Blue", 0xF0CAA6},
                  {18, "Cream", 0xF0FBFF},     {19, "Medium Gray", 0xA4A0A0}};
  for (const auto& e : expected) {
    EXPECT_STREQ(table[e.index].Name, e.name);
    EXPECT_EQ(table[e.index].Color, e.color) << e.name;
  }
  // The default indices must land on Blue for text and Green for the background, matching the
  // colours used elsewhere in these tests.
  EXPECT_STREQ(table[kDefaultTextColorIndex].Name, "Blue");
  EXPECT_STREQ(table[kDefaultBackColorIndex].Name, "Green");
  // Interface colours are plain values the rendering draws as they are.
  for (size_t i = 20; i < table.size(); ++i) EXPECT_EQ(table[i].Color >> 24, 0u) << i;
}

TEST(WaterMarkEditorTest, TitleShortensLongPathsKeepingTheExtension) {
  // The "Water Mark  " prefix is always added, even to short paths, and 55 characters still stay
  // whole.
  EXPECT_EQ(WaterMarkTitle("/v/clip.avi"), "Water Mark  /v/clip.avi");
  const std::string at55 = "/" + std::string(50, 'a') + ".avi";  // 55 characters
  EXPECT_EQ(WaterMarkTitle(at55), "Water Mark  " + at55);
  const std::string longer = "/" + std::string(60, 'b') + ".mpeg";
  // "/" plus 60 b's plus ".mpeg" is 66 characters; the first 50 ("/" and 49 b's) are kept, then
  // "...", the extension and two spaces.
  EXPECT_EQ(WaterMarkTitle(longer), "Water Mark  /" + std::string(49, 'b') + "...mpeg  ");
  // Characters, not bytes: a name of two-byte letters is cut between letters.
  std::string wide = "/";
  for (int i = 0; i < 60; ++i) wide += "\xC3\xA9";  // é
  wide += ".avi";
  const std::string title = WaterMarkTitle(wide);
  std::string expected = "Water Mark  /";
  for (int i = 0; i < 49; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(title, expected + "...avi  ");
  // A letter outside the basic plane counts as one character and is never split.
  std::string astral = "/";
  // Four-byte letters give the same cut as two-byte ones: 49 after the slash.
  for (int i = 0; i < 60; ++i) astral += "\xF0\x9F\x8E\xAC";  // clapper board
  astral += ".mkv";
  std::string astralExpected = "Water Mark  /";
  for (int i = 0; i < 49; ++i) astralExpected += "\xF0\x9F\x8E\xAC";
  EXPECT_EQ(WaterMarkTitle(astral), astralExpected + "...mkv  ");
}

// The range is 0 to 320, and edges within half a unit of it count as inside: 320.4 and 0.0 move to
// the slider value, while −0.6, 320.6 and −40 give nullopt.
TEST(WaterMarkEditorTest, PositionSliderMovesOnlyLayersWhoseEdgeIsInItsRange) {
  const struct {
    double edge;
    int value;
    std::optional<double> moved;
  } cases[] = {{10.4, 50, 50.0}, {0.0, 3, 3.0}, {320.4, 100, 100.0},
               {-0.6, 5, std::nullopt}, {320.6, 5, std::nullopt}, {-40, 0, std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(SliderMovesLayerEdge(c.edge, c.value, 0, 320), c.moved) << c.edge;
}

TEST(WaterMarkEditorTest, ItemImagesReadBmpPngAndJpegAsTheConversionDrawsThem) {
  namespace fs = std::filesystem;
  // The pictures are written under the test media folder, which is created if it is missing.
  const fs::path dir = fs::path(testing::TestMediaDir()) / "wm_images";
  fs::create_directories(dir);
  QImage source(12, 8, QImage::Format_ARGB32);
  source.fill(qRgba(200, 40, 10, 255));
  for (const char* ext : {"bmp", "png", "jpg"}) {
    const std::string path = (dir / (std::string("pic.") + ext)).string();
    ASSERT_TRUE(source.save(QString::fromStdString(path)));
    // The loaded image keeps the source size, and colours stay within 6 levels to allow for JPEG
    // loss.
    const QImage image = LoadItemImage(path);
    ASSERT_EQ(image.size(), QSize(12, 8)) << ext;
    const QRgb p = image.pixel(6, 4);
    EXPECT_NEAR(qRed(p), 200, 6) << ext;
    EXPECT_NEAR(qGreen(p), 40, 6) << ext;
    EXPECT_NEAR(qBlue(p), 10, 6) << ext;
    // The conversion reads the same file the same way.
    TlvFilesRecord row;
    row.WaterMarks.push_back(std::make_unique<TWmRec>());
    row.WaterMarks[0]->Kind = 1;
    row.WaterMarks[0]->ImageFile = path;
    row.WaterMarks[0]->ImageAlpha = 255;
    row.WaterMarks[0]->ImageLeft = 2;
    row.WaterMarks[0]->ImageTop = 2;
    row.WaterMarks[0]->EndSec = 5;
    TBitmap frame;
    frame.SetSize(20, 20);
    // At 1 000 000 µs, 1 s lies inside the 0 to 5 s window, so the image is drawn at (2,2); pixel
    // (8,6) falls inside it.
    RenderWaterMarks(frame, row, 1'000'000);
    const uint32_t drawn = PixelRgb(frame, 8, 6);
    EXPECT_NEAR(static_cast<int>(drawn >> 16), 199, 7) << ext;
    // Pixel (1,1) lies outside the image and is expected to stay 0.
    EXPECT_EQ(PixelRgb(frame, 1, 1), 0u) << ext;
  }
  // Unreadable content and a missing file both make LoadItemImage throw std::runtime_error.
  const std::string junk = testing::WriteBytes((dir / "junk.png").string(), "not a picture");
  EXPECT_THROW(LoadItemImage(junk), std::runtime_error);
  EXPECT_THROW(LoadItemImage((dir / "missing.bmp").string()), std::runtime_error);
}

}  // namespace
}  // namespace orvo

// The trim dialog's rules without widgets: marks, what Ok stores, the slider arithmetic, the seek
// of a slider release and the texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FileList.h"
#include "app/FileRecord.h"
#include "app/TrimEditor.h"

namespace orvo {
namespace {

// Times in the editor are counted in microseconds, so one second is a million units; the mark
// texts below show millisecond precision, as in 00:00:07.000 for 7 s.
constexpr int64_t kSecond = 1000000;

// How the marks get their values in a case: from the player's position (Set Start / Set End),
// from Reset, or straight from a stored row.
enum class TMarking { Positions, ResetThenStart, Stored };

// One row of the Ok table: how the marks are made, then what Store must leave in TrimStart,
// TrimLength and the trimmed length column.
struct OkCase {
  const char* name;
  int64_t duration;
  TMarking marking;
  // With Stored, start becomes TrimStart as it is.
  int64_t start;  // position at Set Start (0: not pressed), or the stored TrimStart
  // With Stored, end goes to TrimLength, a length and not an end position, so 10 s and 5 s give a
  // stretch ending at 15 s.
  int64_t end;    // position at Set End (0: not pressed), or the stored TrimLength
  int64_t trimStart;
  int64_t trimLength;
  const char* column;  // nullptr: the column keeps its text
};

class TrimOk : public ::testing::TestWithParam<OkCase> {};

// The row starts out as 123, 456 and "before", so each check shows whether Store overwrote that
// field; a case with a null column must find "before" still there.
TEST_P(TrimOk, StoresTheStretchAndTheColumn) {
  const OkCase& c = GetParam();
  TTrimEditor editor;
  // FileOpened comes first because it supplies the duration every mark is checked against.
  editor.FileOpened(c.duration);
  switch (c.marking) {
    case TMarking::Positions:
      editor.SetStart(c.start);
      editor.SetEnd(c.end);
      break;
    case TMarking::ResetThenStart:
      editor.Reset();
      editor.SetStart(c.start);
      break;
    case TMarking::Stored: {
      TlvFilesRecord stored;
      stored.TrimStart = c.start;
      stored.TrimLength = c.end;
      editor.LoadMarks(stored);
      break;
    }
  }
  TFileRow row;
  row.Record = std::make_unique<TlvFilesRecord>();
  row.Record->TrimStart = 123;
  row.Record->TrimLength = 456;
  row.TrimmedLength = "before";
  editor.Store(row);
  EXPECT_EQ(row.Record->TrimStart, c.trimStart);
  EXPECT_EQ(row.Record->TrimLength, c.trimLength);
  EXPECT_EQ(row.TrimmedLength, c.column ? c.column : "before");

  // OkStore must agree with Store: it reports a column write exactly when the case expects a
  // column text.
  const TTrimStore store = editor.OkStore();
  EXPECT_EQ(store.SetsColumn, c.column != nullptr);
}

// Traces: TenToTwenty keeps 20 − 10 = 10 s and shows "10". An end not after the start, never set,
// or past the duration (stored 10 + 55 = 65 > 60) stores length 0 and shows the whole file. A kept
// part of 999 µs stores 0 and 1000 µs stores 1000, both shown as "0". A start of 999 µs leaves
// 59.999001 s, within a millisecond of the whole file, so it stores 0 and shows the truncated
// "59". A duration of 0 or −1 stores 0, 0 regardless of the marks.
const OkCase kOkCases[] = {
    {"TenToTwentyOfSixty", 60 * kSecond, TMarking::Positions, 10 * kSecond, 20 * kSecond,
     10 * kSecond, 10 * kSecond, "10"},
    {"WholeFileByReset", 60 * kSecond, TMarking::ResetThenStart, 0, 0, 0, 0, "60"},
    {"WholeFileOddLengthTruncatesSeconds", 60 * kSecond + 999999, TMarking::ResetThenStart, 0, 0,
     0, 0, "60"},
    {"StartFiveEndLeftAtDuration", 60 * kSecond, TMarking::ResetThenStart, 5 * kSecond, 0,
     5 * kSecond, 55 * kSecond, "55"},
    {"EndBeforeStartFallsBackToDuration", 60 * kSecond, TMarking::Positions, 20 * kSecond,
     10 * kSecond, 20 * kSecond, 0, "60"},
    {"EndNeverSetFallsBackToDuration", 60 * kSecond, TMarking::Positions, 10 * kSecond, 0,
     10 * kSecond, 0, "60"},
    {"EndBeyondDurationFallsBackToDuration", 60 * kSecond, TMarking::Stored, 10 * kSecond,
     55 * kSecond, 10 * kSecond, 0, "60"},
    {"KeptPartUnderOneMillisecond", 60 * kSecond, TMarking::Positions, 10 * kSecond,
     10 * kSecond + 999, 10 * kSecond, 0, "0"},
    {"KeptPartOfExactlyOneMillisecond", 60 * kSecond, TMarking::Positions, 10 * kSecond,
     10 * kSecond + 1000, 10 * kSecond, 1000, "0"},
    {"WithinAMillisecondOfTheWholeFile", 60 * kSecond, TMarking::Positions, 999, 60 * kSecond,
     999, 0, "59"},
    {"OneMillisecondShortOfTheWholeFile", 60 * kSecond, TMarking::Positions, 1000, 60 * kSecond,
     1000, 60 * kSecond - 1000, "59"},
    {"StoredRangeKeptAsIs", 60 * kSecond, TMarking::Stored, 10 * kSecond, 5 * kSecond,
     10 * kSecond, 5 * kSecond, "5"},
    {"UnknownDurationStoresNothingAndKeepsTheColumn", 0, TMarking::Positions, 5 * kSecond,
     9 * kSecond, 0, 0, nullptr},
    {"NegativeDurationStoresNothing", -1, TMarking::ResetThenStart, 0, 0, 0, 0, nullptr},
};

// The name generator turns each case's name into the test name, so the names must stay unique and
// usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, TrimOk, ::testing::ValuesIn(kOkCases),
                         [](const ::testing::TestParamInfo<OkCase>& info) { return info.param.name; });

// After Reset the marks span 0 to the duration; positions of 0 or −1 are refused with false and
// leave both marks as they were.
TEST(TrimEditor, SetStartAndSetEndNeedAPositionPastZero) {
  TTrimEditor editor;
  editor.FileOpened(60 * kSecond);
  editor.Reset();
  for (int64_t position : {int64_t{0}, int64_t{-1}}) {
    EXPECT_FALSE(editor.SetStart(position));
    EXPECT_FALSE(editor.SetEnd(position));
  }
  EXPECT_EQ(editor.MarkStart, 0);
  EXPECT_EQ(editor.MarkEnd, 60 * kSecond);
  // 1 µs is accepted but shows as 00:00:00.000, because the text stops at milliseconds.
  EXPECT_TRUE(editor.SetStart(1));
  EXPECT_TRUE(editor.SetEnd(7 * kSecond));
  EXPECT_EQ(editor.StartText(), "00:00:00.000");
  EXPECT_EQ(editor.EndText(), "00:00:07.000");
}

// A second FileOpened zeroes both marks without a Reset; LoadMarks then sets the end to TrimStart
// + TrimLength, 10 + 5 = 15 s.
TEST(TrimEditor, OpeningAgainClearsTheMarksThenLoadsTheRow) {
  TTrimEditor editor;
  editor.FileOpened(60 * kSecond);
  editor.SetStart(30 * kSecond);
  editor.SetEnd(40 * kSecond);

  TlvFilesRecord row;
  row.TrimStart = 10 * kSecond;
  row.TrimLength = 5 * kSecond;
  editor.FileOpened(60 * kSecond);
  EXPECT_EQ(editor.MarkStart, 0);
  EXPECT_EQ(editor.MarkEnd, 0);
  editor.LoadMarks(row);
  EXPECT_EQ(editor.StartText(), "00:00:10.000");
  EXPECT_EQ(editor.EndText(), "00:00:15.000");

  // A row never trimmed: the whole file.
  editor.FileOpened(90 * kSecond);
  // A record with no stored length gives the end as the duration, 90 s, shown as 00:01:30.000.
  editor.LoadMarks(TlvFilesRecord{});
  EXPECT_EQ(editor.MarkStart, 0);
  EXPECT_EQ(editor.MarkEnd, 90 * kSecond);
  EXPECT_EQ(editor.EndText(), "00:01:30.000");
}

// Slider positions scale by duration and truncate: 59 999 999 × 568 / 60 000 000 is 567.99, so
// 567.
TEST(TrimEditor, SliderArithmeticTruncatesAndStaysInRange) {
  TTrimEditor editor;
  editor.FileOpened(60 * kSecond);
  editor.SetStart(10 * kSecond);
  editor.SetEnd(20 * kSecond);
  // 568 x 10 / 60 = 94.67, 568 x 20 / 60 = 189.33.
  EXPECT_EQ(editor.Selection(568), (TTrimSelection{true, 94, 189}));
  EXPECT_EQ(editor.SliderValue(60 * kSecond - 1, 568), 567);
  EXPECT_EQ(editor.SliderValue(60 * kSecond, 568), 568);
  // Positions past the duration clamp to the slider's maximum, negatives to 0, and a slider of
  // width 0 always gives 0.
  EXPECT_EQ(editor.SliderValue(61 * kSecond, 568), 568) << "a position past the end";
  EXPECT_EQ(editor.SliderValue(-5, 568), 0);
  EXPECT_EQ(editor.SliderValue(30 * kSecond, 0), 0);
  editor.Reset();
  EXPECT_EQ(editor.Selection(568), (TTrimSelection{true, 0, 568}));

  // 284 / 568 x 60 s; 1 / 3 x 10 µs = 3.33 µs.
  EXPECT_EQ(editor.SeekTarget(284, 568), 30 * kSecond);
  EXPECT_EQ(editor.SeekTarget(568, 568), 60 * kSecond);
  EXPECT_EQ(editor.SeekTarget(0, 568), 0);
  EXPECT_EQ(editor.SeekTarget(5, 0), 0);
  editor.FileOpened(10);
  EXPECT_EQ(editor.SeekTarget(1, 3), 3);

  // Huge times give exact quotients rather than overflowing.
  const int64_t huge = std::numeric_limits<int64_t>::max() / 2;
  editor.FileOpened(huge);
  // (huge − 1) × 1000 / huge is 999.99..., which truncates to 999; the product itself would not
  // fit in int64.
  EXPECT_EQ(editor.SliderValue(huge - 1, 1000), 999);
  EXPECT_EQ(editor.SeekTarget(500, 1000), huge / 2);
}

// With duration 0 the marks can still be set, but every slider query answers the default: no
// selection, no following, value 0 and seek target 0.
TEST(TrimEditor, WithoutADurationTheSliderShowsNoSelectionAndDoesNotFollow) {
  TTrimEditor editor;
  editor.FileOpened(0);
  editor.SetStart(5 * kSecond);
  editor.SetEnd(9 * kSecond);
  EXPECT_EQ(editor.Selection(568), TTrimSelection{});
  EXPECT_FALSE(editor.Selection(568).Visible);
  EXPECT_FALSE(editor.SliderFollows());
  EXPECT_FALSE(editor.PositionReported(5 * kSecond).Follow);
  EXPECT_EQ(editor.SliderValue(5 * kSecond, 568), 0);
  EXPECT_EQ(editor.SeekTarget(300, 568), 0);
}

// Pressing the slider starts seeking; while it is held, no report moves the handle.
TEST(TrimEditor, ReportsAreIgnoredWhileHeldAndUntilTheSeekIsMade) {
  TTrimEditor editor;
  editor.FileOpened(60 * kSecond);
  EXPECT_TRUE(editor.PositionReported(kSecond).Follow);
  EXPECT_FALSE(editor.Seeking());

  editor.SliderPressed();
  EXPECT_TRUE(editor.Seeking());
  EXPECT_FALSE(editor.PositionReported(2 * kSecond).Follow) << "held: never follows";

  // Releasing at 142 of 568 asks for 142 / 568 × 60 s = 15 s, and seeking continues until the
  // player reports near that time.
  EXPECT_EQ(editor.SliderReleased(142, 568), 15 * kSecond);
  EXPECT_TRUE(editor.Seeking());
  EXPECT_FALSE(editor.SliderFollows());
  const TTrimEditor::TReport stale = editor.PositionReported(2 * kSecond + 40000);
  EXPECT_FALSE(stale.Follow) << "a report from before the seek";
  EXPECT_FALSE(stale.Seek);
  EXPECT_TRUE(editor.Seeking());
  // 14.98 s lies within 20 ms of the 15 s target, so it counts as the seek arriving, is followed,
  // and ends seeking.
  const TTrimEditor::TReport arrived = editor.PositionReported(15 * kSecond - 20000);
  EXPECT_TRUE(arrived.Follow) << "the picture of the seek";
  EXPECT_FALSE(arrived.Seek);
  EXPECT_FALSE(editor.Seeking());
  EXPECT_TRUE(editor.PositionReported(15 * kSecond + 100000).Follow);

  // A seek far from where the player can land (past the last picture, say) counts as made at
  // the second report after it.
  EXPECT_EQ(editor.SliderReleased(568, 568), 60 * kSecond);
  EXPECT_FALSE(editor.PositionReported(16 * kSecond).Follow);
  EXPECT_TRUE(editor.PositionReported(50 * kSecond).Follow);
  EXPECT_FALSE(editor.Seeking());

  // ClearSeeking also ends a held press, so the next report is followed at once.
  editor.SliderPressed();
  editor.ClearSeeking();
  EXPECT_TRUE(editor.PositionReported(kSecond).Follow);
}

TEST(TrimEditor, SeeksAskedForWhileOneIsOnItsWayWaitAndOnlyTheNewestIsMade) {
  TTrimEditor editor;
  editor.FileOpened(60 * kSecond);
  // 100 / 600 × 60 s = 10 s; this seek is made at once, while releases at 101 and 102 are held
  // back and return nothing.
  ASSERT_EQ(editor.SliderReleased(100, 600), 10 * kSecond);
  EXPECT_EQ(editor.SliderReleased(101, 600), std::nullopt);
  EXPECT_EQ(editor.SliderReleased(102, 600), std::nullopt);
  EXPECT_FALSE(editor.PositionReported(3 * kSecond).Seek) << "the first is not made yet";
  // When the report near 10 s arrives, the newest held position, 102 / 600 × 60 s = 10.2 s, comes
  // back in Seek for the caller to make, and seeking goes on for that new target.
  const TTrimEditor::TReport made = editor.PositionReported(10 * kSecond);
  EXPECT_FALSE(made.Follow);
  EXPECT_EQ(made.Seek, 10 * kSecond + 200000) << "the newest waiting position";
  EXPECT_TRUE(editor.Seeking());
  EXPECT_FALSE(editor.PositionReported(10 * kSecond + 40000).Seek);
  const TTrimEditor::TReport last = editor.PositionReported(10 * kSecond + 200000);
  EXPECT_TRUE(last.Follow);
  EXPECT_FALSE(last.Seek) << "nothing waits any more";
  EXPECT_FALSE(editor.Seeking());

  // Closing forgets a waiting seek.
  editor.SliderReleased(300, 600);
  editor.SliderReleased(400, 600);
  editor.ClearSeeking();
  EXPECT_FALSE(editor.Seeking());
  EXPECT_FALSE(editor.PositionReported(30 * kSecond).Seek);
}

// Titles of up to 50 characters come back unchanged; longer ones gain "Trim   " and two trailing
// spaces, and keep their first 50 characters, then "...", then the extension without its dot.
TEST(TrimEditor, TitleShortensLongNamesKeepingTheExtension) {
  const std::string fifty(50, 'a');
  EXPECT_EQ(TTrimEditor::Title("/m/clip.avi"), "/m/clip.avi");
  EXPECT_EQ(TTrimEditor::Title(fifty), fifty) << "50 characters stay whole";
  const std::string longName = "/media/" + std::string(60, 'b') + ".mkv";
  // "/media/" is 7 characters, so 43 b's make the 50 kept ones.
  EXPECT_EQ(TTrimEditor::Title(longName), "Trim   /media/" + std::string(43, 'b') + "...mkv  ");
  // With no dot after the last slash there is no extension: 9 + 41 = 50 characters are kept,
  // followed only by "..".
  EXPECT_EQ(TTrimEditor::Title("/media.d/" + std::string(60, 'c')),
            "Trim   /media.d/" + std::string(41, 'c') + "..  ")
      << "a dot in a folder is no extension";
  // Characters, not bytes: 49 two-byte letters and a three-byte one make 50 characters.
  std::string wide;
  // 49 two-byte letters plus one three-byte letter are 101 bytes but 50 characters, so the name
  // stays whole.
  for (int i = 0; i < 49; ++i) wide += "\xC3\xA9";  // é
  wide += "\xE2\x82\xAC";                           // €
  EXPECT_EQ(TTrimEditor::Title(wide), wide);
  // Adding "x.avi" makes the name longer than 50 characters; the first 50 are kept and "x" is
  // dropped.
  EXPECT_EQ(TTrimEditor::Title(wide + "x.avi"), "Trim   " + wide + "...avi  ");
}

// The labels use fixed prefixes and a hh:mm:ss.mmm time.
TEST(TrimEditor, LabelTexts) {
  EXPECT_EQ(TTrimEditor::LengthText(61 * kSecond + 250000), "Duration:    00:01:01.250");
  // 3723 s is 1 h 2 min 3 s, and 4000 µs adds .004.
  EXPECT_EQ(TTrimEditor::PositionText(3723 * kSecond + 4000), "Time:    01:02:03.004");
  // Hours do not wrap at a day: 25 hours shows as 25.
  EXPECT_EQ(TTrimEditor::MarkText(25 * 3600 * kSecond), "25:00:00.000");
}

}  // namespace
}  // namespace orvo

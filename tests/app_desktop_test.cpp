// The window layer's plain helpers: the open dialog's filter in Qt's form, and what the error
// handler shows.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/Desktop.h"
#include "app/ErrorReport.h"
#include "engine/FFmpeg.h"

namespace orvo {
namespace {

// Each description|patterns pair becomes "description (patterns)", and pairs are joined by ;;.
// Every pattern is kept as written and followed by its lower- and upper-case forms unless one is
// already listed, and *.* becomes *. A pair whose patterns are all empty, or a description with no
// patterns, gives nothing.
TEST(QtFileFilter, PairsBecomeNamedFiltersWithEachPatternInBothCases) {
  struct Case {
    const char* filter;
    const char* expected;
  } cases[] = {
      {"AVI files (*.avi)|*.avi", "AVI files (*.avi) (*.avi *.AVI)"},
      {"Video|*.AVI;*.Mp4;|All files (*.*)|*.*", "Video (*.AVI *.avi *.Mp4 *.mp4 *.MP4);;All files (*.*) (*)"},
      {"Empty|;;|Audio|*.mp3", "Audio (*.mp3 *.MP3)"},
      {"Dangling description", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QtFileFilter(c.filter), c.expected) << c.filter;
}

TEST(ErrorReport, EngineErrorsWarnOthersAreErrorsAndTextsEndInAPeriod) {
  // A period is added only when the last character sorts above '.', so letters, digits and '?' get
  // one, while ',' and the period itself do not; empty text stays empty.
  EXPECT_EQ(WithFinalPeriod("failed"), "failed.");
  EXPECT_EQ(WithFinalPeriod("failed."), "failed.");
  EXPECT_EQ(WithFinalPeriod("code 42"), "code 42.");  // digits sort after "."
  EXPECT_EQ(WithFinalPeriod("what?"), "what?.");
  EXPECT_EQ(WithFinalPeriod("list,"), "list,");       // "," sorts before "."
  EXPECT_EQ(WithFinalPeriod(""), "");

  // An FFmpegException is shown as a warning and anything else, even a thrown int, as an error;
  // its text gets the same final period.
  const TErrorReport engine =
      DescribeError(std::make_exception_ptr(FFmpegException("Incorrect frame size")), "Title");
  EXPECT_EQ(engine.Kind, TBoxKind::Warning);
  EXPECT_EQ(engine.Caption, "Title");
  EXPECT_EQ(engine.Text, "Incorrect frame size.");
  const TErrorReport other = DescribeError(std::make_exception_ptr(std::invalid_argument("stoi")), "T");
  EXPECT_EQ(other.Kind, TBoxKind::Error);
  EXPECT_EQ(other.Text, "stoi.");
  EXPECT_EQ(DescribeError(std::make_exception_ptr(42), "T").Kind, TBoxKind::Error);
}

}  // namespace
}  // namespace orvo

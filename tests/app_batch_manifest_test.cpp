// The batch manifest: task lines of both kinds read back, the rows' edits survive a write and a
// read, and each bad line is refused with its line number while comments and blank lines are
// no tasks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/BatchManifest.h"
#include "app/FileList.h"

namespace orvo {
namespace {

// A record whose edits are all off their defaults, with a text and an image watermark.
TlvFilesRecord EditedRecord(const std::string& source, const std::string& destination) {
  // Every field set here differs from what a default record holds, so a reader that skipped or
  // defaulted one of them would show up as a difference when the read tasks are written again at
  // the end of the first test.
  TlvFilesRecord r;
  r.SourceFile = source;
  r.DestFile = destination;
  r.TrimStart = 1500000;
  r.TrimLength = 3250000;
  r.Zoom = "pan";
  r.CropTop = 8, r.CropLeft = 6, r.CropBottom = 4, r.CropRight = 2;
  r.ViewCropTop = 11, r.ViewCropLeft = 13, r.ViewCropBottom = 17, r.ViewCropRight = 19;
  r.Brightness = 300, r.Contrast = -40, r.Saturation = 100, r.Exposure = -20;
  r.ProcessText = true;
  auto text = std::make_unique<TWmRec>();
  // A non-ASCII letter and embedded double quotes make the round trip also check how the line
  // quotes and escapes its strings.
  text->Text = "(c) Ørvo \"quoted\"";
  text->Font = TWmFont{"DejaVu Serif", 23, true, false, true, false, 0x123456};
  text->TextLeft = 10, text->TextTop = 20, text->TextWidth = 120, text->TextHeight = 30;
  text->StartSec = 1.25, text->EndSec = 4.5;
  auto image = std::make_unique<TWmRec>();
  image->Kind = 1;
  image->ImageFile = "/logos/logo.bmp";
  image->ImageLeft = 40, image->ImageTop = 50, image->ImageAlpha = 128;
  r.WaterMarks.push_back(std::move(text));
  r.WaterMarks.push_back(std::move(image));
  return r;
}

TEST(BatchManifestTest, RowsWrittenWithTheirEditsReadBackTheSame) {
  const TlvFilesRecord first = EditedRecord("/in/first clip.avi", "/out/first clip_(new).mp4");
  TlvFilesRecord plain;
  plain.SourceFile = "/in/second.avi";
  plain.DestFile = "/out/second_(new).mp4";
  // Both rows are written with profile code 103, the edited record first, so the first task read
  // comes from the manifest's first line.
  const std::string text = BatchManifestText({&first, &plain}, 103);

  const TManifestRead read = ParseBatchManifest(text);
  // An empty Problem means every line was accepted; the bad-line test shows that a refused line
  // leaves no tasks at all.
  ASSERT_EQ(read.Problem, "");
  ASSERT_EQ(read.Tasks.size(), 2u);
  const TManifestTask& task = read.Tasks[0];
  EXPECT_TRUE(task.IsProfileTask());
  EXPECT_EQ(task.ProfileCode, 103);
  EXPECT_EQ(task.Line, 1);
  EXPECT_EQ(task.Input, "/in/first clip.avi");
  EXPECT_EQ(task.Output, "/out/first clip_(new).mp4");
  // The record's own source and destination are taken from the task's input and output, so the two
  // always agree after a read.
  EXPECT_EQ(task.Edits.SourceFile, task.Input);
  EXPECT_EQ(task.Edits.DestFile, task.Output);
  EXPECT_EQ(task.Edits.TrimStart, 1500000);
  EXPECT_EQ(task.Edits.CropRight, 2);
  EXPECT_EQ(task.Edits.Exposure, -20);
  ASSERT_EQ(task.Edits.WaterMarks.size(), 2u);
  EXPECT_EQ(task.Edits.WaterMarks[0]->Text, "(c) Ørvo \"quoted\"");
  EXPECT_EQ(task.Edits.WaterMarks[0]->EndSec, 4.5);
  EXPECT_EQ(task.Edits.WaterMarks[1]->ImageFile, "/logos/logo.bmp");
  // The plain row keeps the neutral brightness and no watermarks, so defaults written out come
  // back as defaults.
  EXPECT_EQ(read.Tasks[1].Edits.Brightness, kNeutralBrightness);
  EXPECT_TRUE(read.Tasks[1].Edits.WaterMarks.empty());
  // Every field the line holds is read: writing the read tasks gives the same text.
  std::string again;
  // Lines are joined with a single newline each, the last one included, so the writer's text must
  // end every line the same way for the strings to match.
  for (const TManifestTask& each : read.Tasks) again += BatchManifestLine(each) + "\n";
  EXPECT_EQ(again, text);
}

TEST(BatchManifestTest, TheListsCheckedRowsAreItsTasks) {
  TFileList list;
  list.AddRow("/in/a.avi", "/out/a_(new).mp3", 1000000, "lbox");
  list.AddRow("/in/b.avi", "/out/b_(new).mp3", 1000000, "lbox");
  list.AddRow("/in/c.avi", "/out/c_(new).mp3", 1000000, "lbox");
  // Unchecking the middle row leaves a and c, numbered 0 and 1 as tasks, so Tasks[1] is c's row
  // and b is nowhere in the manifest.
  list.Row(1).Checked = false;
  // The code 200 is given once for the whole list and lands in every task.
  const TManifestRead read = ParseBatchManifest(BatchManifestText(list, 200));
  ASSERT_EQ(read.Problem, "");
  ASSERT_EQ(read.Tasks.size(), 2u);
  EXPECT_EQ(read.Tasks[0].Output, "/out/a_(new).mp3");
  EXPECT_EQ(read.Tasks[1].Input, "/in/c.avi");
  EXPECT_EQ(read.Tasks[1].ProfileCode, 200);
}

TEST(BatchManifestTest, LinesOfBothKindsAndLinesThatAreNoTasks) {
  const std::string text =
      "# six clips\n"
      "\n"
      "   \t\n"
      "{\"args\": [\"-i\", \"in.wav\", \"-c:a\", \"flac\", \"out.flac\"]}\n"
      "  # indented comment\n"
      "{\"args\": [\"-i\", \"a.avi\", \"b.mkv\"], \"input\": \"a.avi\", \"output\": \"b.mkv\"}\r\n"
      "{\"input\": \"x.avi\", \"output\": \"x.mp3\", \"profile\": 200}\n";
  const TManifestRead read = ParseBatchManifest(text);
  ASSERT_EQ(read.Problem, "");
  ASSERT_EQ(read.Tasks.size(), 3u);
  // A line with args alone is no profile task and has no Output, because no "output" key names
  // one.
  EXPECT_FALSE(read.Tasks[0].IsProfileTask());
  EXPECT_EQ(read.Tasks[0].Line, 4);
  EXPECT_EQ(read.Tasks[0].Args,
            (std::vector<std::string>{"-i", "in.wav", "-c:a", "flac", "out.flac"}));
  EXPECT_EQ(read.Tasks[0].Output, "");
  // This line ends in a carriage return and line feed and still parses, with its output taken from
  // the "output" key.
  EXPECT_EQ(read.Tasks[1].Line, 6);
  EXPECT_EQ(read.Tasks[1].Output, "b.mkv");
  EXPECT_EQ(read.Tasks[2].Line, 7);
  EXPECT_EQ(read.Tasks[2].ProfileCode, 200);
  EXPECT_EQ(read.Tasks[2].Edits.Zoom, "");  // the profile's own zoom
  // Empty text gives no tasks, and text holding only a comment gives no problem either.
  EXPECT_TRUE(ParseBatchManifest("").Tasks.empty());
  EXPECT_EQ(ParseBatchManifest("# nothing\n").Problem, "");
}

TEST(BatchManifestTest, ABadLineIsRefusedWithItsNumber) {
  const std::string good = "{\"args\": [\"-i\", \"a.wav\", \"b.flac\"]}\n";
  // line is the bad manifest line; why is a piece of text its problem message must contain.
  struct Case {
    std::string line;
    std::string why;
  };
  const Case cases[] = {
      {"{\"args\": [\"-i\", \"a.wav\"", "parse"},
      {"[\"-i\", \"a.wav\"]", "not a JSON object"},
      {"{}", "needs \"profile\" or \"args\""},
      {"{\"args\": []}", "\"args\" is not a list"},
      {"{\"args\": \"-i a.wav b.flac\"}", "\"args\" is not a list"},
      {"{\"args\": [\"-i\", 3]}", "not a string"},
      {"{\"args\": [\"-i\", \"a\", \"b\"], \"profile\": 200}", "not both"},
      {"{\"args\": [\"-i\", \"a\", \"b\"], \"edits\": {}}", "profile tasks"},
      {"{\"args\": [\"-i\", \"a\", \"b\"], \"ouptut\": \"b\"}", "unknown key \"ouptut\""},
      {"{\"input\": \"a.avi\", \"output\": \"a.mp3\", \"profile\": 99999}", "not a profile code"},
      {"{\"input\": \"a.avi\", \"output\": \"a.mp3\", \"profile\": \"200\"}", "not a profile"},
      {"{\"output\": \"a.mp3\", \"profile\": 200}", "no \"input\""},
      {"{\"input\": \"a.avi\", \"profile\": 200}", "no \"output\""},
      {"{\"input\": \"\", \"output\": \"a.mp3\", \"profile\": 200}", "\"input\" is not a file"},
      {"{\"input\": \"a.avi\", \"output\": \"a.mp3\", \"profile\": 200, \"edits\": []}",
       "not an object"},
      {"{\"input\": \"a.avi\", \"output\": \"a.mp3\", \"profile\": 200, "
       "\"edits\": {\"trimStart\": \"soon\"}}",
       "type"},
      {"{\"input\": \"a.avi\", \"output\": \"a.mp3\", \"profile\": 200, "
       "\"edits\": {\"zoom\": \"wide\"}}",
       "zoom \"wide\""},
      {"{\"input\": \"a.avi\", \"output\": \"a.mp3\", \"profile\": 200, "
       "\"edits\": {\"waterMarks\": {}}}",
       "\"waterMarks\" is not a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A good task before the bad line shows that one refused line discards the whole manifest,
    // tasks already read included, and the good line after it is never kept.
    const TManifestRead read = ParseBatchManifest("# header\n" + good + c.line + "\n" + good);
    EXPECT_TRUE(read.Tasks.empty());
    EXPECT_EQ(read.ProblemLine, 3);
    EXPECT_EQ(read.Problem.rfind("line 3: ", 0), 0u) << read.Problem;
    EXPECT_NE(read.Problem.find(c.why), std::string::npos) << read.Problem;
  }
}

TEST(BatchManifestTest, ResultLinesAreOneJsonObjectEach) {
  // The expected text lists its keys alphabetically with no spaces, and the quotes inside the
  // input come out escaped.
  TTaskResult done;
  done.Index = 4;
  done.Input = "in \"4\".avi";
  done.Output = "out/4.mp4";
  done.Status = "done";
  done.Seconds = 1.5;
  done.Bytes = 12345;
  done.Duration = 2.04;
  EXPECT_EQ(TaskResultLine(done),
            "{\"bytes\":12345,\"duration\":2.04,\"index\":4,\"input\":\"in \\\"4\\\".avi\","
            "\"output\":\"out/4.mp4\",\"seconds\":1.5,\"status\":\"done\"}\n");
  // A default result writes null for bytes and duration, while seconds still appears as 0.0 with
  // its decimal point.
  TTaskResult failed;
  failed.Status = "failed";
  EXPECT_EQ(TaskResultLine(failed),
            "{\"bytes\":null,\"duration\":null,\"index\":0,\"input\":\"\",\"output\":\"\","
            "\"seconds\":0.0,\"status\":\"failed\"}\n");
}

}  // namespace
}  // namespace orvo

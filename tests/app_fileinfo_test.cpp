// The file information window's texts: the shortened file name, the audio format cut from the
// probe's report, the frame rate and frame count, and real generated files probed through the
// window's own component.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <string>

#include "app/FileInfo.h"
#include "support/test_media.h"

namespace orvo {
namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(FileInfoText, PathsUpToFortyFiveCharactersAreShownWholeLongerOnesShortened) {
  struct Case {
    std::string path;
    std::string shown;
  };
  const std::string p45 = "/home/" + Repeat('a', 35) + ".avi";  // 6 + 35 + 4 = 45
  const std::string p46 = "/home/" + Repeat('a', 36) + ".avi";
  const std::string p60 = "/media/clips/" + Repeat('b', 40) + ".mpeg";
  const Case cases[] = {
      {"", ""},
      {"/a.avi", "/a.avi"},
      {p45, p45},
      {p46, p46.substr(0, 40) + "...avi  "},
      {p60, p60.substr(0, 40) + "...mpeg  "},
      // The extension keeps its dot; without one (or with a dot only in a folder's name) nothing
      // follows the two dots.
      {"/home/" + Repeat('c', 50), "/home/" + Repeat('c', 34) + "..  "},
      {"/home/x.y/" + Repeat('d', 40), "/home/x.y/" + Repeat('d', 30) + "..  "},
  };
  ASSERT_EQ(p45.size(), 45u);
  ASSERT_EQ(p46.size(), 46u);
  for (const Case& c : cases) EXPECT_EQ(ShortSourceName(c.path), c.shown) << c.path;
}

TEST(FileInfoText, CharactersNotBytesDecideTheCut) {
  // 45 letters of two bytes each are 90 bytes but 45 characters: shown whole. One more and the
  // cut keeps 40 whole letters, never half of one.
  std::string letters45 = "/";
  for (int i = 0; i < 40; ++i) letters45 += "\xC3\xA9";  // é
  letters45 += ".avi";
  ASSERT_EQ(letters45.size(), 1u + 80u + 4u);
  EXPECT_EQ(ShortSourceName(letters45), letters45);
  const std::string letters46 = "/\xF0\x9F\x8E\xAC" + letters45;  // a clapper board first
  std::string expected = "/\xF0\x9F\x8E\xAC/";
  for (int i = 0; i < 37; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(ShortSourceName(letters46), expected + "...avi  ");
}

TEST(FileInfoText, AudioFormatIsTheTextAfterAudioUpToTheComma) {
  struct Case {
    std::string text;
    std::string format;
  };
  const Case cases[] = {
      {"Stream #0.1: Audio: mp3, 44100 Hz, stereo, s16, 128 kb/s", "mp3"},
      {"File Name: x.mp4\r\nStream #0.0: Video: h264, yuv420p, 640x480\r\n"
       "Stream #0.1, 1/44100: Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo\r\n",
       "aac (LC) (mp4a / 0x6134706D)"},
      // Only the first audio line counts.
      {"Audio: mp2, 48000 Hz\r\nAudio: ac3, 48000 Hz\r\n", "mp2"},
      // No "Audio:" at all.
      {"Stream #0.0: Video: mpeg4, yuv420p, 640x480, 25 fps\r\n", ""},
      {"", ""},
      // A line without a comma ends the format at the line's end, not on a later line's comma.
      {"Stream #0.1: Audio: pcm_s16le\r\nStream #0.2: Subtitle: ass, x\r\n", "pcm_s16le"},
      {"Audio:", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AudioFormatFromInfoText(c.text), c.format) << c.text;
}

TEST(FileInfoText, FrameRatesAndFrameCounts) {
  EXPECT_EQ(FileLengthText(0), "0.000 Second");
  EXPECT_EQ(FileLengthText(83456789), "83.456 Second");
  EXPECT_EQ(FileLengthText(-1), "");

  EXPECT_EQ(FrameRateText(25, 1), "25");
  EXPECT_EQ(FrameRateText(50, 2), "25");
  EXPECT_EQ(FrameRateText(30000, 1001), "29.97");
  EXPECT_EQ(FrameRateText(24000, 1001), "23.98");
  EXPECT_EQ(FrameRateText(-1, -1), "-1");
  EXPECT_EQ(FrameRateText(25, 0), "-1");

  EXPECT_EQ(VideoFrameCount(250, 999999999, 25, 1), 250);  // the stored count wins
  EXPECT_EQ(VideoFrameCount(0, 2000000, 25, 1), 50);
  EXPECT_EQ(VideoFrameCount(-1, 1001000, 30000, 1001), 30);
  EXPECT_EQ(VideoFrameCount(0, -1, 25, 1), -1);
  EXPECT_EQ(VideoFrameCount(0, 1000000, 0, 1), -1);
}

testing::TestMediaSpec Clip(const std::string& container, const std::string& video,
                            const std::string& audio) {
  testing::TestMediaSpec recipe;
  recipe.container = container;
  recipe.videoEncoder = video;
  recipe.audioEncoder = audio;
  recipe.width = 640;
  recipe.height = 480;
  recipe.frameRate = {25, 1};
  recipe.seconds = 2.0;
  return recipe;
}

TEST(FileInfoProbe, VideoWithSoundFillsEveryField) {
  const std::string path = testing::MediaOnce("info_av.avi", Clip("avi", "mpeg4", "mp2"));
  TFileInfoProbe probe;
  const TFileInfoFields fields = probe.Probe(path);
  EXPECT_EQ(fields.SourceName, ShortSourceName(path));
  // Two seconds of pictures; the sound's last frame may reach a little further.
  EXPECT_TRUE(QRegularExpression("^2\\.0\\d\\d Second$").match(QString::fromStdString(fields.FileLength)).hasMatch())
      << fields.FileLength;
  EXPECT_EQ(fields.Format, "avi");
  EXPECT_EQ(fields.Resolution, "640x480");
  EXPECT_GT(std::stoll(fields.BitRate), 0);
  EXPECT_EQ(fields.FrameRate, "25");
  EXPECT_EQ(fields.TotalFrame, "50");
  // The codec as the report names it, up to the comma before the sample rate (the libraries
  // add the container's tag in brackets).
  EXPECT_EQ(fields.AudioFormat.rfind("mp2", 0), 0u) << fields.AudioFormat;
  EXPECT_EQ(fields.AudioFormat.find(','), std::string::npos) << fields.AudioFormat;
  EXPECT_EQ(fields.SampleRate, "44100");
  EXPECT_EQ(fields.Channel, "2");
  EXPECT_GT(std::stoll(fields.AudioBitRate), 0);
  // The window's component holds one task for the file until the window closes.
  EXPECT_EQ(probe.Component().TasksCount(), 1);
  probe.Close();
  EXPECT_EQ(probe.Component().TasksCount(), 0);
  EXPECT_EQ(probe.Component().Probe().FormatContext(), nullptr);
}

TEST(FileInfoProbe, ContainerWithoutAFrameCountCountsFromTheDuration) {
  testing::TestMediaSpec recipe = Clip("matroska", "mpeg4", "");
  recipe.frameRate = {10, 1};
  const std::string path = testing::MediaOnce("info_v.mkv", recipe);
  TFileInfoProbe probe;
  const TFileInfoFields fields = probe.Probe(path);
  EXPECT_EQ(fields.Format, "matroska,webm");
  EXPECT_EQ(fields.FrameRate, "10");
  EXPECT_EQ(fields.TotalFrame, "20");
  // Video without sound: the audio fields stay empty.
  EXPECT_EQ(fields.AudioFormat, "");
  EXPECT_EQ(fields.AudioBitRate, "");
  EXPECT_EQ(fields.SampleRate, "");
  EXPECT_EQ(fields.Channel, "");
}

TEST(FileInfoProbe, SoundOnlyBrokenAndMissingFilesShowNothing) {
  const std::string sound = testing::MediaOnce("info_a.wav", Clip("wav", "", "pcm_s16le"));
  const std::string junk = testing::WriteRandomBytes(testing::MediaPath("info_junk.avi"), 4096, 7);
  TFileInfoProbe probe;
  // A good file first, so nothing of it may linger into the next.
  ASSERT_EQ(probe.Probe(testing::MediaOnce("info_av.avi", Clip("avi", "mpeg4", "mp2"))).Resolution,
            "640x480");
  for (const std::string& path : {sound, junk, testing::MediaPath("info_missing.avi")})
    EXPECT_EQ(probe.Probe(path), TFileInfoFields{}) << path;
}

}  // namespace
}  // namespace orvo

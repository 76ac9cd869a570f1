// orvo-convert's profile mode and the settings file: a path that is no file is an error, a
// file that cannot be written converts as a writable one does, and the run's own output folder
// (--outdir, -o) never writes the file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/read_back.h"
#include "support/run_tool.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::ToolRun;

ToolRun Convert(const std::vector<std::string>& args) {
  return testing::RunTool(ORVO_CONVERT_TOOL, args);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What an output holds, enough to tell two conversions apart.
struct Streams {
  bool opened = false;
  AVCodecID video = AV_CODEC_ID_NONE, audio = AV_CODEC_ID_NONE;
  int width = 0, height = 0;
  bool operator==(const Streams&) const = default;
};
Streams Read(const std::string& path) {
  const auto read = testing::ReadBack(path);
  Streams streams;
  streams.opened = read.Opened;
  if (const auto* video = read.Find(AVMEDIA_TYPE_VIDEO)) {
    streams.video = video->Codec;
    streams.width = video->Width;
    streams.height = video->Height;
  }
  if (const auto* audio = read.Find(AVMEDIA_TYPE_AUDIO)) streams.audio = audio->Codec;
  return streams;
}

// The settings file's bytes and the moment it was last written.
struct FileState {
  std::string bytes;
  timespec written{};
  ino_t inode = 0;
};
FileState StateOf(const std::string& path) {
  FileState state;
  state.bytes = testing::ReadBytes(path);
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    state.written = info.st_mtim;
    state.inode = info.st_ino;
  }
  return state;
}

class ProfileSettingsTest : public testing::AppFolders {
 protected:
  static const std::string& Clip() {
    return testing::MediaOnce("settings-clip.avi", testing::AviClip(320, 240, 1.0));
  }
  // Files in a folder, none when it does not exist.
  static std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(ProfileSettingsTest, ASettingsPathThatIsAFolderIsAnError) {
  fs::create_directories(SettingsPath());
  for (const char* code : {"0", "1", "200"}) {
    SCOPED_TRACE(code);
    const std::string out = PathIn(std::string("out") + code);
    const ToolRun run = Convert({"--profile", code, "--outdir", out, Clip()});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "Cannot use the settings file " + SettingsPath() +
                                      ": it is a folder"))
        << run.err;
    EXPECT_FALSE(Contains(run.err, "Converted")) << run.err;
    EXPECT_TRUE(FilesIn(out).empty());
  }
  EXPECT_TRUE(fs::is_directory(SettingsPath()));
}

// A settings folder that is a file (so the settings file can be neither read nor made): the run
// converts as it does on a first start with a writable folder, and leaves no copy behind.
TEST_F(ProfileSettingsTest, SettingsThatCannotBeWrittenConvertAsWritableOnesDo) {
  const std::string scratch = PathIn("tmp");
  fs::create_directories(scratch);
  setenv("TMPDIR", scratch.c_str(), 1);
  for (const char* code : {"0", "1", "104", "200"}) {
    SCOPED_TRACE(code);
    const std::string writable = PathIn(std::string("writable") + code);
    const std::string blocked = PathIn(std::string("blocked") + code);
    const ToolRun first = Convert({"--profile", code, "--outdir", writable, Clip()});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(FilesIn(writable).size(), 1u);
    const std::string config = Config();
    setenv("ORVO_CONFIG_DIR", testing::WriteBytes(PathIn("config-is-a-file"), "x").c_str(), 1);
    const ToolRun run = Convert({"--profile", code, "--outdir", blocked, Clip()});
    setenv("ORVO_CONFIG_DIR", config.c_str(), 1);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(FilesIn(blocked), FilesIn(writable));
    const Streams expected = Read(writable + "/" + FilesIn(writable).front());
    ASSERT_TRUE(expected.opened);
    EXPECT_EQ(Read(blocked + "/" + FilesIn(writable).front()), expected);
    for (const std::string& name : FilesIn(scratch))
      EXPECT_NE(name.rfind("orvo-convert-", 0), 0u) << "the run's copy of the settings stayed";
  }
  unsetenv("TMPDIR");
}

// --outdir and -o are the run's own: the settings file is not written at all, not even with the
// old value put back.
TEST_F(ProfileSettingsTest, RunFoldersLeaveTheSettingsFileUntouched) {
  ASSERT_EQ(Convert({"--profile", "200", "--outdir", PathIn("first"), Clip()}).exitCode, 0);
  const FileState before = StateOf(SettingsPath());
  ASSERT_FALSE(before.bytes.empty());
  struct Case {
    std::vector<std::string> args;
    std::string made;
  };
  const Case cases[] = {
      {{"--outdir", PathIn("given")}, PathIn("given/settings-clip_(new).mp3")},
      {{"--outdir", PathIn("new/nested")}, PathIn("new/nested/settings-clip_(new).mp3")},
      {{"-o", PathIn("named.mp3")}, PathIn("named.mp3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made);
    std::vector<std::string> args{"--profile", "200"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(Clip());
    const ToolRun run = Convert(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.made + "\n");
    EXPECT_EQ(Read(c.made).audio, AV_CODEC_ID_MP3);
    const FileState after = StateOf(SettingsPath());
    EXPECT_TRUE(after.bytes == before.bytes) << "the settings file changed";
    EXPECT_EQ(after.inode, before.inode) << "the settings file was replaced";
    EXPECT_EQ(after.written.tv_sec, before.written.tv_sec) << "the settings file was written";
    EXPECT_EQ(after.written.tv_nsec, before.written.tv_nsec) << "the settings file was written";
  }
  // An --outdir that cannot be made is an error, not the stored or the default folder.
  const std::string notAFolder = testing::WriteBytes(PathIn("plain"), "x");
  const ToolRun blocked = Convert({"--profile", "200", "--outdir", notAFolder + "/sub", Clip()});
  EXPECT_EQ(blocked.exitCode, 1) << blocked.err;
  EXPECT_TRUE(Contains(blocked.err, "Cannot create output directory " + notAFolder + "/sub"))
      << blocked.err;
  EXPECT_TRUE(blocked.out.empty()) << blocked.out;
  EXPECT_TRUE(StateOf(SettingsPath()).bytes == before.bytes);
}

}  // namespace
}  // namespace orvo

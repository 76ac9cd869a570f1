// A damaged settings file (empty, not text, another encoding, a profile's section lost) never
// makes a video profile convert as sound only: the lost choices come back from the catalogue and
// are written back. An output folder that is a file gives way to the default folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/GlobalUnit.h"
#include "app/ProfileEditor.h"
#include "app/SettingsStore.h"
#include "platform/ini_file.h"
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

// UTF-16LE with its byte order mark, as some editors save an INI file.
std::string Utf16(const std::string& text) {
  std::string bytes = "\xFF\xFE";
  for (const char c : text) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

class SettingsRepairTest : public testing::AppFolders {
 protected:
  static const std::string& Clip() {
    return testing::MediaOnce("repair-clip.avi", testing::AviClip(160, 120, 1.0));
  }
  static std::string Catalogue() { return TGlobalObject::FindFormatFile(); }
};

TEST_F(SettingsRepairTest, DamagedSettingsStillConvertTheVideoProfileWithVideo) {
  enum class Damage { Empty, Garbage, Binary, Utf16, LostSection };
  const struct {
    const char* name;
    Damage damage;
  } cases[] = {{"empty", Damage::Empty},
               {"garbage", Damage::Garbage},
               {"binary", Damage::Binary},
               {"utf16", Damage::Utf16},
               {"lost_section", Damage::LostSection}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(SettingsPath());
    switch (c.damage) {
      case Damage::Empty: testing::WriteBytes(SettingsPath(), ""); break;
      case Damage::Garbage:
        testing::WriteBytes(SettingsPath(), "not an ini file\n[unclosed\n=\n%%%%\nFormatCode\n");
        break;
      case Damage::Binary: testing::WriteRandomBytes(SettingsPath(), 4096, 7); break;
      case Damage::Utf16:
        testing::WriteBytes(SettingsPath(),
                            Utf16("[settings]\r\nFormatCode=0\r\n[formatInfo0]\r\n"
                                  "paraVideoEncoder=flv\r\nparaAudioEncoder=mp3\r\n"));
        break;
      case Damage::LostSection: {
        ASSERT_TRUE(WriteFirstStartSettings(SettingsPath(), Catalogue()));
        TIniFile settings(SettingsPath());
        ASSERT_TRUE(settings.EraseSection(FormatSection(0)));
        break;
      }
    }
    const std::string out = PathIn(std::string("out_") + c.name);
    const ToolRun run = Convert({"--profile", "0", "--outdir", out, Clip()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto read = testing::ReadBack(out + "/repair-clip_(new).flv");
    ASSERT_TRUE(read.Opened) << read.Error;
    EXPECT_NE(read.Find(AVMEDIA_TYPE_VIDEO), nullptr) << "a video profile converted as sound only";
    EXPECT_NE(read.Find(AVMEDIA_TYPE_AUDIO), nullptr);
    // The repaired section is stored, so every reader sees the same choices.
    const TIniFile settings(SettingsPath());
    EXPECT_FALSE(settings.ReadString(FormatSection(0), "paraVideoEncoder", "").empty());
  }
}

// Choices the user stored, and the current profile, are not touched by the repair.
TEST_F(SettingsRepairTest, StoredChoicesStay) {
  ASSERT_TRUE(WriteFirstStartSettings(SettingsPath(), Catalogue()));
  TIniFile settings(SettingsPath());
  settings.WriteString(FormatSection(0), "paraVideoSize", "176x144");
  settings.WriteString(kSettingsSection, "FormatCode", "103");
  settings.EraseSection(FormatSection(1));
  EXPECT_FALSE(WriteFirstStartSettings(SettingsPath(), Catalogue()));  // not a first start
  EXPECT_EQ(settings.ReadString(FormatSection(0), "paraVideoSize", ""), "176x144");
  EXPECT_FALSE(settings.ReadString(FormatSection(1), "paraVideoEncoder", "").empty());
  EXPECT_EQ(ReadFormatCode(settings), 103);
}

// "Cannot create output directory:... It will create default directory ...": and it does.
TEST_F(SettingsRepairTest, OutputFolderThatIsAFileFallsBackToTheDefaultFolder) {
  ASSERT_TRUE(WriteFirstStartSettings(SettingsPath(), Catalogue()));
  const std::string notAFolder = testing::WriteBytes(PathIn("plain-file"), "x");
  TIniFile(SettingsPath()).WriteString(kSettingsSection, "OutPutDir", notAFolder);
  const ToolRun run = Convert({"--profile", "1", Clip()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("It will create default directory " + DefaultOutputFolder()),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::exists(DefaultOutputFolder() + "/repair-clip_(new).swf"));
  EXPECT_EQ(testing::ReadBytes(notAFolder), "x");
  EXPECT_EQ(ReadOutputDir(TIniFile(SettingsPath())), DefaultOutputFolder());
}

}  // namespace
}  // namespace orvo

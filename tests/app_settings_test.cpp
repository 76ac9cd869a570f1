// The application globals, the settings readers and their defaults, and the file list model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/FileList.h"
#include "app/GlobalUnit.h"
#include "app/SettingsStore.h"
#include "app/UserPrompts.h"
#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "component/FFmpegVCL.h"
#include "platform/main_thread.h"
#include "support/app_fixture.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::AppFolders;

// Opens in binary mode with truncation, so the file ends up holding exactly these bytes with no
// newline translation and nothing left from earlier content. The stream is a temporary, so it is
// closed and flushed at the end of the statement, before the next line reads the file.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

using GlobalsTest = AppFolders;

// InitPaths has to run before the path getters are read. The test then expects the settings file
// directly inside Config() and the catalogue to be an existing regular file with a fixed name.
TEST_F(GlobalsTest, PathsVersionAndSetterRules) {
  TGlobalObject globals;
  globals.InitPaths();
  EXPECT_EQ(globals.SettingsFile(), Config() + "/orvoswfconverter.ini");
  EXPECT_TRUE(fs::is_regular_file(globals.FormatFile())) << globals.FormatFile();
  EXPECT_EQ(fs::path(globals.FormatFile()).filename(), "orvoswfformat.ini");
  EXPECT_EQ(globals.Title(), "Orvo SWF Converter");
  EXPECT_EQ(globals.VersionText(), " ver 1.30 ");
  EXPECT_EQ(TGlobalObject::GetFileVersionText(), " 3.600 ");

  // The path is saved before the setters run so the test can see whether a too-short value
  // replaced it. The empty format file and empty title likewise leave the previous values in
  // place.
  const std::string settings = globals.SettingsFile();
  globals.SetSettingsFile("abc");  // 3 characters: kept
  globals.SetFormatFile("");
  globals.SetTitle("");
  EXPECT_EQ(globals.SettingsFile(), settings);
  EXPECT_FALSE(globals.FormatFile().empty());
  EXPECT_EQ(globals.Title(), "Orvo SWF Converter");
  // Four characters is enough for the setter to take the new value.
  globals.SetSettingsFile("abcd");
  EXPECT_EQ(globals.SettingsFile(), "abcd");

  // RightStr returns the last n characters; when n is larger than the string, as in ("ab", 5), the
  // whole string comes back.
  EXPECT_EQ(TGlobalObject::RightStr("converter", 4), "rter");
  EXPECT_EQ(TGlobalObject::RightStr("ab", 5), "ab");
  // Known folder ids map to the fixture's folders with a trailing slash; an id the function does
  // not know gives an empty string.
  EXPECT_EQ(TGlobalObject::GetSpecialFolder(kPersonalFolder), Home() + "/");
  EXPECT_EQ(TGlobalObject::GetSpecialFolder(kCommonAppDataFolder), Config() + "/");
  EXPECT_EQ(TGlobalObject::GetSpecialFolder(0x1234), "");
}

// ORVO_CONFIG_DIR is cleared so the XDG rule is what gets tested: the folder sits under
// XDG_CONFIG_HOME when it is set and under Home()/.config when it is not, in both cases with the
// application subfolder and a trailing slash.
TEST_F(GlobalsTest, SettingsFolderWithoutTheOverride) {
  unsetenv("ORVO_CONFIG_DIR");
  setenv("XDG_CONFIG_HOME", PathIn("xdg").c_str(), 1);
  EXPECT_EQ(TGlobalObject::SettingsFolder(), PathIn("xdg") + "/orvoswfconverter/");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(TGlobalObject::SettingsFolder(), Home() + "/.config/orvoswfconverter/");
  TGlobalObject globals;
  // Existence is checked only after InitPaths, the step that makes the folder on disk.
  globals.InitPaths();  // creates the folder
  EXPECT_TRUE(fs::is_directory(Home() + "/.config/orvoswfconverter"));
}

// A trailing slash makes no difference, while a missing path, an empty string and a regular file
// all count as not writable.
TEST_F(GlobalsTest, WritableFolders) {
  EXPECT_TRUE(TGlobalObject::IsDirWritable(Root()));
  EXPECT_TRUE(TGlobalObject::IsDirWritable(Root() + "/"));
  EXPECT_FALSE(TGlobalObject::IsDirWritable(PathIn("missing")));
  EXPECT_FALSE(TGlobalObject::IsDirWritable(""));
  WriteText(PathIn("file"), "x");
  EXPECT_FALSE(TGlobalObject::IsDirWritable(PathIn("file")));
  // Nothing is left behind by the check.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Root())) ++entries;
  EXPECT_EQ(entries, 3);  // home, config, file
  if (geteuid() != 0) {  // permissions do not bind root
    // The folder keeps read and search rights but loses write, so it exists yet cannot take a new
    // file.
    fs::create_directories(PathIn("locked"));
    fs::permissions(PathIn("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(TGlobalObject::IsDirWritable(PathIn("locked")));
  }
}

// Empty pieces are kept, including one after a trailing comma, and spaces around entries stay. An
// empty value gives no entries at all, while a lone comma gives two empty ones.
TEST(CatalogueListTest, EntriesAreSplitAtEveryCommaAndNotTrimmed) {
  const struct {
    std::string value;
    std::vector<std::string> entries;
  } cases[] = {
      {"320x240,640x480,", {"320x240", "640x480", ""}},
      {"a,,b", {"a", "", "b"}},
      {"", {}},
      {" 25 , 30", {" 25 ", " 30"}},
      {",", {"", ""}},
      {"null", {"null"}},  // as a list value; the reader turns it into the disabled state
  };
  // The input value is streamed into the failure message so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(ParseCatalogueList(c.value), c.entries) << c.value;
}

using SettingsTest = AppFolders;

// Neither file exists, so every reader falls back to its default: profile code 1, volume 100,
// output index 0, not muted, both output folders under Home(), extension "mp4" and zoom "lbox" for
// profile 1.
TEST_F(SettingsTest, ReadersOfAnEmptyFolderGiveTheirDefaults) {
  const TIniFile settings(SettingsPath());
  const TIniFile catalogue(PathIn("no-catalogue.ini"));
  EXPECT_EQ(ReadFormatCode(settings), 1);
  EXPECT_EQ(ReadPreviewVolume(settings), 100);  // heard on first start, not silent
  EXPECT_EQ(ReadOutputFormatIndex(settings), 0);
  EXPECT_FALSE(ReadMute(settings));
  EXPECT_EQ(ReadOutputDir(settings), Home() + "/duzezoredizore");
  EXPECT_EQ(ReadSnapOutputDir(settings), Home() + "/duzezoredizore");
  EXPECT_EQ(ReadFileExt(catalogue, 1), "mp4");
  EXPECT_EQ(ReadProfileZoom(settings, 1), "lbox");
  for (int category = 0; category < 3; ++category)
    EXPECT_TRUE(ReadCategoryCollapsed(settings, category));
  // The variable starts as tpLowest so that tpNormal afterwards proves the reader wrote it. It
  // returns true even though nothing is stored.
  TThreadPriority priority = TThreadPriority::tpLowest;
  EXPECT_TRUE(ReadThreadPriority(settings, priority));
  EXPECT_EQ(priority, TThreadPriority::tpNormal);
  // A list key that is missing reads as disabled with no entries, the same state "null" gives.
  const TCatalogueList list = ReadCatalogueList(catalogue, 1, "VideoSize");
  EXPECT_FALSE(list.Enabled);
  EXPECT_TRUE(list.Entries.empty());
}

// Section and key names match without regard to case, so "FORMATINFO1" is found for profile 1.
// Values come back exactly as they were written.
TEST_F(SettingsTest, KeysMatchWithoutCaseAndValuesStayVerbatim) {
  TIniFile settings(SettingsPath());
  settings.WriteString("settings", "snapOutPutDir", "/tmp/snaps");
  settings.WriteString("FORMATINFO1", "paraZoom", "pan");
  EXPECT_EQ(ReadSnapOutputDir(settings), "/tmp/snaps");
  EXPECT_EQ(ReadProfileZoom(settings, 1), "pan");  // read as "parazoom"

  WriteText(PathIn("catalogue.ini"),
            "[formatInfo7]\nVideoSize=320x240,640x480,\nAudioEncoder=null\nFileExt=swf\n");
  const TIniFile catalogue(PathIn("catalogue.ini"));
  // The key is asked for in lower case. The trailing comma in the stored value gives an empty
  // third entry.
  const TCatalogueList sizes = ReadCatalogueList(catalogue, 7, "videosize");
  EXPECT_TRUE(sizes.Enabled);
  EXPECT_EQ(sizes.Entries, (std::vector<std::string>{"320x240", "640x480", ""}));
  // A stored "null" turns the list off instead of giving the one entry "null".
  EXPECT_FALSE(ReadCatalogueList(catalogue, 7, "AudioEncoder").Enabled);
  EXPECT_EQ(ReadFileExt(catalogue, 7), "swf");
}

// Volumes from 0 to 128 are kept as stored. Numbers outside that range (200, -1, 129) fall back to
// 64, while text that is not a number gives 100, the same as a missing key.
TEST_F(SettingsTest, StoredValuesOutsideTheirRangesFallBack) {
  TIniFile settings(SettingsPath());
  const struct {
    const char* stored;
    int volume;
  } volumes[] = {{"200", 64}, {"-1", 64}, {"129", 64}, {"128", 128}, {"0", 0}, {"77", 77},
                 {"loud", 100}};
  for (const auto& v : volumes) {
    settings.WriteString("settings", "volume", v.stored);
    EXPECT_EQ(ReadPreviewVolume(settings), v.volume) << v.stored;
  }
  // Codes 0 to 3 map to idle, normal, lower and lowest, in that order, which is not a ranking. Any
  // other code makes the reader return false and leave the caller's value untouched.
  const struct {
    const char* stored;
    bool known;
    TThreadPriority priority;
  } priorities[] = {{"0", true, TThreadPriority::tpIdle},
                    {"1", true, TThreadPriority::tpNormal},
                    {"2", true, TThreadPriority::tpLower},
                    {"3", true, TThreadPriority::tpLowest},
                    {"4", false, TThreadPriority::tpLowest},
                    {"-1", false, TThreadPriority::tpLowest}};
  for (const auto& p : priorities) {
    settings.WriteString("settings", "priority", p.stored);
    TThreadPriority priority = TThreadPriority::tpLowest;
    EXPECT_EQ(ReadThreadPriority(settings, priority), p.known) << p.stored;
    EXPECT_EQ(priority, p.priority) << p.stored;
  }
}

// Each text is written to both the settings file and the catalogue. Reading must never throw, and
// every value outside the one well-formed profile code must come back as its default.
TEST_F(SettingsTest, BrokenFilesNeverStopTheReaders) {
  const std::string garbage =
      "\x01\x02[[[\n=novalue\n[settings\nvolume\nFormatCode==7\n\xff\xfe\n[formatInfo1]x\n";
  // The texts are an empty file, a valid section with no final newline, control bytes with broken
  // sections and keys, and 5000 '=' signs.
  const std::string files[] = {"", "[settings]\nFormatCode=10", garbage, std::string(5000, '=')};
  for (const std::string& text : files) {
    WriteText(SettingsPath(), text);
    WriteText(PathIn("catalogue.ini"), text);
    const TIniFile settings(SettingsPath());
    const TIniFile catalogue(PathIn("catalogue.ini"));
    const int code = ReadFormatCode(settings);
    EXPECT_TRUE(code == 1 || code == 10) << code;  // a truncated "FormatCode=10" still reads
    EXPECT_EQ(ReadPreviewVolume(settings), 100);
    // Whatever the catalogue holds here, profile 1 has no usable entry, so the extension falls
    // back and the size list stays off.
    EXPECT_EQ(ReadFileExt(catalogue, 1), "mp4");
    EXPECT_EQ(ReadProfileZoom(settings, 1), "lbox");
    EXPECT_FALSE(ReadCatalogueList(catalogue, 1, "VideoSize").Enabled);
  }
}

// CheckOutputFolders returns the output folder and writes any replacement back into the settings,
// for the snapshot key as well.
TEST_F(SettingsTest, FolderCheckReplacesUnwritableFoldersAndWritesThemBack) {
  TIniFile settings(SettingsPath());
  // First start: the default folder does not exist yet, so both keys get the home folder's.
  EXPECT_EQ(CheckOutputFolders(settings), Home() + "/duzezoredizore");
  EXPECT_EQ(settings.ReadString("settings", "OutPutDir", ""), Home() + "/duzezoredizore");
  EXPECT_EQ(settings.ReadString("settings", "SnapOutPutDir", ""), Home() + "/duzezoredizore");
  EXPECT_FALSE(fs::exists(Home() + "/duzezoredizore"));  // not created here

  // An output folder that exists is kept and returned. A snapshot folder that does not exist is
  // replaced by the default and written back, even though the return value concerns only the
  // output folder.
  fs::create_directories(PathIn("out"));
  settings.WriteString("settings", "OutPutDir", PathIn("out"));
  settings.WriteString("settings", "SnapOutPutDir", PathIn("gone"));
  EXPECT_EQ(CheckOutputFolders(settings), PathIn("out"));
  EXPECT_EQ(settings.ReadString("settings", "SnapOutPutDir", ""), Home() + "/duzezoredizore");
}

// The file list with a real task component probing the files.
class FileListTest : public AppFolders {
 protected:
  // gtest runs this once for the whole suite, before its first test.
  static void SetUpTestSuite() { UseConverter(); }
  // A 64x48 clip of 2 seconds; its length shows up as "2" in the row.
  static const std::string& Clip() {
    return testing::MediaOnce("list-clip.avi", testing::AviClip(64, 48, 2.0));
  }
};

// Profile 104 takes its extension from the catalogue and its zoom from the stored profile section;
// rows get their output folder from OutPutDir.
TEST_F(FileListTest, AddingProbesEachFileOnceAndSkipsWhatItCannotUse) {
  TIniFile settings(SettingsPath());
  settings.WriteString("settings", "OutPutDir", PathIn("out"));
  settings.WriteString("settings", "FormatCode", "104");
  settings.WriteString("formatInfo104", "paraZoom", "pan");
  WriteText(PathIn("catalogue.ini"), "[formatInfo104]\nFileExt=avi\n");
  const std::string notMedia = testing::WriteBytes(PathIn("notes.txt"), "not a media file");

  TFFmpegVCL component;
  TFileList list;
  // Four paths go in: the clip, a text file, a folder and the clip again. The return value 1 says
  // only the first clip was added; the unusable file, the folder and the repeat are all skipped.
  EXPECT_EQ(list.AddFiles({Clip(), notMedia, Root(), Clip()}, component, SettingsPath(),
                          PathIn("catalogue.ini")),
            1);
  EXPECT_EQ(component.TasksCount(), 0);  // the probing tasks are gone again
  ASSERT_EQ(list.Count(), 1);
  const TFileRow& row = list.Row(0);
  EXPECT_EQ(row.Caption, Clip());
  // With no trim set, the trimmed length equals the full length.
  EXPECT_EQ(row.Length, "2");
  EXPECT_EQ(row.TrimmedLength, "2");
  // The name is the source's stem plus "_(new)" and the catalogue's extension for the current
  // profile. The column shows only this name, while DestFile joins it to the output folder.
  EXPECT_EQ(row.Destination, "list-clip_(new).avi");
  EXPECT_EQ(row.Progress, "");
  EXPECT_TRUE(row.Checked);
  EXPECT_EQ(list.Selected(), 0);
  const TlvFilesRecord& record = *row.Record;
  EXPECT_EQ(record.SourceFile, Clip());
  EXPECT_EQ(record.DestFile, PathIn("out") + "/list-clip_(new).avi");
  EXPECT_EQ(record.Zoom, "pan");
  EXPECT_EQ(record.TrimStart, 0);
  EXPECT_EQ(record.TrimLength, 0);
  EXPECT_FALSE(record.HasCrop());
  // Neutral adjustments are 255, 0, 255, 0 with no watermarks; with them NeedsFrameHook is false,
  // as FrameHookDecisionTest also shows.
  EXPECT_EQ(record.Brightness, 255);
  EXPECT_EQ(record.Contrast, 0);
  EXPECT_EQ(record.Saturation, 255);
  EXPECT_EQ(record.Exposure, 0);
  EXPECT_FALSE(record.ProcessText || record.ProcessImage);
  EXPECT_TRUE(record.WaterMarks.empty());
  EXPECT_FALSE(record.NeedsFrameHook());

  // The same path in a second dialog is not added again.
  EXPECT_EQ(list.AddFiles({Clip()}, component, SettingsPath(), PathIn("catalogue.ini")), 0);
  // The list still holds only the first row.
  EXPECT_EQ(list.Count(), 1);
}

// Rows can be added without probing: caption, destination, a length and a zoom.
TEST_F(FileListTest, RemovingSelectsTheNextRowAndChecksFollowTheMenu) {
  TFileList list;
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) list.AddRow(name, "", 1000000, "lbox");
  // A new list has no selection, so removing reports false and changes nothing.
  EXPECT_FALSE(list.RemoveSelected());  // nothing selected
  // Removing the last row selects the row that is now last. Removing the first row keeps index 0,
  // which now holds the next row. Removing the only row leaves no selection (-1).
  list.Select(2);
  ASSERT_TRUE(list.RemoveSelected());
  EXPECT_EQ(list.Selected(), 1);  // the new last row
  list.Select(0);
  ASSERT_TRUE(list.RemoveSelected());
  EXPECT_EQ(list.Selected(), 0);
  EXPECT_EQ(list.Row(0).Caption, "b.avi");
  ASSERT_TRUE(list.RemoveSelected());
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.Selected(), -1);

  for (const char* name : {"a", "b", "c", "d"}) list.AddRow(name, "", 0, "full");
  list.UncheckAll();
  EXPECT_TRUE(list.CheckedRows().empty());
  list.Select(1);
  // Only the selected row's box changes.
  list.SetSelectedChecked(true);
  EXPECT_EQ(list.CheckedRows(), (std::vector<int>{1}));
  // ReverseCheck flips each box. CheckedRows lists indices in ascending order.
  list.ReverseCheck();
  EXPECT_EQ(list.CheckedRows(), (std::vector<int>{0, 2, 3}));
  list.CheckAll();
  EXPECT_EQ(list.CheckedRows(), (std::vector<int>{0, 1, 2, 3}));
  // Clear also resets the selection to -1.
  list.Clear();
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.Selected(), -1);
}

// An adjustment off its neutral value by even one step either way is enough to need the hook. Of
// the watermarks only the first is looked at: text or an image file in it is enough, while content
// in a later item behind an empty first one is not.
TEST(FrameHookDecisionTest, AdjustmentsOrAFirstItemWithContent) {
  const struct {
    const char* what;
    int brightness, contrast, saturation, exposure;
    std::vector<std::pair<std::string, std::string>> items;  // text, image
    bool hooked;
  } cases[] = {
      {"neutral", 255, 0, 255, 0, {}, false},
      {"brightness", 256, 0, 255, 0, {}, true},
      {"contrast", 255, -1, 255, 0, {}, true},
      {"saturation", 255, 0, 0, 0, {}, true},
      {"exposure", 255, 0, 255, 1, {}, true},
      {"first text", 255, 0, 255, 0, {{"hi", ""}}, true},
      {"first image", 255, 0, 255, 0, {{"", "logo.bmp"}}, true},
      {"only a later item", 255, 0, 255, 0, {{"", ""}, {"hi", ""}}, false},
  };
  for (const auto& c : cases) {
    TlvFilesRecord record;
    record.Brightness = c.brightness;
    record.Contrast = c.contrast;
    record.Saturation = c.saturation;
    record.Exposure = c.exposure;
    // Each pair is text then image file; the record owns its items through unique_ptr.
    for (const auto& [text, image] : c.items) {
      auto item = std::make_unique<TWmRec>();
      item->Text = text;
      item->ImageFile = image;
      record.WaterMarks.push_back(std::move(item));
    }
    EXPECT_EQ(record.NeedsFrameHook(), c.hooked) << c.what;
  }
}

}  // namespace
}  // namespace orvo

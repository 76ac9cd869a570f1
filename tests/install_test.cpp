// The installed program: "cmake --install" into a fresh prefix puts the program, its tools, the
// catalogue, the icons and the desktop entry in their places, and the installed tools work on a
// generated clip without the build tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/run_tool.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RunTool;
using testing::ToolRun;

// Reads the whole file as bytes; a missing file gives an empty string, so checks built on it fail
// on content instead of throwing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Width and height from a PNG's header chunk; {0, 0} when it is not a PNG.
std::pair<int, int> PngSize(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  // 24 bytes cover the 8-byte signature, the 4-byte chunk length, the "IHDR" type at 12 and the
  // two 4-byte fields at 16 and 20, so a shorter file is rejected before any read past its end.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  // Reads four bytes big-endian; going through uint8_t keeps bytes above 0x7F from sign-extending,
  // so 00 00 01 00 gives 256.
  auto be32 = [&](size_t at) {
    return (int(uint8_t(bytes[at])) << 24) | (int(uint8_t(bytes[at + 1])) << 16) |
           (int(uint8_t(bytes[at + 2])) << 8) | int(uint8_t(bytes[at + 3]));
  };
  return {be32(16), be32(20)};
}

class InstallTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The prefix is wiped first so files from an earlier run cannot
  // satisfy the checks, and its name holds a space, so every installed path and tool argument is
  // exercised with one.
  static void SetUpTestSuite() {
    prefix_ = fs::path(testing::TestMediaDir()) / "installed prefix";
    fs::remove_all(prefix_);
    install_ = RunTool(ORVO_CMAKE_COMMAND, {"--install", ORVO_BUILD_DIR, "--prefix", prefix_.string()});
  }
  void SetUp() override {
    // The install result is checked in every test, so each one fails with the install's output
    // instead of probing a half-filled prefix.
    ASSERT_EQ(install_.exitCode, 0) << install_.out << install_.err;
    // The installed tools keep their settings away from the user's.
    const fs::path config = prefix_.parent_path() / "install-config";
    fs::create_directories(config);
    // Both variables point to a directory beside the prefix and stay set for the rest of the
    // process, since nothing unsets them.
    setenv("ORVO_CONFIG_DIR", config.c_str(), 1);
    setenv("HOME", config.c_str(), 1);
  }
  static fs::path Bin(const std::string& name) { return prefix_ / "bin" / name; }

  static fs::path prefix_;
  static ToolRun install_;
};
fs::path InstallTest::prefix_;
ToolRun InstallTest::install_;

TEST_F(InstallTest, ProgramToolsCatalogueIconsAndDesktopEntryAreInTheirPlaces) {
  for (const char* program : {"orvoswfconverter", "orvo-convert", "orvo-probe", "orvo-play"}) {
    const fs::path path = Bin(program);
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    // Only the owner execute bit is required.
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none) << path;
  }
  const fs::path catalogue = prefix_ / "share/orvoswfconverter/orvoswfformat.ini";
  ASSERT_TRUE(fs::is_regular_file(catalogue));
  // The installed catalogue must match the one in the source tree byte for byte.
  EXPECT_EQ(ReadFile(catalogue), ReadFile(fs::path(ORVO_SOURCE_DIR) / "data/orvoswfformat.ini"));

  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const fs::path icon = prefix_ / "share/icons/hicolor" /
                          (std::to_string(size) + "x" + std::to_string(size)) / "apps/orvoswfconverter.png";
    // Each hicolor size directory must hold a real PNG whose header size matches the directory
    // name; a missing or non-PNG file reads as {0, 0} and fails.
    EXPECT_EQ(PngSize(icon), std::make_pair(size, size)) << icon;
  }
  const std::string svg = ReadFile(prefix_ / "share/icons/hicolor/scalable/apps/orvoswfconverter.svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos);

  const fs::path entry = prefix_ / "share/applications/orvoswfconverter.desktop";
  ASSERT_TRUE(fs::is_regular_file(entry));
  const ToolRun validate = RunTool(ORVO_DESKTOP_FILE_VALIDATE, {entry.string()});
  EXPECT_EQ(validate.exitCode, 0) << validate.out << validate.err;
  // Any output at all fails here, even a hint printed with exit code 0.
  EXPECT_EQ(validate.out + validate.err, "");  // not even a hint
  const std::string text = ReadFile(entry);
  // The surrounding newlines make this a whole-line match, so a longer Exec or Icon value does not
  // pass.
  EXPECT_NE(text.find("\nExec=orvoswfconverter %F\n"), std::string::npos);
  EXPECT_NE(text.find("\nIcon=orvoswfconverter\n"), std::string::npos);
  // Each type keeps its trailing semicolon, so a type that is only the prefix of a longer listed
  // one does not match.
  for (const char* type : {"video/x-msvideo;", "video/mp4;", "video/x-flv;", "audio/mpeg;", "application/x-shockwave-flash;"})
    EXPECT_NE(text.find(type), std::string::npos) << type;
}

TEST_F(InstallTest, InstalledToolsProbeAndConvertAGeneratedClip) {
  // MediaOnce gives the path of the generated AVI; the probe below expects two streams in it, the
  // first 160 pixels wide.
  const std::string clip = testing::MediaOnce("install_clip.avi", testing::AviClip(160, 120, 1.0));
  const ToolRun probe = RunTool(Bin("orvo-probe").string(), {"--json", clip});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  const json source = json::parse(probe.out);
  EXPECT_EQ(source.at("format").at("format_name"), "avi");
  ASSERT_EQ(source.at("streams").size(), 2u);
  EXPECT_EQ(source.at("streams")[0].at("width"), 160);

  const std::string output = testing::MediaPath("install_clip_small.flv");
  // The old output is removed first, so a file left by an earlier run cannot pass the probe.
  fs::remove(output);
  const ToolRun convert = RunTool(Bin("orvo-convert").string(), {"-i", clip, "-s", "96x72", "-y", output});
  ASSERT_EQ(convert.exitCode, 0) << convert.err;
  const ToolRun check = RunTool(Bin("orvo-probe").string(), {"--json", output});
  ASSERT_EQ(check.exitCode, 0) << check.err;
  const json converted = json::parse(check.out);
  EXPECT_EQ(converted.at("format").at("format_name"), "flv");
  bool sawVideo = false;
  // Every video stream must have the requested 96x72 size, and sawVideo catches an output that has
  // no video stream at all.
  for (const json& stream : converted.at("streams")) {
    if (stream.at("codec_type") != "video") continue;
    sawVideo = true;
    EXPECT_EQ(stream.at("width"), 96);
    EXPECT_EQ(stream.at("height"), 72);
  }
  EXPECT_TRUE(sawVideo) << check.out;

  // The installed converter converts with a profile of the catalogue it finds (the Flash SWF
  // profile, code 1).
  const fs::path out = fs::path(testing::MediaPath("installed-profile-out"));
  fs::remove_all(out);
  const ToolRun profile =
      RunTool(Bin("orvo-convert").string(), {"--profile", "1", "--outdir", out.string(), clip});
  ASSERT_EQ(profile.exitCode, 0) << profile.err;
  // The expected name is the input's stem with "_(new)" and the .swf extension, written into the
  // given output directory.
  const fs::path made = out / "install_clip_(new).swf";
  ASSERT_TRUE(fs::is_regular_file(made)) << profile.out << profile.err;
  const ToolRun swf = RunTool(Bin("orvo-probe").string(), {"--json", made.string()});
  ASSERT_EQ(swf.exitCode, 0) << swf.err;
  EXPECT_EQ(json::parse(swf.out).at("format").at("format_name"), "swf");
}

}  // namespace
}  // namespace orvo

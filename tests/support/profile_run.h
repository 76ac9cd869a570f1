#pragma once
// Converting a file with one of the shipped profiles the way the program's Start does, with the
// settings the first start writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/BatchConversion.h"
#include "app/FileList.h"
#include "app/GlobalUnit.h"
#include "app/ProfileEditor.h"
#include "app/SettingsStore.h"
#include "component/FFmpegVCL.h"
#include "platform/main_thread.h"
#include "support/app_fixture.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "binding/av_handles.h"

namespace orvo::testing {

// The name of the demuxer that reads a written file back.
inline std::string DemuxerOf(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return "<unreadable>";
  InputFormatContextPtr input(raw);
  return input->iformat->name;
}

// Converts one file with a profile the way the program's Start does, with the settings the
// first start writes (unless a test wrote others before); `prepare` may change them first. The
// output goes to the test's folder `folder`.
class ProfileRun : public AppFolders {
 protected:
  static void SetUpTestSuite() { UseConverter(); }

  std::string Convert(const std::string& clip, int code,
                      const std::function<void(TIniFile&)>& prepare = nullptr,
                      const std::string& folder = "out", int64_t durationUs = 2000000) {
    const std::string catalogue = TGlobalObject::FindFormatFile();
    if (!std::filesystem::exists(SettingsPath()))
      EXPECT_TRUE(WriteFirstStartSettings(SettingsPath(), catalogue));
    TIniFile settings(SettingsPath());
    settings.WriteString(kSettingsSection, "OutPutDir", PathIn(folder));
    settings.WriteString(kSettingsSection, "FormatCode", std::to_string(code));
    if (prepare) prepare(settings);

    TFFmpegVCL component;
    TFileList files;
    files.AddRow(clip, "", durationUs, "lbox");
    std::atomic<bool> ended{false};
    std::string failure;
    TBatchCallbacks callbacks;
    callbacks.Prompts.AskYesNo = [](const std::string&, const std::string& text) {
      ADD_FAILURE() << "asked: " << text;  // every profile has a usable stored size
      return true;
    };
    callbacks.TaskEnded = [&](int, const TTerminateInfo& info) {
      if (!info.Finished) failure = info.ExceptionMsg.empty() ? "stopped" : info.ExceptionMsg;
    };
    callbacks.RunEnded = [&] { ended = true; };
    TBatchConversion batch(component, files, SettingsPath(), catalogue, callbacks);
    if (!batch.Prepare()) {
      ADD_FAILURE() << component.LastErrMsg();
      return "";
    }
    component.StartTask(1);
    if (!WaitProcessingCalls([&] { return ended.load(); }, std::chrono::seconds(120))) {
      ADD_FAILURE() << "the conversion did not end";
      return "";
    }
    EXPECT_EQ(failure, "");
    return PathIn(folder) + "/" + std::filesystem::path(clip).stem().string() + "_(new)." +
           ReadFileExt(TIniFile(catalogue), code);
  }
};

}  // namespace orvo::testing

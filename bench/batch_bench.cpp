// Memory of a batch against its length: N small files (links to one clip) checked in the list,
// converted through the batch and the task list component as the program's Start does. Each
// batch runs in a child process of its own, so its peak is its own.
//
//   orvo_batch_bench [COUNT...]      (default 10 100 1000)
//
// ORVO_BENCH_SIMULTANEOUS (default 1) is how many conversions run side by side;
// ORVO_BENCH_CLIP and ORVO_BENCH_PROFILE convert another clip with a profile of the program's
// catalogue at its first-start choices instead (bench/batch_wall.sh). Prints, per
// batch: the resident memory before Start, how long Start took to answer, the peak resident
// memory (VmHWM), the resident memory once the batch is over and its memory handed back, and
// the wall time.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/BatchConversion.h"
#include "app/FileList.h"
#include "app/GlobalUnit.h"
#include "app/ProfileEditor.h"
#include "app/SettingsStore.h"
#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "component/FFmpegVCL.h"
#include "platform/ini_file.h"
#include "platform/main_thread.h"
#include "support/test_media.h"

namespace {

using namespace orvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCode = 104;

// A line of /proc/self/status, in MiB.
double StatusMiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string name;
  while (status >> name) {
    if (name == std::string(key) + ":") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
    std::getline(status, name);
  }
  return -1;
}

// The profile the batch converts with: MPEG-4 at 320x240 and MP2 in AVI.
void StoreProfile(const std::string& settingsFile, const std::string& catalogue,
                  const std::string& outputFolder) {
  std::ofstream(catalogue) << "[formatInfo" << kCode << "]\nFormat=avi\nFileExt=avi\n";
  TIniFile settings(settingsFile);
  settings.WriteString("settings", "OutPutDir", outputFolder);
  settings.WriteString("settings", "FormatCode", std::to_string(kCode));
  const std::string section = FormatSection(kCode);
  for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"paraVideoEncoder", "mpeg4"}, {"paraVideoSize", "320x240"},
           {"paraVideoBitRate", "800"}, {"paraFrameRate", "25"}, {"paraZoom", "full"},
           {"paraAudioEncoder", "mp2"}, {"paraSampleRate", "44100"},
           {"paraAudioBitRate", "128"}, {"paraChannel", "2"}, {"paraVolume", "256"}})
    settings.WriteString(section, key, value);
}

// A profile of the program's catalogue, with the choices a first start stores.
std::string StoreCatalogueProfile(const std::string& settingsFile, int code,
                                  const std::string& outputFolder) {
  const std::string catalogue = TGlobalObject::FindFormatFile();
  WriteFirstStartSettings(settingsFile, catalogue);
  TIniFile settings(settingsFile);
  settings.WriteString("settings", "OutPutDir", outputFolder);
  settings.WriteString("settings", "FormatCode", std::to_string(code));
  return catalogue;
}

// One batch of `count` rows, in the calling (child) process; `code` -1 for the bench's own
// profile.
int RunBatch(const std::string& clip, int count, int simultaneous, int code,
             const std::string& folder) {
  FFLoader().LoadLibraries(ConverterLibraries);
  SetMainThread();
  Logger().SetLogLevel(llQuiet);
  const std::string settingsFile = folder + "/settings.ini";
  std::string catalogue = folder + "/catalogue.ini";
  if (code < 0)
    StoreProfile(settingsFile, catalogue, folder + "/out");
  else
    catalogue = StoreCatalogueProfile(settingsFile, code, folder + "/out");

  // Files of their own names (links to the one clip), as a real batch has.
  TFileList files;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/in/clip-%05d", i);
    const std::string linked = name + fs::path(clip).extension().string();
    fs::create_hard_link(clip, folder + linked);
    files.AddRow(folder + linked, "", 1000000, "full");
  }
  TFFmpegVCL component;
  std::atomic<bool> ended{false};
  int finished = 0, failed = 0;
  TBatchCallbacks callbacks;
  callbacks.TaskEnded = [&](int, const TTerminateInfo& info) {
    ++(info.Finished ? finished : failed);
  };
  callbacks.RunEnded = [&] { ended = true; };
  TBatchConversion batch(component, files, settingsFile, catalogue, callbacks);

  const double before = StatusMiB("VmRSS");
  const auto start = Clock::now();
  if (!batch.Prepare()) return 1;
  component.StartTask(simultaneous);
  const double startMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  WaitProcessingCalls([&] { return ended.load(); });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%6d files  %d side by side  before %6.1f MiB  Start %7.1f ms  peak %7.1f MiB  "
              "after %6.1f MiB  %7.1f s  (%d finished, %d failed)\n",
              count, simultaneous, before, startMs, StatusMiB("VmHWM"), StatusMiB("VmRSS"),
              seconds, finished, failed);
  std::fflush(stdout);
  return finished == count ? 0 : 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10, 100, 1000};
  const char* side = std::getenv("ORVO_BENCH_SIMULTANEOUS");
  const int simultaneous = side ? std::max(1, std::atoi(side)) : 1;
  const char* otherClip = std::getenv("ORVO_BENCH_CLIP");
  const char* profile = std::getenv("ORVO_BENCH_PROFILE");
  const int code = otherClip && profile ? std::atoi(profile) : -1;
  const std::string clip =
      code >= 0 ? fs::absolute(otherClip).string()
                : orvo::testing::MediaOnce("batch-bench-clip.avi",
                                           orvo::testing::AviClip(160, 120, 1.0));
  if (code >= 0)
    std::printf("Batch memory: %s converted N times with profile %d\n", clip.c_str(), code);
  else
    std::printf("Batch memory: a 160x120 1 s clip converted N times to MPEG-4 320x240 + MP2\n");
  std::fflush(stdout);
  int status = 0;
  for (const int count : counts) {
    const std::string folder = orvo::testing::MediaPath("batch-bench-" + std::to_string(count));
    fs::remove_all(folder);
    fs::create_directories(folder + "/out");
    fs::create_directories(folder + "/in");
    const pid_t pid = fork();
    if (pid < 0) return 3;
    if (pid == 0) std::_Exit(RunBatch(clip, count, simultaneous, code, folder));
    int result = 0;
    waitpid(pid, &result, 0);
    if (!WIFEXITED(result) || WEXITSTATUS(result) != 0) {
      std::fprintf(stderr, "batch of %d: the run failed\n", count);
      status = 1;
    }
    fs::remove_all(folder);
  }
  return status;
}

// What a busy main thread costs a conversion: the task list component converts a 20 s 1280x720
// clip (MPEG-4 and MP2) with a progress handler that takes 0 ms and one that takes 50 ms on the
// main thread, alternately; prints the wall time from the start to the task's end and how many
// reports the handler was given. Usage: orvo_events_bench [rounds] [handler ms]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "component/FFmpegVCL.h"
#include "platform/main_thread.h"
#include "support/test_media.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

struct TRound {
  double Seconds = 0;
  int Reports = 0;
};

TRound Convert(const std::string& input, const std::string& output, int handlerMs) {
  TFFmpegVCL vcl;
  vcl.SetProgressInterval(100);
  std::atomic<bool> ended{false};
  std::atomic<int64_t> endedAt{0};
  TRound round;
  vcl.OnProgress = [&](TCustomFFmpegVCL&, TProgressInfo*) {
    ++round.Reports;
    if (handlerMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(handlerMs));
  };
  vcl.OnTerminate = [&](TCustomFFmpegVCL&, const TTerminateInfo& info) {
    if (info.TaskIndex == 0) endedAt = Clock::now().time_since_epoch().count();
    if (info.TaskIndex < 0) ended = true;
  };
  const int index = vcl.AddTask(input);
  TOutputOptions options;
  options.VideoCodec = "mpeg4";
  options.AudioCodec = "mp2";
  if (index < 0 || !vcl.SetOutputFile(index, output, &options)) {
    std::fprintf(stderr, "cannot set up the task: %s\n", vcl.LastErrMsg().c_str());
    std::exit(1);
  }
  const auto start = Clock::now();
  vcl.StartTask(1);
  WaitProcessingCalls([&] { return ended.load(); });
  round.Seconds = std::chrono::duration<double>(
                      Clock::time_point(Clock::duration(endedAt.load())) - start)
                      .count();
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int busyMs = argc > 2 ? std::atoi(argv[2]) : 50;
  FFLoader().LoadLibraries(ConverterLibraries);
  SetMainThread();
  Logger().SetLogLevel(llQuiet);
  const std::string input =
      testing::MediaOnce("events-bench.avi", testing::AviClip(1280, 720, 20.0));
  std::printf("events bench: 20 s 1280x720 MPEG-4+MP2 to MPEG-4+MP2, progress every 100 ms\n");
  std::vector<double> free, busy;
  for (int round = 0; round < rounds; ++round) {
    for (const int ms : {0, busyMs}) {
      const TRound result = Convert(input, testing::MediaPath("events-bench-out.avi"), ms);
      (ms == 0 ? free : busy).push_back(result.Seconds);
      std::printf("  round %d, handler %3d ms: %6.3f s to the end, %3d reports handled\n", round + 1,
                  ms, result.Seconds, result.Reports);
    }
  }
  auto mean = [](const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0.0 : sum / double(values.size());
  };
  std::printf("mean wall time: free main thread %.3f s, %d ms per report %.3f s, ratio %.3f\n",
              mean(free), busyMs, mean(busy), mean(busy) / mean(free));
  return 0;
}

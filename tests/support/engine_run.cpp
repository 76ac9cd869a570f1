/*
 * Drives one TCustomFFmpeg task from opening to its end and reports how it went. The input is
 * opened first, then the caller's options are dispatched and the output is opened. Callbacks count
 * progress reports and terminations, the worker is started, optionally stopped, and waited for
 * under time limits. An open failure returns at once with opened false and openError set;
 * otherwise the engine's final state is copied into the Outcome before the engine is destroyed.
 */
#include "support/engine_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/ConvertThread.h"
#include "engine/FFmpeg.h"
#include "platform/main_thread.h"

namespace orvo::testing {

using namespace std::chrono_literals;

Outcome Convert(const std::string& input, const std::string& output, const Options& options,
                StopAt stop, Pictures pictures) {
  Outcome outcome;
  auto engine = std::make_unique<TCustomFFmpeg>();
  engine->DispatchOption("v", "-1");
  if (stop == StopAt::FirstReport) engine->DispatchOption("re", "1");
  if (!engine->OpenInputFile(input)) {
    outcome.openError = engine->LastErrorText();
    return outcome;
  }
  // Dispatched after the input is opened and before the output, so each option applies to the
  // output being set up.
  for (const auto& [name, value] : options) engine->DispatchOption(name, value);
  if (engine->OpenOutputFile(output, false) < 0) {
    outcome.openError = engine->LastErrorText();
    return outcome;
  }
  outcome.opened = true;
  if (pictures == Pictures::AllSteps) {
    engine->DispatchOption("deinterlace", "1");
    engine->OnCustomHook = [](TCustomFFmpeg&, TBitmap& bitmap, bool&, bool& update, int64_t,
                              int) {
      // Paints the first scan line white, at three bytes per pixel, and sets update so the change
      // is kept for encoding.
      std::fill(bitmap.ScanLine(0), bitmap.ScanLine(0) + bitmap.Width() * 3, 255);
      update = true;
    };
    engine->SetPreviewFlags(kPreviewBitmap);
    engine->PreviewInterval = 0;
    engine->OnPreviewBitmap = [](TCustomFFmpeg&, TBitmap& bitmap, int64_t, int) {
      EXPECT_GT(bitmap.Width(), 0);
    };
  }
  std::atomic<int> ends{0};
  std::atomic<int> reports{0};
  engine->OnTerminate = [&](TCustomFFmpeg&) { ++ends; };
  engine->ProgressInterval = 50000;
  engine->OnProgress = [&](TCustomFFmpeg&, const TConversionProgress&) { ++reports; };
  TConvertThread* worker = engine->StartConvert(true, TThreadPriority::tpNormal);
  if (!worker) {
    ADD_FAILURE() << "no worker";
    return outcome;
  }
  worker->Start();
  if (stop == StopAt::Start) engine->StopConvert(true);
  if (stop == StopAt::FirstReport) {
    // FirstReport stops once either a report or the end has been seen, up to 30 s, so a short
    // input that ends before any report does not fail here.
    EXPECT_TRUE(WaitProcessingCalls([&] { return reports > 0 || ends > 0; }, 30s));
    engine->StopConvert(true);
  }
  if (!WaitProcessingCalls([&] { return ends.load() > 0; }, 60s)) {
    ADD_FAILURE() << "the task did not end";
    engine->StopConvert(false);
    // After the 60 s wait fails, a non-waiting stop gets 10 s more; a task still running then
    // would hang the suite, so the process aborts.
    if (!WaitProcessingCalls([&] { return ends.load() > 0; }, 10s)) {
      std::fprintf(stderr, "the task did not end when stopped\n");
      std::abort();
    }
  }
  worker->Join();
  outcome.ends = ends;
  outcome.error = engine->Error();
  outcome.finished = engine->Finished();
  outcome.errorText = engine->ErrorText();
  engine.reset();
  EXPECT_EQ(outcome.ends, 1);
  return outcome;
}

}  // namespace orvo::testing

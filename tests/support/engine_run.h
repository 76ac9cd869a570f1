#pragma once
// Runs one engine task the way the application does: input and output opened from options, the
// conversion in a worker thread, a bounded wait for its end. What the task ended with comes back.
#include <string>
#include <utility>
#include <vector>

namespace orvo::testing {

using Options = std::vector<std::pair<std::string, std::string>>;

// How a task ended.
struct Outcome {
  bool opened = false;  // input and output were accepted
  std::string openError;
  int ends = 0;
  bool error = false;
  bool finished = false;
  std::string errorText;
};

enum class StopAt { Never, Start, FirstReport };
// Every step a decoded picture can take before encoding: deinterlacing, the custom hook drawing
// on it, preview bitmaps.
enum class Pictures { Plain, AllSteps };

// Converts in a worker and waits, bounded, for the end (the calling thread is the main thread).
// A task that does not end, or ends more than once, is a failure; one that does not even end
// when stopped would hang the suite, so it aborts it.
Outcome Convert(const std::string& input, const std::string& output, const Options& options,
                StopAt stop = StopAt::Never, Pictures pictures = Pictures::Plain);

}  // namespace orvo::testing

#pragma once
// orvo-convert's arguments: the engine mode's options in the table's spellings and today's, the
// profile mode's options, and the flags both share.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "component/TaskOptions.h"

namespace orvo::convert {

// Flags that concern the whole run, wherever they stand.
struct TRunFlags {
  bool Overwrite = false;       // -y
  bool NeverOverwrite = false;  // -n
  bool Stats = true;            // -stats / -nostats
  bool SkipExisting = false;    // --skip-existing: an output that exists counts as done
  std::string LogLevel;         // -loglevel NAME, -v NAME; empty: warnings and errors
  std::string Listing;          // -version, -encoders, -formats: shown instead of converting
};

struct TOutputArgs {
  std::string Name;
  TOutputOptions Options;
  bool DropTags = false;  // -map_metadata -1
};

struct TTaskArgs {
  std::vector<std::pair<std::string, TInputOptions>> Inputs;
  std::vector<TOutputArgs> Outputs;
  // Every option as typed and as the table or the libraries know it, for the check that
  // every name is known.
  std::vector<std::pair<std::string, std::string>> Names;
};

// What went wrong reading the arguments, with the exit status it calls for.
struct TArgError {
  int Status = 0;  // 0: none; 2: bad usage; 1: a value refused
  std::string Text;
  explicit operator bool() const { return Status != 0; }
};

// Reads one task's arguments (the part between two "--").
TArgError ReadTask(const std::vector<std::string>& args, TTaskArgs& task, TRunFlags& flags);

// The first option of the tasks nobody knows, as "Unrecognized option 'NAME'"; empty when all
// are known. Needs the libraries loaded.
std::string UnknownOption(const std::vector<TTaskArgs>& tasks);

// Profile mode.
struct TProfileArgs {
  int Code = -1;
  bool ListProfiles = false;
  std::string OutDir;  // this run's output folder; the stored one is left alone
  std::string Output;  // -o FILE: the output of the single input
  int Jobs = 1;
  std::string Zoom;
  int64_t TrimStart = 0, TrimLength = 0;
  int Crop[4] = {0, 0, 0, 0};  // top, left, bottom, right
  std::string WatermarkText;
  std::string WatermarkImage;
  int WatermarkX = 10, WatermarkY = 10;
  // Source seconds [start, end), fractions allowed.
  double WindowStart = 0, WindowEnd = std::numeric_limits<int32_t>::max();
  int Brightness, Contrast, Saturation, Exposure;
  std::vector<std::string> Files;
  std::vector<size_t> FileArgs;  // where each file stands in the arguments
  TRunFlags Flags;
  TProfileArgs();
};

TArgError ReadProfileArgs(const std::vector<std::string>& args, TProfileArgs& out);

// Manifest mode: one task of a manifest file, or all of them.
struct TManifestArgs {
  std::string File;        // --manifest FILE
  long TaskIndex = -1;     // --task-index N; -1: not given
  bool Count = false;      // --count: only the number of tasks is shown
  std::string ResultFile;  // --result-json FILE
  int Jobs = 1;
  TRunFlags Flags;
};

TArgError ReadManifestArgs(const std::vector<std::string>& args, TManifestArgs& out);

// The task index a scheduler gives through the environment: SLURM_ARRAY_TASK_ID, else
// JOB_COMPLETION_INDEX. -1 when neither is set; `error` names a value that is no index.
long EnvironmentTaskIndex(std::string& error);

// The run-wide flags as arguments, for the processes that run single tasks.
std::vector<std::string> FlagArgs(const TRunFlags& flags);

bool IsInteger(const std::string& text);

}  // namespace orvo::convert

/*
 * Reads the converter's three command-line forms into argument records. ReadTask walks an
 * ffmpeg-style line and gathers options in a TGroup until a -i or an output name closes it. Finish
 * then turns the group into name=value lines, making -to a -t length and -map_metadata a map for
 * that output. Typed names pass through the spelling table and are remembered for UnknownOption.
 * ReadProfileArgs and ReadManifestArgs read the long-option forms and share ReadRunSwitch;
 * FlagArgs writes those switches back out.
 */
#include "tools/convert_args.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavutil/parseutils.h>
}

#include "app/ProfileCatalogue.h"
#include "app/WmRecords.h"
#include "engine/FFmpeg.h"

namespace orvo::convert {

namespace {

// Today's spellings and the table's names they stand for.
struct TSpelling {
  const char* Typed;
  // More than one name when one spelling sets several, as -c does for the video, audio and
  // subtitle codecs.
  std::vector<const char*> Names;
};

const std::vector<TSpelling>& Spellings() {
  static const std::vector<TSpelling> kSpellings = {
      {"c:v", {"vcodec"}},       {"codec:v", {"vcodec"}},   {"c:a", {"acodec"}},
      {"codec:a", {"acodec"}},   {"c:s", {"scodec"}},       {"codec:s", {"scodec"}},
      {"c", {"vcodec", "acodec", "scodec"}}, {"codec", {"vcodec", "acodec", "scodec"}},
      {"b:v", {"b"}},            {"b:a", {"ab"}},           {"q:v", {"qscale"}},
      {"qscale:v", {"qscale"}},  {"q", {"qscale"}},         {"q:a", {"aq"}},
      {"qscale:a", {"aq"}},      {"filter:v", {"vf"}},      {"filter:a", {"af"}},
      {"frames:v", {"vframes"}},
      {"frames:a", {"aframes"}}, {"tag:v", {"vtag"}},       {"tag:a", {"atag"}},
      {"bsf:v", {"vbsf"}},       {"bsf:a", {"absf"}},       {"metadata:g", {"metadata"}},
  };
  return kSpellings;
}

// Unlisted spellings pass through unchanged: TableNames("crf") is {"crf"}, while TableNames("c")
// gives the three codec names.
std::vector<std::string> TableNames(const std::string& typed) {
  for (const TSpelling& s : Spellings()) {
    if (typed == s.Typed) return std::vector<std::string>(s.Names.begin(), s.Names.end());
  }
  return {typed};
}

std::string Lower(std::string text) {
  // The cast to unsigned char keeps std::tolower away from negative char values, which it may not
  // be given.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

TArgError Usage(const std::string& text) { return {2, text}; }
TArgError Refused(const std::string& text) { return {1, text}; }

// The options given since the last file, turned into the record's extra option lines once the
// file is known: "-to" becomes a length, "-map_metadata" a metadata map of this output.
struct TGroup {
  std::vector<std::pair<std::string, std::string>> Options;
  std::string To;
  std::string MapMetadata;
  bool HasTo = false;
  bool HasMapMetadata = false;

  // Runs once for each input or output, when that file is reached, and leaves the group empty for
  // the next file.
  TArgError Finish(std::string& text, int outputIndex, TOutputArgs* output) {
    if (HasTo) {
      bool hasLength = false;
      std::string start;
      for (const auto& [name, value] : Options) {
        if (name == "t") hasLength = true;
        if (name == "ss") start = value;
      }
      // -t wins over -to, as users of the other tools know it.
      if (!hasLength) {
        int64_t end = 0, begin = 0;
        // av_parse_time with its duration flag gives microseconds: -ss 10 -to 25 yields 10000000
        // and 25000000, so t becomes 15.000000. Without -ss the start stays 0.
        if (av_parse_time(&end, To.c_str(), 1) < 0)
          return Refused("Invalid duration specification for to: " + To);
        if (!start.empty() && av_parse_time(&begin, start.c_str(), 1) < 0)
          return Refused("Invalid duration specification for ss: " + start);
        // An end at or before the start leaves no length, as with -ss 30 -to 20.
        if (end <= begin) return Refused("-to value smaller than -ss; aborting.");
        char length[64];
        std::snprintf(length, sizeof length, "%.6f", double(end - begin) / 1e6);
        Options.emplace_back("t", length);
      }
    }
    if (HasMapMetadata) {
      if (!output) return Usage("-map_metadata applies to an output file, not to an input");
      std::string index = MapMetadata;
      // A trailing :g is dropped, so "0:g" is read as 0; ":g" alone is too short to strip and is
      // refused below.
      if (index.size() > 2 && index.compare(index.size() - 2, 2, ":g") == 0)
        index.resize(index.size() - 2);
      if (index == "-1") {
        output->DropTags = true;
      } else if (IsInteger(index) && index[0] != '-' && index.size() < 4) {
        // Only a non-negative index of at most three characters is taken; for the second output
        // and input 0 the line reads map_meta_data=1:0.
        Options.emplace_back("map_meta_data", std::to_string(outputIndex) + ":" + index);
      } else {
        return Refused("Invalid value \"" + MapMetadata + "\" for option \"map_metadata\"");
      }
    }
    text.clear();
    // One line per option, such as vcodec=libx264 followed by t=15.000000; the reset then starts
    // the next group empty.
    for (const auto& [name, value] : Options) text += name + "=" + value + "\n";
    *this = TGroup{};
    return {};
  }
};

// Reads exactly `count` comma-separated finite numbers: "1.5,2" gives {1.5, 2}, while "1,,2",
// "1,2," and "inf,2" fail on an empty part or a non-finite value.
bool ReadNumbers(const std::string& text, size_t count, std::vector<double>& values) {
  values.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    char* end = nullptr;
    const double value = std::strtod(part.c_str(), &end);
    if (part.empty() || end != part.c_str() + part.size() || !std::isfinite(value)) return false;
    values.push_back(value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return values.size() == count;
}

bool ReadRanged(const std::string& text, int low, int high, int& value) {
  // IsInteger runs first, so strtol sees only digits. A number too long for long saturates and
  // then fails the range check.
  if (!IsInteger(text)) return false;
  const long parsed = std::strtol(text.c_str(), nullptr, 10);
  if (parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

// Flags of both modes; true when `name` was one of them.
bool ReadRunSwitch(const std::string& name, TRunFlags& flags) {
  if (name == "y") flags.Overwrite = true;
  else if (name == "n") flags.NeverOverwrite = true;
  else if (name == "stats") flags.Stats = true;
  else if (name == "nostats") flags.Stats = false;
  else if (name == "hide_banner" || name == "nostdin") {
    // Nothing to do: no banner is shown and standard input is never read.
  } else return false;
  return true;
}

}  // namespace

// An optional sign, then at least one digit: "+7" and "-12" pass, while "", "-" and "12a" do not.
bool IsInteger(const std::string& text) {
  if (text.empty()) return false;
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

TArgError ReadTask(const std::vector<std::string>& args, TTaskArgs& task, TRunFlags& flags) {
  TGroup group;
  // -join applies only to the next output name and is cleared once that output is read.
  bool join = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-join") {
      join = true;
    } else if (arg == "-i") {
      // The options gathered so far go to this input before its name is taken; a pending
      // -map_metadata is an error here, as there is no output.
      if (i + 1 >= args.size()) return Usage("-i needs a file name");
      TInputOptions input;
      if (TArgError error = group.Finish(input.ExtOptions, -1, nullptr)) return error;
      task.Inputs.emplace_back(args[++i], input);
    } else if (arg.size() > 1 && arg[0] == '-') {
      const std::string name(arg, 1);
      if (ReadRunSwitch(name, flags)) continue;
      if (name == "version" || name == "encoders" || name == "formats") {
        flags.Listing = name;
        continue;
      }
      // -v with a level name is the log level; with a number, the engine's verbosity.
      if (name == "loglevel" || (name == "v" && i + 1 < args.size() && !IsInteger(args[i + 1]))) {
        if (i + 1 >= args.size()) return Usage("-" + name + " needs a value");
        flags.LogLevel = args[++i];
        continue;
      }
      const std::vector<std::string> names = TableNames(name);
      // A switch takes the next argument only when it is a number (-shortest 0).
      const bool isSwitch = TCustomFFmpeg::IsSwitchOption(names.front());
      const bool takesNext = i + 1 < args.size() && (!isSwitch || IsInteger(args[i + 1]));
      if (!isSwitch && !takesNext) return Usage("-" + name + " needs a value");
      // A switch with no following number gets the value "1": "-shortest out.mp4" leaves out.mp4
      // as the output, while "-shortest 0" gives 0.
      const std::string value = takesNext ? args[++i] : std::string(1, '1');
      // Record lines have the form name=value, one per line, so a line break in the value or an =
      // in the name would split or garble the record.
      if (value.find_first_of("\r\n") != std::string::npos || name.find('=') != std::string::npos)
        return Usage("-" + name + ": a value cannot hold a line break");
      // A tag needs a name: "-metadata =" or "-metadata =x" would write a nameless one.
      if (name == "metadata" || name.rfind("metadata:", 0) == 0) {
        const size_t equals = value.find('=');
        if (equals == 0 || (equals == std::string::npos && value.empty()))
          return Refused("Invalid value \"" + value + "\" for option \"" + name +
                         "\": the tag has no name");
      }
      // -to and -map_metadata wait for Finish and are not entered in task.Names, so UnknownOption
      // never checks them.
      if (name == "to") {
        group.To = value;
        group.HasTo = true;
      } else if (name == "map_metadata") {
        group.MapMetadata = value;
        group.HasMapMetadata = true;
      } else {
        for (const std::string& tableName : names) {
          group.Options.emplace_back(tableName, value);
          // The typed name is kept beside each table name, so an error can quote what the user
          // wrote.
          task.Names.emplace_back(name, tableName);
        }
      }
    } else {
      TOutputArgs output;
      output.Name = arg;
      output.Options.Join = join;
      if (TArgError error =
              group.Finish(output.Options.ExtOptions, int(task.Outputs.size()), &output))
        return error;
      join = false;
      task.Outputs.push_back(std::move(output));
    }
  }
  // A listing (-version, -encoders, -formats) needs no input.
  if (task.Inputs.empty() && flags.Listing.empty())
    return Usage("At least one input file must be specified");
  return {};
}

// Returns the first option, over all tasks in order, that the engine does not know, e.g.
// "Unrecognized option 'foo'" for -foo; empty when all are known.
std::string UnknownOption(const std::vector<TTaskArgs>& tasks) {
  for (const TTaskArgs& task : tasks) {
    for (const auto& [typed, name] : task.Names) {
      // The records take option names in lower case.
      if (!TCustomFFmpeg::IsKnownOption(Lower(name))) return "Unrecognized option '" + typed + "'";
    }
  }
  return {};
}

// The picture adjustments start at the kNeutral values, which hold unless an option sets them.
TProfileArgs::TProfileArgs()
    : Brightness(kNeutralBrightness),
      Contrast(kNeutralContrast),
      Saturation(kNeutralSaturation),
      Exposure(kNeutralExposure) {}

TArgError ReadProfileArgs(const std::vector<std::string>& args, TProfileArgs& out) {
  std::vector<double> numbers;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--list-profiles") {
      out.ListProfiles = true;
      continue;
    }
    if (arg == "--skip-existing") {
      out.Flags.SkipExisting = true;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && ReadRunSwitch(arg.substr(1), out.Flags))
      continue;
    if (arg.rfind("-", 0) != 0) {
      out.Files.push_back(arg);
      out.FileArgs.push_back(i);
      continue;
    }
    // Every other dash argument takes the next one as its value, which the matching option below
    // then checks.
    if (i + 1 >= args.size()) return Usage(arg + " needs a value");
    const std::string& value = args[++i];
    bool ok = true;
    if (arg == "--profile") {
      // A code counts only if ProfileDisplayName names it; a known code this machine cannot encode
      // gets its own message.
      ok = IsInteger(value) && !ProfileDisplayName(std::atoi(value.c_str())).empty();
      if (ok && !ProfileOffered(std::atoi(value.c_str())))
        return Usage("profile " + value + " needs a hardware encoder this machine does not have");
      if (ok) out.Code = std::atoi(value.c_str());
    } else if (arg == "--outdir") {
      out.OutDir = value;
      ok = !value.empty();
    } else if (arg == "-o") {
      out.Output = value;
      ok = !value.empty();
    } else if (arg == "--jobs") {
      ok = ReadRanged(value, 1, 64, out.Jobs);
    } else if (arg == "--zoom") {
      out.Zoom = value;
      ok = value == "full" || value == "lbox" || value == "pan";
    } else if (arg == "--trim") {
      ok = ReadNumbers(value, 2, numbers) && numbers[0] >= 0 && numbers[1] >= 0 &&
           numbers[0] < 1e9 && numbers[1] < 1e9;
      if (ok) {
        // Seconds become microseconds: "1.5,30" gives TrimStart 1500000 and TrimLength 30000000.
        out.TrimStart = std::llround(numbers[0] * 1e6);
        out.TrimLength = std::llround(numbers[1] * 1e6);
      }
    } else if (arg == "--crop") {
      ok = ReadNumbers(value, 4, numbers);
      for (size_t k = 0; ok && k < 4; ++k) {
        // Each of the four margins must be a whole number from 0 to 65536; an odd one drops to the
        // even number below, 7 to 6.
        ok = numbers[k] >= 0 && numbers[k] <= 65536 && numbers[k] == std::floor(numbers[k]);
        // Margins are even, as the crop dialog makes them.
        if (ok) out.Crop[k] = static_cast<int>(numbers[k]) / 2 * 2;
      }
    } else if (arg == "--watermark-text") {
      out.WatermarkText = value;
    } else if (arg == "--watermark-image") {
      out.WatermarkImage = value;
      ok = !value.empty();
    } else if (arg == "--watermark-at") {
      ok = ReadNumbers(value, 2, numbers) && std::fabs(numbers[0]) < 65536 &&
           std::fabs(numbers[1]) < 65536;
      if (ok) {
        // The cast truncates toward zero: "-3.7,2.2" places the watermark at (-3, 2).
        out.WatermarkX = static_cast<int>(numbers[0]);
        out.WatermarkY = static_cast<int>(numbers[1]);
      }
    } else if (arg == "--watermark-window") {
      // Start and end are in seconds and keep their fractions; an end equal to the start passes.
      ok = ReadNumbers(value, 2, numbers) && numbers[0] >= 0 && numbers[1] >= numbers[0] &&
           numbers[1] < 1e9;
      if (ok) {
        out.WindowStart = numbers[0];
        out.WindowEnd = numbers[1];
      }
    } else if (arg == "--brightness") {
      // The ranges are inclusive: brightness and saturation 0 to 512, contrast -100 to 100,
      // exposure -255 to 512.
      ok = ReadRanged(value, 0, 512, out.Brightness);
    } else if (arg == "--contrast") {
      ok = ReadRanged(value, -100, 100, out.Contrast);
    } else if (arg == "--saturation") {
      ok = ReadRanged(value, 0, 512, out.Saturation);
    } else if (arg == "--exposure") {
      ok = ReadRanged(value, -255, 512, out.Exposure);
    } else {
      return Usage("Unrecognized option '" + arg.substr(arg.find_first_not_of('-')) + "'");
    }
    if (!ok) return Usage("bad value for " + arg + ": " + value);
  }
  // Listing profiles needs neither a profile nor files. Otherwise a Code below zero, no file, or
  // -o with several files is refused.
  if (out.ListProfiles) return {};
  if (out.Code < 0)
    return Usage("--profile needs one of the profile codes (--list-profiles shows them)");
  if (out.Files.empty()) return Usage("no file to convert");
  if (!out.Output.empty() && out.Files.size() != 1)
    return Usage("-o names the output of a single input file");
  return {};
}

TArgError ReadManifestArgs(const std::vector<std::string>& args, TManifestArgs& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--count") {
      out.Count = true;
      continue;
    }
    if (arg == "--skip-existing") {
      out.Flags.SkipExisting = true;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && ReadRunSwitch(arg.substr(1), out.Flags))
      continue;
    if (arg.rfind("-", 0) != 0) return Usage("unexpected argument '" + arg + "' with --manifest");
    if (i + 1 >= args.size()) return Usage(arg + " needs a value");
    const std::string& value = args[++i];
    bool ok = !value.empty();
    if (arg == "--manifest") {
      out.File = value;
    } else if (arg == "--task-index") {
      // At most nine digits and no minus sign, so the index fits a long on any platform: "42"
      // gives 42.
      ok = IsInteger(value) && value[0] != '-' && value.size() < 10;
      if (ok) out.TaskIndex = std::strtol(value.c_str(), nullptr, 10);
    } else if (arg == "--result-json") {
      out.ResultFile = value;
    } else if (arg == "--jobs") {
      ok = ReadRanged(value, 1, 64, out.Jobs);
    } else if (arg == "-loglevel" || arg == "-v") {
      out.Flags.LogLevel = value;
    } else {
      return Usage("Unrecognized option '" + arg.substr(arg.find_first_not_of('-')) +
                   "' with --manifest");
    }
    if (!ok) return Usage("bad value for " + arg + ": " + value);
  }
  if (out.File.empty()) return Usage("--manifest needs a file");
  return {};
}

long EnvironmentTaskIndex(std::string& error) {
  // The first of the two variables that is set and non-empty decides: "7" gives 7, while "-1" or
  // "abc" fills `error` and gives -1. With neither set, the result is -1 and `error` is left
  // untouched.
  for (const char* name : {"SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    const std::string text = value;
    if (!IsInteger(text) || text[0] == '-' || text.size() >= 10) {
      error = std::string(name) + "=" + text + " is not a task index";
      return -1;
    }
    return std::strtol(text.c_str(), nullptr, 10);
  }
  return -1;
}

// Writes the run flags back as task-form switches: Overwrite, Stats off and level "error" give -y
// -nostats -loglevel error. Stats on writes nothing, and other flags are not carried.
std::vector<std::string> FlagArgs(const TRunFlags& flags) {
  std::vector<std::string> args;
  if (flags.Overwrite) args.push_back("-y");
  if (flags.NeverOverwrite) args.push_back("-n");
  if (!flags.Stats) args.push_back("-nostats");
  if (!flags.LogLevel.empty()) args.insert(args.end(), {"-loglevel", flags.LogLevel});
  return args;
}

}  // namespace orvo::convert

// orvo-convert for big batches: a manifest of tasks run by GNU parallel, one task per process,
// safe to run again; outputs that appear under their final name only when complete, whatever
// stops the run; the task index from the arguments or a scheduler's environment; results
// appended by every process to one file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/app_fixture.h"
#include "support/read_back.h"
#include "support/run_tool.h"
#include "support/test_media.h"

extern char** environ;

namespace orvo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::ToolRun;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The length of a written file's pictures, or of its sound when it has none; -1: unreadable.
double SecondsOf(const std::string& path) {
  const testing::TFileRead read = testing::ReadBack(path);
  if (!read.Opened) return -1;
  const testing::TStreamRead* stream = read.Find(AVMEDIA_TYPE_VIDEO);
  if (!stream) stream = read.Find(AVMEDIA_TYPE_AUDIO);
  return stream ? stream->Duration() : -1;
}

std::string JsonLine(const json& task) { return task.dump() + "\n"; }

// An engine task converting `input` to MPEG-4 and MP2 in an AVI file.
json EngineTask(const std::string& input, const std::string& output, bool realTime = false) {
  json args = json::array();
  if (realTime) args.push_back("-re");
  for (const std::string& arg : {std::string("-i"), input, std::string("-c:v"),
                                 std::string("mpeg4"), std::string("-c:a"), std::string("mp2"),
                                 output})
    args.push_back(arg);
  return json{{"args", args}};
}

json ProfileTask(const std::string& input, const std::string& output, int code) {
  return json{{"input", input}, {"output", output}, {"profile", code}};
}

// Sets an environment variable for one scope; empty: unset.
struct ScopedEnv {
  std::string Name;
  ScopedEnv(std::string name, const std::string& value) : Name(std::move(name)) {
    if (!value.empty()) setenv(Name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() { unsetenv(Name.c_str()); }
};

// One state of a file, to tell a file left alone from one written again.
struct FileState {
  bool Exists = false;
  ino_t Inode = 0;
  timespec Written{};
  bool operator==(const FileState& other) const {
    return Exists == other.Exists && Inode == other.Inode &&
           Written.tv_sec == other.Written.tv_sec && Written.tv_nsec == other.Written.tv_nsec;
  }
};
FileState StateOf(const std::string& path) {
  FileState state;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    state.Exists = true;
    state.Inode = info.st_ino;
    state.Written = info.st_mtim;
  }
  return state;
}

std::vector<json> ResultsIn(const std::string& path) {
  std::vector<json> results;
  for (const std::string& line : Lines(testing::ReadBytes(path)))
    results.push_back(json::parse(line));
  return results;
}

class ConvertBatchTest : public testing::AppFolders {
 protected:
  void SetUp() override {
    AppFolders::SetUp();
    fs::create_directories(Out());
  }
  std::string Out() const { return PathIn("out"); }
  std::string Manifest() const { return PathIn("tasks.jsonl"); }
  std::string Results() const { return PathIn("results.jsonl"); }
  std::string Clip(const std::string& name, double seconds = 1.0) {
    const std::string& clip = testing::MediaOnce(
        "batch-clip-" + std::to_string(int(seconds * 10)) + ".avi",
        testing::AviClip(160, 120, seconds));
    return testing::WriteBytes(PathIn(name), testing::ReadBytes(clip));
  }
  void WriteManifest(const std::vector<json>& tasks, const std::string& header = "") {
    std::string text = header;
    for (const json& task : tasks) text += JsonLine(task);
    testing::WriteBytes(Manifest(), text);
  }
  ToolRun Convert(const std::vector<std::string>& args,
                  const std::function<void(pid_t, const std::string&)>& watch = {}) {
    return testing::RunTool(ORVO_CONVERT_TOOL, args, watch);
  }
};

// The parallel's own log: each job's exit status by its sequence number (from 1).
std::map<int, int> JobExits(const std::string& joblog) {
  std::map<int, int> exits;
  const std::vector<std::string> lines = Lines(testing::ReadBytes(joblog));
  for (size_t i = 1; i < lines.size(); ++i) {  // past the header
    std::istringstream row(lines[i]);
    std::vector<std::string> fields;
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    if (fields.size() > 6) exits[std::stoi(fields[0])] = std::stoi(fields[6]);
  }
  return exits;
}

// Six clips, one of them damaged, converted by GNU parallel two at a time with the task index
// as its argument: five complete outputs, the damaged one failed in the job log with nothing
// under its name; run again for the failed jobs alone and with every task, nothing new is made.
TEST_F(ConvertBatchTest, ParallelRunsTheManifestAndARunAgainMakesNothingNew) {
  const std::string parallel = "/usr/bin/parallel";
  ASSERT_TRUE(fs::exists(parallel)) << "GNU parallel is missing: scripts/install-deps.sh";
  const size_t damaged = 2;
  std::vector<json> tasks;
  std::vector<std::string> outputs;
  for (size_t k = 0; k < 6; ++k) {
    const std::string stem = "clip" + std::to_string(k);
    const std::string input = k == damaged
                                  ? testing::WriteRandomBytes(PathIn(stem + ".avi"), 8192, 11)
                                  : Clip(stem + ".avi");
    // Both kinds of task: the engine's options and the program's profiles.
    if (k == 4) {
      outputs.push_back(Out() + "/" + stem + ".mp3");
      tasks.push_back(ProfileTask(input, outputs.back(), 200));
    } else if (k == 5) {
      outputs.push_back(Out() + "/" + stem + ".mp4");
      tasks.push_back(ProfileTask(input, outputs.back(), 103));
    } else {
      outputs.push_back(Out() + "/" + stem + ".avi");
      tasks.push_back(EngineTask(input, outputs.back()));
    }
  }
  WriteManifest(tasks, "# six clips, one damaged\n\n");
  const ToolRun count = Convert({"--manifest", Manifest(), "--count"});
  ASSERT_EQ(count.exitCode, 0) << count.err;
  ASSERT_EQ(count.out, "6\n");

  const std::string joblog = PathIn("jobs.log");
  auto runParallel = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--will-cite", "-j", "2", "--joblog", joblog};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {ORVO_CONVERT_TOOL, "--manifest", Manifest(), "--task-index", "{}",
                             "-nostats", "--result-json", Results(), ":::"});
    for (int k = 0; k < 6; ++k) args.push_back(std::to_string(k));
    return testing::RunTool(parallel, args);
  };
  const ToolRun first = runParallel({});
  EXPECT_EQ(first.exitCode, 1) << "one job failed\n" << first.err;
  std::map<int, int> exits = JobExits(joblog);
  ASSERT_EQ(exits.size(), 6u) << testing::ReadBytes(joblog);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(exits[k + 1], k == int(damaged) ? 1 : 0) << k;
  std::vector<std::string> expected;
  for (size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(outputs[k]);
    if (k == damaged) {
      EXPECT_FALSE(fs::exists(outputs[k]));
      continue;
    }
    expected.push_back(fs::path(outputs[k]).filename().string());
    EXPECT_NEAR(SecondsOf(outputs[k]), 1.0, 0.1);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::SortedNamesIn(Out()), expected)
      << "nothing else, no hidden folder, no partial file";
  std::map<int, std::string> statuses;
  for (const json& result : ResultsIn(Results())) {
    statuses[result["index"].get<int>()] = result["status"].get<std::string>();
    if (result["status"] == "done") {
      EXPECT_EQ(result["bytes"].get<long long>(),
                (long long)fs::file_size(result["output"].get<std::string>()));
      EXPECT_NEAR(result["duration"].get<double>(), 1.0, 0.15) << result;
    }
  }
  EXPECT_EQ(statuses, (std::map<int, std::string>{{0, "done"}, {1, "done"}, {2, "failed"},
                                                  {3, "done"}, {4, "done"}, {5, "done"}}));

  // Again: the failed job alone runs, fails alike, and touches no finished output.
  std::vector<FileState> before;
  for (const std::string& output : outputs) before.push_back(StateOf(output));
  const ToolRun again = runParallel({"--resume-failed"});
  EXPECT_EQ(again.exitCode, 1) << again.err;
  EXPECT_EQ(Lines(testing::ReadBytes(joblog)).size(), 8u) << "one job more in the log";
  // Every task with --skip-existing: the five finished ones are skipped, with exit 0 each.
  const ToolRun all = Convert({"--manifest", Manifest(), "--skip-existing", "--jobs", "2",
                               "-nostats", "--result-json", Results()});
  EXPECT_EQ(all.exitCode, 1) << "the damaged one fails again\n" << all.err;
  for (size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(outputs[k]);
    EXPECT_EQ(StateOf(outputs[k]), before[k]) << "written again";
    EXPECT_EQ(Contains(all.err, "Skipped " + outputs[k] + ": exists"), k != damaged) << all.err;
  }
  EXPECT_EQ(testing::SortedNamesIn(Out()), expected);
  std::map<std::string, int> lastRun;  // the statuses of the run of every task
  const std::vector<json> results = ResultsIn(Results());
  ASSERT_EQ(results.size(), 6u + 1u + 6u);
  for (size_t i = 7; i < results.size(); ++i) ++lastRun[results[i]["status"].get<std::string>()];
  EXPECT_EQ(lastRun, (std::map<std::string, int>{{"failed", 1}, {"skipped", 5}}));
  // One finished task by its index: skipped with exit 0.
  const ToolRun one = Convert({"--manifest", Manifest(), "--task-index", "4", "--skip-existing"});
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_TRUE(Contains(one.err, "Skipped " + outputs[4] + ": exists")) << one.err;
  EXPECT_EQ(StateOf(outputs[4]), before[4]);
}

// A run stopped with SIGTERM in the middle leaves its readable part as NAME.partial.EXT and
// nothing under the final name, whether it runs the task itself or through a process of its
// own; a run killed with SIGKILL leaves at most its hidden staging folder.
TEST_F(ConvertBatchTest, AStoppedOrKilledRunLeavesNothingUnderTheFinalName) {
  const std::string input = Clip("long.avi", 6.0);
  const std::string output = Out() + "/long.avi";
  const std::string partial = Out() + "/long.partial.avi";
  // The engine task keeps the input's pace; the profile task is long enough to be stopped in
  // the middle at full speed.
  const std::string profileOutput = Out() + "/longer.mp4";
  WriteManifest({EngineTask(input, output, true),
                 ProfileTask(Clip("longer.avi", 20.0), profileOutput, 103)});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output, partial;
    double longest;  // seconds of the whole input
  };
  const Case cases[] = {
      {"engine task by its index", {"--task-index", "0"}, output, partial, 6.0},
      {"every task", {"--jobs", "1"}, output, partial, 6.0},
      {"profile task by its index", {"--task-index", "1"}, profileOutput,
       Out() + "/longer.partial.mp4", 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Out());
    fs::create_directories(Out());
    std::remove(Results().c_str());
    std::vector<std::string> args{"--manifest", Manifest(), "--result-json", Results()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    bool sent = false;
    // Stopped at the first report a second or more in: reports come at wall-clock intervals,
    // so those of a fast conversion stand seconds apart.
    const ToolRun run = Convert(args, [&](pid_t pid, const std::string& err) {
      if (sent) return;
      bool started = false;
      for (size_t at = err.find("time="); at != std::string::npos && !started;
           at = err.find("time=", at + 1))
        started = err.compare(at, 13, "time=00:00:00") != 0;
      if (!started) return;
      kill(pid, SIGTERM);
      sent = true;
    });
    ASSERT_TRUE(sent) << run.err;
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_FALSE(fs::exists(c.output));
    const double seconds = SecondsOf(c.partial);
    EXPECT_GT(seconds, 0.5) << "the part converted plays";
    EXPECT_LT(seconds, c.longest - 1) << "stopped before the end";
    EXPECT_EQ(testing::SortedNamesIn(Out()),
              std::vector<std::string>{fs::path(c.partial).filename().string()});
    const std::vector<json> results = ResultsIn(Results());
    // Every task: the stopped one reports, the one never started does not.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["status"], "interrupted");
  }

  // SIGKILL: no handler runs. Started by hand, as RunTool takes a death by a signal for a fault.
  // Run by its index the task dies with the run; run through a process of its own, the task is
  // stopped as by Ctrl+C when its parent dies, and keeps its part.
  for (const bool byIndex : {true, false}) {
    SCOPED_TRACE(byIndex ? "SIGKILL, --task-index 0" : "SIGKILL, every task");
    fs::remove_all(Out());
    fs::create_directories(Out());
    std::vector<std::string> words{ORVO_CONVERT_TOOL, "--manifest", Manifest(), "-nostats"};
    if (byIndex) words.insert(words.end(), {"--task-index", "0"});
    else words.insert(words.end(), {"--jobs", "1"});  // the second task never starts
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Killed once the output being written holds a second or so of pictures.
    auto writtenBytes = [&] {
      uintmax_t bytes = 0;
      std::error_code ec;
      for (const auto& entry : fs::recursive_directory_iterator(Out(), ec))
        if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
      return bytes;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (writtenBytes() < 20000 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "ended before it was killed";
    if (!byIndex) {
      // The orphaned task ends on its own: its staging folder goes.
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (testing::SortedNamesIn(Out()) != std::vector<std::string>{"long.partial.avi"} &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_LT(SecondsOf(partial), 5.0) << "the task ran on after its parent died";
      EXPECT_GT(SecondsOf(partial), 0.5);
      EXPECT_EQ(testing::SortedNamesIn(Out()), std::vector<std::string>{"long.partial.avi"});
    } else {
      EXPECT_FALSE(fs::exists(partial));
      for (const std::string& name : testing::SortedNamesIn(Out())) EXPECT_EQ(name[0], '.') << name;
    }
    EXPECT_FALSE(fs::exists(output));
  }
}

// Which task runs: --task-index, else the scheduler's index from the environment (the flag
// wins), else all of them; an index out of range or a bad one is a usage error. --count tells
// the number of tasks, and a bad line stops everything with its line number.
TEST_F(ConvertBatchTest, TheTaskIndexComesFromTheArgumentsOrTheEnvironment) {
  testing::TestMediaSpec sound;
  sound.container = "wav";
  sound.audioEncoder = "pcm_s16le";
  sound.seconds = 1.0;
  const std::string input = testing::MediaOnce("batch-sound.wav", sound);
  std::vector<json> tasks;
  std::vector<std::string> outputs;
  for (int k = 0; k < 3; ++k) {
    outputs.push_back(Out() + "/sound" + std::to_string(k) + ".flac");
    tasks.push_back(json{{"args", {"-i", input, "-c:a", "flac", outputs.back()}}});
  }
  WriteManifest(tasks);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string slurm, indexed;
    int exit;
    std::vector<int> made;
  };
  const Case cases[] = {
      {"flag", {"--task-index", "1"}, "", "", 0, {1}},
      {"slurm", {}, "2", "", 0, {2}},
      {"indexed job", {}, "", "0", 0, {0}},
      {"slurm before indexed job", {}, "1", "2", 0, {1}},
      {"flag before slurm", {"--task-index", "0"}, "2", "", 0, {0}},
      {"every task", {"--jobs", "2"}, "", "", 0, {0, 1, 2}},
      {"out of range", {"--task-index", "3"}, "", "", 2, {}},
      {"slurm out of range", {}, "3", "", 2, {}},
      {"negative", {"--task-index", "-1"}, "", "", 2, {}},
      {"not a number", {}, "", "x", 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& output : outputs) std::remove(output.c_str());
    std::remove(Results().c_str());
    const ScopedEnv slurm("SLURM_ARRAY_TASK_ID", c.slurm);
    const ScopedEnv indexed("JOB_COMPLETION_INDEX", c.indexed);
    std::vector<std::string> args{"--manifest", Manifest(), "-nostats", "--result-json",
                                  Results()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = Convert(args);
    EXPECT_EQ(run.exitCode, c.exit) << run.err;
    std::set<int> results;
    for (const json& result : ResultsIn(Results())) {
      const int index = result["index"].get<int>();
      results.insert(index);
      EXPECT_EQ(result["status"], "done");
      EXPECT_EQ(result["output"], outputs[size_t(index)]);
      EXPECT_EQ(result["input"], input);
      EXPECT_NEAR(result["duration"].get<double>(), 1.0, 0.05);
      EXPECT_EQ(result["bytes"].get<long long>(), (long long)fs::file_size(outputs[size_t(index)]));
      EXPECT_GE(result["seconds"].get<double>(), 0.0);
    }
    EXPECT_EQ(results, std::set<int>(c.made.begin(), c.made.end()));
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(fs::exists(outputs[size_t(k)]),
                std::find(c.made.begin(), c.made.end(), k) != c.made.end())
          << k;
    if (c.exit == 2) {
      EXPECT_FALSE(run.err.empty());
    }
  }

  const ToolRun count = Convert({"--manifest", Manifest(), "--count"});
  EXPECT_EQ(count.exitCode, 0);
  EXPECT_EQ(count.out, "3\n");
  // A task whose process dies of a signal cannot write its result: the run that started it
  // writes it, and removes what the task left.
  {
    const std::string crashing = testing::WriteBytes(PathIn("crashing.wav"),
                                                     testing::ReadBytes(input));
    std::vector<json> crashTasks = tasks;
    crashTasks[1] = json{{"args", {"-i", crashing, "-c:a", "flac", outputs[1]}}};
    WriteManifest(crashTasks);
    for (const std::string& output : outputs) std::remove(output.c_str());
    std::remove(Results().c_str());
    const ScopedEnv abort("ORVO_CONVERT_TEST_ABORT", crashing);
    const ToolRun run =
        Convert({"--manifest", Manifest(), "--jobs", "2", "-nostats", "--result-json", Results()});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "killed by SIGABRT")) << run.err;
    std::map<int, std::string> statuses;
    for (const json& result : ResultsIn(Results()))
      statuses[result["index"].get<int>()] = result["status"].get<std::string>();
    EXPECT_EQ(statuses,
              (std::map<int, std::string>{{0, "done"}, {1, "failed"}, {2, "done"}}));
    EXPECT_EQ(testing::SortedNamesIn(Out()),
              (std::vector<std::string>{"sound0.flac", "sound2.flac"}));
    WriteManifest(tasks);
  }
  // A bad line, of the file or of an engine task's arguments, stops the run before any task.
  for (const std::string bad : {"{\"args\": \"-i\"}", "{\"args\": [\"-i\", \"a.wav\"]}",
                                "{\"args\": [\"-i\", \"a.wav\", \"-frobnicate\"]}"}) {
    SCOPED_TRACE(bad);
    for (const std::string& output : outputs) std::remove(output.c_str());
    testing::WriteBytes(Manifest(), "# header\n" + JsonLine(tasks[0]) + bad + "\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--manifest", Manifest(), "--count"},
          std::vector<std::string>{"--manifest", Manifest(), "--task-index", "0"}}) {
      const ToolRun run = Convert(args);
      EXPECT_EQ(run.exitCode, 2) << run.err;
      EXPECT_TRUE(Contains(run.err, Manifest() + " line 3")) << run.err;
      EXPECT_FALSE(fs::exists(outputs[0]));
    }
  }
}

// A profile task's edits, in the stored list's layout, reach its conversion: a trimmed task
// gives the stretch it keeps, its twin without edits the whole clip.
TEST_F(ConvertBatchTest, AProfileTasksEditsReachItsOutput) {
  const std::string input = Clip("edited.avi", 2.0);
  const std::string trimmed = Out() + "/trimmed.mp4", whole = Out() + "/whole.mp4";
  json edited = ProfileTask(input, trimmed, 103);
  edited["edits"] = json{{"trimStart", 500000}, {"trimLength", 1000000}, {"zoom", "full"}};
  WriteManifest({edited, ProfileTask(input, whole, 103)});
  const ToolRun run = Convert({"--manifest", Manifest(), "--jobs", "2", "-nostats"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NEAR(SecondsOf(trimmed), 1.0, 0.1);
  EXPECT_NEAR(SecondsOf(whole), 2.0, 0.1);
}

// --skip-existing in both modes: an output that exists is done (exit 0, a line says so, the
// file is left as it is); without it an existing file is refused as before.
TEST_F(ConvertBatchTest, SkipExistingTakesAnExistingOutputForDone) {
  const std::string input = Clip("one.avi");
  const std::string engineOut = Out() + "/one.avi", profileOut = Out() + "/one.mp3";
  const std::string folderOut = Out() + "/one_(new).mp3";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {"engine", {"-i", input, engineOut}, engineOut},
      {"profile -o", {"--profile", "200", "-o", profileOut, input}, profileOut},
      {"profile --outdir", {"--profile", "200", "--outdir", Out(), input}, folderOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteBytes(c.output, "keep me");
    std::vector<std::string> args{"--skip-existing"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun skipped = Convert(args);
    EXPECT_EQ(skipped.exitCode, 0) << skipped.err;
    EXPECT_TRUE(Contains(skipped.err, "Skipped " + c.output + ": exists")) << skipped.err;
    EXPECT_EQ(testing::ReadBytes(c.output), "keep me");
    if (std::string(c.name) != "profile --outdir") {  // there a new name is found instead
      const ToolRun refused = Convert(c.args);
      EXPECT_EQ(refused.exitCode, 1) << refused.err;
      EXPECT_EQ(testing::ReadBytes(c.output), "keep me");
    }
    std::remove(c.output.c_str());
    const ToolRun made = Convert(args);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NEAR(SecondsOf(c.output), 1.0, 0.1);
  }
}

}  // namespace
}  // namespace orvo

// orvo-convert: converts media files with the task list component, from the command line.
//
// Arguments are read left to right:
//   -NAME VALUE   the conversion option NAME with VALUE, in the table's spelling or today's
//                 (-c:v for -vcodec, -b:a for -ab, ...: convert_args.cpp)
//   -NAME         an option whose value is a Boolean, a flag or ignored (-vn, -an, -shortest,
//                 ...): turned on; a following 0 or 1 is taken as its value
//   -i FILE       an input file; the options before the first one are the input's, later ones
//                 belong to the next input or output
//   -join         the next output file joins every input of the task, one after another
//   FILE          any other argument is an output file with the options given since the last file
// -y, -n, -loglevel and -nostats concern the whole run wherever they stand. The options go into
// the task records' extra options, so the command line takes the same path as the program, but
// strictly: a name nobody knows or a value a library refuses ends the run before any output is
// written. Groups of "-i FILE ... OUTPUT" separated by "--" are tasks of their own, each run by
// a process of its own (this program with the task's arguments), --jobs N of them at once.
//
// Progress goes to standard error: a line per task, rewritten in place on a terminal, one line
// per report otherwise, then a summary line per output. Outputs are written in a hidden folder
// beside their names and moved there once complete; Ctrl+C stops the conversion and keeps each
// output's readable part as NAME.partial.EXT (output_staging.h). --manifest FILE runs tasks
// listed one per line (app/BatchManifest.h), one of them or all.
//
// Exit status: 0 finished, 1 failed (the reason on standard error), 2 bad usage, 130 stopped.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <cmath>
#include <filesystem>
#include <limits>

#include "app/BatchConversion.h"
#include "app/BatchManifest.h"
#include "app/FileList.h"
#include "app/GlobalUnit.h"
#include "app/HardwareOutput.h"
#include "app/OutputBuilder.h"
#include "app/ProfileCatalogue.h"
#include "app/ProfileEditor.h"
#include "app/SettingsStore.h"
#include "app/WaterMark.h"
#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "binding/display_helpers.h"
#include "component/FFmpegVCL.h"
#include "platform/ini_file.h"
#include "platform/main_thread.h"
#include "tools/convert_args.h"
#include "tools/convert_report.h"
#include "tools/output_staging.h"
#include "tools/task_processes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace {

using namespace orvo;
using namespace orvo::convert;

std::atomic<bool> gInterrupted{false};

pthread_t gMainThread;

// A signal handler may write to a pipe but not notify a condition: a stop reaches the main
// thread's wait through this pipe and the thread that reads it.
int gStopPipe[2] = {-1, -1};
constexpr char kStopByte = 's';
constexpr char kQuitByte = 'q';

void OnInterrupt(int signal) {
  gInterrupted = true;
  if (gStopPipe[1] >= 0) {
    [[maybe_unused]] const ssize_t written = write(gStopPipe[1], &kStopByte, 1);
  }
  TCustomFFmpeg::InterruptBlockingInput();
  // The main thread may wait in a system call (opening a pipe, reading a slow input): the
  // signal must reach it there to break the wait.
  if (!pthread_equal(pthread_self(), gMainThread)) pthread_kill(gMainThread, signal);
}

// Installed before any work: a Ctrl+C while the libraries load or the files open is seen at
// the next step, never kills the program between creating an output and filling it. Without
// SA_RESTART a waiting system call returns instead of waiting on.
void InstallStopHandler() {
  gMainThread = pthread_self();
  if (pipe2(gStopPipe, O_CLOEXEC) != 0) gStopPipe[0] = gStopPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The command users run blocks both before it starts this program (the loader's moment is
  // covered); a stop that came meanwhile is pending and reaches the handler now.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

// The libraries' start-up code (hundreds of them come with the device and picture libraries)
// takes a noticeable moment before main: the handler is in place before it runs, so a stop in
// those moments ends the run with 130 like any later one.
__attribute__((section(".preinit_array"), used)) void (*const kEarlyStopHandler)() =
    InstallStopHandler;

const char kUsage[] =
    "usage: orvo-convert [--jobs N] [options] -i INPUT [[options] -i INPUT ...] [options] "
    "[-join] OUTPUT ... [-- [options] -i INPUT ... OUTPUT ...]\n"
    "\n"
    "  -NAME VALUE  sets the conversion option NAME (for example -c:v libx264, -b:a 128k,\n"
    "               -s 320x240, -r 25, -ar 44100, -t 10, -ss 5, -f flv, -crf 23)\n"
    "  -NAME        turns on an option that needs no value (-vn, -an, -sn, -shortest,\n"
    "               -deinterlace, -copyts, ...)\n"
    "  -i FILE      opens an input file with the options given before it\n"
    "  -join        makes the next output file join every input, one after another\n"
    "  -map SPEC    picks the next output's streams: 0:v, 0:a:1, 0:m:language:eng, or 1 (all\n"
    "               of input 1); -0:s leaves streams out; repeated, the streams follow the maps\n"
    "  -vaapi_device PATH  encodes on that VAAPI render device (/dev/dri/renderD128): with\n"
    "               -vf format=nv12,hwupload the h264_vaapi and hevc_vaapi encoders take the\n"
    "               pictures on the device; a device that does not open ends with exit 1\n"
    "  FILE         creates an output file with the options given before it\n"
    "  --           starts the next task\n"
    "  --jobs N     converts N tasks at once, each in a process of its own (default 1);\n"
    "               a task that fails or crashes ends alone, the others finish\n"
    "  -y           replaces existing output files; without it an existing file is refused\n"
    "  -n           never replaces an existing output file\n"
    "  --skip-existing  a task whose output files exist is done: not run, \"Skipped OUTPUT:\n"
    "               exists\" is shown (both modes and manifests)\n"
    "  -loglevel L  quiet, panic, fatal, error, warning (default), info, verbose, debug\n"
    "  -nostats     no progress lines\n"
    "  -version, -encoders, -formats   show the libraries' versions, encoders or formats\n"
    "  --help       shows this text\n"
    "\n"
    "Both spellings of each pair are accepted and mean the same:\n"
    "  -c:v / -vcodec   -c:a / -acodec   -c:s / -scodec   -c copy (every stream copied)\n"
    "  -b:v / -b        -b:a / -ab       -q:v / -qscale   -q:a / -aq\n"
    "  -frames:v / -vframes   -frames:a / -aframes   -tag:v / -vtag\n"
    "  -filter:v / -vf (picture filters)   -filter:a / -af (sound filters)\n"
    "  -v LEVEL / -loglevel LEVEL   -to END (or -t LENGTH)   -metadata:g / -metadata\n"
    "  -map_metadata N copies the tags of input N, -map_metadata -1 none; without it an\n"
    "  output keeps the first input's tags. -hide_banner, -nostdin and -stats are accepted.\n"
    "  An option no table or library knows ends with exit 2; a refused value with exit 1.\n"
    "\n"
    "Examples:\n"
    "  orvo-convert -i in.avi -c:v mpeg4 -q:v 3 -c:a mp2 -b:a 128k out.avi\n"
    "  orvo-convert -ss 10 -i in.mkv -to 20 -c copy part.mkv\n"
    "  orvo-convert -i talk.wav -af \"highpass=f=100,loudnorm\" -c:a libmp3lame talk.mp3\n"
    "  orvo-convert --profile 200 -o song.mp3 in.avi\n"
    "\n"
    "Profile mode converts files as the program's Start does, with the stored settings:\n"
    "  orvo-convert --profile CODE [--outdir DIR] [-o FILE] [-y|-n] [--skip-existing] [--jobs N]\n"
    "               [--zoom full|lbox|pan] [--trim START,LENGTH] [--crop TOP,LEFT,BOTTOM,RIGHT]\n"
    "               [--watermark-text TEXT] [--watermark-image FILE.bmp] [--watermark-at X,Y]\n"
    "               [--watermark-window START,END] [--brightness 0..512] [--contrast -100..100]\n"
    "               [--saturation 0..512] [--exposure -255..512] FILE...\n"
    "  orvo-convert --list-profiles\n"
    "  --outdir is this run's output folder (the stored one is changed only in the program's\n"
    "  window); -o names the output of a single file; times in seconds, crop and positions in\n"
    "  source pixels; the watermark shows from START up to END of the window, in seconds of the\n"
    "  source whatever --trim keeps (default the whole file). Neutral values: brightness 255,\n"
    "  contrast 0, saturation 255, exposure 0.\n"
    "  Profile codes:\n";

const char kUsageEnd[] =
    "\n"
    "Manifest mode runs the tasks of a file, one JSON object per line (# lines and blank lines\n"
    "are skipped), on one machine or spread over many:\n"
    "  orvo-convert --manifest FILE [--task-index N] [--count] [--result-json FILE]\n"
    "               [--jobs N] [--skip-existing] [-y|-n] [-nostats] [-loglevel L]\n"
    "  {\"input\": \"a.avi\", \"output\": \"out/a.mp4\", \"profile\": 103, \"edits\": {...}}\n"
    "      converts as the program's Start does; \"edits\" holds a row's trimStart, trimLength\n"
    "      (microseconds), zoom, crop, brightness, contrast, saturation, exposure, waterMarks\n"
    "      in the layout of the program's stored file list\n"
    "  {\"args\": [\"-i\", \"in.wav\", \"-c:a\", \"flac\", \"out.flac\"]}\n"
    "      runs the arguments as in engine mode (\"input\"/\"output\" optional, for reports)\n"
    "  --task-index N  runs task N alone (from 0). Without it the index comes from\n"
    "               SLURM_ARRAY_TASK_ID or JOB_COMPLETION_INDEX when set (a Slurm array must\n"
    "               then be numbered 0 to N-1: --array=0-<N-1>); else every task runs, --jobs\n"
    "               N at once, each in a process of its own\n"
    "  --count      prints the number of tasks\n"
    "  --result-json FILE  appends one line per task: index, input, output, status (done,\n"
    "               skipped, failed, interrupted), seconds, bytes, duration of the output in\n"
    "               seconds; each line is one append, so parallel runs may share the file\n"
    "  A bad line ends the run with exit 2 before any task, naming its line.\n"
    "\n"
    "Every output file is written under a hidden folder beside it (.orvo-convert-PID-...) and\n"
    "moved to its name only when complete: a failed conversion leaves nothing, a stopped one\n"
    "(Ctrl+C, SIGTERM) its readable part as NAME.partial.EXT, and a killed one at most the\n"
    "hidden folder; the output's own name only ever holds a complete file. Devices, pipes and\n"
    "addresses (pipe:1, udp://...) are written directly.\n"
    "\n"
    "Progress is shown on standard error, a line per task, with the speed and the time left;\n"
    "each finished output gets a summary line. Ctrl+C stops the conversion.\n"
    "Exit status: 0 finished (or skipped), 1 failed, 2 bad usage, 130 stopped.\n";

void ShowUsage(std::FILE* to) {
  std::fputs(kUsage, to);
  for (const int code : OfferedProfileCodes())
    std::fprintf(to, "    %3d  %s\n", code, ProfileDisplayName(code).c_str());
  std::fputs(kUsageEnd, to);
}

// Starts the tasks, `jobs` at a time, and serves the main thread's calls until `ended` is set
// by the run's end event. Ctrl+C stops the conversion once.
void RunTasks(TFFmpegVCL& converter, int jobs, const std::atomic<bool>& ended) {
  std::thread stopWatcher;
  if (gStopPipe[0] >= 0) {
    stopWatcher = std::thread([] {
      char byte = 0;
      for (;;) {
        const ssize_t got = read(gStopPipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || byte == kQuitByte) return;
        WakeMainThreadWait();
      }
    });
  }
  converter.StartTask(jobs);
  bool stopping = false;
  while (!ended) {
    const auto stopAsked = [&] { return ended.load() || (gInterrupted && !stopping); };
    // Without the pipe a stop is only seen by looking again now and then.
    if (stopWatcher.joinable())
      WaitProcessingCalls(stopAsked);
    else
      WaitProcessingCalls(stopAsked, std::chrono::milliseconds(100));
    if (gInterrupted && !stopping) {
      stopping = true;
      converter.StopTask(true);
    }
  }
  ProcessPendingCalls();
  if (stopWatcher.joinable()) {
    [[maybe_unused]] const ssize_t written = write(gStopPipe[1], &kQuitByte, 1);
    stopWatcher.join();
  }
}

// Names one file whatever the spelling: an existing file by device and inode, one still to be
// created by its absolute path with "." and ".." resolved.
std::string FileIdentity(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    return "inode:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::weakly_canonical(name, ec);
  return "path:" + (ec ? name : path.string());
}

// An existing file is replaced only with -y; -n never replaces one. Devices and pipes are
// written, not replaced. Empty when the output may be written.
std::string OverwriteRefusal(const std::string& name, const TRunFlags& flags) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  if (flags.NeverOverwrite) return "File '" + name + "' already exists. Exiting.";
  if (flags.Overwrite) return {};
  return "File '" + name + "' already exists. Use -y to overwrite.";
}

// Tasks run side by side: an output of one must not be the output or an input of another.
// Within one task the engine refuses the same itself. Empty when no file is written twice.
std::string CrossTaskConflict(const std::vector<TTaskArgs>& tasks) {
  std::map<std::string, size_t> inputs, outputs;  // identity -> task
  for (size_t t = 0; t < tasks.size(); ++t)
    for (const auto& input : tasks[t].Inputs) inputs.emplace(FileIdentity(input.first), t);
  for (size_t t = 0; t < tasks.size(); ++t) {
    for (const auto& output : tasks[t].Outputs) {
      const std::string identity = FileIdentity(output.Name);
      if (auto it = inputs.find(identity); it != inputs.end() && it->second != t)
        return "Output file '" + output.Name + "' is an input of task " +
               std::to_string(it->second + 1);
      if (auto it = outputs.find(identity); it != outputs.end() && it->second != t)
        return "Output file '" + output.Name + "' is also written by task " +
               std::to_string(it->second + 1);
      outputs.emplace(identity, t);
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Profile mode: the program's Start on the stored settings, with the edits of its dialogs given
// for the whole batch.

// The watermark items and adjustments of the arguments, as the watermark dialog stores them.
void ApplyEdits(const TProfileArgs& args, TlvFilesRecord& record) {
  record.TrimStart = args.TrimStart;
  record.TrimLength = args.TrimLength;
  record.CropTop = args.Crop[0];
  record.CropLeft = args.Crop[1];
  record.CropBottom = args.Crop[2];
  record.CropRight = args.Crop[3];
  record.Brightness = args.Brightness;
  record.Contrast = args.Contrast;
  record.Saturation = args.Saturation;
  record.Exposure = args.Exposure;
  // The image first, so that a text placed at the same point stays readable over it.
  if (!args.WatermarkImage.empty()) {
    auto item = std::make_unique<TWmRec>();
    item->Kind = 1;
    item->ImageFile = args.WatermarkImage;
    item->ImageLeft = args.WatermarkX;
    item->ImageTop = args.WatermarkY;
    item->StartSec = args.WindowStart;
    item->EndSec = args.WindowEnd;
    record.WaterMarks.push_back(std::move(item));
  }
  if (!args.WatermarkText.empty()) {
    auto item = std::make_unique<TWmRec>();
    item->Kind = 0;
    item->Text = args.WatermarkText;
    item->Font.Size = 16;
    item->Font.Bold = true;
    item->Font.Color = 0xFFFFFF;
    TextExtent(item->Font, item->Text, item->TextWidth, item->TextHeight);
    item->TextLeft = args.WatermarkX;
    item->TextTop = args.WatermarkY;
    item->StartSec = args.WindowStart;
    item->EndSec = args.WindowEnd;
    record.WaterMarks.push_back(std::move(item));
  }
}


// -version, -encoders, -formats.
void ShowListing(const std::string& what) {
  if (what == "version") {
    std::printf("orvo-convert %s\n", ORVO_VERSION);
    const unsigned versions[] = {avutil_version(), avcodec_version(), avformat_version()};
    const char* names[] = {"libavutil", "libavcodec", "libavformat"};
    for (size_t i = 0; i < 3; ++i)
      std::printf("%-12s %u.%u.%u\n", names[i], AV_VERSION_MAJOR(versions[i]),
                  AV_VERSION_MINOR(versions[i]), AV_VERSION_MICRO(versions[i]));
    return;
  }
  if (what == "encoders") {
    std::printf("Encoders:\n V = video, A = audio, S = subtitle\n");
    void* iter = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&iter)) {
      if (!av_codec_is_encoder(codec)) continue;
      const char kind = codec->type == AVMEDIA_TYPE_VIDEO   ? 'V'
                        : codec->type == AVMEDIA_TYPE_AUDIO ? 'A'
                        : codec->type == AVMEDIA_TYPE_SUBTITLE ? 'S'
                                                               : '.';
      std::printf(" %c %-20s %s\n", kind, codec->name,
                  codec->long_name ? codec->long_name : "");
    }
    return;
  }
  // Formats: one line per name, D when it can be read, E when it can be written.
  struct TFormat {
    bool Demux = false, Mux = false;
    std::string LongName;
  };
  std::map<std::string, TFormat> formats;
  void* iter = nullptr;
  while (const AVInputFormat* format = av_demuxer_iterate(&iter)) {
    TFormat& entry = formats[format->name];
    entry.Demux = true;
    if (entry.LongName.empty() && format->long_name) entry.LongName = format->long_name;
  }
  iter = nullptr;
  while (const AVOutputFormat* format = av_muxer_iterate(&iter)) {
    TFormat& entry = formats[format->name];
    entry.Mux = true;
    if (format->long_name) entry.LongName = format->long_name;
  }
  std::printf("Formats:\n D. = Demuxing supported\n .E = Muxing supported\n");
  for (const auto& [name, format] : formats)
    std::printf(" %c%c %-20s %s\n", format.Demux ? 'D' : ' ', format.Mux ? 'E' : ' ',
                name.c_str(), format.LongName.c_str());
}

// The level names of the log (and "trace", the most detailed, as "debug"); false when the
// text is none of them.
bool ApplyLogLevel(const std::string& text) {
  const std::string level = text == "trace" ? "debug" : text;
  try {
    Logger().SetLogLevelByName(level);
  } catch (const std::invalid_argument&) {
    return false;
  }
  return true;
}

// A folder removed with everything in it when the run ends.
struct TScratchFolder {
  std::string Path;
  explicit TScratchFolder(const std::string& pattern) {
    std::string name = pattern + "XXXXXX";
    if (::mkdtemp(name.data())) Path = name;
  }
  ~TScratchFolder() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
};

// The settings file the run reads, in `used`: the stored one, first written with the profiles'
// defaults when missing. One that cannot be written is copied (or made) in a folder of the
// run's own, so a run does the same whatever the file's state; a path that is no file is an
// error, returned as text.
std::string UsableSettings(const std::string& stored, const std::string& formatFile,
                           std::unique_ptr<TScratchFolder>& copyFolder, std::string& used) {
  struct stat info {};
  if (::stat(stored.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    return "Cannot use the settings file " + stored + ": " +
           (S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a file");
  {
    // Runs started together (a batch spread over processes) must not read the file while one of
    // them writes it the first time: the settings folder is locked meanwhile. Where it cannot be
    // locked the run goes on as before.
    std::string folder = std::filesystem::path(stored).parent_path().string();
    const int lock = ::open(folder.empty() ? "." : folder.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    WriteFirstStartSettings(stored, formatFile);
    if (lock >= 0) ::close(lock);
  }
  const int writable = ::open(stored.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (writable >= 0) {
    ::close(writable);
    used = stored;
    return {};
  }
  const int cause = errno;
  std::error_code ec;
  std::string temporary = std::filesystem::temp_directory_path(ec).string();
  if (ec || temporary.empty()) temporary = "/tmp";
  copyFolder = std::make_unique<TScratchFolder>(temporary + "/orvo-convert-settings-");
  if (copyFolder->Path.empty())
    return "Cannot write the settings file " + stored + ": " + std::strerror(cause);
  used = copyFolder->Path + "/" + std::filesystem::path(stored).filename().string();
  if (::stat(stored.c_str(), &info) == 0)
    std::filesystem::copy_file(stored, used, ec);
  if (ec) return "Cannot read the settings file " + stored + ": " + ec.message();
  WriteFirstStartSettings(used, formatFile);
  return {};
}

// Test hook: ORVO_CONVERT_TEST_ABORT names an input whose run aborts once its files are open,
// as a library that fails an assertion does.
void AbortForTestOn(const std::string& name) {
  const char* input = std::getenv("ORVO_CONVERT_TEST_ABORT");
  if (!input || name != input) return;
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  std::abort();
}

void AbortForTest(const std::vector<TTaskArgs>& tasks) {
  for (const TTaskArgs& task : tasks)
    for (const auto& taskInput : task.Inputs) AbortForTestOn(taskInput.first);
}

// A line saying an output is left alone because it exists (--skip-existing).
void SayExisting(const std::string& output) {
  std::fprintf(stderr, "Skipped %s: exists\n", output.c_str());
}

// Whether every output of a task is an existing file (devices and addresses never are done).
bool AllOutputsExist(const TTaskArgs& task) {
  for (const TOutputArgs& output : task.Outputs) {
    struct stat info {};
    if (::stat(output.Name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  }
  return !task.Outputs.empty();
}

// The edits of a manifest's row over the list's fresh record: everything but the names.
void CopyEdits(const TlvFilesRecord& edits, TlvFilesRecord& record) {
  TlvFilesRecord copy = edits.Copy();
  copy.SourceFile = record.SourceFile;
  copy.DestFile = record.DestFile;
  record = std::move(copy);
}

// The messages of profile mode on standard error, between the progress lines. Any thread.
class TProfileMessages {
 public:
  explicit TProfileMessages(size_t files) : progress_(isatty(STDERR_FILENO) != 0, int(files)) {}
  void Print(const std::string& text) {
    std::lock_guard<std::mutex> lock(lock_);
    progress_.End();
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  // Runs `step` on the progress lines, between messages.
  template <typename TStep>
  void OnProgress(TStep step) {
    std::lock_guard<std::mutex> lock(lock_);
    step(progress_);
  }
  int64_t LastTime(int task) const { return progress_.LastTime(task); }

 private:
  std::mutex lock_;
  TProgressLines progress_;
};

// -o made absolute in `target`; a status when the run ends before it starts: an existing output
// skipped (0) or refused (1).
std::optional<int> CheckNamedOutput(const TProfileArgs& args, std::string& target) {
  if (args.Output.empty()) return std::nullopt;
  std::error_code ec;
  target = std::filesystem::absolute(args.Output, ec).string();
  if (ec) target = args.Output;
  struct stat info {};
  if (args.Flags.SkipExisting && ::stat(target.c_str(), &info) == 0) {
    SayExisting(args.Output);
    return 0;
  }
  if (const std::string refusal = OverwriteRefusal(target, args.Flags); !refusal.empty()) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 1;
  }
  return std::nullopt;
}

// --outdir made absolute and created; false with the message when it cannot be.
bool MakeRunFolder(const std::string& outDir, std::string& runFolder) {
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(outDir, ec).string();
  runFolder = ec ? outDir : absolute;
  ec.clear();
  std::filesystem::create_directories(runFolder, ec);
  std::error_code isFolder;
  if (std::filesystem::is_directory(runFolder, isFolder)) return true;
  std::fprintf(stderr, "Cannot create output directory %s: %s\n", runFolder.c_str(),
               (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message().c_str());
  return false;
}

// The rows as the file list's Add makes them, with the edits of the arguments (or `edits`).
// Files that cannot be opened are named and set `failed`; with --skip-existing a file whose
// first name exists is done already and counted in `skipped`.
void AddProfileRows(const TProfileArgs& args, const TlvFilesRecord* edits, bool namedOutput,
                    const TDestinationRule& rule, TFileList& files, TProfileMessages& messages,
                    bool& failed, size_t& skipped) {
  for (const std::string& file : args.Files) {
    std::error_code ec;
    const std::string path = std::filesystem::absolute(file, ec).string();
    if (ec || !std::filesystem::is_regular_file(path, ec)) {
      messages.Print("Cannot open " + file + ": no such file");
      failed = true;
      continue;
    }
    if (!namedOutput && args.Flags.SkipExisting) {
      const std::string first = FirstDestinationName(rule.Folder, path, rule.Suffix);
      struct stat info {};
      if (::stat(first.c_str(), &info) == 0) {
        SayExisting(first);
        ++skipped;
        continue;
      }
    }
    const int row = files.AddRow(path, std::string(), -1, args.Zoom);
    if (edits)
      CopyEdits(*edits, files.Record(row));
    else
      ApplyEdits(args, files.Record(row));
  }
  if (!namedOutput) files.UpdateDestinations(rule);
}

// Several files: each is converted by a process of its own under the name the list gives it
// now, so a library that crashes on one file ends that file's conversion alone.
int ConvertFilesInProcesses(const TProfileArgs& args, const std::vector<std::string>& argList,
                            TFileList& files, size_t wanted, bool failed) {
  std::vector<std::string> shared;  // the arguments without the files and the run's folder
  for (size_t i = 0; i < argList.size(); ++i) {
    if (std::find(args.FileArgs.begin(), args.FileArgs.end(), i) != args.FileArgs.end())
      continue;
    if (argList[i] == "--outdir" || argList[i] == "--jobs") {
      ++i;
      continue;
    }
    shared.push_back(argList[i]);
  }
  std::vector<TTaskProcess> processes;
  for (int row = 0; row < files.Count(); ++row) {
    TTaskProcess process;
    process.Args = shared;
    process.Args.insert(process.Args.end(),
                        {"-o", files.Record(row).DestFile, files.Row(row).Caption});
    process.Label = files.Row(row).Caption;
    process.Outputs.push_back(files.Record(row).DestFile);
    processes.push_back(std::move(process));
  }
  std::vector<int> outcomes;
  const int status = RunTaskProcesses(processes, args.Jobs, isatty(STDERR_FILENO) != 0,
                                      gInterrupted, &outcomes, "Converted ");
  const long done = std::count(outcomes.begin(), outcomes.end(), 0);
  std::fprintf(stderr, "Converted %ld of %zu files\n", done, wanted);
  if (gInterrupted || status == 130) return 130;
  return failed || status != 0 || done < long(wanted) ? 1 : 0;
}

// Puts each finished task's output at `target` and names it; a stopped one's part stays beside
// it. The number placed.
int PlaceProfileOutputs(const std::vector<std::string>& outputs, const std::vector<char>& finished,
                        const std::string& target, bool replace, const TProfileMessages& messages,
                        bool& failed) {
  int done = 0;
  for (size_t t = 0; t < outputs.size(); ++t) {
    if (!finished[t]) {
      // Stopped: what was written stays readable beside the final name, never under it.
      if (gInterrupted)
        if (const std::string partial = KeepPartial(outputs[t], target); !partial.empty())
          std::fprintf(stderr, "Stopped: the part converted is in %s\n", partial.c_str());
      continue;
    }
    if (const std::string error = PlaceOutput(outputs[t], target, replace); !error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      failed = true;
      continue;
    }
    ++done;
    std::fprintf(stdout, "%s\n", target.c_str());
    if (const std::string summary = OutputSummary(target, messages.LastTime(int(t)));
        !summary.empty())
      std::fprintf(stderr, "%s\n", summary.c_str());
  }
  std::fflush(stdout);
  return done;
}

// One file: converted through the batch in a hidden folder beside its output, moved there once
// complete.
int ConvertOneFile(const TProfileArgs& args, const TlvFilesRecord* edits, TFileList& files,
                   TFFmpegVCL& converter, const std::string& settingsFile,
                   const std::string& formatFile, const TUserPrompts& prompts,
                   TProfileMessages& messages, std::string target, size_t wanted, bool failed) {
  if (target.empty()) target = files.Record(0).DestFile;
  const bool replace = !args.Output.empty() && args.Flags.Overwrite;
  TStagingFolder staging(std::filesystem::path(target).parent_path().string());
  if (staging.Path().empty()) {
    std::fprintf(stderr, "Cannot write in the folder of %s: %s\n", target.c_str(),
                 std::strerror(errno));
    return 1;
  }

  std::atomic<bool> ended{false};
  std::vector<char> finished;  // per task
  TBatchCallbacks callbacks;
  callbacks.Prompts = prompts;
  callbacks.Progress = [&](const TProgressView&) {};
  callbacks.TaskEnded = [&](int row, const TTerminateInfo& info) {
    if (info.Finished) {
      if (info.TaskIndex >= 0 && size_t(info.TaskIndex) < finished.size())
        finished[size_t(info.TaskIndex)] = 1;
      if (args.Flags.Stats)
        messages.OnProgress([&](TProgressLines& lines) { lines.Finish(info.TaskIndex); });
      return;
    }
    failed = true;
    messages.Print(files.Row(row).Caption + ": " +
                   (info.ExceptionMsg.empty() ? std::string("stopped") : info.ExceptionMsg));
  };
  callbacks.RunEnded = [&] {
    ended = true;
    WakeMainThreadWait();
  };
  TBatchConversion batch(converter, files, settingsFile, formatFile, std::move(callbacks));
  batch.ProfileCodeOverride = args.Code;
  batch.ZoomOverride = edits && !edits->Zoom.empty() ? edits->Zoom : args.Zoom;
  batch.OutputFolderOverride = staging.Path();
  if (!batch.Prepare()) {
    if (gInterrupted) return 130;
    std::fprintf(stderr, "Converted 0 of %zu files\n", wanted);
    return 1;
  }
  if (gInterrupted) {
    converter.ClearTasks();
    return 130;
  }
  for (int row = 0; row < files.Count(); ++row) AbortForTestOn(files.Row(row).Caption);
  if (batch.CheckedCount() < files.Count()) failed = true;  // rows skipped with their message
  // Where each task writes, named by Prepare in the staging folder; known from the plans, as a
  // task's engine exists only while it runs.
  std::vector<std::string> outputs;
  for (int t = 0; t < batch.CheckedCount(); ++t) outputs.push_back(converter.TaskOutputFile(t));
  finished.assign(outputs.size(), 0);

  // Progress lines carry the engine's figures; the batch keeps the list's columns.
  converter.OnProgress = [&, handler = converter.OnProgress](TCustomFFmpegVCL& sender,
                                                             TProgressInfo* info) {
    if (handler) handler(sender, info);
    if (args.Flags.Stats) messages.OnProgress([&](TProgressLines& lines) { lines.Show(*info); });
  };
  RunTasks(converter, args.Jobs, ended);
  messages.OnProgress([](TProgressLines& lines) { lines.End(); });
  converter.ClearTasks();
  Logger().SetLogLevel(llQuiet);  // reading the outputs back is no part of the conversion
  const int done = PlaceProfileOutputs(outputs, finished, target, replace, messages, failed);
  std::fprintf(stderr, "Converted %d of %zu files\n", done, wanted);
  if (gInterrupted) return 130;
  return failed || done < int(wanted) ? 1 : 0;
}

// Profile mode on arguments already read. `edits`, when given, are the single file's edits
// (a manifest's row) in place of those of the arguments; `argList` are the arguments as typed,
// which the processes of several files share.
int RunProfileArgs(TProfileArgs& args, int argc, char* argv[],
                   const std::vector<std::string>& argList, const TlvFilesRecord* edits) {
  std::string target;  // -o, absolute
  if (const std::optional<int> status = CheckNamedOutput(args, target)) return *status;
  // Text watermarks are drawn with Qt's painter, which needs the application object; the
  // offscreen platform needs no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt's notes about the session (runtime folder, fonts) are no concern of a converter; only its
  // errors are shown.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
      std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  });
  QGuiApplication application(argc, argv);
  SetMainThread();

  if (!args.WatermarkImage.empty()) {
    TBitmap image;
    try {
      LoadBmp24(args.WatermarkImage, image);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "orvo-convert: %s\n", failure.what());
      return 2;
    }
  }

  TGlobalObject globals;
  globals.InitPaths();
  std::unique_ptr<TScratchFolder> settingsCopy;
  std::string settingsFile;
  if (const std::string error =
          UsableSettings(globals.SettingsFile(), globals.FormatFile(), settingsCopy, settingsFile);
      !error.empty()) {
    std::fprintf(stderr, "orvo-convert: %s\n", error.c_str());
    return 1;
  }
  std::string runFolder;  // --outdir, absolute
  if (target.empty() && !args.OutDir.empty() && !MakeRunFolder(args.OutDir, runFolder)) return 1;

  TFFmpegVCL converter;
  if (!converter.LoadAVLib()) {
    std::fprintf(stderr, "%s\n", converter.LastErrMsg().c_str());
    return 1;
  }
  Logger().TriggerEventInMainThread = false;
  Logger().SetLogLevel(llError);
  if (!args.Flags.LogLevel.empty() && !ApplyLogLevel(args.Flags.LogLevel)) {
    std::fprintf(stderr, "Invalid loglevel \"%s\"\n", args.Flags.LogLevel.c_str());
    return 1;
  }
  TProfileMessages messages(args.Files.size());
  TUserPrompts prompts;
  prompts.Warn = [&](const std::string& caption, const std::string& text) {
    messages.Print(caption + ": " + text);
  };
  prompts.AskYesNo = [&](const std::string& caption, const std::string& text) {
    messages.Print(caption + ": " + text + " Yes");
    return true;
  };
  // Where the outputs go: the name -o gave, or each file's name under the run's (or the stored)
  // folder as the file list names it now.
  TDestinationRule rule;
  if (target.empty()) {
    const std::string folder =
        runFolder.empty() ? PrepareOutputFolder(settingsFile, prompts) : runFolder;
    rule = ReadDestinationRule(settingsFile, globals.FormatFile(), args.Code, folder);
  }
  TFileList files;
  bool failed = false;
  size_t skipped = 0;
  AddProfileRows(args, edits, !target.empty(), rule, files, messages, failed, skipped);
  const size_t wanted = args.Files.size() - skipped;
  if (files.Empty()) {
    if (!failed) return 0;  // every file was there already
    std::fprintf(stderr, "Converted 0 of %zu files\n", wanted);
    return 1;
  }
  if (files.Count() > 1) return ConvertFilesInProcesses(args, argList, files, wanted, failed);
  return ConvertOneFile(args, edits, files, converter, settingsFile, globals.FormatFile(), prompts,
                        messages, target, wanted, failed);
}

int RunProfileMode(int argc, char* argv[]) {
  std::vector<std::string> argList(argv + 1, argv + argc);
  TProfileArgs args;
  if (const TArgError error = ReadProfileArgs(argList, args)) {
    std::fprintf(stderr, "orvo-convert: %s\n", error.Text.c_str());
    return error.Status;
  }
  if (args.ListProfiles) {
    for (const int code : OfferedProfileCodes())
      std::printf("%3d  %s\n", code, ProfileDisplayName(code).c_str());
    return 0;
  }
  return RunProfileArgs(args, argc, argv, argList, nullptr);
}

// --jobs and --skip-existing concern the whole run: they may stand anywhere before the first
// input, and are taken out of the arguments.
TArgError TakeRunSwitches(std::vector<std::string>& args, int& jobs, bool& skipExisting) {
  for (size_t i = 0; i < args.size() && args[i] != "-i" && args[i] != "--"; ++i) {
    if (args[i] == "--skip-existing") {
      skipExisting = true;
      args.erase(args.begin() + std::ptrdiff_t(i));
      --i;
      continue;
    }
    if (args[i] != "--jobs") continue;
    if (i + 1 >= args.size() || !IsInteger(args[i + 1]) || std::atoi(args[i + 1].c_str()) < 1)
      return TArgError{2, "--jobs needs a number of at least 1"};
    jobs = std::atoi(args[i + 1].c_str());
    args.erase(args.begin() + std::ptrdiff_t(i), args.begin() + std::ptrdiff_t(i) + 2);
    --i;
  }
  return {};
}

// The tasks, separated by "--": each one's reading and its own arguments.
TArgError ReadTaskGroups(const std::vector<std::string>& args, TRunFlags& flags,
                         std::vector<TTaskArgs>& tasks,
                         std::vector<std::vector<std::string>>& groups) {
  groups.assign(1, {});
  for (const std::string& arg : args) {
    if (arg == "--")
      groups.emplace_back();
    else
      groups.back().push_back(arg);
  }
  for (const auto& group : groups) {
    TTaskArgs task;
    if (TArgError error = ReadTask(group, task, flags)) return error;
    tasks.push_back(std::move(task));
  }
  return {};
}

// With --skip-existing a task whose outputs all exist is done already.
void DropTasksDoneAlready(std::vector<TTaskArgs>& tasks,
                          std::vector<std::vector<std::string>>& groups) {
  for (size_t t = tasks.size(); t-- > 0;) {
    if (!AllOutputsExist(tasks[t])) continue;
    for (const TOutputArgs& output : tasks[t].Outputs) SayExisting(output.Name);
    tasks.erase(tasks.begin() + std::ptrdiff_t(t));
    groups.erase(groups.begin() + std::ptrdiff_t(t));
  }
}

// Existing outputs, unless they are inputs too (refused when opened, with their own reason):
// the message and 1, or 0 when every output may be written.
int RefuseExistingOutputs(const std::vector<TTaskArgs>& tasks, const TRunFlags& flags) {
  for (const TTaskArgs& task : tasks) {
    for (const TOutputArgs& output : task.Outputs) {
      const std::string* isInput = nullptr;
      for (const auto& input : task.Inputs)
        if (FileIdentity(input.first) == FileIdentity(output.Name)) isInput = &input.first;
      // The engine writes a staged output elsewhere and could not see that it is an input.
      if (isInput && StagesAsFile(output.Name)) {
        std::fprintf(stderr, "Output file '%s' is the same file as the input '%s'\n",
                     output.Name.c_str(), isInput->c_str());
        return 1;
      }
      if (isInput) continue;
      if (const std::string refusal = OverwriteRefusal(output.Name, flags); !refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        return 1;
      }
    }
  }
  return 0;
}

// Several tasks run in processes of their own: one that cannot open, or a library that aborts,
// ends its own task only.
int RunInTaskProcesses(const std::vector<TTaskArgs>& tasks,
                       const std::vector<std::vector<std::string>>& groups, const TRunFlags& flags,
                       bool skipExisting, int jobs) {
  std::vector<std::string> shared;
  if (flags.Overwrite) shared.push_back("-y");
  if (flags.NeverOverwrite) shared.push_back("-n");
  if (!flags.Stats) shared.push_back("-nostats");
  if (!flags.LogLevel.empty()) shared.insert(shared.end(), {"-loglevel", flags.LogLevel});
  if (skipExisting) shared.push_back("--skip-existing");
  std::vector<TTaskProcess> processes;
  for (size_t t = 0; t < tasks.size(); ++t) {
    TTaskProcess process;
    process.Args = shared;
    process.Args.insert(process.Args.end(), groups[t].begin(), groups[t].end());
    process.Label = tasks[t].Inputs.front().first;
    for (const TOutputArgs& output : tasks[t].Outputs) process.Outputs.push_back(output.Name);
    processes.push_back(std::move(process));
  }
  return RunTaskProcesses(processes, jobs, isatty(STDERR_FILENO) != 0, gInterrupted);
}

// Standard error of a conversion in this process: messages name the final files, a failure
// logged where it is raised and again when it is recorded is shown once, and while the files
// open a complaint every encoder knowing an option makes is shown once. Any thread.
class TEngineMessages {
 public:
  TEngineMessages(TStagedOutputs& staged, TProgressLines& progress)
      : staged_(staged), progress_(progress) {}

  void Print(const std::string& written) {
    std::lock_guard<std::mutex> lock(lock_);
    const std::string text = staged_.Finals(written);
    if (text.empty() || text == lastShown_) return;
    if (settingUp_) {
      const size_t close = text[0] == '[' ? text.find(']') : std::string::npos;
      if (!setupTexts_.insert(close == std::string::npos ? text : text.substr(close + 1)).second)
        return;
    }
    progress_.End();
    std::fprintf(stderr, "%s\n", text.c_str());
    lastShown_ = text;
  }
  void SetUpDone() {
    std::lock_guard<std::mutex> lock(lock_);
    settingUp_ = false;
  }
  // Runs `step` on the progress lines, between messages.
  template <typename TStep>
  void OnProgress(TStep step) {
    std::lock_guard<std::mutex> lock(lock_);
    step(progress_);
  }

 private:
  TStagedOutputs& staged_;
  TProgressLines& progress_;
  std::mutex lock_;
  std::string lastShown_;
  std::set<std::string> setupTexts_;
  bool settingUp_ = true;
};

// Opens every task's inputs and its staged outputs: 0, or the exit status (1 with the reason
// shown, 130 when stopped meanwhile; the engines remove the outputs they created).
int OpenTasks(std::vector<TTaskArgs>& tasks, TFFmpegVCL& converter, TStagedOutputs& staged,
              TEngineMessages& messages) {
  auto stopOpening = [&] {
    if (!gInterrupted) return false;
    converter.ClearTasks();
    return true;
  };
  auto fail = [&](const std::string& reason) {
    if (stopOpening()) return 130;
    messages.Print(reason);
    return 1;
  };
  for (TTaskArgs& task : tasks) {
    if (stopOpening()) return 130;
    auto& [firstName, firstOptions] = task.Inputs.front();
    const int index = converter.AddTask(firstName, &firstOptions);
    if (index < 0) return fail(converter.LastErrMsg());
    // Further inputs of the task (joined or mapped) go through the same record path.
    TFFmpeg& engine = *converter.Task(index);
    for (size_t i = 1; i < task.Inputs.size(); ++i) {
      try {
        ApplyInputOptions(engine, task.Inputs[i].second);
      } catch (const std::exception& error) {
        return fail(error.what());
      }
      if (!engine.OpenInputFile(task.Inputs[i].first)) return fail(engine.LastErrorText());
      engine.AttachProbeToLastInput();
    }
    for (TOutputArgs& output : task.Outputs) {
      std::string error;
      const std::string work = staged.WorkName(output.Name, error);
      if (work.empty()) {
        messages.Print(error);
        converter.ClearTasks();
        return 1;
      }
      if (!converter.SetOutputFile(index, work, &output.Options))
        return fail(converter.LastErrMsg());
      if (output.DropTags && engine.OutputFileCount() > 0)
        engine.OutputFile(engine.OutputFileCount() - 1).KeepInputTags = false;
    }
  }
  return stopOpening() ? 130 : 0;
}

// How each task of a run ended, from the component's end events.
struct TTaskEnds {
  explicit TTaskEnds(size_t count) : Finished(count, 0), Failed(count, 0) {}
  std::atomic<bool> RunEnded{false};
  std::atomic<bool> AnyFailed{false};
  std::atomic<bool> AnyStopped{false};
  std::vector<char> Finished;
  std::vector<char> Failed;
};

// Complete outputs go in place; a stopped task's outputs stay beside them as partial files, a
// failed task's go with their staging folders. An output that cannot be put in place fails its
// task.
void PlaceOutputs(const std::vector<TTaskArgs>& tasks, TTaskEnds& ends, TStagedOutputs& staged,
                  const TRunFlags& flags) {
  const bool replace = flags.Overwrite && !flags.NeverOverwrite;
  for (size_t t = 0; t < tasks.size(); ++t) {
    std::vector<std::string> placed;
    for (const TOutputArgs& output : tasks[t].Outputs) {
      if (std::find(placed.begin(), placed.end(), output.Name) != placed.end()) continue;
      placed.push_back(output.Name);
      if (ends.Finished[t]) {
        if (const std::string error = staged.Commit(output.Name, replace); !error.empty()) {
          std::fprintf(stderr, "%s\n", error.c_str());
          ends.Finished[t] = 0;
          ends.AnyFailed = true;
        }
      } else if (!ends.Failed[t]) {
        if (const std::string partial = staged.Keep(output.Name); !partial.empty())
          std::fprintf(stderr, "Stopped: the part converted is in %s\n", partial.c_str());
      }
    }
  }
}

// One summary line per finished output, each file once.
void ShowOutputSummaries(const std::vector<TTaskArgs>& tasks, const TTaskEnds& ends,
                         const TProgressLines& progress) {
  for (size_t t = 0; t < tasks.size(); ++t) {
    if (!ends.Finished[t]) continue;
    std::vector<std::string> shownNames;
    for (const TOutputArgs& output : tasks[t].Outputs) {
      if (std::find(shownNames.begin(), shownNames.end(), output.Name) != shownNames.end())
        continue;
      shownNames.push_back(output.Name);
      if (const std::string summary = OutputSummary(output.Name, progress.LastTime(int(t)));
          !summary.empty())
        std::fprintf(stderr, "%s\n", summary.c_str());
    }
  }
}

// The tasks converted in this process, `jobs` at a time, with their messages and progress on
// standard error.
int ConvertInThisProcess(std::vector<TTaskArgs>& tasks, const TRunFlags& flags, int jobs,
                         TFFmpegVCL& converter) {
  // Warnings and errors of the engine and the libraries go to standard error as they come.
  Logger().TriggerEventInMainThread = false;
  Logger().SetLogLevel(llWarning);
  if (!flags.LogLevel.empty()) ApplyLogLevel(flags.LogLevel);
  const TLogLevel shown = Logger().LogLevel();
  converter.StrictOptions = true;
  TProgressLines progress(isatty(STDERR_FILENO) != 0, int(tasks.size()));
  // Each output is written in a hidden folder beside it and moved into place once complete.
  TStagedOutputs staged;
  TEngineMessages messages(staged, progress);
  Logger().OnLog = [&](const void*, uint32_t, TLogLevel level, const std::string& text) {
    if (level > shown || level > llWarning) return;
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    messages.Print(line);
  };
  if (const int status = OpenTasks(tasks, converter, staged, messages)) return status;
  AbortForTest(tasks);
  messages.SetUpDone();
  converter.OnProgress = [&](TCustomFFmpegVCL&, TProgressInfo* info) {
    if (flags.Stats) messages.OnProgress([&](TProgressLines& lines) { lines.Show(*info); });
  };
  TTaskEnds ends(tasks.size());
  converter.OnTerminate = [&](TCustomFFmpegVCL&, const TTerminateInfo& info) {
    if (info.TaskIndex < 0) {
      ends.RunEnded = true;
      WakeMainThreadWait();
      return;
    }
    const size_t task = size_t(info.TaskIndex);
    if (info.Exception) {
      ends.AnyFailed = true;
      if (task < ends.Failed.size()) ends.Failed[task] = 1;
      messages.Print(info.ExceptionMsg);
    } else if (!info.Finished) {
      ends.AnyStopped = true;
    } else {
      if (task < ends.Finished.size()) ends.Finished[task] = 1;
      if (flags.Stats)
        messages.OnProgress([&](TProgressLines& lines) { lines.Finish(info.TaskIndex); });
    }
  };
  RunTasks(converter, jobs, ends.RunEnded);
  messages.OnProgress([](TProgressLines& lines) { lines.End(); });
  // The component has told every end once its tasks are cleared.
  converter.ClearTasks();
  PlaceOutputs(tasks, ends, staged, flags);
  // Reading the outputs back is no part of the conversion: its notes are not shown.
  Logger().SetLogLevel(llQuiet);
  if (shown >= llError) ShowOutputSummaries(tasks, ends, progress);
  if (ends.AnyFailed) return 1;
  if (gInterrupted || ends.AnyStopped) return 130;
  return 0;
}

int RunEngineMode(std::vector<std::string> args) {
  int jobs = 1;
  bool skipExisting = false;
  if (const TArgError error = TakeRunSwitches(args, jobs, skipExisting)) {
    std::fprintf(stderr, "orvo-convert: %s\n", error.Text.c_str());
    return error.Status;
  }
  if (args.empty()) {
    ShowUsage(stderr);
    return 2;
  }
  TRunFlags flags;
  std::vector<TTaskArgs> tasks;
  std::vector<std::vector<std::string>> groups;
  if (const TArgError error = ReadTaskGroups(args, flags, tasks, groups)) {
    std::fprintf(stderr, "orvo-convert: %s\n", error.Text.c_str());
    return error.Status;
  }
  if (skipExisting && flags.Listing.empty()) {
    DropTasksDoneAlready(tasks, groups);
    if (tasks.empty()) return 0;
  }

  SetMainThread();
  TFFmpegVCL converter;
  if (!converter.LoadAVLib()) {
    std::fprintf(stderr, "%s\n", converter.LastErrMsg().c_str());
    return 1;
  }
  FFLoader().LoadLibraries(TLibrarySet{liAVDevice});  // device and lavfi inputs
  if (!flags.Listing.empty()) {
    ShowListing(flags.Listing);
    return 0;
  }
  if (const std::string unknown = UnknownOption(tasks); !unknown.empty()) {
    std::fprintf(stderr, "%s\n", unknown.c_str());
    return 2;
  }
  if (const std::string conflict = CrossTaskConflict(tasks); !conflict.empty()) {
    std::fprintf(stderr, "orvo-convert: %s\n", conflict.c_str());
    return 1;
  }
  if (const int status = RefuseExistingOutputs(tasks, flags)) return status;
  if (!flags.LogLevel.empty() && !ApplyLogLevel(flags.LogLevel)) {
    std::fprintf(stderr, "Invalid loglevel \"%s\"\n", flags.LogLevel.c_str());
    return 1;
  }
  if (tasks.size() > 1) return RunInTaskProcesses(tasks, groups, flags, skipExisting, jobs);
  return ConvertInThisProcess(tasks, flags, jobs, converter);
}

// ---------------------------------------------------------------------------------------------
// Manifest mode: the tasks of a file, one per line, run here one at a time (--task-index, or the
// index a scheduler's array job gives) or all of them in processes of their own.

// Appends a task's line to the results file in a single write, so that runs on other processes
// and machines sharing the file never mix their lines.
void AppendResult(const std::string& file, const TTaskResult& result) {
  const std::string line = TaskResultLine(result);
  const int out = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (out < 0 || ::write(out, line.data(), line.size()) != ssize_t(line.size()))
    std::fprintf(stderr, "orvo-convert: cannot write the result to %s: %s\n", file.c_str(),
                 std::strerror(errno));
  if (out >= 0) ::close(out);
}

// The names a task reads and writes, from the manifest or from its arguments.
void TaskNames(const TManifestTask& task, std::string& input, std::vector<std::string>& outputs) {
  input = task.Input;
  if (task.IsProfileTask()) {
    outputs = {task.Output};
    return;
  }
  TTaskArgs parsed;
  TRunFlags flags;
  ReadTask(task.Args, parsed, flags);
  if (input.empty() && !parsed.Inputs.empty()) input = parsed.Inputs.front().first;
  if (!task.Output.empty()) outputs.push_back(task.Output);
  for (const TOutputArgs& output : parsed.Outputs)
    if (std::find(outputs.begin(), outputs.end(), output.Name) == outputs.end())
      outputs.push_back(output.Name);
}

int RunManifestTask(int argc, char* argv[], const TManifestArgs& options,
                    const TManifestTask& task, long index) {
  const auto started = std::chrono::steady_clock::now();
  TTaskResult result;
  result.Index = int(index);
  std::vector<std::string> outputs;
  TaskNames(task, result.Input, outputs);
  result.Output = outputs.empty() ? std::string() : outputs.front();

  TTaskArgs parsed;
  if (!task.IsProfileTask()) {
    TRunFlags flags;
    ReadTask(task.Args, parsed, flags);
  }
  int status = 0;
  const bool done = options.Flags.SkipExisting &&
                    (task.IsProfileTask() ? std::filesystem::exists(task.Output)
                                          : AllOutputsExist(parsed));
  if (done) {
    for (const std::string& output : outputs) SayExisting(output);
    result.Status = "skipped";
  } else if (task.IsProfileTask()) {
    TProfileArgs args;
    args.Code = task.ProfileCode;
    args.Output = task.Output;
    args.Files = {task.Input};
    args.Flags = options.Flags;
    args.Flags.SkipExisting = false;
    status = RunProfileArgs(args, argc, argv, {}, &task.Edits);
  } else {
    std::vector<std::string> args = FlagArgs(options.Flags);
    args.insert(args.end(), task.Args.begin(), task.Args.end());
    status = RunEngineMode(args);
  }
  if (!done)
    result.Status = status == 0 ? "done" : status == 130 || gInterrupted ? "interrupted" : "failed";
  result.Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  struct stat info {};
  if (status == 0 && ::stat(result.Output.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    result.Bytes = info.st_size;
    Logger().SetLogLevel(llQuiet);
    result.Duration = OutputSeconds(result.Output);
  }
  if (!options.ResultFile.empty()) AppendResult(options.ResultFile, result);
  return status;
}

int RunManifestMode(int argc, char* argv[]) {
  const std::vector<std::string> argList(argv + 1, argv + argc);
  TManifestArgs options;
  if (const TArgError error = ReadManifestArgs(argList, options)) {
    std::fprintf(stderr, "orvo-convert: %s\n", error.Text.c_str());
    return error.Status;
  }
  const TManifestRead read = ReadBatchManifest(options.File);
  if (!read.Problem.empty()) {
    std::fprintf(stderr, "orvo-convert: %s %s\n", options.File.c_str(), read.Problem.c_str());
    return 2;
  }
  // An engine task's arguments are read as a command line would be: a bad one is the manifest's
  // fault, found before any task runs. Option names are known once the libraries are loaded.
  bool loaded = false;
  for (const TManifestTask& task : read.Tasks) {
    if (task.IsProfileTask()) continue;
    if (!loaded) {
      loaded = true;
      FFLoader().LoadLibraries(ConverterLibraries);
    }
    TTaskArgs parsed;
    TRunFlags flags;
    TArgError error = ReadTask(task.Args, parsed, flags);
    if (!error && (parsed.Inputs.empty() || parsed.Outputs.empty()))
      error = {2, "a task needs an input and an output"};
    if (!error) {
      if (std::string unknown = UnknownOption({parsed}); !unknown.empty())
        error = {2, std::move(unknown)};
    }
    if (error) {
      std::fprintf(stderr, "orvo-convert: %s line %d: %s\n", options.File.c_str(), task.Line,
                   error.Text.c_str());
      return 2;
    }
  }
  const long count = long(read.Tasks.size());
  if (options.Count) {
    std::printf("%ld\n", count);
    return 0;
  }
  long index = options.TaskIndex;
  if (index < 0) {
    std::string error;
    index = EnvironmentTaskIndex(error);
    if (!error.empty()) {
      std::fprintf(stderr, "orvo-convert: %s\n", error.c_str());
      return 2;
    }
  }
  if (index >= count) {
    std::fprintf(stderr,
                 "orvo-convert: task index %ld is out of range: %s has %ld tasks, 0 to %ld\n",
                 index, options.File.c_str(), count, count - 1);
    return 2;
  }
  if (index >= 0) return RunManifestTask(argc, argv, options, read.Tasks[size_t(index)], index);

  // Every task, each in a process of its own that runs it by its index.
  std::vector<std::string> shared = FlagArgs(options.Flags);
  if (options.Flags.SkipExisting) shared.push_back("--skip-existing");
  if (!options.ResultFile.empty())
    shared.insert(shared.end(), {"--result-json", options.ResultFile});
  std::vector<TTaskProcess> processes;
  for (long t = 0; t < count; ++t) {
    const TManifestTask& task = read.Tasks[size_t(t)];
    TTaskProcess process;
    process.Args = {"--manifest", options.File, "--task-index", std::to_string(t)};
    process.Args.insert(process.Args.end(), shared.begin(), shared.end());
    std::string input;
    TaskNames(task, input, process.Outputs);
    process.Label = input;
    processes.push_back(std::move(process));
  }
  // A task killed by a signal wrote no result of its own.
  auto ended = [&](const TTaskEnd& end) {
    if (end.Signal == 0 || options.ResultFile.empty()) return;
    TTaskResult result;
    result.Index = int(end.Task);
    result.Input = processes[end.Task].Label;
    if (!processes[end.Task].Outputs.empty()) result.Output = processes[end.Task].Outputs.front();
    result.Status = "failed";
    result.Seconds = end.Seconds;
    AppendResult(options.ResultFile, result);
  };
  return RunTaskProcesses(processes, options.Jobs, isatty(STDERR_FILENO) != 0, gInterrupted,
                          nullptr, {}, ended);
}

}  // namespace

int main(int argc, char* argv[]) {
  InstallStopHandler();
  StopWithParent();
  // Hardware profiles are listed and taken only where their encoder opens.
  SetHardwareCheck(HardwareEncoderCheck());
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-help" || arg == "-h") {
      ShowUsage(stdout);
      return 0;
    }
  }
  for (const std::string& arg : args) {
    if (arg == "--manifest") return RunManifestMode(argc, argv);
  }
  for (const std::string& arg : args) {
    if (arg == "--profile" || arg == "--list-profiles") return RunProfileMode(argc, argv);
  }
  return RunEngineMode(args);
}

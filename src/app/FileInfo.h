#pragma once
// What the file information window shows of a file: the container and the first video and audio
// streams as texts, read with a conversion component of the window's own. The window only puts
// the texts into its fields.
#include <cstdint>
#include <string>

#include "component/FFmpegVCL.h"

namespace orvo {

// The texts of the window's fields; all empty when the file cannot be probed or has no video.
struct TFileInfoFields {
  std::string SourceName;   // "File Name:"
  std::string FileLength;   // "Duration:"
  std::string Format;       // the demuxer's short name
  std::string Resolution;   // "640x480"
  std::string BitRate;      // video bits per second
  std::string FrameRate;    // frames per second: "25", "29.97"
  std::string TotalFrame;   // frames in the video stream
  std::string AudioFormat;  // the codec part of the report's audio line
  std::string AudioBitRate;
  std::string SampleRate;
  std::string Channel;

  bool operator==(const TFileInfoFields&) const = default;
};

// Characters are counted as Unicode code points.
inline constexpr int kSourceNameWhole = 45;  // longest path shown whole
inline constexpr int kSourceNameHead = 40;   // characters kept of a longer one

// A path of up to 45 characters as it is; a longer one as its first 40 characters, "..", its
// extension (with the dot) and two blanks, so the name's kind stays visible in the narrow field.
std::string ShortSourceName(const std::string& path);

// The audio codec of a probe report: the text after the first "Audio: " up to the next ",".
// Empty when the report has no "Audio:"; without a comma the line's rest (trimmed).
std::string AudioFormatFromInfoText(const std::string& text);

// The container's duration as "Duration:" shows it: FormatSeconds + " Second"; empty when the
// file does not tell it (rather than a made-up zero).
std::string FileLengthText(int64_t microseconds);

// num/den as the window shows it: whole rates plainly ("25"), others with two decimals ("29.97");
// "-1" when either part is unknown or not positive.
std::string FrameRateText(int num, int den);

// The frames of a video stream: its stored count when the container keeps one, else its duration
// (microseconds) times the frame rate, rounded; -1 when neither is known.
int64_t VideoFrameCount(int64_t storedFrames, int64_t durationUs, int num, int den);

// The window's probing: a component of its own, one task for the shown file.
class TFileInfoProbe {
 public:
  TFileInfoProbe() = default;
  ~TFileInfoProbe();
  TFileInfoProbe(const TFileInfoProbe&) = delete;
  TFileInfoProbe& operator=(const TFileInfoProbe&) = delete;

  // Clears the component's tasks, adds one for `fileName`, loads the file into the component's
  // probe and reads the fields. A file that cannot be probed or has no video stream gives empty
  // fields; a file without an audio stream empty audio fields.
  TFileInfoFields Probe(const std::string& fileName);
  // Lets go of the file: the tasks are cleared and the probe closed.
  void Close();

  TFFmpegVCL& Component() { return component_; }

 private:
  TFFmpegVCL component_;
};

}  // namespace orvo

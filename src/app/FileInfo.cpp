/*
 * Fills the file-information fields for one media file. The probe opens the file and registers a
 * task, stream details come from the task's own probe, and small helpers format lengths, rates,
 * frame counts and shortened names as text. Probe closes whatever was open before, so one object
 * can be reused file after file.
 */
#include "app/FileInfo.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "binding/display_helpers.h"
#include "component/AVProbe.h"
#include "component/TaskOptions.h"

namespace orvo {

namespace {

std::string Number(int64_t value) { return std::to_string(value); }

// The extension with its dot, taken after the last separator; empty when the name has none.
std::u32string Extension(const std::u32string& path) {
  // A dot before the last slash belongs to a folder, so "dir.v1/readme" has no extension.
  const size_t dot = path.find_last_of(U'.');
  if (dot == std::u32string::npos) return {};
  const size_t slash = path.find_last_of(U"/\\");
  if (slash != std::u32string::npos && slash > dot) return {};
  return path.substr(dot);
}

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string ShortSourceName(const std::string& path) {
  // Length is counted in code points, not bytes, so multibyte names are cut on character
  // boundaries. A long name becomes its head, then "..", the extension and two spaces.
  const std::u32string points = QString::fromStdString(path).toStdU32String();
  if (points.size() <= static_cast<size_t>(kSourceNameWhole)) return path;
  const std::u32string shown = points.substr(0, kSourceNameHead) + U".." + Extension(points) + U"  ";
  return QString::fromStdU32String(shown).toStdString();
}

std::string AudioFormatFromInfoText(const std::string& text) {
  static const std::string kWord = "Audio:";
  const size_t at = text.find(kWord);
  if (at == std::string::npos) return {};
  // The format starts after "Audio: ".
  const size_t start = std::min(text.size(), at + kWord.size() + 1);
  const size_t comma = text.find(',', start);
  const size_t lineEnd = text.find_first_of("\r\n", start);
  // For "Audio: aac, 44100 Hz" the format is "aac"; a comma only counts when it is on the same
  // line.
  if (comma != std::string::npos && (lineEnd == std::string::npos || comma < lineEnd))
    return text.substr(start, comma - start);
  return Trimmed(text.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start));
}

std::string FileLengthText(int64_t microseconds) {
  if (microseconds < 0) return {};
  return FormatSeconds(microseconds) + " Second";
}

std::string FrameRateText(int num, int den) {
  if (num <= 0 || den <= 0) return "-1";
  // 25/1 gives "25"; 30000/1001 is not a whole number and gives "29.97".
  if (num % den == 0) return Number(num / den);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(num) / den);
  return text;
}

int64_t VideoFrameCount(int64_t storedFrames, int64_t durationUs, int num, int den) {
  if (storedFrames > 0) return storedFrames;
  if (durationUs < 0 || num <= 0 || den <= 0) return -1;
  // Estimates the count when the container stores none: 10 s (10000000 us) at 30000/1001 gives
  // 299.7, rounded to 300.
  return std::llround(static_cast<double>(durationUs) * num / den / 1e6);
}

TFileInfoProbe::~TFileInfoProbe() { Close(); }

void TFileInfoProbe::Close() {
  // Tasks are cleared only while the component is idle; the open file is closed either way.
  if (!component_.Working()) component_.ClearTasks();
  component_.Probe().CloseFile();
}

TFileInfoFields TFileInfoProbe::Probe(const std::string& fileName) {
  TFileInfoFields fields;
  Close();
  if (!component_.LoadAVLib()) return fields;
  TInputOptions input;
  input.FileName = fileName;
  const int task = component_.AddTask(fileName, &input);
  TAVProbe& probe = component_.Probe();
  // Without a video stream the fields stay empty, even the source name, so a sound-only file shows
  // nothing.
  if (task < 0 || !probe.LoadFile(fileName) || probe.VideoStreamCount() < 1) return fields;

  TFileStreamInfo file;
  probe.GetFileStreamInfo(file);
  fields.SourceName = ShortSourceName(fileName);
  fields.FileLength = FileLengthText(file.Duration);
  fields.Format = probe.DemuxerName();

  TAVProbe* taskProbe = component_.AVProbes(task, 0);
  const int video = probe.FirstVideoStream();
  TVideoStreamInfo picture;
  if (taskProbe && video >= 0 && probe.IsVideoStream(video) && taskProbe->GetVideoStreamInfo(video, picture)) {
    fields.Resolution = Number(picture.Width) + "x" + Number(picture.Height);
    fields.BitRate = Number(picture.BitRate);
    fields.FrameRate = FrameRateText(picture.FrameRateNum, picture.FrameRateDen);
    const AVFormatContext* context = probe.FormatContext();
    // The container's stored frame count is used when present; without a format context it is 0,
    // which makes VideoFrameCount estimate the count.
    const int64_t stored = context ? context->streams[video]->nb_frames : 0;
    const int64_t duration = picture.Duration >= 0 ? picture.Duration : file.Duration;
    fields.TotalFrame =
        Number(VideoFrameCount(stored, duration, picture.FrameRateNum, picture.FrameRateDen));
  }

  const int audio = probe.FirstAudioStream();
  TAudioStreamInfo sound;
  if (taskProbe && audio >= 0 && probe.IsAudioStream(audio) && taskProbe->GetAudioStreamInfo(audio, sound)) {
    fields.AudioBitRate = Number(sound.BitRate);
    fields.SampleRate = Number(sound.SampleRate);
    fields.Channel = Number(sound.Channels);
    fields.AudioFormat = AudioFormatFromInfoText(probe.GetInfoText());
  }
  return fields;
}

}  // namespace orvo

#pragma once
// Synthetic media for the tests, written with the project's own code from the libraries' lavfi
// sources (testsrc for pictures, sine for sound): decoded, scaled or resampled, encoded and
// muxed at test time, so every test runs on real files without shipping any.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace orvo::testing {

struct TestProgram {
  int id = 1;                                  // program number (service id)
  std::map<std::string, std::string> metadata; // e.g. "service_name", "service_provider"
  std::vector<int> streams;                    // output stream indexes in the program
};

struct TestMediaSpec {
  std::string container;  // muxer short name: "avi", "matroska", "mp4", "mpegts", "flv", "mp3", "wav", ...
  std::string videoEncoder;  // encoder name ("mpeg4", "mpeg2video", "flv", "libx264", ...); empty: no video
  int width = 320;
  int height = 240;
  AVRational frameRate{25, 1};
  AVRational sampleAspect{0, 1};  // {0,1}: none stored
  std::string pixelFormat;        // e.g. "yuv420p10le"; empty: the encoder's first
  int64_t videoBitRate = 400000;
  // The video encoder's own options, set after the defaults (libx264 starts "ultrafast").
  std::map<std::string, std::string> videoOptions;
  std::string audioEncoder;  // "aac", "mp2", "libmp3lame", "pcm_s16le", ...; empty: no audio
  int sampleRate = 44100;
  int channels = 2;
  double seconds = 1.0;
  std::map<std::string, std::string> metadata;       // container tags
  std::map<std::string, std::string> videoMetadata;  // e.g. {"language", "eng"}
  std::map<std::string, std::string> audioMetadata;
  // A second video+audio pair, for containers with several programs (MPEG-TS).
  bool secondPair = false;
  // The second pair's sound tags over audioMetadata (e.g. another language).
  std::map<std::string, std::string> secondAudioMetadata;
  std::vector<TestProgram> programs;
  // A timestamp jump: every packet from `jumpAt` seconds of media on is stamped `jumpSeconds`
  // later (a discontinuity, as MPEG-TS carries them).
  double jumpAt = 0;
  double jumpSeconds = 0;
  // A picture size that changes inside the stream: from `resizeAt` seconds of media on, the
  // pictures are `resizeWidth` x `resizeHeight`, coded into the same stream by a new encoder
  // (mpeg2video in MPEG-TS starts a new sequence with the new size). 0: one size throughout.
  double resizeAt = 0;
  int resizeWidth = 0;
  int resizeHeight = 0;
  // Other lavfi graphs in place of testsrc and sine (they must give the recipe's size, rate and
  // duration themselves), e.g. flashes and tone bursts for synchronisation checks.
  std::string videoSource;
  std::string audioSource;
};

// Writes the file and returns its path; throws std::runtime_error with the library's message
// when any step fails.
std::string WriteTestMedia(const std::string& path, const TestMediaSpec& recipe);

// A fresh folder for one test binary's files, removed at process exit.
const std::string& TestMediaDir();
// `name` inside that folder.
std::string MediaPath(const std::string& name);

// The usual clip of the engine tests: AVI with MPEG-4 pictures and MP2 sound.
TestMediaSpec AviClip(int width, int height, double seconds);
// Matroska with two picture-and-sound pairs (MPEG-4, MP2) for stream selection: the sounds are
// tagged English and French. 160x120, 1 s.
TestMediaSpec TwoLanguageClip();
// Matroska with 5.1 AC-3 sound at 48 kHz and MPEG-4 pictures. 160x120, 1 s.
TestMediaSpec SurroundClip();
// Six common tags (title, artist, album, date, comment, track) for tests that follow a
// source's tags into an output; Matroska keeps all of them.
const std::map<std::string, std::string>& SampleTags();
// Writes `recipe` to MediaPath(name) on the first call for `name`; later calls give the same
// path without writing again.
const std::string& MediaOnce(const std::string& name, const TestMediaSpec& recipe);

// A program stream (MPEG-2 pictures, MP2 sound) in which one sound packet in the middle is moved
// to a stream of its own and emptied: the demuxer shows a third, MPEG audio stream without rate
// or channels, as damaged recordings do. Throws std::runtime_error when the packet is not found.
std::string WriteProgramStreamWithEmptySound(const std::string& path, double seconds);

// Small non-media fixtures.
std::string WriteBytes(const std::string& path, const std::string& bytes);
std::string WriteRandomBytes(const std::string& path, size_t count, unsigned seed);
// The whole file ("" when it cannot be read).
std::string ReadBytes(const std::string& path);
// The names of the entries of a folder, sorted; none when it cannot be read.
std::vector<std::string> SortedNamesIn(const std::string& folder);
// Copies the first `keepBytes` bytes of a file.
std::string WriteTruncatedCopy(const std::string& source, const std::string& path, size_t keepBytes);

}  // namespace orvo::testing

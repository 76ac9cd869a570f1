#pragma once
// The engine's options as the option dispatcher interpreted them: what the next input or output
// is opened with, and the settings of the run.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "engine/job.h"

namespace orvo {

// An option of an encoder's private class: kept by name and value, since the default contexts
// have no private data to hold it.
struct TPrivateOption {
  std::string Name;
  std::string Value;
  AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;  // the kind of the encoder that knows it
  bool ForMuxer = false;                    // known to a muxer's own class instead
};

using TQuantMatrix = std::array<uint16_t, 64>;

// The engine's own settings; the member initialisers are the reset values.
struct TEngineOptions {
  std::string FormatName;  // forced container for the next input or output
  bool PgmYuv = false;     // "f pgmyuv" was given

  int FrameWidth = 0;
  int FrameHeight = 0;
  float FrameAspectRatio = 0;
  int FramePixFmt = -1;
  AVRational FrameRate{0, 0};
  // The rate and the aspect were given as options since the last input set them from its
  // stream: a video filter graph's own rate and pixel shape then give way to them.
  bool FrameRateGiven = false;
  bool FrameAspectGiven = false;

  int AudioSampleRate = 44100;
  int AudioChannels = 2;
  bool AudioChannelsGiven = false;  // "ac" since the last input or output was opened
  int64_t AudioChannelLayout = 0;
  int AudioSampleFmt = -1;

  int FrameTopBand = 0;
  int FrameBottomBand = 0;
  int FrameLeftBand = 0;
  int FrameRightBand = 0;

  int MaxVideoFrames = std::numeric_limits<int32_t>::max();
  int MaxAudioFrames = std::numeric_limits<int32_t>::max();
  int MaxDataFrames = std::numeric_limits<int32_t>::max();

  float VideoQScale = 0;
  std::optional<TQuantMatrix> IntraMatrix;
  std::optional<TQuantMatrix> InterMatrix;
  std::optional<std::string> VideoRcOverride;

  bool VideoDisable = false;
  bool AudioDisable = false;
  bool SubtitleDisable = false;
  int VideoDiscard = 0;

  std::optional<std::string> VideoCodecName;
  std::optional<std::string> AudioCodecName;
  std::optional<std::string> SubtitleCodecName;

  bool VideoStreamCopy = false;
  bool AudioStreamCopy = false;
  bool SubtitleStreamCopy = false;

  uint32_t VideoCodecTag = 0;
  uint32_t AudioCodecTag = 0;
  uint32_t SubtitleCodecTag = 0;

  std::string VideoLanguage;
  std::string AudioLanguage;
  std::string SubtitleLanguage;

  bool SameQuality = false;
  bool DoDeinterlace = false;
  int TopFieldFirst = -1;
  int MeThreshold = 0;
  int IntraDcPrecision = 8;
  bool IntraOnly = false;
  bool LoopInput = false;
  int LoopOutput = -1;
  bool QpHist = false;
  std::string VideoFilters;
  // The sound filter chain of the audio outputs (empty: none).
  std::string AudioFilters;
  float AudioQScale = -99999;
  float MuxPreload = 0.5f;
  float MuxMaxDelay = 0.7f;

  int64_t RecordingTime = std::numeric_limits<int64_t>::max();
  int64_t StartTime = 0;
  int64_t RecTimestamp = 0;  // whole seconds
  int64_t InputTsOffset = 0;
  // Timestamp scale per stream of the next input file; 0 = none.
  std::array<double, MAX_STREAMS> InputTsScale{};

  std::vector<std::pair<std::string, std::string>> Metadata;
  std::vector<TStreamMap> StreamMaps;
  std::vector<TMetaDataMap> MetaDataMaps;

  bool DoPktDump = false;
  bool DoHexDump = false;
  bool DoPsnr = false;
  int DoPass = 0;
  std::string PassLogFileName;
  int VideoSyncMethod = -1;
  int AudioSyncMethod = 0;
  float AudioDriftThreshold = 0.1f;
  bool CopyTs = false;
  bool OptShortest = false;
  int VideoGlobalHeader = 0;
  std::optional<std::string> VStatsFileName;
  int OptProgramId = 0;
  int CopyInitialNonKeyframes = 0;
  bool RateEmu = false;
  int VideoChannel = 0;
  std::optional<std::string> VideoStandard;
  int AudioVolume = 256;
  bool ExitOnError = false;
  bool UsingVHook = false;
  int Verbose = 1;
  int ThreadCount = 1;
  bool InputSync = false;
  int64_t LimitFileSize = 0;
  bool ForceFps = false;
  float DtsDeltaThreshold = 10;
  int SwsFlags = SWS_BICUBIC;
  std::array<int, MAX_STREAMS> StreamIdMap{};

  // The VAAPI device the outputs opened from now on encode on (empty: none): the picture
  // filters get it for hwupload, encoders of VAAPI pictures take the graph's frames.
  std::string VaapiDevice;

  TBitstreamFilterChain VideoBitstreamFilters;
  TBitstreamFilterChain AudioBitstreamFilters;
  TBitstreamFilterChain SubtitleBitstreamFilters;
};

// Lookup flags of the default codec contexts by media kind (0 video ... 4 attachment).
constexpr std::array<int, 5> kDefaultContextFlags = {AV_OPT_FLAG_VIDEO_PARAM,
                                                     AV_OPT_FLAG_AUDIO_PARAM, 0,
                                                     AV_OPT_FLAG_SUBTITLE_PARAM, 0};

}  // namespace orvo

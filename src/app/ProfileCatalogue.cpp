/*
 * Holds the fixed profile table, one list per category, and derives each profile's code as
 * category times 100 plus its index. Lookups split a code back with division and remainder, so
 * list order defines the codes, and inserting an entry mid-list renumbers the later ones. Hardware
 * entries are offered only when the process-wide check installed by SetHardwareCheck accepts their
 * encoder. That check is shared under a mutex and copied before use, so it is never called while
 * the lock is held.
 */
#include "app/ProfileCatalogue.h"

#include <mutex>

namespace orvo {
namespace {

// The display names are the product's own texts, spelling included.
const char* const kCategoryNames[kProfileCategories] = {
    "Flash Video",
    "General Video formates",
    "General Audio formates",
    "Modern Video",
    "Modern Audio",
};

struct TEntry {
  const char* DisplayName;
  // Null marks a software profile, which is always offered.
  const char* HardwareEncoder = nullptr;
};

const std::vector<TEntry> kProfiles[kProfileCategories] = {
    {
        {"Flash Video Format (*.flv)"},
        {"Flash SWF Format (*.swf)"},
    },
    {
        {"MPEG-1 Video (*.mpg)"},
        {"MPEG-2 Video (*.mpg)"},
        {"MPEG-4 Video (*.mp4)"},
        {"H.264/MPEG-4 AVC Video (*.mp4)"},
        {"AVI Video (*.avi)"},
        {"WMV Video (*.wmv)"},
        {"Divx Video (*.avi)"},
        {"Xvid Video (*.avi)"},
        {"DV - NTSC -Digital Video Format (*.dv)"},
        {"DV - PAL -Digital Video Format (*.dv)"},
    },
    {
        {"MP3 MPEG Layer-3 Audio (*.mp3)"},
        {"AAC Advenced Audio Codec (*.aac)"},
        {"M4A MPEG-4 Audio (*.m4a)"},
        {"WMA - Windows Meida Audio (*.wma)"},
        {"WAV - Waveform Audio (*.wav)"},
        {"OGG Vorbis Audio Codec (*.ogg)"},
        {"AC-3 Audio Codec (*.ac3)"},
    },
    {
        {"MP4 H.264 - Constant Quality (*.mp4)"},
        {"MP4 HEVC/H.265 (*.mp4)"},
        {"WebM VP9 + Opus (*.webm)"},
        {"MKV AV1 + Opus (*.mkv)"},
        {"Animated GIF (*.gif)"},
        {"MKV Archival - FFV1 + FLAC (*.mkv)"},
        {"MOV ProRes 422 HQ + PCM (*.mov)"},
        {"MP4 H.264 - VAAPI Hardware (*.mp4)", "h264_vaapi"},
        {"MP4 HEVC - VAAPI Hardware (*.mp4)", "hevc_vaapi"},
    },
    {
        {"Opus Audio (*.opus)"},
        {"FLAC Lossless Audio (*.flac)"},
        {"M4A AAC 256 kbit/s (*.m4a)"},
        {"MP3 VBR V2 (*.mp3)"},
    },
};

bool ValidCategory(int category) { return category >= 0 && category < kProfileCategories; }

const TEntry* Find(int code) {
  // Negative codes are rejected before the split, since C++ division would put -1 in category 0.
  if (code < 0) return nullptr;
  const int category = code / 100;
  const int position = code % 100;
  // Example: code 203 gives category 2, position 3, the WMA entry; 110 gives position 10, past the
  // ten general video entries, so null.
  if (!ValidCategory(category) || size_t(position) >= kProfiles[category].size()) return nullptr;
  return &kProfiles[category][size_t(position)];
}

std::mutex checkLock;
THardwareCheck hardwareCheck;

bool Offered(const TEntry& entry) {
  if (!entry.HardwareEncoder) return true;
  // The check is copied out so that it runs outside the lock and a concurrent SetHardwareCheck
  // cannot replace it mid-call.
  THardwareCheck check;
  {
    const std::lock_guard<std::mutex> hold(checkLock);
    check = hardwareCheck;
  }
  // With no check installed, hardware profiles are not offered.
  return check && check(entry.HardwareEncoder);
}

}  // namespace

std::string CategoryName(int category) {
  return ValidCategory(category) ? kCategoryNames[category] : "";
}

std::vector<TProfileName> CategoryProfiles(int category) {
  std::vector<TProfileName> profiles;
  if (!ValidCategory(category)) return profiles;
  const std::vector<TEntry>& entries = kProfiles[category];
  for (size_t position = 0; position < entries.size(); ++position)
    profiles.push_back({category * 100 + int(position), entries[position].DisplayName,
                        entries[position].HardwareEncoder});
  return profiles;
}

std::vector<TProfileName> OfferedProfiles(int category) {
  std::vector<TProfileName> profiles = CategoryProfiles(category);
  // Filtering by code looks the entry up again and runs the hardware check for every hardware
  // profile on each call.
  std::erase_if(profiles, [](const TProfileName& p) { return !ProfileOffered(p.Code); });
  return profiles;
}

std::vector<int> AllProfileCodes() {
  std::vector<int> codes;
  for (int category = 0; category < kProfileCategories; ++category) {
    for (const TProfileName& profile : CategoryProfiles(category)) codes.push_back(profile.Code);
  }
  return codes;
}

std::vector<int> OfferedProfileCodes() {
  std::vector<int> codes;
  for (int category = 0; category < kProfileCategories; ++category) {
    for (const TProfileName& profile : OfferedProfiles(category)) codes.push_back(profile.Code);
  }
  return codes;
}

std::string ProfileDisplayName(int code) {
  const TEntry* entry = Find(code);
  return entry ? entry->DisplayName : "";
}

bool ProfileOffered(int code) {
  const TEntry* entry = Find(code);
  return entry && Offered(*entry);
}

void SetHardwareCheck(THardwareCheck check) {
  const std::lock_guard<std::mutex> hold(checkLock);
  hardwareCheck = std::move(check);
}

}  // namespace orvo

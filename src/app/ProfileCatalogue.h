#pragma once
// The built-in profile catalogue: the categories and the display names of their profiles. A
// profile's code is category x 100 + position; its parameters live in the catalogue file.
#include <functional>
#include <string>
#include <vector>

namespace orvo {

// Flash, general video, general audio, modern video, modern audio.
inline constexpr int kProfileCategories = 5;

struct TProfileName {
  int Code;
  const char* DisplayName;
  // The hardware encoder the profile needs ("h264_vaapi"), null for software profiles.
  const char* HardwareEncoder = nullptr;
};

// The header text of a category 0..4 ("" for any other number).
std::string CategoryName(int category);
// The profiles of a category in position order, whether this machine can run them or not.
std::vector<TProfileName> CategoryProfiles(int category);
// The profiles of a category this machine offers: hardware profiles only where their encoder
// works (SetHardwareCheck).
std::vector<TProfileName> OfferedProfiles(int category);
// Every profile code in list order: 0, 1, 100..109, 200..206, 300.., 400.. (hardware ones too:
// their stored settings are kept like any other's).
std::vector<int> AllProfileCodes();
// The codes of the offered profiles in list order.
std::vector<int> OfferedProfileCodes();
// The display name of a code, "" when there is no such profile.
std::string ProfileDisplayName(int code);
// Whether the profile exists and this machine can run it.
bool ProfileOffered(int code);

// Says whether a hardware encoder opens on this machine. Set once at start, before any list is
// shown; without one no hardware profile is offered.
using THardwareCheck = std::function<bool(const std::string& encoder)>;
void SetHardwareCheck(THardwareCheck check);

// The default profile: the Flash SWF profile.
inline constexpr int kDefaultProfileCode = 1;

}  // namespace orvo

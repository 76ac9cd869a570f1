#pragma once
// Choosing a folder for output ("OutPutDir") or snapshots ("SnapOutPutDir"): the checks made
// before a chosen folder is stored, and which folders the chooser refuses outright because
// nothing can be written there (discs and file systems mounted read-only).
#include <string>

namespace orvo {

class TDesktop;

inline constexpr char kReadOnlyMediaMessage[] =
    "Output folder cannot be located in CD-ROM.Please select another folder.";

// What the mounted file system under a folder says about it.
struct TStorageFacts {
  bool Valid = false;          // false when the folder does not exist
  std::string FileSystemType;  // "ext4", "iso9660", ...
  std::string Device;          // "/dev/sr0", ...
  bool ReadOnly = false;       // mounted read-only
};

TStorageFacts StorageOf(const std::string& folder);
// A disc (an iso9660 or udf file system, or an optical drive "sr") or anything mounted read-only.
bool IsReadOnlyMedia(const TStorageFacts& facts);
bool IsOnReadOnlyMedia(const std::string& folder);

// The check after the chooser closed with `chosen` while the caller shows `current`:
// - empty or unchanged: nothing is stored, nothing shown;
// - shorter than 4 characters (a root such as "/"): "is not a valid directory." warning;
// - writable: stored under `key` of the settings section;
// - otherwise the login warning, and the home folder's "duzezoredizore" stored (and made).
// Returns the stored folder, empty when nothing was stored.
std::string StoreChosenFolder(const std::string& chosen, const std::string& key,
                              const std::string& current, const std::string& settingsFile,
                              TDesktop& desktop);

// Shows the desktop's folder chooser starting at `current`, then StoreChosenFolder.
std::string ChooseWritableFolder(TDesktop& desktop, const std::string& settingsFile,
                                 const std::string& key, const std::string& current);

}  // namespace orvo

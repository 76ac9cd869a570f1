#pragma once
// The progress window's snapshot: the running conversion's latest frame at its own size and the
// window's picture box as shown, written into "SnapOutPutDir".
#include <QImage>
#include <string>
#include <vector>

#include "app/Desktop.h"

namespace orvo {

struct TProgressSnapshotResult {
  std::string Folder;               // with a trailing separator
  std::vector<std::string> Saved;   // files written
  std::vector<std::string> Failed;  // files that could not be written
};

// Writes "Snapshot_full.bmp", "Snapshot_small.bmp", "Snapshot_full.jpg" and "Snapshot_small.jpg"
// (overwriting) as "snapFullSize", "snapSmallSize", "snapBmp" and "snapJpg" choose (only 1 is on;
// default 1), JPEG quality "jpgCmp" (default 30). A folder that cannot be created is reported
// with a warning and the default folder becomes "SnapOutPutDir" for later snapshots; this one
// still goes to the folder read, so its files fail. A file that cannot be written is reported
// with an error box; files written before it stay. Nothing happens without a frame (false).
bool SaveProgressSnapshot(const QImage& full, const QImage& small, const std::string& settingsFile,
                          TDesktop& desktop, TProgressSnapshotResult* result = nullptr);

}  // namespace orvo

#pragma once
// Snapshot files of a picture: the picture at its own size and a small one, written into
// "SnapOutPutDir" as the settings choose. The preview panel and the progress window both take
// their snapshots through here.
#include <QImage>
#include <string>
#include <vector>

#include "app/Desktop.h"

namespace orvo {

struct TSnapshotResult {
  std::string Folder;               // with a trailing separator
  std::vector<std::string> Saved;   // files written
  std::vector<std::string> Failed;  // files that could not be written
};

// What a file that cannot be written does: it is only recorded (the caller reports it), or it
// is reported with an error box and ends the snapshot (files written before it stay).
enum class TSnapshotFailures { Record, ReportAndStop };

// Writes "Snapshot_full.bmp", "Snapshot_small.bmp", "Snapshot_full.jpg" and "Snapshot_small.jpg"
// (overwriting) as "snapFullSize", "snapSmallSize", "snapBmp" and "snapJpg" choose (only 1 is on;
// default 1), JPEG quality "jpgCmp" (default 30). A folder that cannot be created is reported
// with a warning and the default folder becomes "SnapOutPutDir" for later snapshots; this one
// still goes to the folder read, so its files fail. Nothing happens without a picture (false).
bool SaveSnapshotFiles(const QImage& full, const QImage& small, const std::string& settingsFile,
                       TDesktop& desktop, TSnapshotFailures failures,
                       TSnapshotResult* result = nullptr);

}  // namespace orvo

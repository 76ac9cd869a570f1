#pragma once
// Where the main window was and how wide its list columns were, kept in the settings file's own
// section "window" (integers only), so the next start opens the window as it was left.
#include <vector>

#include "platform/ini_file.h"

namespace orvo {

inline constexpr char kWindowSection[] = "window";

struct TWindowPlacement {
  // False when the settings hold no usable size: the window keeps its first-show size.
  bool Stored = false;
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool Maximized = false;
  // The file list's column widths in column order; empty when not stored (the design's widths).
  std::vector<int> ColumnWidths;
};

// Reads "Left", "Top", "Width", "Height", "Maximized" and "Column0".."Column<n-1>" of the
// section. A width or height below 1 means no stored size; the column widths count only when
// all `columns` are there and each is at least 1.
TWindowPlacement ReadWindowPlacement(const TIniFile& settings, int columns);
void WriteWindowPlacement(TIniFile& settings, const TWindowPlacement& placement);

}  // namespace orvo

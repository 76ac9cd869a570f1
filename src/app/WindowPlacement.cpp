/*
 * Loads and saves the main window's position, size, maximized flag and list column widths as keys
 * of the settings section. A read keeps the size only when both width and height are positive, and
 * keeps the column widths only when every one is present and at least 1.
 */
#include "app/WindowPlacement.h"

#include <string>

namespace orvo {

namespace {

std::string ColumnKey(int column) { return "Column" + std::to_string(column); }

}  // namespace

TWindowPlacement ReadWindowPlacement(const TIniFile& settings, int columns) {
  TWindowPlacement placement;
  placement.Width = settings.ReadInteger(kWindowSection, "Width", 0);
  placement.Height = settings.ReadInteger(kWindowSection, "Height", 0);
  placement.Stored = placement.Width > 0 && placement.Height > 0;
  if (!placement.Stored) {
    // Both are zeroed so a half-stored size (Width 800, Height 0) never leaks out; Left, Top and
    // Maximized then keep their defaults.
    placement.Width = placement.Height = 0;
  } else {
    placement.Left = settings.ReadInteger(kWindowSection, "Left", 0);
    placement.Top = settings.ReadInteger(kWindowSection, "Top", 0);
    placement.Maximized = settings.ReadBool(kWindowSection, "Maximized", false);
  }
  for (int column = 0; column < columns; ++column) {
    const int width = settings.ReadInteger(kWindowSection, ColumnKey(column), 0);
    // A missing key reads as 0, so one absent or non-positive width discards the widths already
    // read.
    if (width < 1) {
      placement.ColumnWidths.clear();
      break;
    }
    placement.ColumnWidths.push_back(width);
  }
  return placement;
}

void WriteWindowPlacement(TIniFile& settings, const TWindowPlacement& placement) {
  settings.WriteInteger(kWindowSection, "Left", placement.Left);
  settings.WriteInteger(kWindowSection, "Top", placement.Top);
  settings.WriteInteger(kWindowSection, "Width", placement.Width);
  settings.WriteInteger(kWindowSection, "Height", placement.Height);
  settings.WriteBool(kWindowSection, "Maximized", placement.Maximized);
  // One ColumnN key is written per stored width; an empty list writes none and leaves any existing
  // column keys as they are.
  for (size_t column = 0; column < placement.ColumnWidths.size(); ++column)
    settings.WriteInteger(kWindowSection, ColumnKey(static_cast<int>(column)),
                          placement.ColumnWidths[column]);
}

}  // namespace orvo

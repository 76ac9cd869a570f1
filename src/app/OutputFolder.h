#pragma once
// The output folder controls of the main window without their widgets: what "Open" opens.
// A folder chosen with "Brows" is checked and stored by ChooseWritableFolder (FolderChooser.h).
#include <string>

namespace orvo {

class TDesktop;

// "Open": the stored output folder opened in the file manager when the box holds more than two
// characters. Returns whether anything was opened.
bool OpenOutputFolder(const std::string& shown, const std::string& settingsFile, TDesktop& desktop);

}  // namespace orvo

#pragma once
// The output folder controls of the main window without their widgets: storing a folder chosen
// with "Brows", and what "Open" opens.
#include <string>

namespace orvo {

class TDesktop;

// A chosen folder that differs from the shown one and is not empty is checked and stored as
// "OutPutDir": shorter than 4 characters is refused with a warning; an unwritable folder is
// refused with the login message and the home folder's "duzezoredizore" stored instead.
// Returns the folder the box shows afterwards (the stored one).
std::string StoreBrowsedOutputFolder(const std::string& chosen, const std::string& shown,
                                     const std::string& settingsFile, TDesktop& desktop);

// "Open": the stored output folder opened in the file manager when the box holds more than two
// characters. Returns whether anything was opened.
bool OpenOutputFolder(const std::string& shown, const std::string& settingsFile, TDesktop& desktop);

}  // namespace orvo

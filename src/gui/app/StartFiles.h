#pragma once
// Hands the program's command-line files to its main window.
#include <QStringList>

namespace orvo {

class TfrmMain;

// Adds the files and folders named after the program's name in `arguments` to the window's list,
// as if they were dropped on it. Called once the window has been shown.
void AddStartFiles(TfrmMain& window, const QStringList& arguments);

}  // namespace orvo

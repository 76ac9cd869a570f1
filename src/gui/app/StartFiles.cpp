/*
 * Turns the command-line arguments into standard strings, lets StartPaths resolve them against the
 * current directory, and adds any paths it keeps to the window's list.
 */
#include "gui/app/StartFiles.h"

#include <QDir>

#include "app/StartFiles.h"
#include "gui/app/WinMain.h"
#include "gui/widgets/FileListView.h"

namespace orvo {

void AddStartFiles(TfrmMain& window, const QStringList& arguments) {
  std::vector<std::string> texts;
  for (const QString& argument : arguments) texts.push_back(argument.toStdString());
  const std::vector<std::string> paths = StartPaths(texts, QDir::currentPath().toStdString());
  if (!paths.empty()) window.FileListView()->AddPaths(paths);
}

}  // namespace orvo

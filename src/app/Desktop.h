#pragma once
// Everything the windows ask of the desktop: message boxes and questions, file and folder
// choosers, opening addresses and folders, powering off, notifications. The program answers through Qt and the
// desktop; tests put a scripted desktop in its place, so no test shows a modal box or powers
// anything off.
#include <string>
#include <vector>

#include "app/UserPrompts.h"

namespace orvo {

enum class TBoxKind { Information, Warning, Error };

class TDesktop {
 public:
  virtual ~TDesktop() = default;

  // A message box with an OK button.
  virtual void ShowMessage(TBoxKind kind, const std::string& caption, const std::string& text) = 0;
  // A Yes/No question box; true for Yes.
  virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
  // The system's beep for a rejected key.
  virtual void Beep() = 0;
  // The open dialog with multiple selection of existing files. `filter` is in the program's
  // "description|patterns|description|patterns" form (see QtFileFilter). Empty when cancelled.
  virtual std::vector<std::string> ChooseOpenFiles(const std::string& filter) = 0;
  // A folder chooser starting at `start`; empty when cancelled.
  virtual std::string ChooseFolder(const std::string& start) = 0;
  // The save dialog, starting at `suggested` (a path); the file to write, empty when cancelled.
  // The dialog itself asks before an existing file is replaced.
  virtual std::string ChooseSaveFile(const std::string& filter, const std::string& suggested) = 0;
  // Opens an address in the desktop's browser, a folder in its file manager.
  virtual bool OpenUrl(const std::string& url) = 0;
  virtual bool OpenFolder(const std::string& folder) = 0;
  // Powers the computer off.
  virtual bool PowerOff() = 0;
  // A notification on the desktop (a title and a line of text) for a user who is looking at
  // another program; it neither waits nor fails when the desktop shows none.
  virtual void Notify(const std::string& title, const std::string& text) = 0;

  // The application core's prompts answered by this desktop: warnings as warning boxes,
  // questions as Yes/No boxes.
  TUserPrompts Prompts();
};

// "desc|*.A;*.B|desc2|*.c" as Qt's name filters "desc (*.A *.a *.B *.b);;desc2 (*.c *.C)": each
// pattern in both cases, because file names on this platform are case-sensitive and the
// program's patterns are written in capitals. Empty patterns are dropped; "*.*" becomes "*".
std::string QtFileFilter(const std::string& filter);

}  // namespace orvo

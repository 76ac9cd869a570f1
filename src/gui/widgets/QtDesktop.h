#pragma once
// The desktop of the running program: Qt's message boxes and file dialogs over the active
// window, the desktop's browser and file manager, logind's power-off and the notification
// service on the session bus.
#include "app/Desktop.h"

namespace orvo {

class TQtDesktop : public TDesktop {
 public:
  void ShowMessage(TBoxKind kind, const std::string& caption, const std::string& text) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;
  void Beep() override;
  std::vector<std::string> ChooseOpenFiles(const std::string& filter) override;
  std::string ChooseFolder(const std::string& start) override;
  std::string ChooseSaveFile(const std::string& filter, const std::string& suggested) override;
  bool OpenUrl(const std::string& url) override;
  bool OpenFolder(const std::string& folder) override;
  bool PowerOff() override;
  void Notify(const std::string& title, const std::string& text) override;
};

}  // namespace orvo

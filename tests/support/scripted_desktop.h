#pragma once
// A desktop for window tests: records every box, dialog and request, and answers questions and
// file dialogs from what the test queued. Nothing modal is shown.
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/Desktop.h"

namespace orvo {

class TScriptedDesktop : public TDesktop {
 public:
  struct TMessage {
    TBoxKind Kind;
    std::string Caption;
    std::string Text;
  };

  std::vector<TMessage> Messages;
  std::vector<std::string> Questions;   // caption + ": " + text
  std::deque<bool> Answers;             // answers to questions; Yes when none is queued
  std::deque<std::vector<std::string>> OpenFileAnswers;  // empty when none: cancelled
  std::vector<std::string> OpenFileFilters;
  std::deque<std::string> FolderAnswers;
  std::deque<std::string> SaveFileAnswers;  // empty when none: cancelled
  std::vector<std::pair<std::string, std::string>> SaveFileAsked;  // filter, suggested path
  std::vector<std::string> OpenedUrls, OpenedFolders;
  int Beeps = 0;
  int PowerOffs = 0;
  std::vector<std::string> Notifications;  // title + ": " + text

  void ShowMessage(TBoxKind kind, const std::string& caption, const std::string& text) override {
    Messages.push_back({kind, caption, text});
  }
  bool AskYesNo(const std::string& caption, const std::string& text) override {
    Questions.push_back(caption + ": " + text);
    if (Answers.empty()) return true;
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  void Beep() override { ++Beeps; }
  std::vector<std::string> ChooseOpenFiles(const std::string& filter) override {
    OpenFileFilters.push_back(filter);
    if (OpenFileAnswers.empty()) return {};
    auto answer = OpenFileAnswers.front();
    OpenFileAnswers.pop_front();
    return answer;
  }
  std::string ChooseSaveFile(const std::string& filter, const std::string& suggested) override {
    SaveFileAsked.emplace_back(filter, suggested);
    if (SaveFileAnswers.empty()) return {};
    auto answer = SaveFileAnswers.front();
    SaveFileAnswers.pop_front();
    return answer;
  }
  std::string ChooseFolder(const std::string&) override {
    if (FolderAnswers.empty()) return {};
    auto answer = FolderAnswers.front();
    FolderAnswers.pop_front();
    return answer;
  }
  bool OpenUrl(const std::string& url) override {
    OpenedUrls.push_back(url);
    return true;
  }
  bool OpenFolder(const std::string& folder) override {
    OpenedFolders.push_back(folder);
    if (OnOpenFolder) OnOpenFolder(folder);
    return true;
  }
  // Called as a folder is opened, for tests that look at the windows at that moment.
  std::function<void(const std::string&)> OnOpenFolder;
  bool PowerOff() override {
    ++PowerOffs;
    return true;
  }
  void Notify(const std::string& title, const std::string& text) override {
    Notifications.push_back(title + ": " + text);
  }
};

}  // namespace orvo

#pragma once
// One program per user session: the first start listens on a local socket named after the user
// and the settings folder; a later start hands its command-line files to it and ends. Uses Qt's
// local sockets only (no window code): the window wires OnFiles to its list.
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace orvo {

class TSingleInstance {
 public:
  enum class TRole {
    First,       // this process runs the window (listening, unless the name could not be had)
    HandedOver,  // a running program took the files: this process ends
  };

  // `settingsFolder` tells programs of different settings (tests with their own folders) apart.
  explicit TSingleInstance(const std::string& settingsFolder);
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // The socket's full path: in $XDG_RUNTIME_DIR (else the temporary folder), named after the
  // program, the login name and a hash of the settings folder.
  static std::string ServerName(const std::string& settingsFolder);
  const std::string& Name() const { return name_; }

  // Hands `paths` to the running program, or becomes the one that runs: a name left behind by a
  // program that crashed is taken over. Blocks for at most about `timeoutMs` per attempt.
  TRole Claim(const std::vector<std::string>& paths, int timeoutMs = 5000);

  // The client side alone: sends `paths` (possibly none) and waits for the running program's
  // receipt. False when no program listens or it did not answer in time. Usable from any thread.
  bool HandOver(const std::vector<std::string>& paths, int timeoutMs = 5000) const;
  // The server side alone: listens on the name, removing a stale one first when `takeOver`.
  bool Listen(bool takeOver);
  bool Listening() const;

  // Main thread, called for each hand-over received (paths may be empty: the user started the
  // program again and wants its window). Hand-overs that arrive before it is set wait for it.
  void SetOnFiles(std::function<void(const std::vector<std::string>&)> onFiles);

 private:
  void Accept();
  void Received(QLocalSocket* socket);

  std::string name_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void(const std::vector<std::string>&)> onFiles_;
  std::vector<std::vector<std::string>> waiting_;
};

}  // namespace orvo

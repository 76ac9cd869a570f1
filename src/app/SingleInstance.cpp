/*
 * Keeps one running program per user and settings folder through a Qt local socket. Claim first
 * tries to hand the paths to a listener, and only when nobody answers does it listen itself,
 * taking the name over if it must. A hand-over is one compact JSON line of paths, answered by a
 * one-line receipt. Received lists go to the OnFiles callback, or queue in waiting_ until a
 * callback is set.
 */
#include "app/SingleInstance.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "app/GlobalUnit.h"

namespace orvo {

namespace {

// A hand-over is one line: a JSON array of path strings. The receipt is this line.
constexpr char kReceipt[] = "ok\n";
// More than any list of names a command line can carry.
constexpr qint64 kMaxMessage = 16 * 1024 * 1024;

std::string HashOf(const std::string& text) {
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1);
  // Only the first 16 hex digits of the SHA-1 (its first 8 bytes) go into the name.
  return hash.toHex().left(16).toStdString();
}

std::string SafeName(std::string text) {
  for (char& c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) c = '_';
  return text;
}

}  // namespace

TSingleInstance::TSingleInstance(const std::string& settingsFolder)
    : name_(ServerName(settingsFolder)) {}

TSingleInstance::~TSingleInstance() {
  if (server_) server_->close();
}

std::string TSingleInstance::ServerName(const std::string& settingsFolder) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The error_code overloads keep a missing or unreadable folder from throwing. weakly_canonical
  // resolves the parts that exist, so a link and its target give the same key.
  fs::path folder = fs::weakly_canonical(fs::absolute(settingsFolder, error), error);
  std::string key = folder.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();

  const std::string user = SafeName(TGlobalObject::GetLoginName());
  // The login name is cut to 32 characters and the folder is reduced to its hash, so the name's
  // length stays bounded whatever the folder.
  const std::string file = "orvoswfconverter-" + user.substr(0, 32) + "-" + HashOf(key);
  // The session's own runtime folder is private to the user and emptied at logout.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = runtime && *runtime && fs::is_directory(runtime, error)
                        ? std::string(runtime)
                        : QDir::tempPath().toStdString();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + file;
}

bool TSingleInstance::HandOver(const std::vector<std::string>& paths, int timeoutMs) const {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(name_));
  if (!socket.waitForConnected(timeoutMs)) return false;

  QJsonArray list;
  for (const std::string& path : paths) list.append(QString::fromStdString(path));
  QByteArray message = QJsonDocument(list).toJson(QJsonDocument::Compact);
  message.append('\n');
  // A short write ends the hand-over as failed instead of leaving a partial list.
  if (socket.write(message) != message.size()) return false;
  // Each wait may take up to timeoutMs, so a whole hand-over can take several times that.
  while (socket.bytesToWrite() > 0)
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
  while (!socket.canReadLine())
    if (!socket.waitForReadyRead(timeoutMs)) return false;
  // readLine keeps the newline, so the line must equal "ok\n" exactly.
  const bool received = socket.readLine() == kReceipt;
  socket.disconnectFromServer();
  return received;
}

bool TSingleInstance::Listen(bool takeOver) {
  if (Listening()) return true;
  server_ = std::make_unique<QLocalServer>();
  const QString name = QString::fromStdString(name_);
  // Removing the name first lets the server listen on a socket file left behind by a crashed
  // program. It also takes the name from any program still listening on it.
  if (takeOver) QLocalServer::removeServer(name);
  if (!server_->listen(name)) {
    // The failed server is dropped, so Listening() is false and a later Listen can try again.
    server_.reset();
    return false;
  }
  // The server is the connection's context, so the slot goes away together with the server.
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { Accept(); });
  return true;
}

bool TSingleInstance::Listening() const { return server_ && server_->isListening(); }

TSingleInstance::TRole TSingleInstance::Claim(const std::vector<std::string>& paths,
                                              int timeoutMs) {
  if (HandOver(paths, timeoutMs)) return TRole::HandedOver;
  if (Listen(false)) return TRole::First;
  // The name is taken: another start may have claimed it a moment ago, or a program that
  // crashed left its socket behind, which nobody answers on.
  if (HandOver(paths, timeoutMs)) return TRole::HandedOver;
  Listen(true);
  return TRole::First;
}

void TSingleInstance::SetOnFiles(std::function<void(const std::vector<std::string>&)> onFiles) {
  onFiles_ = std::move(onFiles);
  // An empty callback leaves the queued hand-overs in place for a later callback.
  if (!onFiles_) return;
  std::vector<std::vector<std::string>> waiting;
  // The queue is emptied before the callbacks run, so each queued hand-over is delivered once, in
  // the order it arrived.
  waiting.swap(waiting_);
  for (const auto& paths : waiting) onFiles_(paths);
}

void TSingleInstance::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // Each socket deletes itself after it disconnects, so neither the server nor this object has
    // to keep it.
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { Received(socket); });
    // Data that arrived before the readyRead connection was made is handled here at once.
    if (socket->canReadLine()) Received(socket);
  }
}

void TSingleInstance::Received(QLocalSocket* socket) {
  if (!socket->canReadLine()) {
    // An incomplete line waits for more data, unless more than kMaxMessage bytes are already
    // buffered without a newline, which ends the connection.
    if (socket->bytesAvailable() > kMaxMessage) socket->abort();
    return;
  }
  const QByteArray line = socket->readLine(kMaxMessage);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(line, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) {
    // Aborting sends no receipt, so the sender's HandOver returns false.
    socket->abort();
    return;
  }
  std::vector<std::string> paths;
  for (const QJsonValue& value : document.array())
    if (value.isString() && !value.toString().isEmpty()) paths.push_back(value.toString().toStdString());
  // The receipt goes out before the callback runs, so the sender does not wait on the window's
  // handling.
  socket->write(kReceipt);
  socket->flush();
  socket->disconnectFromServer();
  if (onFiles_)
    onFiles_(paths);
  else
    waiting_.push_back(std::move(paths));
}

}  // namespace orvo

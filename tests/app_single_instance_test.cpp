// One program per session: a second start hands its files to the first over the local socket,
// programs of different settings folders never meet, and a socket left by a crash is taken over.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "app/SingleInstance.h"
#include "support/app_fixture.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs `work` on a thread of its own while this thread serves the first program's socket.
template <class T>
T WhileServing(std::function<T()> work) {
  auto result = std::async(std::launch::async, std::move(work));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (result.wait_for(0ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return result.get();
}

// Lets queued socket events run for a moment (the hand-over's receipt is sent before OnFiles).
void Serve(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class SingleInstanceTest : public testing::AppFolders {
 protected:
  std::vector<std::vector<std::string>> received_;
  void Receive(TSingleInstance& first) {
    first.SetOnFiles([this](const std::vector<std::string>& paths) { received_.push_back(paths); });
  }
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsFilesToTheFirst) {
  TSingleInstance first(Config());
  ASSERT_EQ(first.Claim({}), TSingleInstance::TRole::First);
  ASSERT_TRUE(first.Listening());

  // Hand-overs that come before the window is wired wait for it.
  const TSingleInstance second(Config());
  EXPECT_EQ(second.Name(), first.Name());
  const std::vector<std::string> early = {"/media/early.avi"};
  EXPECT_TRUE(WhileServing<bool>([&] { return second.HandOver(early); }));
  EXPECT_TRUE(received_.empty());
  Receive(first);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], early);

  // A whole start: names with spaces, quotes and letters beyond ASCII arrive as they were sent;
  // a start without files still reaches the window (it comes to the front).
  const std::vector<std::string> files = {"/home/u/My Films/Été \"1\".mkv", "/tmp/a\\b.avi",
                                          "/folder"};
  TSingleInstance third(Config());
  EXPECT_EQ(WhileServing<TSingleInstance::TRole>([&] { return third.Claim(files); }),
            TSingleInstance::TRole::HandedOver);
  EXPECT_FALSE(third.Listening());
  Serve([&] { return received_.size() == 2; });
  TSingleInstance fourth(Config());
  EXPECT_TRUE(WhileServing<bool>([&] { return fourth.HandOver({}); }));
  Serve([&] { return received_.size() == 3; });
  ASSERT_EQ(received_.size(), 3u);
  EXPECT_EQ(received_[1], files);
  EXPECT_TRUE(received_[2].empty());
}

TEST_F(SingleInstanceTest, ProgramsOfOtherSettingsFoldersDoNotMeet) {
  fs::create_directories(PathIn("other"));
  EXPECT_NE(TSingleInstance::ServerName(Config()), TSingleInstance::ServerName(PathIn("other")));
  // The same folder however it is written.
  EXPECT_EQ(TSingleInstance::ServerName(Config()), TSingleInstance::ServerName(Config() + "/"));
  EXPECT_EQ(TSingleInstance::ServerName(Config()),
            TSingleInstance::ServerName(PathIn("other/../config")));

  TSingleInstance first(Config());
  ASSERT_TRUE(first.Listen(false));
  TSingleInstance elsewhere(PathIn("other"));
  EXPECT_FALSE(WhileServing<bool>([&] { return elsewhere.HandOver({"/x.avi"}, 2000); }));
  EXPECT_EQ(elsewhere.Claim({"/x.avi"}), TSingleInstance::TRole::First);
  EXPECT_TRUE(elsewhere.Listening());
  EXPECT_TRUE(first.Listening());
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashIsTakenOver) {
  TSingleInstance next(Config());
  // What a crashed program leaves: the socket file, with nobody listening on it.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(next.Name().size(), sizeof(address.sun_path));
    std::copy(next.Name().begin(), next.Name().end(), address.sun_path);
    fs::remove(next.Name());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(fs::symlink_status(next.Name())));
  EXPECT_FALSE(next.HandOver({"/x.avi"}, 2000));
  EXPECT_FALSE(next.Listen(false));  // the name is still taken

  EXPECT_EQ(next.Claim({"/x.avi"}, 2000), TSingleInstance::TRole::First);
  ASSERT_TRUE(next.Listening());
  Receive(next);
  TSingleInstance later(Config());
  EXPECT_TRUE(WhileServing<bool>([&] { return later.HandOver({"/y.avi"}); }));
  Serve([&] { return !received_.empty(); });
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], std::vector<std::string>{"/y.avi"});
}

TEST_F(SingleInstanceTest, AMessageThatIsNoListIsRefused) {
  TSingleInstance first(Config());
  ASSERT_TRUE(first.Listen(false));
  Receive(first);
  const std::string reply = WhileServing<std::string>([&] {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(first.Name()));
    if (!socket.waitForConnected(5000)) return std::string("no connection");
    socket.write("{\"not\":\"a list\"}\n");
    socket.waitForBytesWritten(5000);
    // The program hangs up without a receipt.
    while (socket.state() == QLocalSocket::ConnectedState && !socket.canReadLine())
      if (!socket.waitForReadyRead(5000)) break;
    return socket.readAll().toStdString();
  });
  EXPECT_EQ(reply, "");
  TSingleInstance second(Config());
  EXPECT_TRUE(WhileServing<bool>([&] { return second.HandOver({"/z.avi"}); }));
  Serve([&] { return !received_.empty(); });
  EXPECT_EQ(received_, (std::vector<std::vector<std::string>>{{"/z.avi"}}));
}

}  // namespace
}  // namespace orvo

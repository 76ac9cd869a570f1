#include "gui/widgets/DesktopNotification.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace orvo {

bool SendDesktopNotification(QDBusConnection bus, const std::string& appName,
                             const std::string& title, const std::string& text) {
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify");
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
  // server's default).
  call << QString::fromStdString(appName) << 0u << QString("orvoswfconverter")
       << QString::fromStdString(title) << QString::fromStdString(text) << QStringList()
       << QVariantMap() << -1;
  // Sent without waiting: the reply, or the error of a bus without the service, is dropped.
  return bus.send(call);
}

bool SendDesktopNotification(const std::string& appName, const std::string& title,
                             const std::string& text) {
  return SendDesktopNotification(QDBusConnection::sessionBus(), appName, title, text);
}

}  // namespace orvo

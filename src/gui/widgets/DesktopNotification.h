#pragma once
// Desktop notifications through the freedesktop notification service on the session bus.
#include <QDBusConnection>
#include <string>

namespace orvo {

// Sends a notification (org.freedesktop.Notifications.Notify) on `bus` without waiting for its
// answer. False when the bus is not connected or the call could not be sent; a bus without a
// notification service takes the call and drops it. Nothing here waits for the service.
bool SendDesktopNotification(QDBusConnection bus, const std::string& appName,
                             const std::string& title, const std::string& text);
// The same on the session bus.
bool SendDesktopNotification(const std::string& appName, const std::string& title,
                             const std::string& text);

}  // namespace orvo

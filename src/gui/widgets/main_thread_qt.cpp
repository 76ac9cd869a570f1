/*
 * Hooks the main-thread call queue to Qt: each wake-up queues a ProcessPendingCalls run on the
 * application object's event loop.
 */
#include "gui/widgets/main_thread_qt.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/main_thread.h"

namespace orvo {

void InstallMainThreadQueueInEventLoop() {
  SetMainThread();
  SetMainThreadWakeUp([] {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { ProcessPendingCalls(); },
                              Qt::QueuedConnection);
  });
}

}  // namespace orvo

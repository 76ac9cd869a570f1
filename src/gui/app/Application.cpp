/*
 * Wraps Qt's delivery of each event so that an exception escaping a handler goes to ReportError
 * and the event counts as unhandled.
 */
#include "gui/app/Application.h"

#include "gui/widgets/ErrorHandler.h"

namespace orvo {

TOrvoApplication::TOrvoApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TOrvoApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportError(std::current_exception());
    return false;
  }
}

}  // namespace orvo

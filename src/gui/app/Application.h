#pragma once
// The program's application object: Qt's, with the application-wide error handler around the
// delivery of every event, so an error no window handled ends in a message box, not the program.
#include <QApplication>

namespace orvo {

class TOrvoApplication : public QApplication {
  Q_OBJECT

 public:
  TOrvoApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace orvo

#pragma once
// The about window: the program's icon, title and version, the rights notice and the web site.
#include <QDialog>
#include <QLabel>

class QLabel;
class QPushButton;

namespace orvo {

class TDesktop;
class TGlobalObject;

// A link that opens its address through the desktop; blue, red while the mouse is over it.
class TLinkLabel : public QLabel {
  Q_OBJECT

 public:
  TLinkLabel(TDesktop& desktop, QWidget* parent = nullptr);
  void SetAddress(const QString& address);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SetColour(const char* colour);
  TDesktop& desktop_;
  QString address_;
};

class TfrmAbout : public QDialog {
  Q_OBJECT

 public:
  TfrmAbout(const TGlobalObject& globals, TDesktop& desktop, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  const TGlobalObject& globals_;
  QLabel* iconLabel_ = nullptr;
  QLabel* nameVersionLabel_ = nullptr;
  QLabel* copyrightLabel_ = nullptr;
  QLabel* rightsLabel_ = nullptr;
  TLinkLabel* webSiteLabel_ = nullptr;
  QPushButton* okButton_ = nullptr;
};

}  // namespace orvo

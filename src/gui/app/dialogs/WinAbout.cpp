#include "gui/app/dialogs/WinAbout.h"

#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "app/Desktop.h"
#include "app/GlobalUnit.h"
#include "gui/widgets/SkinStyle.h"

namespace orvo {

TLinkLabel::TLinkLabel(TDesktop& desktop, QWidget* parent) : QLabel(parent), desktop_(desktop) {
  setCursor(Qt::PointingHandCursor);
  SetColour("blue");
}

void TLinkLabel::SetAddress(const QString& address) {
  address_ = address;
  setText(address);
}

void TLinkLabel::SetColour(const char* colour) {
  setStyleSheet(QString("color: %1; text-decoration: underline;").arg(colour));
}

void TLinkLabel::enterEvent(QEnterEvent* event) {
  SetColour("red");
  QLabel::enterEvent(event);
}

void TLinkLabel::leaveEvent(QEvent* event) {
  SetColour("blue");
  QLabel::leaveEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    desktop_.OpenUrl(address_.toStdString());
  QLabel::mouseReleaseEvent(event);
}

TfrmAbout::TfrmAbout(const TGlobalObject& globals, TDesktop& desktop, QWidget* parent)
    : QDialog(parent), globals_(globals) {
  setObjectName("frmAbout");
  setWindowTitle("About");
  img1_ = new QLabel(this);
  img1_->setObjectName("img1");
  img1_->setGeometry(14, 16, 33, 33);
  img1_->setPixmap(QIcon(":/orvo/icons/app.svg").pixmap(33, 33));
  lblAppNameVer_ = new QLabel(this);
  lblAppNameVer_->setObjectName("lblAppNameVer");
  lblAppNameVer_->setGeometry(60, 18, 300, 20);
  QFont bold = lblAppNameVer_->font();
  bold.setBold(true);
  lblAppNameVer_->setFont(bold);
  lbl1_ = new QLabel("(C) 2026 Orvo Software.", this);
  lbl1_->setObjectName("lbl1");
  lbl1_->setGeometry(60, 48, 160, 18);
  lbl2_ = new QLabel("All rights reserved.", this);
  lbl2_->setObjectName("lbl2");
  lbl2_->setGeometry(60, 66, 160, 18);
  lblWebSite_ = new TLinkLabel(desktop, this);
  lblWebSite_->setObjectName("lblWebSite");
  lblWebSite_->setGeometry(60, 96, 250, 18);
  btn1_ = new QPushButton("&Ok", this);
  btn1_->setObjectName("btn1");
  btn1_->setGeometry(124, 134, 75, 25);
  btn1_->setDefault(true);
  connect(btn1_, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmAbout::showEvent(QShowEvent* event) {
  setFixedSize(324, 172);  // the client area; with its frame about 330 x 177
  lblWebSite_->SetAddress(QString::fromStdString(globals_.WebSiteUrl()));
  lblAppNameVer_->setText(QString::fromStdString(globals_.Title() + globals_.VersionText()));
  ApplySkin(this, CurrentSkin());
  QDialog::showEvent(event);
}

}  // namespace orvo

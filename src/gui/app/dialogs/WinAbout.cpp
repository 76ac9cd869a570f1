/*
 * Builds the about window with its controls at fixed pixel places, plus a clickable link label.
 * TLinkLabel keeps its address apart from its shown text, restyles itself red on hover and blue on
 * leave, and on a left-button release hands the address to the desktop to open. TfrmAbout creates
 * its icon, notice labels and button in the constructor, but reads the title, version and web
 * address from the globals on each show, then applies the current skin.
 */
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

// The whole style sheet is replaced on each call, so the underline is written again with every
// colour change.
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
  // The release must fall inside the label, so pressing on the link and dragging off it before
  // letting go opens nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    desktop_.OpenUrl(address_.toStdString());
  QLabel::mouseReleaseEvent(event);
}

TfrmAbout::TfrmAbout(const TGlobalObject& globals, TDesktop& desktop, QWidget* parent)
    : QDialog(parent), globals_(globals) {
  setObjectName("frmAbout");
  setWindowTitle("About");
  iconLabel_ = new QLabel(this);
  iconLabel_->setObjectName("img1");
  iconLabel_->setGeometry(14, 16, 33, 33);
  iconLabel_->setPixmap(QIcon(":/orvo/icons/app.svg").pixmap(33, 33));
  nameVersionLabel_ = new QLabel(this);
  nameVersionLabel_->setObjectName("lblAppNameVer");
  nameVersionLabel_->setGeometry(60, 18, 300, 20);
  QFont bold = nameVersionLabel_->font();
  bold.setBold(true);
  nameVersionLabel_->setFont(bold);
  copyrightLabel_ = new QLabel("(C) 2026 Orvo Software.", this);
  copyrightLabel_->setObjectName("lbl1");
  copyrightLabel_->setGeometry(60, 48, 160, 18);
  rightsLabel_ = new QLabel("All rights reserved.", this);
  rightsLabel_->setObjectName("lbl2");
  rightsLabel_->setGeometry(60, 66, 160, 18);
  webSiteLabel_ = new TLinkLabel(desktop, this);
  webSiteLabel_->setObjectName("lblWebSite");
  webSiteLabel_->setGeometry(60, 96, 250, 18);
  okButton_ = new QPushButton("&Ok", this);
  okButton_->setObjectName("btn1");
  okButton_->setGeometry(124, 134, 75, 25);
  okButton_->setDefault(true);
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmAbout::showEvent(QShowEvent* event) {
  setFixedSize(324, 172);  // the client area; with its frame about 330 x 177
  // The address and title are read again on every show, so changes to the globals between shows
  // appear the next time the window opens.
  webSiteLabel_->SetAddress(QString::fromStdString(globals_.WebSiteUrl()));
  // Title and version text are joined as they are, with no separator added here.
  nameVersionLabel_->setText(QString::fromStdString(globals_.Title() + globals_.VersionText()));
  ApplySkin(this, CurrentSkin());
  QDialog::showEvent(event);
}

}  // namespace orvo

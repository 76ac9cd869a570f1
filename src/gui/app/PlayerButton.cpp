/*
 * Builds the preview's flat transport buttons, whose icons are SVG files in the program's Qt
 * resources, looked up by glyph name.
 */
#include "gui/app/PlayerButton.h"

#include <QSize>
#include <QToolButton>

namespace orvo {

// For example, the glyph "play" loads :/orvo/icons/play.svg.
QIcon Glyph(const char* name) { return QIcon(QString(":/orvo/icons/%1.svg").arg(name)); }

QToolButton* PlayerButton(const char* glyph, const QString& hint, const char* name,
                          QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(Glyph(glyph));
  button->setIconSize(QSize(20, 20));
  button->setToolTip(hint);
  button->setAutoRaise(true);
  button->setFixedSize(30, 28);
  return button;
}

}  // namespace orvo

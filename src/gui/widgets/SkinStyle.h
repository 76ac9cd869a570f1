#pragma once
// Turns a colour scheme of the Skin table into what Qt draws with: a palette and a style sheet,
// applied to a window and everything in it. The main window sets the program's current scheme;
// every dialog applies it when shown.
#include <QColor>
#include <QPalette>
#include <QString>

#include "app/Skins.h"

class QWidget;

namespace orvo {

QColor ToQColor(TRgb rgb);
QPalette SkinPalette(int index);
QString SkinStyleSheet(int index);
// Sets the palette and the style sheet of `window` (index outside 0..6: the design scheme).
void ApplySkin(QWidget* window, int index);

// The scheme the main window shows; dialogs apply it when shown. Starts with the design scheme.
int CurrentSkin();
void SetCurrentSkin(int index);

}  // namespace orvo

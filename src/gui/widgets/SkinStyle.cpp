/*
 * Builds Qt's palette and style sheet from a TSkinScheme and keeps the program-wide scheme number.
 * SkinPalette overrides a few roles of the style's standard palette, and SkinStyleSheet fills
 * seven colours into one sheet for menus, tool bars, group boxes, buttons and headers. For an
 * index IsSkinIndex refuses, the palette stays standard and the sheet is empty, so ApplySkin gives
 * back the style's own look.
 */
#include "gui/widgets/SkinStyle.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>

namespace orvo {

namespace {

// -1 stands for no scheme; SetCurrentSkin turns any refused index into it.
int currentSkin = -1;

QString Hex(TRgb rgb) { return ToQColor(rgb).name(); }

}  // namespace

// TRgb packs red, green and blue in its low three bytes: 0x336699 gives (51, 102, 153).
QColor ToQColor(TRgb rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

QPalette SkinPalette(int index) {
  // Roles not set below keep the standard palette's values.
  QPalette palette = QApplication::style()->standardPalette();
  if (!IsSkinIndex(index)) return palette;
  const TSkinScheme& s = SkinScheme(index);
  palette.setColor(QPalette::Window, ToQColor(s.Window));
  palette.setColor(QPalette::Button, ToQColor(s.ButtonBottom));
  palette.setColor(QPalette::Highlight, ToQColor(s.Frame));
  palette.setColor(QPalette::WindowText, ToQColor(s.Text));
  palette.setColor(QPalette::ButtonText, ToQColor(s.Text));
  palette.setColor(QPalette::AlternateBase, ToQColor(s.Stripe));
  palette.setColor(QPalette::Light, ToQColor(s.ButtonTop));
  palette.setColor(QPalette::Mid, ToQColor(s.Frame));
  return palette;
}

QString SkinStyleSheet(int index) {
  if (!IsSkinIndex(index)) return {};
  const TSkinScheme& s = SkinScheme(index);
  // The placeholders are %1 Window, %2 Panel, %3 Frame, %4 and %5 the top and bottom of the button
  // gradient, %6 Highlight for hover and selection, and %7 Text for group titles. Hex writes each
  // one as #rrggbb.
  return QString(
             "QMainWindow, QDialog { background: %1; }"
             "QMenuBar { background: %2; border-bottom: 1px solid %3; }"
             "QMenuBar::item { padding: 3px 8px; background: transparent; }"
             "QMenuBar::item:selected { background: %6; border: 1px solid %3; }"
             "QMenu { background: %1; border: 1px solid %3; }"
             "QMenu::item { height: 21px; padding: 0px 24px 0px 24px; }"
             "QMenu::item:selected { background: %6; border: 1px solid %3; }"
             "QMenu::item:disabled { color: #8a8a8a; }"
             "QMenu::separator { height: 1px; background: %3; margin: 3px 6px; }"
             "QToolBar, QFrame#toolBar { background: %2; border: none; }"
             "QGroupBox { border: 1px solid %3; border-radius: 4px; margin-top: 8px;"
             "  background: %2; }"
             "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; color: %7; }"
             "QPushButton { border: 1px solid %3; border-radius: 3px; padding: 2px 8px;"
             "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %4, stop:1 %5); }"
             "QPushButton:hover { background: %6; }"
             "QPushButton:pressed { background: %5; }"
             "QPushButton:disabled { color: #8a8a8a; }"
             "QToolButton { border: 1px solid transparent; border-radius: 3px; background: transparent; }"
             "QToolButton:hover { border: 1px solid %3; background: %6; }"
             "QToolButton:pressed { background: %5; }"
             "QToolButton:disabled { color: #8a8a8a; }"
             "QHeaderView::section { border: none; border-right: 1px solid %3;"
             "  border-bottom: 1px solid %3; padding: 2px 4px;"
             "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %4, stop:1 %5); }")
      .arg(Hex(s.Window), Hex(s.Panel), Hex(s.Frame), Hex(s.ButtonTop), Hex(s.ButtonBottom),
           Hex(s.Highlight), Hex(s.Text));
}

// Both are set on the window, so its children take them on unless they set their own.
void ApplySkin(QWidget* window, int index) {
  window->setPalette(SkinPalette(index));
  window->setStyleSheet(SkinStyleSheet(index));
}

int CurrentSkin() { return currentSkin; }
void SetCurrentSkin(int index) { currentSkin = IsSkinIndex(index) ? index : -1; }

}  // namespace orvo

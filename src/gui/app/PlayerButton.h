#pragma once
// The small flat image buttons of the players' transport rows (play, pause, stop, capture) and the
// program's glyphs they show.
#include <QIcon>
#include <QString>

class QToolButton;
class QWidget;

namespace orvo {

// The program's glyph `name` (an SVG of its resources).
QIcon Glyph(const char* name);
// A 30 x 28 flat button showing glyph `glyph`, with `hint` as its tool tip.
QToolButton* PlayerButton(const char* glyph, const QString& hint, const char* name,
                          QWidget* parent = nullptr);

}  // namespace orvo

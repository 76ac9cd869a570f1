/*
 * Implements the watermark dialog's non-widget logic: the list of entries the user edits, the
 * preview frame processing, time and slider conversions, and building the images shown as layers.
 * TWaterMarkEditor holds the entries, the current index, the file duration and the seek state. The
 * dialog first loads entries from a row with LoadFromRow (or adds them with AddText and AddImage),
 * then edits, reorders or deletes them by current index, and finally writes them back with
 * StoreToRow. That last call asks the dialog, through a callback, for each layer's rectangle and
 * opacity. The position slider follows the player through SliderPressed, SliderReleased and
 * PositionReported, which share the held and pending-seek flags.
 */
#include "app/WaterMarkEditor.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "app/FileRecord.h"
#include "app/WaterMark.h"
#include "binding/display_helpers.h"

namespace orvo {

namespace {

// Packs a colour as 0x00BBGGRR, for example Rgb(51, 153, 255) gives 0xFF9933.
constexpr TColor Rgb(int r, int g, int b) {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}

}  // namespace

// Built once, on the first call, as a function-local static. The order matters because
// kDefaultTextColorIndex 12 must be Blue and kDefaultBackColorIndex 2 must be Green.
const std::vector<TWmColorEntry>& WmColorTable() {
  static const std::vector<TWmColorEntry> table = {
      {"Black", Rgb(0, 0, 0)},
      {"Maroon", Rgb(128, 0, 0)},
      {"Green", Rgb(0, 128, 0)},
      {"Olive", Rgb(128, 128, 0)},
      {"Navy", Rgb(0, 0, 128)},
      {"Purple", Rgb(128, 0, 128)},
      {"Teal", Rgb(0, 128, 128)},
      {"Gray", Rgb(128, 128, 128)},
      {"Silver", Rgb(192, 192, 192)},
      {"Red", Rgb(255, 0, 0)},
      {"Lime", Rgb(0, 255, 0)},
      {"Yellow", Rgb(255, 255, 0)},
      {"Blue", Rgb(0, 0, 255)},
      {"Fuchsia", Rgb(255, 0, 255)},
      {"Aqua", Rgb(0, 255, 255)},
      {"White", Rgb(255, 255, 255)},
      {"Money Green", Rgb(192, 220, 192)},
      {"Sky Blue", Rgb(166, 202, 240)},
      {"Cream", Rgb(255, 251, 240)},
      {"Medium Gray", Rgb(160, 160, 164)},
      // Interface colours, as the classic desktop scheme has them.
      {"Window", Rgb(255, 255, 255)},
      {"Window Text", Rgb(0, 0, 0)},
      {"Button Face", Rgb(240, 240, 240)},
      {"Button Shadow", Rgb(160, 160, 160)},
      {"Highlight", Rgb(51, 153, 255)},
      {"Highlight Text", Rgb(255, 255, 255)},
      {"Active Caption", Rgb(153, 180, 209)},
      {"Inactive Caption", Rgb(191, 205, 219)},
      {"Gray Text", Rgb(109, 109, 109)},
      {"Info Background", Rgb(255, 255, 225)},
  };
  return table;
}

// Any one field off its neutral value makes the whole set non-neutral; ProcessText and
// ProcessImage play no part.
bool TWmAdjustments::IsNeutral() const {
  return Brightness == kNeutralBrightness && Contrast == kNeutralContrast &&
         Saturation == kNeutralSaturation && Exposure == kNeutralExposure;
}

// FromRow and StoreInto move the same six fields, so a round trip leaves a row's Effect values
// unchanged.
TWmAdjustments TWmAdjustments::FromRow(const TlvFilesRecord& row) {
  TWmAdjustments a;
  a.Brightness = row.Brightness;
  a.Contrast = row.Contrast;
  a.Saturation = row.Saturation;
  a.Exposure = row.Exposure;
  a.ProcessText = row.ProcessText;
  a.ProcessImage = row.ProcessImage;
  return a;
}

void TWmAdjustments::StoreInto(TlvFilesRecord& row) const {
  row.Brightness = Brightness;
  row.Contrast = Contrast;
  row.Saturation = Saturation;
  row.Exposure = Exposure;
  row.ProcessText = ProcessText;
  row.ProcessImage = ProcessImage;
}

TWmCropMargins TWmCropMargins::FromRow(const TlvFilesRecord& row) {
  return {row.CropLeft, row.CropTop, row.CropRight, row.CropBottom};
}

void DrawCropOutline(TBitmap& frame, const TWmCropMargins& crop) {
  const int w = frame.Width(), h = frame.Height();
  const int64_t left = crop.Left, top = crop.Top;
  // Kept in 64 bits so margins near the int limits cannot overflow the subtraction. For example, a
  // 100 x 50 frame with margins 10, 5, 10, 5 gives the rectangle 10..90 by 5..45.
  const int64_t right = int64_t{w} - crop.Right, bottom = int64_t{h} - crop.Bottom;
  // Nothing is drawn on an empty frame or when the margins leave no area.
  if (w <= 0 || h <= 0 || right <= left || bottom <= top) return;
  constexpr uint8_t r = (kCropOutlineRgb >> 16) & 0xFF, g = (kCropOutlineRgb >> 8) & 0xFF,
                    b = kCropOutlineRgb & 0xFF;
  // A band of rows and columns, clipped to the frame.
  auto fill = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    // Each band is clipped both to the outlined rectangle and to the frame, so negative margins
    // stop at the frame's edge.
    x0 = std::max<int64_t>(x0, std::max<int64_t>(left, 0));
    y0 = std::max<int64_t>(y0, std::max<int64_t>(top, 0));
    x1 = std::min<int64_t>(x1, std::min<int64_t>(right, w));
    y1 = std::min<int64_t>(y1, std::min<int64_t>(bottom, h));
    for (int64_t y = y0; y < y1; ++y) {
      // Pixels are three bytes each, in blue, green, red order.
      uint8_t* p = frame.ScanLine(static_cast<int>(y)) + x0 * 3;
      for (int64_t x = x0; x < x1; ++x, p += 3) {
        p[0] = b;
        p[1] = g;
        p[2] = r;
      }
    }
  };
  // Top, bottom, left and right bands, each 2 pixels thick and inside the rectangle. The corners
  // are filled twice.
  fill(left, top, right, top + 2);
  fill(left, bottom - 2, right, bottom);
  fill(left, top, left + 2, bottom);
  fill(right - 2, top, right, bottom);
}

void ApplyPreviewAdjustments(TBitmap& frame, const TWmAdjustments& a) {
  // With all values neutral, both full passes over the pixels are skipped. Otherwise both run,
  // even the one whose values are neutral.
  if (a.IsNeutral()) return;
  AdjustColors(frame, a.Brightness, a.Contrast, a.Saturation);
  AdjustExposure(frame, a.Exposure);
}

void ProcessPreviewFrame(TBitmap& frame, const TWmCropMargins& crop,
                         const TWmAdjustments& adjustments) {
  // The outline is drawn first, so the Effect values also change its colour on the preview.
  DrawCropOutline(frame, crop);
  ApplyPreviewAdjustments(frame, adjustments);
}

bool ItemVisibleAt(const TWmItemFields& item, int64_t pts) { return WindowHolds(item, pts); }

double WholeMilliseconds(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

double DurationSeconds(int64_t durationUs) {
  // Up to the next millisecond, so a window that ends there still holds the last picture.
  if (durationUs <= 0) return 0;
  // Rounds up to whole milliseconds. For example, 1,234,567 µs gives (1,234,567 + 999) / 1000 =
  // 1235, that is 1.235 s, while 1,234,000 µs stays at 1.234 s.
  return static_cast<double>((durationUs + 999) / 1000) / 1000.0;
}

std::optional<double> ParseTypedTime(const std::string& typed) {
  const QString text = QString::fromStdString(typed).trimmed();
  if (text.isEmpty()) return std::nullopt;
  // "[[h:]m:]s[.fff]": the last part carries the seconds and their fraction, the ones before it
  // whole minutes and hours. Plain seconds ("3.5") are the one-part case.
  const QStringList parts = text.split(':');
  // More than two colons, as in "1:2:3:4", is not a time.
  if (parts.size() > 3) return std::nullopt;
  double seconds = 0;
  for (int i = 0; i < parts.size(); ++i) {
    const QString part = parts[i].trimmed();
    const bool last = i + 1 == parts.size();
    bool ok = false;
    // An empty part, as in "1::5" or a trailing colon, rejects the text.
    if (part.isEmpty()) return std::nullopt;
    for (const QChar c : part)
      if (!c.isDigit() && !(last && c == '.')) return std::nullopt;
    const double value = part.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    // Minutes and seconds after an hour or minute part stay below 60.
    if (i > 0 && value >= 60) return std::nullopt;
    // Each earlier part is scaled by 60. For example, "1:02:03.5" gives ((1 x 60) + 2) x 60 + 3.5
    // = 3723.5 s.
    seconds = seconds * 60 + value;
  }
  return WholeMilliseconds(seconds);
}

std::string WindowTimeText(double seconds) {
  // Negative times are shown as zero.
  return FormatClock(WindowMicroseconds(std::max(0.0, seconds)));
}

std::string DefaultFontName(const std::vector<std::string>& families) {
  const std::string wanted = TWmFont().Name;
  const auto has = [&](const std::string& name) {
    // Family names are compared without regard to case, so "dejavu sans" matches "DejaVu Sans".
    return std::any_of(families.begin(), families.end(), [&](const std::string& family) {
      return QString::fromStdString(family).compare(QString::fromStdString(name),
                                                    Qt::CaseInsensitive) == 0;
    });
  };
  // An empty list still yields the default name, because front() cannot be taken from it.
  if (families.empty() || has(wanted)) return wanted;
  for (const char* fallback : {"Liberation Sans", "Noto Sans", "FreeSans", "Sans Serif"})
    if (has(fallback)) return fallback;
  return families.front();
}

std::string WaterMarkTitle(const std::string& sourceFile) {
  // Counted in characters, so a shortened name never cuts one in half.
  const std::u32string path = QString::fromStdString(sourceFile).toStdU32String();
  // The threshold counts code points, not UTF-8 bytes, so multibyte names are measured by what the
  // user sees.
  if (path.size() <= 55) return "Water Mark  " + sourceFile;
  const std::string head = QString::fromStdU32String(path.substr(0, 50)).toStdString();
  // The extension comes from std::filesystem with its dot, and is empty when the name has none.
  // For example, a 60-character "…movie.mp4" becomes its first 50 characters, then "..", ".mp4"
  // and two spaces.
  return "Water Mark  " + head + ".." + std::filesystem::path(sourceFile).extension().string() +
         "  ";
}

std::optional<double> SliderMovesLayerEdge(double layerEdge, int value, int minimum,
                                           int maximum) {
  // An edge that is NaN or infinite leaves the layer where it is.
  if (!std::isfinite(layerEdge)) return std::nullopt;
  const double rounded = std::nearbyint(layerEdge);
  if (rounded < minimum || rounded > maximum) return std::nullopt;
  // The slider's value itself becomes the new edge, unchanged.
  return static_cast<double>(value);
}

int32_t RoundCoordinate(double value) {
  // NaN and infinities become 0, and the clamp keeps the cast to int32_t defined for huge values.
  if (!std::isfinite(value)) return 0;
  return static_cast<int32_t>(std::clamp(std::nearbyint(value), -2147483648.0, 2147483647.0));
}

bool IsBlankText(const std::string& text) {
  return QString::fromStdString(text).trimmed().isEmpty();
}

QImage TextLayerImage(const TWmFont& font, const std::string& text, TColor backColor,
                      bool hasBackColor) {
  int32_t width = 0, height = 0;
  TextExtent(font, text, width, height);
  // Made at least 1 x 1 so an empty text or a zero extent still gives a usable, non-null image.
  QImage image(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
  // The premultiplied format lets the transparent fill blend correctly when the view composes the
  // layer.
  image.fill(hasBackColor ? WmQColor(backColor) : QColor(Qt::transparent));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QFont qfont = WmQFont(font);
  painter.setFont(qfont);
  painter.setPen(WmQColor(font.Color));
  // One line from the top-left corner, as the conversion draws it.
  painter.drawText(QPoint(0, QFontMetrics(qfont).ascent()), QString::fromStdString(text));
  return image;
}

QImage LoadItemImage(const std::string& fileName) {
  TBitmap bitmap;
  LoadBmp24(fileName, bitmap);
  // The QImage only wraps the bitmap's buffer, and BytesPerLine covers row padding.
  // convertToFormat makes an independent copy, which is needed because the bitmap is freed on
  // return.
  return QImage(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.BytesPerLine(),
                QImage::Format_BGR888)
      .convertToFormat(QImage::Format_RGB32);
}

QRectF CenteredRect(QPointF centre, QSizeF size) {
  return QRectF(centre.x() - size.width() / 2.0, centre.y() - size.height() / 2.0, size.width(),
                size.height());
}

void TWaterMarkEditor::SetCurrent(int index) {
  // Any index outside the list, not only -1, clears the selection.
  current_ = (index >= 0 && index < Count()) ? index : -1;
}

TWmEntry* TWaterMarkEditor::CurrentEntry() {
  return current_ >= 0 && current_ < Count() ? &entries_[current_] : nullptr;
}

int TWaterMarkEditor::IndexOfLayer(int layerId) const {
  // Negative ids never match, so entries without a layer cannot be found by id.
  if (layerId < 0) return -1;
  for (int i = 0; i < Count(); ++i)
    if (entries_[i].Item.LayerId == layerId) return i;
  return -1;
}

void TWaterMarkEditor::LoadFromRow(const TlvFilesRecord& row) {
  entries_.clear();
  for (const auto& rec : row.WaterMarks) {
    // Null records are skipped, so entry positions can differ from the row's record positions.
    if (!rec) continue;
    TWmEntry entry;
    // Only the TWmItemFields part of the record is copied. LayerId is then reset because the
    // dialog assigns the layers afterwards.
    static_cast<TWmItemFields&>(entry.Item) = *rec;
    entry.Item.LayerId = -1;
    entry.Text = rec->Kind == 1 ? rec->ImageFile : rec->Text;
    entries_.push_back(std::move(entry));
  }
  // An empty row leaves current at -1.
  current_ = Count() - 1;
}

int TWaterMarkEditor::AddText(const TWmFont& font, TColor backColor, int opacity,
                              const QRectF& rect, int64_t durationUs, int layerId) {
  TWmEntry entry;
  entry.Text = kNewTextItemText;
  TWmItemRec& item = entry.Item;
  item.Font = font;
  item.TextLeft = RoundCoordinate(rect.left());
  item.TextTop = RoundCoordinate(rect.top());
  item.TextWidth = RoundCoordinate(rect.width());
  item.TextHeight = RoundCoordinate(rect.height());
  item.TextAlpha = opacity;
  item.BackColor = backColor;
  // The back colour is kept but not drawn until HasBackColor is turned on.
  item.HasBackColor = false;
  item.Kind = 0;
  item.StartSec = 0;
  item.EndSec = DurationSeconds(durationUs);
  item.LayerId = layerId;
  entries_.push_back(std::move(entry));
  current_ = Count() - 1;
  // Returns the new entry's index, which is always the last one.
  return current_;
}

int TWaterMarkEditor::AddImage(const std::string& fileName, int opacity, const QRectF& rect,
                               int64_t durationUs, int layerId) {
  TWmEntry entry;
  entry.Text = fileName;
  TWmItemRec& item = entry.Item;
  item.ImageFile = fileName;
  item.ImageLeft = RoundCoordinate(rect.left());
  item.ImageTop = RoundCoordinate(rect.top());
  item.ImageWidth = RoundCoordinate(rect.width());
  item.ImageHeight = RoundCoordinate(rect.height());
  item.ImageAlpha = opacity;
  item.Kind = 1;
  item.StartSec = 0;
  item.EndSec = DurationSeconds(durationUs);
  item.LayerId = layerId;
  entries_.push_back(std::move(entry));
  current_ = Count() - 1;
  return current_;
}

int TWaterMarkEditor::DeleteCurrent() {
  if (current_ < 0 || current_ >= Count()) return -1;
  const int layer = entries_[current_].Item.LayerId;
  const int removed = current_;
  entries_.erase(entries_.begin() + removed);
  // The entry before the removed one becomes current. For example, removing index 2 of 3 makes
  // index 1 current, while removing index 0 keeps index 0, which is now the former second entry.
  current_ = Empty() ? -1 : std::max(0, removed - 1);
  return layer;
}

bool TWaterMarkEditor::MoveUp() {
  if (current_ <= 0 || current_ >= Count()) return false;
  // Whole entries are swapped, so layer ids travel with their items and LayerOrder follows the new
  // order.
  std::swap(entries_[current_], entries_[current_ - 1]);
  --current_;
  return true;
}

bool TWaterMarkEditor::MoveDown() {
  if (current_ < 0 || current_ + 1 >= Count()) return false;
  std::swap(entries_[current_], entries_[current_ + 1]);
  ++current_;
  return true;
}

std::vector<int> TWaterMarkEditor::LayerOrder() const {
  std::vector<int> order;
  for (const TWmEntry& entry : entries_)
    if (entry.Item.LayerId >= 0) order.push_back(entry.Item.LayerId);
  return order;
}

void TWaterMarkEditor::SetWindow(double startSec, double endSec) {
  TWmEntry* entry = CurrentEntry();
  if (!entry) return;
  // Unlike SetWindowStart and SetWindowEnd, nothing is clamped here; the values are only kept to
  // whole milliseconds.
  entry->Item.StartSec = WholeMilliseconds(startSec);
  entry->Item.EndSec = WholeMilliseconds(endSec);
}

double TWaterMarkEditor::LastSecond() const {
  // With an unknown duration the bound is infinity, so the clamps below bound only by zero and the
  // other end of the window.
  return durationUs_ > 0 ? DurationSeconds(durationUs_) : std::numeric_limits<double>::infinity();
}

bool TWaterMarkEditor::SetWindowStart(double seconds) {
  TWmEntry* entry = CurrentEntry();
  if (!entry || !std::isfinite(seconds)) return false;
  TWmItemRec& item = entry->Item;
  // Within the file, and never after the end.
  const double latest = std::max(0.0, std::min(item.EndSec, LastSecond()));
  item.StartSec = WholeMilliseconds(std::clamp(seconds, 0.0, latest));
  return true;
}

bool TWaterMarkEditor::SetWindowEnd(double seconds) {
  TWmEntry* entry = CurrentEntry();
  if (!entry || !std::isfinite(seconds)) return false;
  TWmItemRec& item = entry->Item;
  const double last = LastSecond();
  // Never before the start, never past the file's end.
  item.EndSec = WholeMilliseconds(std::min(std::max(seconds, item.StartSec), last));
  // Catches a negative start, which the max above would otherwise pass through.
  if (item.EndSec < 0) item.EndSec = 0;
  return true;
}

bool TWaterMarkEditor::StepWindowStart(double step) {
  const TWmEntry* entry = CurrentEntry();
  // Steps from the entry's own stored value, so the same clamps as a typed time apply.
  return entry && SetWindowStart(entry->Item.StartSec + step);
}

bool TWaterMarkEditor::StepWindowEnd(double step) {
  const TWmEntry* entry = CurrentEntry();
  return entry && SetWindowEnd(entry->Item.EndSec + step);
}

void TWaterMarkEditor::StoreToRow(
    TlvFilesRecord& row, const std::function<std::optional<TLayerState>(int layerId)>& layer,
    const TWmAdjustments& adjustments) const {
  // Records past the number of entries are dropped. Existing records are reused by index, and only
  // the fields of the entry's kind are overwritten, so the other kind's fields keep what the
  // reused record held.
  row.WaterMarks.resize(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!row.WaterMarks[i]) row.WaterMarks[i] = std::make_unique<TWmRec>();
    TWmRec& rec = *row.WaterMarks[i];
    const TWmEntry& entry = entries_[i];
    const TWmItemRec& item = entry.Item;
    std::optional<TLayerState> shown;
    // Entries without a layer, or a callback that is missing or returns nothing, keep the entry's
    // own place and opacity.
    if (item.LayerId >= 0 && layer) shown = layer(item.LayerId);
    // Place and opacity come from the item's layer when it has one, else from the item itself.
    auto place = [&shown](int32_t& left, int32_t& top, int32_t& width, int32_t& height,
                          int32_t& alpha) {
      if (!shown) return;
      left = RoundCoordinate(shown->Rect.left());
      top = RoundCoordinate(shown->Rect.top());
      // The width is taken as right minus left before rounding. The two edges are not rounded
      // separately.
      width = RoundCoordinate(shown->Rect.right() - shown->Rect.left());
      height = RoundCoordinate(shown->Rect.bottom() - shown->Rect.top());
      alpha = shown->Opacity;
    };
    if (item.Kind == 1) {
      rec.ImageFile = item.ImageFile;
      rec.ImageLeft = item.ImageLeft;
      rec.ImageTop = item.ImageTop;
      rec.ImageWidth = item.ImageWidth;
      rec.ImageHeight = item.ImageHeight;
      rec.ImageAlpha = item.ImageAlpha;
      place(rec.ImageLeft, rec.ImageTop, rec.ImageWidth, rec.ImageHeight, rec.ImageAlpha);
      rec.Kind = 1;
    } else {
      rec.Text = entry.Text;
      rec.TextLeft = item.TextLeft;
      rec.TextTop = item.TextTop;
      rec.TextWidth = item.TextWidth;
      rec.TextHeight = item.TextHeight;
      rec.TextAlpha = item.TextAlpha;
      place(rec.TextLeft, rec.TextTop, rec.TextWidth, rec.TextHeight, rec.TextAlpha);
      rec.Kind = 0;
      // A font of its own: nothing is shared with the entry or other items.
      rec.Font = TWmFont(item.Font);
      rec.BackColor = item.BackColor;
      rec.HasBackColor = item.HasBackColor;
    }
    rec.StartSec = item.StartSec;
    rec.EndSec = item.EndSec;
  }
  // The Effect values are stored even when the list is empty.
  adjustments.StoreInto(row);
}

int TWaterMarkEditor::SliderValue(int64_t time, int maximum) const {
  if (maximum <= 0 || durationUs_ <= 0) return 0;
  // The arithmetic is done in long double so that maximum x time cannot overflow int64_t. For
  // example, maximum 1000, time 2.5 s and duration 10 s give 250.
  const int64_t value = static_cast<int64_t>(static_cast<long double>(maximum) *
                                             static_cast<long double>(time) /
                                             static_cast<long double>(durationUs_));
  // Times before 0 or after the duration are pinned to the slider's ends.
  return static_cast<int>(std::clamp<int64_t>(value, 0, maximum));
}

int64_t TWaterMarkEditor::SeekTarget(int value, int maximum) const {
  if (maximum <= 0 || durationUs_ <= 0) return 0;
  // The inverse of SliderValue: with the same numbers, value 250 gives 2,500,000 µs. Out-of-range
  // values are clamped first.
  return static_cast<int64_t>(static_cast<long double>(std::clamp(value, 0, maximum)) *
                              static_cast<long double>(durationUs_) / maximum);
}

int64_t TWaterMarkEditor::SliderReleased(int value, int maximum) {
  held_ = false;
  // From here, reports are held back until PositionReported sees the seek land.
  seekPending_ = true;
  seekTarget_ = SeekTarget(value, maximum);
  reportsSinceSeek_ = 0;
  return seekTarget_;
}

bool TWaterMarkEditor::PositionReported(int64_t position) {
  if (held_) return false;
  if (seekPending_) {
    // A report from the old place can be under way when the seek is asked for.
    const bool made =
        std::llabs(position - seekTarget_) <= kSeekSettled || ++reportsSinceSeek_ >= 2;
    if (!made) return false;
    seekPending_ = false;
  }
  // Even after the seek has landed, reports are not shown while the duration is unknown.
  return durationUs_ > 0;
}

// Drops both the hold and any pending seek. The stored seek target is left as it was.
void TWaterMarkEditor::ClearSeeking() {
  held_ = false;
  seekPending_ = false;
  reportsSinceSeek_ = 0;
}

}  // namespace orvo

#pragma once
// What the watermark dialog does apart from its widgets: the list of items being edited (each an
// entry text, its working record and the id of the view layer that shows it) with the list's
// order operations, storing into the row on Ok, the Effect values, the processing of the preview
// frames, the visibility window of an item, the title, the position-slider rule, the bitmaps of
// text layers and the colour pickers' entries. Layers live in the dialog's view; the editor knows
// them only by id and asks the dialog for their rectangles and opacities when storing.
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/WmRecords.h"
#include "platform/bitmap.h"

namespace orvo {

struct TlvFilesRecord;

// Where the dialog's Help button leads.
inline constexpr char kWaterMarkHelpUrl[] = "https://orvo.invalid/help/watermark";
// Add Image's open dialog: BMP as always, and PNG and JPEG, which the conversion reads as well.
inline constexpr char kWaterMarkImageFilter[] =
    "Picture files (*.bmp;*.png;*.jpg;*.jpeg)|*.bmp;*.png;*.jpg;*.jpeg|"
    "Bitmap files (*.bmp)|*.bmp|PNG files (*.png)|*.png|JPEG files (*.jpg;*.jpeg)|*.jpg;*.jpeg";
inline constexpr char kNewTextItemText[] = "Add Text";
inline constexpr int kDefaultItemOpacity = 125;
inline constexpr int kDefaultFontSize = 26;
inline constexpr int kMinFontSize = 7;
inline constexpr int kMaxFontSize = 70;

// One entry of the colour pickers.
struct TWmColorEntry {
  const char* Name;
  TColor Color;  // 0x00BBGGRR
};
// The pickers' entries in order: the 16 standard colours, money green, sky blue, cream, medium
// gray, then the named interface colours resolved to fixed values.
const std::vector<TWmColorEntry>& WmColorTable();
inline constexpr int kDefaultTextColorIndex = 12;  // blue
inline constexpr int kDefaultBackColorIndex = 2;   // green

// The four picture adjustments and the two stored-only check boxes of the Effect page.
struct TWmAdjustments {
  int Brightness = kNeutralBrightness;
  int Contrast = kNeutralContrast;
  int Saturation = kNeutralSaturation;
  int Exposure = kNeutralExposure;
  bool ProcessText = false;
  bool ProcessImage = false;

  bool IsNeutral() const;
  // Neutral values, both check boxes cleared.
  void Reset() { *this = TWmAdjustments(); }
  static TWmAdjustments FromRow(const TlvFilesRecord& row);
  void StoreInto(TlvFilesRecord& row) const;
  bool operator==(const TWmAdjustments&) const = default;
};

// The crop margins the preview outlines, in source pixels.
struct TWmCropMargins {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  static TWmCropMargins FromRow(const TlvFilesRecord& row);
};

// The colour of the crop outline on preview frames: (0, 128, 0).
inline constexpr uint32_t kCropOutlineRgb = 0x008000;
// A 2-pixel outline of the rectangle from (left, top) to (width - right, height - bottom), in
// the outline colour, clipped to the frame.
void DrawCropOutline(TBitmap& frame, const TWmCropMargins& crop);
// The Effect values on a frame: colours and then exposure, both as soon as any value is off
// neutral; nothing when all are neutral.
void ApplyPreviewAdjustments(TBitmap& frame, const TWmAdjustments& adjustments);
// What a preview frame becomes: the crop outline, then the adjustments.
void ProcessPreviewFrame(TBitmap& frame, const TWmCropMargins& crop,
                         const TWmAdjustments& adjustments);

// Whether an item shows at pts (µs on the source's clock): its window [start, end) holds it.
bool ItemVisibleAt(const TWmItemFields& item, int64_t pts);

// Steps of the window's times: the time boxes' Up and Down keys, and the arrow buttons.
inline constexpr double kWindowKeyStep = 0.1;
inline constexpr double kWindowButtonStep = 1.0;
// Seconds kept to whole milliseconds, as the time boxes show them.
double WholeMilliseconds(double seconds);
// A file's duration as a window time: up to the next millisecond, so a window ending there holds
// the last picture; 0 when unknown.
double DurationSeconds(int64_t durationUs);
// A time typed into a time box: the clock text "hh:mm:ss.zzz" (hours and minutes may be left
// out, and the fraction) or plain seconds ("3.5"). Seconds to the millisecond; nothing when the
// text is not a time.
std::optional<double> ParseTypedTime(const std::string& text);
// A window time as the time boxes show it: FormatClock's "hh:mm:ss.zzz".
std::string WindowTimeText(double seconds);
// The font a new text item starts with: DejaVu Sans when the system has it (the fonts the
// program depends on), else a common sans face of the list, else its first family.
std::string DefaultFontName(const std::vector<std::string>& families);

// "Water Mark  " and the source path, shortened to its first 50 characters, ".." and its
// extension when longer than 55 characters.
std::string WaterMarkTitle(const std::string& sourceFile);

// A position slider moved to `value`: the layer's new left (or top) edge, or nothing when the
// layer's rounded edge lies outside the slider's range (a layer dragged off the picture stays
// where it is).
std::optional<double> SliderMovesLayerEdge(double layerEdge, int value, int minimum, int maximum);

// Rounding of layer coordinates when they become pixels: to nearest, ties to even.
int32_t RoundCoordinate(double value);

// Text without anything but white space: listed, but never given a layer.
bool IsBlankText(const std::string& text);

// The bitmap of a text layer: the extent of the text in the font (TextExtent), filled with the
// box colour or transparent, the text drawn smoothed at the top-left in the font's colour. At
// least 1 x 1. Needs the Qt application object.
QImage TextLayerImage(const TWmFont& font, const std::string& text, TColor backColor,
                      bool hasBackColor);
// An image item's picture as the conversion draws it (24 bits, any transparency dropped).
// Raises std::runtime_error with the file's error.
QImage LoadItemImage(const std::string& fileName);

// A rectangle of `size` centred on `centre`.
QRectF CenteredRect(QPointF centre, QSizeF size);

// A layer as the view has it: rectangle in picture coordinates and opacity.
struct TLayerState {
  QRectF Rect;
  int Opacity = 255;
};

// One entry of the dialog's list: its text (a text item's text, an image item's path) and its
// working record. An entry read back from the row whose text is blank, or whose image cannot be
// read, keeps the record it came with but has no layer (LayerId -1); it is stored back as it was.
struct TWmEntry {
  std::string Text;
  TWmItemRec Item;
};

class TWaterMarkEditor {
 public:
  int Count() const { return static_cast<int>(entries_.size()); }
  bool Empty() const { return entries_.empty(); }
  TWmEntry& Entry(int index) { return entries_.at(index); }
  const TWmEntry& Entry(int index) const { return entries_.at(index); }
  int Current() const { return current_; }
  // -1 or out of range: none.
  void SetCurrent(int index);
  TWmEntry* CurrentEntry();
  // The entry shown by a layer, or -1.
  int IndexOfLayer(int layerId) const;

  // The entries of a row's items, in order; every layer id -1 (the dialog makes the layers).
  // The last entry becomes current.
  void LoadFromRow(const TlvFilesRecord& row);

  // A new text item: entry "Add Text" appended and made current. `rect` is the layer's, the
  // item takes it rounded; window 0..duration in whole seconds; transparent.
  int AddText(const TWmFont& font, TColor backColor, int opacity, const QRectF& rect,
              int64_t durationUs, int layerId);
  // A new image item with the file's path, appended and made current.
  int AddImage(const std::string& fileName, int opacity, const QRectF& rect, int64_t durationUs,
               int layerId);

  // Removes the current entry and returns its layer id (-1 when it had none or nothing was
  // current); the entry before it becomes current, the first when it was the first.
  int DeleteCurrent();
  // Moves the current entry one place up or down, keeping it current. False when it cannot move.
  bool MoveUp();
  bool MoveDown();
  // Layer ids in entry order (drawing order), entries without a layer left out.
  std::vector<int> LayerOrder() const;

  // The current entry's window as given (a slider's values); nothing without a current entry.
  void SetWindow(double startSec, double endSec);

  // The opened file's duration (µs, 0 or less: unknown), which bounds the windows' times.
  void SetDuration(int64_t durationUs) { durationUs_ = durationUs; }
  int64_t Duration() const { return durationUs_; }
  // The current entry's start or end set to a time (typed, or its own moved by a step), kept
  // within 0..the duration and start <= end. False without a current entry or a finite time.
  bool SetWindowStart(double seconds);
  bool SetWindowEnd(double seconds);
  bool StepWindowStart(double step);
  bool StepWindowEnd(double step);

  // The position slider. Its value for a time: maximum x time / duration, truncated, within
  // 0..maximum (0 without a duration); the time a value stands for, the other way round.
  int SliderValue(int64_t time, int maximum) const;
  int64_t SeekTarget(int value, int maximum) const;
  // The user pressed the slider: it stops following the player.
  void SliderPressed() { held_ = true; }
  // The user let go at `value` (or stepped it by a key): the time to seek to.
  int64_t SliderReleased(int value, int maximum);
  // A position report: whether the slider shows it. Not while held, nor after a seek until a
  // report near its target (within kSeekSettled) or the second report after it.
  bool PositionReported(int64_t position);
  bool Seeking() const { return held_ || seekPending_; }
  void ClearSeeking();
  static constexpr int64_t kSeekSettled = 1000000;

  // Writes the entries into the row as Ok does: the row's item list gets one record per entry,
  // reusing records by index and creating missing ones, fields of the entry's kind overwritten
  // (position, size and opacity from the layer when it has one, rounded), a fresh font per text
  // item, and the adjustments.
  void StoreToRow(TlvFilesRecord& row,
                  const std::function<std::optional<TLayerState>(int layerId)>& layer,
                  const TWmAdjustments& adjustments) const;

 private:
  double LastSecond() const;

  std::vector<TWmEntry> entries_;
  int current_ = -1;
  int64_t durationUs_ = 0;
  bool held_ = false;
  bool seekPending_ = false;
  int64_t seekTarget_ = 0;
  int reportsSinceSeek_ = 0;
};

}  // namespace orvo

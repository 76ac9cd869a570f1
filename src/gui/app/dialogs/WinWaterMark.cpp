/*
 * The watermark dialog for one row of the file list. It lets the user place text and image items
 * over the video and set picture effects, and on Ok it writes them back into the row. The dialog
 * has two pages, for items and for effects, beside a preview. The items live in editor_; the list
 * widget and the layers of layerView_ mirror them. The syncing_ flag stops handlers from writing
 * back while the program itself sets controls. The player's hook copies, crops and adjusts each
 * frame on the player's threads. It shares those frames and a copy of the adjustments with the GUI
 * thread under frameLock_.
 */
#include "gui/app/dialogs/WinWaterMark.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QStackedLayout>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "app/Desktop.h"
#include "app/FileList.h"
#include "app/FileRecord.h"
#include "binding/display_helpers.h"
#include "gui/app/PlayerButton.h"
#include "gui/app/dialogs/WinTrim.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/LayerView.h"
#include "gui/widgets/PlayerSurface.h"
#include "gui/widgets/RangeSlider.h"
#include "gui/widgets/SkinStyle.h"

namespace orvo {

namespace {

// The fixed size of the layer view, the player surface and the widget that stacks them. FileOpened
// hands the surface's size to the player as the screen size.
constexpr QSize kPreviewSize(440, 330);
// Used by the delegate as each row's height, and by the item list as its minimum height (4 rows
// plus 4 px, 100 px).
constexpr int kEntryHeight = 24;
// The item data role that holds an entry's Kind. The delegate draws the image icon for 1 and the
// text icon for anything else.
constexpr int kKindRole = Qt::UserRole + 1;
// The range slider's milliseconds fit an int.
constexpr double kMaxRangeMilliseconds = 2'000'000'000.0;

// Rounds seconds to whole milliseconds and clamps them into the range slider's span. For example,
// 12.3456 s gives 12346, -1 s gives 0, and 3,000,000 s gives 2,000,000,000.
int RangeValue(double seconds) {
  return static_cast<int>(
      std::clamp<double>(std::round(seconds * 1000.0), 0.0, kMaxRangeMilliseconds));
}

// Shorthand for converting a std::string to a QString, used throughout the file.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Marks controls as being set by the program for a scope, so their handlers write nothing back.
class TSyncing {
 public:
  // Keeps the flag's previous value and restores it on destruction instead of clearing it. A
  // nested scope, such as ShowWindowTimes inside ShowItemControls, therefore leaves the flag true
  // until the outer scope ends.
  explicit TSyncing(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
  ~TSyncing() { flag_ = old_; }
  TSyncing(const TSyncing&) = delete;
  TSyncing& operator=(const TSyncing&) = delete;

 private:
  // A reference: the guard must not outlive the flag it sets.
  bool& flag_;
  bool old_;
};

// Unpacks a TColor with red in the low byte, green in the next and blue in the third; the top byte
// is ignored. For example, 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
QColor PickerQColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The two 16 x 16 list icons, drawn once.
QPixmap TextIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(40, 70, 140));
  p.setBrush(QColor(225, 234, 250));
  // The half-pixel offset puts the one-pixel outline on pixel centres, so antialiasing keeps it
  // sharp.
  p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 2, 2);
  QFont font = p.font();
  font.setPixelSize(13);
  font.setBold(true);
  p.setFont(font);
  p.setPen(QColor(30, 60, 150));
  p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, "T");
  return pixmap;
}

QPixmap ImageIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(70, 90, 70));
  p.setBrush(QColor(190, 220, 245));
  p.drawRect(QRectF(0.5, 1.5, 15, 13));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(250, 200, 60));
  p.drawEllipse(QPointF(11, 5.5), 2, 2);
  QPainterPath hills;
  hills.moveTo(1, 14);
  hills.lineTo(6, 7);
  hills.lineTo(9, 11);
  hills.lineTo(11, 9);
  hills.lineTo(15, 14);
  hills.closeSubpath();
  p.setBrush(QColor(70, 150, 80));
  p.drawPath(hills);
  return pixmap;
}

// The item list's entries: the current one light blue inside a border, the others a pale fill,
// the kind's icon at the left and the text after it on one line, cut with an ellipsis.
class TWmListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The two icons are function statics, so they are drawn on the first paint and reused after
  // that. The highlight follows the view's current index, not its selection state.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    static const QPixmap textIcon = TextIcon();
    static const QPixmap imageIcon = ImageIcon();
    painter->save();
    const QRect r = option.rect;
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const bool current = view && view->currentIndex() == index;
    if (current) {
      painter->fillRect(r, QColor(185, 204, 236));
      painter->setPen(QColor(122, 160, 218));
      painter->drawRect(r.adjusted(0, 0, -1, -1));
    } else {
      painter->fillRect(r, QColor(246, 247, 248));
    }
    // Reads the role written by RefreshList: 1 means an image entry, and any other value is drawn
    // as text.
    const QPixmap& icon = index.data(kKindRole).toInt() == 1 ? imageIcon : textIcon;
    const int iconLeft = r.left() + 2;
    painter->drawPixmap(iconLeft, r.top() + (r.height() - 16) / 2, icon);
    // The text starts 19 px after the icon's left edge (16 px of icon plus a 3 px gap) and ends 2
    // px before the right edge. For a row from x 0 to 199 this gives a left edge of 21 and a width
    // of 176; StartInPlaceEdit uses the same x of 21.
    const QRect textRect(iconLeft + 19, r.top(), r.right() - (iconLeft + 19) - 2, r.height());
    const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                       Qt::ElideRight, textRect.width());
    painter->setPen(QColor(20, 20, 20));
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
    painter->restore();
  }

  // Only the height is fixed, so every row is kEntryHeight tall whatever its font; the width comes
  // from the base delegate.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kEntryHeight);
  }
};

QLabel* Label(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  return label;
}

// Makes a read-only value display that takes no focus. The start and end time boxes are made here
// and then turned back into editable, focusable boxes.
QLineEdit* ValueEdit(const char* name, int width = 46) {
  auto* edit = new QLineEdit;
  edit->setObjectName(name);
  edit->setReadOnly(true);
  edit->setFixedWidth(width);
  edit->setAlignment(Qt::AlignRight);
  edit->setFocusPolicy(Qt::NoFocus);
  return edit;
}

QSlider* Slider(const char* name, int minimum, int maximum) {
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setObjectName(name);
  slider->setRange(minimum, maximum);
  return slider;
}

// Auto-repeat makes holding an arrow emit clicked again and again, so each repeat steps the time
// once more.
QToolButton* Arrow(const char* name, Qt::ArrowType type) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setArrowType(type);
  button->setFixedSize(20, 12);
  button->setAutoRepeat(true);
  return button;
}

// With autoDefault off, a focused button does not become the dialog's default for Enter. Enter in
// the time boxes is taken by the event filter instead.
QPushButton* Button(const QString& text, const char* name) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  button->setAutoDefault(false);
  return button;
}

// Each entry carries its TColor as a uint in its data. PickerColor reads that value back and
// SetPickerColor searches for it with findData. The swatch's 13 x 13 outline fits inside its 14 px
// square.
QComboBox* ColourPicker(const char* name) {
  auto* box = new QComboBox;
  box->setObjectName(name);
  for (const TWmColorEntry& entry : WmColorTable()) {
    QPixmap swatch(14, 14);
    swatch.fill(PickerQColor(entry.Color));
    {
      QPainter p(&swatch);
      p.setPen(QColor(90, 90, 90));
      p.drawRect(0, 0, 13, 13);
    }
    box->addItem(QIcon(swatch), entry.Name, QVariant::fromValue<uint>(entry.Color));
  }
  box->setMaxVisibleItems(16);
  return box;
}

// Two arrows stacked, beside a value.
QWidget* ArrowPair(QToolButton* up, QToolButton* down) {
  // A margin-less, gapless column, so the two 12 px arrows stack to the height of the value box
  // beside them.
  auto* pair = new QWidget;
  auto* column = new QVBoxLayout(pair);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(up);
  column->addWidget(down);
  return pair;
}

}  // namespace

TfrmWaterMark::TfrmWaterMark(TFileList& files, TFileListView& list, TDesktop& desktop,
                             QWidget* parent)
    : QDialog(parent), files_(files), list_(list), desktop_(desktop) {
  // Controls are built before they are wired, and both happen before the row is read, so every
  // control exists when the row's values reach it.
  setObjectName("frmWaterMark");
  setWindowTitle("Water Mark");
  setModal(true);
  BuildControls();
  WireControls();

  // With an empty list row_ stays -1. StartPlayer then opens nothing, and done writes nothing
  // back.
  if (!files_.Empty()) {
    row_ = list_.SelectedOrFirstRow(true);
    const TlvFilesRecord& record = files_.Record(row_);
    // The title uses the record's SourceFile, or the row's Caption when SourceFile is empty.
    setWindowTitle(Q(WaterMarkTitle(record.SourceFile.empty() ? files_.Row(row_).Caption
                                                              : record.SourceFile)));
    adjustments_ = TWmAdjustments::FromRow(record);
    crop_ = TWmCropMargins::FromRow(record);
    // The items are read now, so that a file that cannot be played still keeps them.
    editor_.LoadFromRow(record);
  }
  // Both copies start out equal, so the hook never sees values that differ from what the dialog
  // holds.
  hookAdjustments_ = adjustments_;

  {
    // Each slider's change reads all four back, so the row's values are taken first.
    const TWmAdjustments stored = adjustments_;
    // Each setValue below emits valueChanged, which updates the spin box and runs EffectChanged.
    // EffectChanged reads all four sliders, so after the first set the other three would still
    // hold their defaults. The stored values, restored at the end of the block, undo that. The
    // guard only keeps EffectChanged from redrawing a still.
    TSyncing sync(syncing_);
    brightnessSlider_->setValue(stored.Brightness);
    contrastSlider_->setValue(stored.Contrast);
    saturationSlider_->setValue(stored.Saturation);
    exposureSlider_->setValue(stored.Exposure);
    processTextCheck_->setChecked(stored.ProcessText);
    processImageCheck_->setChecked(stored.ProcessImage);
    adjustments_ = stored;
    hookAdjustments_ = stored;
  }
  // Fills the list from the loaded entries, then sets which controls are enabled. No layer exists
  // yet; layers are made once the file opens.
  RefreshList();
  ShowItemControls();

  // The handlers are attached last, after every control they touch exists. The open handler also
  // gets the frame size and returns the screen size through its two references.
  player_.OnFileOpen = [this](TCustomPlayer&, int64_t duration, int32_t w, int32_t h,
                              int32_t& screenWidth, int32_t& screenHeight) {
    FileOpened(duration, w, h, screenWidth, screenHeight);
  };
  player_.OnHook = [this](TCustomPlayer&, TBitmap& frame, int64_t pts) { HookFrame(frame, pts); };
  player_.OnPosition = [this](TCustomPlayer&, int64_t pts) { PlayerPosition(pts); };
  player_.OnState = [this](TCustomPlayer&, TPlayState state) { PlayerState(state); };
}

// Stops the player and clears its handlers before the members they use are destroyed.
TfrmWaterMark::~TfrmWaterMark() { StopPlayer(); }

void TfrmWaterMark::BuildControls() {
  pages_ = new QTabWidget;
  pages_->setObjectName("suiPageControl1");
  pages_->addTab(BuildWatermarkPage(), "Watermark");
  pages_->addTab(BuildEffectPage(), "Effect");

  helpButton_ = Button("&Help", "btnHelp");
  okButton_ = Button("&Ok", "btnOk");
  cancelButton_ = Button("&Cancel", "btnCancel");
  // The three dialog buttons share a minimum width so they line up.
  for (QPushButton* b : {helpButton_, okButton_, cancelButton_}) b->setMinimumWidth(84);

  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  top->addWidget(pages_, 1);
  top->addWidget(BuildPreviewGroup(), 0, Qt::AlignTop);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(helpButton_);
  bottom->addStretch(1);
  bottom->addWidget(okButton_);
  bottom->addWidget(cancelButton_);

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(10, 10, 10, 10);
  main->setSpacing(8);
  main->addLayout(top, 1);
  main->addLayout(bottom);
  // The layouts' own minimum holds the 440 x 330 preview whole; the window starts at least as
  // large as its classic size.
  const QSize hint = minimumSizeHint();
  // Each dimension takes the larger of the classic size (786 x 605) and what the layouts need.
  resize(std::max(786, hint.width()), std::max(605, hint.height()));
}

QWidget* TfrmWaterMark::BuildWatermarkPage() {
  auto* page = new QWidget;
  page->setObjectName("suiTabSheet1");

  itemList_ = new QListWidget;
  itemList_->setObjectName("lsbox");
  itemList_->setItemDelegate(new TWmListDelegate(itemList_));
  itemList_->setUniformItemSizes(true);
  itemList_->setSelectionMode(QAbstractItemView::SingleSelection);
  itemList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  itemList_->setMinimumHeight(4 * kEntryHeight + 4);
  // A child of the viewport, so its geometry is in viewport coordinates and it scrolls with the
  // rows. It stays hidden until StartInPlaceEdit, and the event filter takes its Escape.
  inPlaceEdit_ = new QLineEdit(itemList_->viewport());
  inPlaceEdit_->setObjectName("edt1");
  inPlaceEdit_->hide();
  inPlaceEdit_->installEventFilter(this);
  QFont editFont = inPlaceEdit_->font();
  editFont.setPointSize(11);
  inPlaceEdit_->setFont(editFont);

  addTextButton_ = Button("Add Text", "btnAddText");
  addImageButton_ = Button("Add Image", "btnAddImage");
  deleteButton_ = Button("Delete", "btnDelete");
  upButton_ = Button("Up", "btnUp");
  downButton_ = Button("Down", "btnDown");
  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(3);
  for (QPushButton* b : {addTextButton_, addImageButton_, deleteButton_, upButton_, downButton_}) {
    b->setFixedWidth(84);
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  auto* items = new QHBoxLayout;
  items->addWidget(itemList_, 1);
  items->addLayout(buttons);

  horizontalSlider_ = Slider("trcTextHoriz", 0, 100);
  horizontalEdit_ = ValueEdit("edtTextHoriz");
  verticalSlider_ = Slider("trcTextVert", 0, 100);
  verticalEdit_ = ValueEdit("edtTextVert");
  transparencySlider_ = Slider("trcTextTran", 0, 255);
  transparencyEdit_ = ValueEdit("edtTextTran");
  auto* positions = new QGridLayout;
  positions->setVerticalSpacing(2);
  positions->addWidget(Label("Horizontal Position:", "lbl6"), 0, 0);
  positions->addWidget(horizontalSlider_, 0, 1);
  positions->addWidget(horizontalEdit_, 0, 2);
  positions->addWidget(Label("Vertical Position:", "lbl9"), 1, 0);
  positions->addWidget(verticalSlider_, 1, 1);
  positions->addWidget(verticalEdit_, 1, 2);
  positions->addWidget(Label("Transparency:", "lbl10"), 2, 0);
  positions->addWidget(transparencySlider_, 2, 1);
  positions->addWidget(transparencyEdit_, 2, 2);

  auto* periodLabel =
      Label("Set the period of time when a watermark will be \nshow in the video", "lbl3");
  rangeSlider_ = new TRangeSlider;
  rangeSlider_->setObjectName("trcRange");
  // An empty span until FileOpened knows the duration in milliseconds.
  rangeSlider_->SetRange(0, 0);
  // The time boxes take typed times (Enter or leaving the box) and step with Up and Down.
  startEdit_ = ValueEdit("edtStart", 96);
  endEdit_ = ValueEdit("edtEnd", 96);
  for (QLineEdit* box : {startEdit_, endEdit_}) {
    box->setReadOnly(false);
    box->setFocusPolicy(Qt::StrongFocus);
    box->installEventFilter(this);
  }
  startUpButton_ = Arrow("btnStartUp1", Qt::UpArrow);
  startDownButton_ = Arrow("btnStartUpStartDown", Qt::DownArrow);
  endUpButton_ = Arrow("btnStartUpEndUp", Qt::UpArrow);
  endDownButton_ = Arrow("btnStartUpEndDown", Qt::DownArrow);
  auto* times = new QHBoxLayout;
  times->setSpacing(4);
  times->addWidget(Label("Start time:", "lbl5"));
  times->addWidget(startEdit_);
  times->addWidget(ArrowPair(startUpButton_, startDownButton_));
  times->addStretch(1);
  times->addWidget(Label("End Time:", "lbl7"));
  times->addWidget(endEdit_);
  times->addWidget(ArrowPair(endUpButton_, endDownButton_));

  backgroundGroup_ = new QGroupBox("Font background color");
  backgroundGroup_->setObjectName("suiGroupBox2");
  backColourRadio_ = new QRadioButton("Background color");
  backColourRadio_->setObjectName("rb1");
  transparentRadio_ = new QRadioButton("Transparent");
  transparentRadio_->setObjectName("rb2");
  backColourCombo_ = ColourPicker("suiColorBoxbackground");
  auto* background = new QGridLayout(backgroundGroup_);
  background->setContentsMargins(8, 6, 8, 6);
  background->setVerticalSpacing(2);
  background->addWidget(backColourRadio_, 0, 0);
  background->addWidget(backColourCombo_, 0, 1);
  background->addWidget(transparentRadio_, 1, 0);
  background->setColumnStretch(1, 1);

  textColourCombo_ = ColourPicker("suiColorBoxcmb");
  fontCombo_ = new QFontComboBox;
  fontCombo_->setObjectName("suiFontCmb");
  fontCombo_->setMinimumContentsLength(12);
  fontSizeCombo_ = new QComboBox;
  fontSizeCombo_->setObjectName("suiFontSizeCmb");
  boldCheck_ = new QCheckBox("Bold");
  boldCheck_->setObjectName("suiChkBold");
  italicCheck_ = new QCheckBox("Italic");
  italicCheck_->setObjectName("suiChkItalic");
  underlineCheck_ = new QCheckBox("Underline");
  underlineCheck_->setObjectName("suiChkUnderline");
  strikeOutCheck_ = new QCheckBox("Strikeout");
  strikeOutCheck_->setObjectName("suiChkStrikeOut");
  auto* styles = new QGridLayout;
  styles->setContentsMargins(0, 0, 0, 0);
  styles->setVerticalSpacing(0);
  styles->addWidget(boldCheck_, 0, 0);
  styles->addWidget(italicCheck_, 0, 1);
  styles->addWidget(underlineCheck_, 1, 0);
  styles->addWidget(strikeOutCheck_, 1, 1);
  auto* font = new QGridLayout;
  font->setVerticalSpacing(3);
  font->addWidget(Label("Font Color:", "lbl4"), 0, 0);
  font->addWidget(textColourCombo_, 0, 1);
  font->addWidget(Label("Font:", "lbl1"), 1, 0);
  font->addWidget(fontCombo_, 1, 1);
  font->addWidget(Label("Font Size:", "lbl11"), 2, 0);
  font->addWidget(fontSizeCombo_, 2, 1);
  font->addWidget(Label("Font Style:", "lbl2"), 3, 0, Qt::AlignTop);
  font->addLayout(styles, 3, 1);
  font->setColumnStretch(1, 1);

  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(6);
  column->addLayout(items);
  column->addLayout(positions);
  column->addWidget(periodLabel);
  column->addWidget(rangeSlider_);
  column->addLayout(times);
  column->addWidget(backgroundGroup_);
  column->addLayout(font);
  column->addStretch(1);
  return page;
}

QWidget* TfrmWaterMark::BuildEffectPage() {
  auto* page = new QWidget;
  page->setObjectName("suiTabSheet3");
  auto* grid = new QGridLayout;
  grid->setVerticalSpacing(10);
  // Each row of this table makes a slider and a spin box with the same range. It writes the new
  // widgets into the members through the two pointer fields.
  struct TRow {
    const char* label;
    const char* labelName;
    const char* slider;
    const char* spin;
    int minimum, maximum;
    QSlider** sliderOut;
    QSpinBox** spinOut;
  };
  const TRow rows[] = {
      {"Brightness:", "lbl19", "trcBrightness", "spedtBrightness", 0, 512, &brightnessSlider_,
       &brightnessSpin_},
      {"Contrast:", "lbl18", "trcContrast", "spedtContrast", -100, 100, &contrastSlider_,
       &contrastSpin_},
      {"Saturation:", "lbl20", "trcSaturation", "spedtSaturation", 0, 512, &saturationSlider_,
       &saturationSpin_},
      {"Exposure:", "lbl21", "trcExposure", "spedtExposure", -255, 512, &exposureSlider_,
       &exposureSpin_},
  };
  int r = 0;
  for (const TRow& row : rows) {
    auto* slider = Slider(row.slider, row.minimum, row.maximum);
    // A page step (a click in the groove or Page Up/Down) moves 16 units, on ranges as wide as
    // -255 to 512.
    slider->setPageStep(16);
    auto* spin = new QSpinBox;
    spin->setObjectName(row.spin);
    spin->setRange(row.minimum, row.maximum);
    spin->setFixedWidth(64);
    // The arrows change the value; typing does not.
    if (auto* edit = spin->findChild<QLineEdit*>()) edit->setReadOnly(true);
    spin->setAlignment(Qt::AlignRight);
    *row.sliderOut = slider;
    *row.spinOut = spin;
    grid->addWidget(Label(row.label, row.labelName), r, 0);
    grid->addWidget(slider, r, 1);
    grid->addWidget(spin, r, 2);
    ++r;
  }
  grid->setColumnStretch(1, 1);
  resetButton_ = Button("Reset", "btnReset");
  processTextCheck_ = new QCheckBox("Process  Added Text");
  processTextCheck_->setObjectName("chkProcessText");
  // Both boxes are hidden but still hold values. Their toggles are written into adjustments_, and
  // the constructor and ResetEffects set them.
  processTextCheck_->hide();
  processImageCheck_ = new QCheckBox("Process  Added Image");
  processImageCheck_->setObjectName("chkProcessImage");
  processImageCheck_->hide();
  auto* resetRow = new QHBoxLayout;
  resetRow->addStretch(1);
  resetRow->addWidget(resetButton_);

  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(10, 14, 10, 10);
  column->setSpacing(12);
  column->addLayout(grid);
  column->addLayout(resetRow);
  column->addWidget(processTextCheck_);
  column->addWidget(processImageCheck_);
  column->addStretch(1);
  return page;
}

QWidget* TfrmWaterMark::BuildPreviewGroup() {
  auto* group = new QGroupBox("Source Preview");
  group->setObjectName("grpPreview");

  layerView_ = new TLayerView;
  layerView_->setObjectName("ImgView");
  layerView_->setFixedSize(kPreviewSize);
  previewSurface_ = new TPlayerSurfaceWidget;
  previewSurface_->setObjectName("imgPreview");
  previewSurface_->setFixedSize(kPreviewSize);
  auto* stackHolder = new QWidget;
  stackHolder->setFixedSize(kPreviewSize);
  // Page 0 shows the layer view, where items can be picked and dragged. The other page shows the
  // player's own surface; ShowPage switches between them.
  previewStack_ = new QStackedLayout(stackHolder);
  previewStack_->setContentsMargins(0, 0, 0, 0);
  previewStack_->addWidget(layerView_);
  previewStack_->addWidget(previewSurface_);
  previewStack_->setCurrentWidget(layerView_);

  positionLabel_ = Label("Play Time", "lblPTS");
  lengthLabel_ = Label("Length", "lblLength");
  lengthLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* labels = new QHBoxLayout;
  labels->addWidget(positionLabel_);
  labels->addStretch(1);
  labels->addWidget(lengthLabel_);

  playButton_ = PlayerButton("play", "play", "spdBtnPlay");
  pauseButton_ = PlayerButton("pause", "pause", "spdBtnPause");
  // Disabled until StartPlayer has opened the file.
  for (QToolButton* b : {playButton_, pauseButton_}) b->setEnabled(false);
  // A press anywhere takes the handle there and drags it; the release seeks.
  positionSlider_ = new TTrimSlider;
  positionSlider_->setObjectName("trcPreview");
  // A placeholder range; FileOpened sets it to the slider's pixel width.
  positionSlider_->setRange(0, 100);
  positionSlider_->setEnabled(false);
  auto* transport = new QHBoxLayout;
  transport->addWidget(playButton_);
  transport->addWidget(pauseButton_);
  transport->addWidget(positionSlider_, 1);

  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(8, 14, 8, 8);
  column->setSpacing(6);
  column->addWidget(stackHolder);
  column->addLayout(labels);
  column->addLayout(transport);
  column->addStretch(1);
  return group;
}

void TfrmWaterMark::WireControls() {
  // Defaults are filled in before any connect call below, so none of these sets runs a handler.
  for (int size = kMinFontSize; size <= kMaxFontSize; ++size)
    fontSizeCombo_->addItem(QString::number(size));
  fontSizeCombo_->setCurrentText(QString::number(kDefaultFontSize));
  {
    // The installed families are passed as std::string so DefaultFontName can pick one of them.
    std::vector<std::string> families;
    for (const QString& family : QFontDatabase::families()) families.push_back(family.toStdString());
    fontCombo_->setCurrentFont(QFont(Q(DefaultFontName(families))));
  }
  textColourCombo_->setCurrentIndex(kDefaultTextColorIndex);
  backColourCombo_->setCurrentIndex(kDefaultBackColorIndex);
  transparencySlider_->setValue(kDefaultItemOpacity);
  transparencyEdit_->setText(QString::number(kDefaultItemOpacity));
  horizontalEdit_->setText("0");
  verticalEdit_->setText("0");
  backColourRadio_->setChecked(true);

  connect(addTextButton_, &QPushButton::clicked, this, &TfrmWaterMark::AddText);
  connect(addImageButton_, &QPushButton::clicked, this, &TfrmWaterMark::AddImage);
  connect(deleteButton_, &QPushButton::clicked, this, &TfrmWaterMark::DeleteItem);
  connect(upButton_, &QPushButton::clicked, this, [this] { MoveItem(true); });
  connect(downButton_, &QPushButton::clicked, this, [this] { MoveItem(false); });
  // Ignored while syncing, because RefreshList and SelectEntry set the row themselves.
  connect(itemList_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!syncing_) SelectEntry(row);
  });
  // A click always selects the entry, so clicking the row that is already current still refreshes
  // the controls and the layer selection.
  connect(itemList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    SelectEntry(itemList_->row(item));
  });
  connect(itemList_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    const int index = itemList_->row(item);
    // Only text entries (Kind 0) can be edited in place.
    if (index >= 0 && index < editor_.Count() && editor_.Entry(index).Item.Kind == 0)
      StartInPlaceEdit(index);
  });
  connect(inPlaceEdit_, &QLineEdit::textEdited, this, &TfrmWaterMark::InPlaceEdited);
  // Clearing editIndex_ makes any later textEdited signal a no-op in InPlaceEdited.
  connect(inPlaceEdit_, &QLineEdit::editingFinished, this, [this] {
    inPlaceEdit_->hide();
    editIndex_ = -1;
  });

  connect(layerView_, &TLayerView::LayerPressed, this, &TfrmWaterMark::LayerPressed);
  connect(layerView_, &TLayerView::LayerMoved, this, &TfrmWaterMark::LayerMoved);
  connect(horizontalSlider_, &QSlider::valueChanged, this, &TfrmWaterMark::HorizontalMoved);
  connect(verticalSlider_, &QSlider::valueChanged, this, &TfrmWaterMark::VerticalMoved);
  connect(transparencySlider_, &QSlider::valueChanged, this, &TfrmWaterMark::TransparencyMoved);
  connect(rangeSlider_, &TRangeSlider::Changed, this, &TfrmWaterMark::RangeChanged);
  connect(startUpButton_, &QToolButton::clicked, this,
          [this] { StepTime(true, kWindowButtonStep); });
  connect(startDownButton_, &QToolButton::clicked, this,
          [this] { StepTime(true, -kWindowButtonStep); });
  connect(endUpButton_, &QToolButton::clicked, this,
          [this] { StepTime(false, kWindowButtonStep); });
  connect(endDownButton_, &QToolButton::clicked, this,
          [this] { StepTime(false, -kWindowButtonStep); });
  connect(startEdit_, &QLineEdit::editingFinished, this, [this] { TimeTyped(true); });
  connect(endEdit_, &QLineEdit::editingFinished, this, [this] { TimeTyped(false); });
  // Tells the editor that a hold began. While it lasts, PlayerPosition does not move the handle,
  // and SliderReleased seeks when it ends.
  connect(positionSlider_, &QSlider::sliderPressed, this, [this] { editor_.SliderPressed(); });
  connect(positionSlider_, &QSlider::sliderReleased, this, &TfrmWaterMark::SliderReleased);
  // Keys and the wheel move the handle without a press: each such step seeks at once.
  connect(positionSlider_, &QAbstractSlider::actionTriggered, this, [this](int action) {
    // A drag (SliderMove) and anything done while the handle is held are left for the release. Qt
    // emits actionTriggered before it applies the value, so the new place is read from
    // sliderPosition, not value.
    if (action == QAbstractSlider::SliderMove || positionSlider_->isSliderDown() || duration_ <= 0)
      return;
    player_.Seek(0, false, editor_.SliderReleased(positionSlider_->sliderPosition(),
                                                  positionSlider_->maximum()));
  });

  // Font, size, colours and styles go into the current text item, which is then redrawn.
  auto fontChanged = [this] {
    // Runs for any font, size, colour or style change. It ignores image items and changes made by
    // the program, and copies the picker's seven font fields into the current text item.
    if (syncing_) return;
    TWmEntry* entry = editor_.CurrentEntry();
    if (!entry || entry->Item.Kind != 0) return;
    const TWmFont picked = PickerFont();
    TWmFont& font = entry->Item.Font;
    font.Name = picked.Name;
    font.Size = picked.Size;
    font.Color = picked.Color;
    font.Bold = picked.Bold;
    font.Italic = picked.Italic;
    font.Underline = picked.Underline;
    font.StrikeOut = picked.StrikeOut;
    RebuildCurrentText();
  };
  connect(fontCombo_, &QFontComboBox::currentFontChanged, this, fontChanged);
  // After the text is redrawn at its new size, the slider's current value goes through
  // HorizontalMoved, so the new layer's left edge follows the same rule as a slider move.
  connect(fontSizeCombo_, &QComboBox::currentIndexChanged, this, [this, fontChanged] {
    fontChanged();
    if (!syncing_) HorizontalMoved(horizontalSlider_->value());
  });
  connect(textColourCombo_, &QComboBox::currentIndexChanged, this, fontChanged);
  for (QCheckBox* box : {boldCheck_, italicCheck_, underlineCheck_, strikeOutCheck_})
    connect(box, &QCheckBox::toggled, this, fontChanged);
  connect(backColourCombo_, &QComboBox::currentIndexChanged, this, [this] {
    if (syncing_) return;
    TWmEntry* entry = editor_.CurrentEntry();
    if (!entry || entry->Item.Kind != 0) return;
    entry->Item.BackColor = PickerColor(backColourCombo_);
    RebuildCurrentText();
  });
  // The colour box is enabled or disabled even while syncing, so it always matches the radio
  // buttons. Only a user's change writes HasBackColor.
  auto backgroundChoice = [this](bool filled) {
    backColourCombo_->setEnabled(filled);
    if (syncing_) return;
    TWmEntry* entry = editor_.CurrentEntry();
    if (!entry || entry->Item.Kind != 0) return;
    entry->Item.HasBackColor = filled;
    RebuildCurrentText();
  };
  // Switching radios toggles both of them; only the one being turned on acts, so each change
  // writes once.
  connect(backColourRadio_, &QRadioButton::toggled, this, [backgroundChoice](bool on) {
    if (on) backgroundChoice(true);
  });
  connect(transparentRadio_, &QRadioButton::toggled, this, [backgroundChoice](bool on) {
    if (on) backgroundChoice(false);
  });

  // Effect page: each slider and its spin edit show one value.
  const std::pair<QSlider*, QSpinBox*> effects[] = {{brightnessSlider_, brightnessSpin_},
                                                     {contrastSlider_, contrastSpin_},
                                                     {saturationSlider_, saturationSpin_},
                                                     {exposureSlider_, exposureSpin_}};
  // The slider and spin box set each other. The loop ends because a slider or spin box emits
  // valueChanged only when its value really changes. EffectChanged hangs off the slider side only,
  // so it runs once per change whichever control moved.
  for (const auto& [slider, spin] : effects) {
    connect(slider, &QSlider::valueChanged, this, [this, spin = spin](int value) {
      spin->setValue(value);
      EffectChanged();
    });
    connect(spin, &QSpinBox::valueChanged, this, [slider = slider](int value) {
      slider->setValue(value);
    });
  }
  // These write adjustments_ only. The hook's copy picks them up at the next EffectChanged, and
  // done stores them from adjustments_.
  connect(processTextCheck_, &QCheckBox::toggled, this,
          [this](bool on) { adjustments_.ProcessText = on; });
  connect(processImageCheck_, &QCheckBox::toggled, this,
          [this](bool on) { adjustments_.ProcessImage = on; });
  connect(resetButton_, &QPushButton::clicked, this, &TfrmWaterMark::ResetEffects);

  connect(pages_, &QTabWidget::currentChanged, this, &TfrmWaterMark::ShowPage);
  connect(playButton_, &QToolButton::clicked, this, &TfrmWaterMark::Play);
  connect(pauseButton_, &QToolButton::clicked, this, &TfrmWaterMark::Pause);
  connect(helpButton_, &QPushButton::clicked, this,
          [this] { desktop_.OpenUrl(kWaterMarkHelpUrl); });
  // Ok and Cancel both end up in done, which stores the result only for Accepted.
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- Player --------------------------------------------------------------------------------

void TfrmWaterMark::showEvent(QShowEvent* event) {
  // The skin is applied on every show. The page reset and the player start happen on the first
  // show only, guarded by started_.
  ApplySkin(this, CurrentSkin());
  QDialog::showEvent(event);
  if (started_) return;
  started_ = true;
  pages_->setCurrentIndex(0);
  ShowPage(0);
  // Opened once the window is up, so the dialog shows at once and the file follows.
  QMetaObject::invokeMethod(this, &TfrmWaterMark::StartPlayer, Qt::QueuedConnection);
}

void TfrmWaterMark::StartPlayer() {
  // Does nothing after closing has begun or when there is no row. The player's libraries are
  // loaded the first time they are needed.
  if (closing_ || row_ < 0) return;
  if (!player_.LibrariesLoaded() && !player_.LoadLibraries()) return;
  // Hook is set before Open, so the first frames already pass through HookFrame. It is cleared
  // again if Open fails.
  player_.Hook = true;
  if (player_.Open(files_.Row(row_).Caption, previewSurface_, false)) {
    playButton_->setEnabled(false);
    pauseButton_->setEnabled(true);
    // Enables the slider only if a positive duration is already known by now; FileOpened sets it
    // again itself.
    positionSlider_->setEnabled(duration_ > 0);
  } else {
    player_.Hook = false;
  }
}

void TfrmWaterMark::StopPlayer() {
  // The hook is turned off before the stop, and the handlers are cleared only after Stop(true) has
  // ended the threads that call them.
  player_.Hook = false;
  player_.Stop(true);
  // The player's threads have ended: nothing calls the handlers any more.
  player_.OnFileOpen = nullptr;
  player_.OnHook = nullptr;
  player_.OnPosition = nullptr;
  player_.OnState = nullptr;
}

void TfrmWaterMark::FileOpened(int64_t duration, int32_t frameWidth, int32_t frameHeight,
                               int32_t& screenWidth, int32_t& screenHeight) {
  // The player is told to draw at the preview surface's size, whatever the frame size.
  screenWidth = previewSurface_->width();
  screenHeight = previewSurface_->height();
  duration_ = duration;
  // A negative duration is shown as 0 on the label.
  lengthLabel_->setText(Q("Duration:    " + FormatClock(std::max<int64_t>(0, duration))));
  positionLabel_->setText("0.0");
  editor_.SetDuration(duration);
  editor_.ClearSeeking();
  // The range slider counts milliseconds, as the time boxes show them.
  const int last = static_cast<int>(
      std::min<double>(std::lround(DurationSeconds(duration) * 1000.0), kMaxRangeMilliseconds));
  {
    TSyncing sync(syncing_);
    rangeSlider_->SetRange(0, last);
    rangeSlider_->SetValues(0, last);
  }
  // One slider step per pixel of the slider's width. For example, 300 px gives a range of 0 to 300
  // for SliderValue and SliderReleased to map to and from time. The width is at least 1, so the
  // range is never empty.
  positionSlider_->setRange(0, std::max(1, positionSlider_->width()));
  positionSlider_->setValue(0);
  positionSlider_->SetThumbVisible(duration > 0);
  positionSlider_->setEnabled(duration > 0);
  // The picture size in pixels, never negative. The two position sliders range over it, and they
  // are set under the guard so no layer moves.
  pictureSize_ = QSize(std::max(0, frameWidth), std::max(0, frameHeight));
  {
    TSyncing sync(syncing_);
    horizontalSlider_->setRange(0, pictureSize_.width());
    verticalSlider_->setRange(0, pictureSize_.height());
  }
  // Makes layers for the entries read from the row, then refills the list and selects the last
  // entry (none when there are no entries).
  MakeLayers();
  RefreshList();
  SelectEntry(editor_.Count() - 1);
}

void TfrmWaterMark::HookFrame(TBitmap& frame, int64_t pts) {
  // Runs on the player's threads. The adjustments are taken as a snapshot under the lock. The
  // frame is copied before processing, so that a still can later be processed again from the raw
  // picture.
  TWmAdjustments adjustments;
  {
    std::lock_guard lock(frameLock_);
    adjustments = hookAdjustments_;
    frameCopy_.Assign(frame);
    hasFrameCopy_ = true;
  }
  // Drawn into the player's own frame, so its display shows the same picture.
  ProcessPreviewFrame(frame, crop_, adjustments);
  // A QImage made over the bitmap's bytes does not own them, so copy() gives the GUI thread a
  // picture of its own.
  QImage shown = QImage(frame.Bits(), frame.Width(), frame.Height(), frame.BytesPerLine(),
                        QImage::Format_BGR888)
                     .copy();
  bool post = false;
  {
    std::lock_guard lock(frameLock_);
    latest_ = std::move(shown);
    latestPts_ = pts;
    ++framesProcessed_;
    // At most one TakeFrame is queued at a time. If three frames arrive before the GUI thread
    // runs, only one post is made and it shows the third frame.
    post = !postPending_;
    postPending_ = true;
  }
  // Without waiting: a frame arriving before the last one was taken replaces it.
  if (post) QMetaObject::invokeMethod(this, &TfrmWaterMark::TakeFrame, Qt::QueuedConnection);
}

// Runs on the GUI thread. The pending flag is cleared under the lock before the picture is taken,
// so a frame arriving right after posts again.
void TfrmWaterMark::TakeFrame() {
  QImage picture;
  {
    std::lock_guard lock(frameLock_);
    postPending_ = false;
    picture = latest_;
    // The time of the shown picture; UpdateVisibility decides from it which items are in their
    // window.
    shownPts_ = latestPts_;
  }
  if (closing_ || picture.isNull()) return;
  layerView_->SetPicture(picture);
  UpdateVisibility();
}

// Returns a copy of the latest processed picture, taken under the lock.
QImage TfrmWaterMark::PreviewPicture() const {
  std::lock_guard lock(frameLock_);
  return latest_;
}

// A count of frames that went through HookFrame, read under the lock.
int64_t TfrmWaterMark::FramesProcessed() const {
  std::lock_guard lock(frameLock_);
  return framesProcessed_;
}

void TfrmWaterMark::PlayerPosition(int64_t pts) {
  // The label follows every reported position, even when the handle does not move.
  positionLabel_->setText(Q("Time:    " + FormatClock(pts)));
  // The slider follows playback unless the user holds it or its seek is still on the way; at the
  // end it rests at the start until Play.
  if (closing_ || !editor_.PositionReported(pts) || !positionSlider_->isEnabled()) return;
  // Maps the time onto the slider's 0 to maximum range, whose maximum is the slider's pixel width.
  positionSlider_->setValue(editor_.SliderValue(pts, positionSlider_->maximum()));
}

void TfrmWaterMark::PlayerState(TPlayState state) {
  // Only the end of the file is handled here, and nothing is done after closing has begun.
  if (state != TPlayState::psEnd || closing_) return;
  // The end: rewound and paused, ready to play again.
  editor_.ClearSeeking();
  positionSlider_->setValue(0);
  // Seeks back to 0 and pauses there; the slider stays disabled, so PlayerPosition leaves it alone
  // until Play enables it again.
  player_.Seek(4, false, 0);
  player_.Pause();
  playButton_->setEnabled(true);
  pauseButton_->setEnabled(false);
  positionSlider_->setEnabled(false);
  // Held to the end of the function. Clearing the frame copy keeps ShowStillWithEffects from
  // redrawing the frame from before the rewind.
  std::lock_guard lock(frameLock_);
  hasFrameCopy_ = false;
}

void TfrmWaterMark::Play() {
  player_.Resume();
  playButton_->setEnabled(false);
  pauseButton_->setEnabled(true);
  positionSlider_->setEnabled(duration_ > 0);
  // Puts back the widget that belongs to the current page. ShowStillWithEffects may have switched
  // to the layer view while the Effect page was showing.
  ShowPage(pages_->currentIndex());
}

void TfrmWaterMark::Pause() {
  player_.Pause();
  pauseButton_->setEnabled(false);
  playButton_->setEnabled(true);
}

bool TfrmWaterMark::eventFilter(QObject* watched, QEvent* event) {
  // Escape ends typing in place (what was typed stays) instead of closing the dialog.
  if (watched == inPlaceEdit_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    inPlaceEdit_->hide();
    editIndex_ = -1;
    itemList_->setFocus();
    return true;
  }
  // Up and Down in a time box step its time; what was typed and not yet taken is dropped.
  if ((watched == startEdit_ || watched == endEdit_) && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      // Up steps forward by kWindowKeyStep and Down steps back by the same amount, on the start or
      // end time depending on which box has focus.
      StepTime(watched == startEdit_, key == Qt::Key_Up ? kWindowKeyStep : -kWindowKeyStep);
      return true;
    }
    // Enter takes the time here and stays in the box, rather than pressing a dialog button.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      TimeTyped(watched == startEdit_);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmWaterMark::SliderReleased() {
  // The editor ends the hold and turns the slider value into a time. The seek happens only when
  // the file has a positive duration.
  const int64_t target =
      editor_.SliderReleased(positionSlider_->value(), positionSlider_->maximum());
  if (duration_ > 0) player_.Seek(0, false, target);
}

// ---- Items ---------------------------------------------------------------------------------

void TfrmWaterMark::MakeLayers() {
  // Only entries without a layer get one, so calling this again does not duplicate layers. After
  // that the stack is put in list order and visibility is set for the shown time.
  for (int i = 0; i < editor_.Count(); ++i)
    if (editor_.Entry(i).Item.LayerId < 0) MakeLayerFor(i);
  SyncLayerOrder();
  UpdateVisibility();
}

// A layer for an entry read back from the row; none for a blank text or an unreadable picture.
int TfrmWaterMark::MakeLayerFor(int index) {
  TWmEntry& entry = editor_.Entry(index);
  TWmItemRec& item = entry.Item;
  if (item.Kind == 1) {
    // An image entry without a file name gets no layer. A picture that fails to load shows the
    // error and gets none either; its LayerId is left unchanged.
    if (item.ImageFile.empty()) return -1;
    QImage image;
    try {
      image = LoadItemImage(item.ImageFile);
    } catch (const std::exception& e) {
      desktop_.ShowMessage(TBoxKind::Error, "Error", e.what());
      return -1;
    }
    // At the picture's own size, as the conversion draws it.
    item.ImageWidth = image.width();
    item.ImageHeight = image.height();
    item.LayerId = layerView_->AddLayer(
        image, QRectF(item.ImageLeft, item.ImageTop, image.width(), image.height()),
        item.ImageAlpha, 1);
  } else {
    // Text gets its layer at the stored rectangle (left, top, width, height) and opacity; a blank
    // text keeps no layer.
    if (IsBlankText(entry.Text)) return -1;
    const QImage image = TextLayerImage(item.Font, entry.Text, item.BackColor, item.HasBackColor);
    item.LayerId = layerView_->AddLayer(
        image, QRectF(item.TextLeft, item.TextTop, item.TextWidth, item.TextHeight),
        item.TextAlpha, 0);
  }
  return item.LayerId;
}

// Existing list items are reused: extra ones are deleted from the end and missing ones appended.
// All changes happen under the guard so currentRowChanged does not call SelectEntry.
void TfrmWaterMark::RefreshList() {
  {
    TSyncing sync(syncing_);
    while (itemList_->count() > editor_.Count()) delete itemList_->takeItem(itemList_->count() - 1);
    while (itemList_->count() < editor_.Count()) itemList_->addItem(QString());
    for (int i = 0; i < editor_.Count(); ++i) {
      QListWidgetItem* item = itemList_->item(i);
      item->setText(Q(editor_.Entry(i).Text));
      item->setData(kKindRole, editor_.Entry(i).Item.Kind);
      item->setToolTip(Q(editor_.Entry(i).Text));
    }
    itemList_->setCurrentRow(editor_.Current());
  }
  // Repaints the rows so the delegate's current-row highlight follows.
  itemList_->viewport()->update();
}

void TfrmWaterMark::SelectEntry(int index) {
  // The list is set from editor_.Current() after SetCurrent, so it shows whatever the editor made
  // of the index. An entry without a layer clears the view's selection.
  editor_.SetCurrent(index);
  {
    TSyncing sync(syncing_);
    itemList_->setCurrentRow(editor_.Current());
  }
  const TWmEntry* entry = editor_.CurrentEntry();
  layerView_->Select(entry && layerView_->HasLayer(entry->Item.LayerId) ? entry->Item.LayerId : -1);
  ShowItemControls();
  itemList_->viewport()->update();
}

// The controls show the current item; without one the item controls are idle.
void TfrmWaterMark::ShowItemControls() {
  // Fills the controls under the guard, so none of the handlers writes back.
  const TWmEntry* entry = editor_.CurrentEntry();
  const bool any = entry != nullptr;
  const bool text = any && entry->Item.Kind == 0;
  {
    TSyncing sync(syncing_);
    if (any) {
      const TWmItemRec& item = entry->Item;
      const int id = item.LayerId;
      const bool layer = layerView_->HasLayer(id);
      // A live layer gives the position and opacity, since it may have been dragged. Without a
      // layer, the stored corner and alpha are used.
      const QRectF rect = layer ? layerView_->LayerRect(id)
                                : (text ? QRectF(item.TextLeft, item.TextTop, 0, 0)
                                        : QRectF(item.ImageLeft, item.ImageTop, 0, 0));
      const int opacity =
          layer ? layerView_->LayerOpacity(id) : (text ? item.TextAlpha : item.ImageAlpha);
      horizontalSlider_->setValue(RoundCoordinate(rect.left()));
      verticalSlider_->setValue(RoundCoordinate(rect.top()));
      transparencySlider_->setValue(opacity);
      horizontalEdit_->setText(QString::number(horizontalSlider_->value()));
      verticalEdit_->setText(QString::number(verticalSlider_->value()));
      transparencyEdit_->setText(QString::number(opacity));
      ShowWindowTimes();
      if (text) {
        SetPickerColor(textColourCombo_, item.Font.Color);
        SetPickerColor(backColourCombo_, item.BackColor);
        fontSizeCombo_->setCurrentText(QString::number(item.Font.Size));
        fontCombo_->setCurrentFont(QFont(Q(item.Font.Name)));
        boldCheck_->setChecked(item.Font.Bold);
        italicCheck_->setChecked(item.Font.Italic);
        underlineCheck_->setChecked(item.Font.Underline);
        strikeOutCheck_->setChecked(item.Font.StrikeOut);
        (item.HasBackColor ? backColourRadio_ : transparentRadio_)->setChecked(true);
      }
    }
    // Position, transparency and time controls need an item.
    for (QWidget* w : std::initializer_list<QWidget*>{horizontalSlider_, verticalSlider_,
                                                      transparencySlider_, rangeSlider_,
                                                      startUpButton_, startDownButton_,
                                                      endUpButton_, endDownButton_})
      w->setEnabled(any);
    // The font controls stay enabled for text items, and also when there is no item, so the user
    // can set the style that AddText will use. They are disabled only for image items.
    for (QWidget* w : std::initializer_list<QWidget*>{backColourRadio_, transparentRadio_,
                                                      textColourCombo_, fontCombo_, fontSizeCombo_,
                                                      boldCheck_, italicCheck_, underlineCheck_,
                                                      strikeOutCheck_})
      w->setEnabled(text || !any);
    backColourCombo_->setEnabled((text || !any) && backColourRadio_->isChecked());
    deleteButton_->setEnabled(any);
    // Up needs an entry above the current one, and Down needs one below it.
    upButton_->setEnabled(any && editor_.Current() > 0);
    downButton_->setEnabled(any && editor_.Current() + 1 < editor_.Count());
  }
}

void TfrmWaterMark::LayerPressed(int id) {
  // Clicks on layers count only on the item page; the other page shows the player surface.
  if (pages_->currentIndex() != 0) return;
  inPlaceEdit_->hide();
  SelectEntry(editor_.IndexOfLayer(id));
}

void TfrmWaterMark::LayerMoved(int id) {
  if (pages_->currentIndex() != 0 || !layerView_->HasLayer(id)) return;
  const QRectF rect = layerView_->LayerRect(id);
  {
    TSyncing sync(syncing_);
    // Shows a drag in the sliders under the guard, so HorizontalMoved and VerticalMoved do not
    // move the layer again. Each text is read back after setValue, which clamps to the range; for
    // example, a left edge of -5 shows 0.
    horizontalSlider_->setValue(RoundCoordinate(rect.left()));
    verticalSlider_->setValue(RoundCoordinate(rect.top()));
    horizontalEdit_->setText(QString::number(horizontalSlider_->value()));
    verticalEdit_->setText(QString::number(verticalSlider_->value()));
  }
}

void TfrmWaterMark::HorizontalMoved(int value) {
  // The text follows the slider even during syncing. Only a user's move changes the layer, and
  // only when SliderMovesLayerEdge gives a new left edge.
  horizontalEdit_->setText(QString::number(value));
  if (syncing_) return;
  const TWmEntry* entry = editor_.CurrentEntry();
  if (!entry || !layerView_->HasLayer(entry->Item.LayerId)) return;
  QRectF rect = layerView_->LayerRect(entry->Item.LayerId);
  const auto left = SliderMovesLayerEdge(rect.left(), value, horizontalSlider_->minimum(),
                                         horizontalSlider_->maximum());
  if (!left) return;
  rect.moveLeft(*left);
  layerView_->SetLayerRect(entry->Item.LayerId, rect);
}

void TfrmWaterMark::VerticalMoved(int value) {
  // Works like HorizontalMoved, for the top edge within the picture's height.
  verticalEdit_->setText(QString::number(value));
  if (syncing_) return;
  const TWmEntry* entry = editor_.CurrentEntry();
  if (!entry || !layerView_->HasLayer(entry->Item.LayerId)) return;
  QRectF rect = layerView_->LayerRect(entry->Item.LayerId);
  const auto top = SliderMovesLayerEdge(rect.top(), value, verticalSlider_->minimum(),
                                        verticalSlider_->maximum());
  if (!top) return;
  rect.moveTop(*top);
  layerView_->SetLayerRect(entry->Item.LayerId, rect);
}

void TfrmWaterMark::TransparencyMoved(int value) {
  // The value goes to the live layer when there is one. It is also stored as the image or text
  // alpha according to Kind, so it persists even without a layer.
  transparencyEdit_->setText(QString::number(value));
  if (syncing_) return;
  TWmEntry* entry = editor_.CurrentEntry();
  if (!entry) return;
  if (layerView_->HasLayer(entry->Item.LayerId))
    layerView_->SetLayerOpacity(entry->Item.LayerId, value);
  (entry->Item.Kind == 1 ? entry->Item.ImageAlpha : entry->Item.TextAlpha) = value;
}

void TfrmWaterMark::RangeChanged(int lower, int upper) {
  if (syncing_) return;
  if (!editor_.CurrentEntry()) return;
  // The slider counts milliseconds and the editor takes seconds; for example, 1500 and 9000 become
  // 1.5 and 9.0.
  editor_.SetWindow(lower / 1000.0, upper / 1000.0);
  // Shows the window as the editor stored it, and hides or shows layers for the current picture's
  // time.
  ShowWindowTimes();
  UpdateVisibility();
}

void TfrmWaterMark::ShowWindowTimes() {
  const TWmEntry* entry = editor_.CurrentEntry();
  if (!entry) return;
  TSyncing sync(syncing_);
  // The thumbs show the item's window; the item keeps its values whatever the slider makes of
  // them (its thumbs never meet).
  rangeSlider_->SetValues(RangeValue(entry->Item.StartSec), RangeValue(entry->Item.EndSec));
  startEdit_->setText(Q(WindowTimeText(entry->Item.StartSec)));
  endEdit_->setText(Q(WindowTimeText(entry->Item.EndSec)));
}

void TfrmWaterMark::TimeTyped(bool start) {
  // Ignored while syncing, and when there is no current item to take the time.
  if (syncing_ || !editor_.CurrentEntry()) return;
  QLineEdit* box = start ? startEdit_ : endEdit_;
  if (const std::optional<double> typed = ParseTypedTime(box->text().toStdString()))
    start ? editor_.SetWindowStart(*typed) : editor_.SetWindowEnd(*typed);
  // Shown as taken: kept within the file and the other end, or as it was when unreadable.
  ShowWindowTimes();
  UpdateVisibility();
}

void TfrmWaterMark::StepTime(bool start, double step) {
  // A positive step moves the chosen end later and a negative step moves it earlier. The boxes and
  // visibility are then refreshed from what the editor kept.
  if (!editor_.CurrentEntry()) return;
  start ? editor_.StepWindowStart(step) : editor_.StepWindowEnd(step);
  ShowWindowTimes();
  UpdateVisibility();
}

TWmFont TfrmWaterMark::PickerFont() const {
  TWmFont font;
  font.Name = fontCombo_->currentFont().family().toStdString();
  font.Size = fontSizeCombo_->currentText().toInt();
  // An empty or unreadable size text converts to 0 and falls back to kDefaultFontSize.
  if (font.Size <= 0) font.Size = kDefaultFontSize;
  font.Bold = boldCheck_->isChecked();
  font.Italic = italicCheck_->isChecked();
  font.Underline = underlineCheck_->isChecked();
  font.StrikeOut = strikeOutCheck_->isChecked();
  font.Color = PickerColor(textColourCombo_);
  return font;
}

TColor TfrmWaterMark::PickerColor(QComboBox* box) const {
  // Reads the uint that ColourPicker stored in the item's data. With no current item the data is
  // invalid and converts to 0.
  return static_cast<TColor>(box->currentData().toUInt());
}

void TfrmWaterMark::SetPickerColor(QComboBox* box, TColor color) {
  int index = box->findData(QVariant::fromValue<uint>(color));
  if (index < 0) {
    // A colour the list does not offer (set elsewhere): shown as an entry of its own.
    QPixmap swatch(14, 14);
    swatch.fill(PickerQColor(color));
    // The label is the colour's low 24 bits as six hex digits; for example, 0x123 shows "Custom
    // #000123". The added entry stays in the box, so a later lookup of the same colour finds it.
    box->addItem(QIcon(swatch), QString("Custom #%1").arg(color & 0xFFFFFF, 6, 16, QChar('0')),
                 QVariant::fromValue<uint>(color));
    index = box->count() - 1;
  }
  box->setCurrentIndex(index);
}

// The current text item drawn again after a change of its text, font or background: a new layer
// at the same corner and opacity, of exactly the size of the text, in the same drawing place.
void TfrmWaterMark::RebuildCurrentText() {
  TWmEntry* entry = editor_.CurrentEntry();
  // Blank text returns early and leaves any old layer as it is.
  if (!entry || entry->Item.Kind != 0 || IsBlankText(entry->Text)) return;
  TWmItemRec& item = entry->Item;
  QPointF corner(item.TextLeft, item.TextTop);
  int opacity = item.TextAlpha;
  // A live layer's corner and opacity win over the stored ones. The old layer is removed and a new
  // one made, so LayerId changes, and SyncLayerOrder puts it back in its place in the stack.
  if (layerView_->HasLayer(item.LayerId)) {
    corner = layerView_->LayerRect(item.LayerId).topLeft();
    opacity = layerView_->LayerOpacity(item.LayerId);
    layerView_->RemoveLayer(item.LayerId);
  }
  const QImage image = TextLayerImage(item.Font, entry->Text, item.BackColor, item.HasBackColor);
  item.LayerId = layerView_->AddLayer(image, QRectF(corner, QSizeF(image.size())), opacity, 0);
  item.TextWidth = image.width();
  item.TextHeight = image.height();
  item.TextAlpha = opacity;
  // The stored width, height and alpha now match the new layer.
  item.Kind = 0;
  SyncLayerOrder();
  UpdateVisibility();
  if (layerView_->HasLayer(item.LayerId)) layerView_->Select(item.LayerId);
}

// The view draws the layers in the list's order, whatever order they were made in.
void TfrmWaterMark::SyncLayerOrder() {
  // Goes through the wanted order from the bottom. Each present layer is lowered one step at a
  // time until its index equals the number of earlier wanted ids that have layers. For example,
  // with wanted order A, B, C and view order C, A, B: A drops once (A, C, B), then B drops once
  // (A, B, C), and C stays.
  const std::vector<int> wanted = editor_.LayerOrder();
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (!layerView_->HasLayer(wanted[i])) continue;
    // The view's order is read again each pass because the previous lowerings changed it.
    std::vector<int> order = layerView_->LayerOrder();
    auto at = std::find(order.begin(), order.end(), wanted[i]);
    // Lower it until it sits right above the layers already placed.
    size_t position = static_cast<size_t>(at - order.begin());
    size_t placed = 0;
    for (size_t j = 0; j < i; ++j) placed += layerView_->HasLayer(wanted[j]) ? 1 : 0;
    for (; position > placed; --position) layerView_->LowerLayer(wanted[i]);
  }
}

void TfrmWaterMark::UpdateVisibility() {
  for (int i = 0; i < editor_.Count(); ++i) {
    const TWmItemRec& item = editor_.Entry(i).Item;
    if (!layerView_->HasLayer(item.LayerId)) continue;
    // Decided against the time of the picture shown, not the player's latest position. A layer is
    // changed only when its visibility actually differs.
    const bool visible = ItemVisibleAt(item, shownPts_);
    if (layerView_->LayerVisible(item.LayerId) != visible)
      layerView_->SetLayerVisible(item.LayerId, visible);
  }
}

void TfrmWaterMark::AddText() {
  inPlaceEdit_->hide();
  const TWmFont font = PickerFont();
  // The new layer is drawn with no background, but the picker's background colour is still handed
  // to the editor. The layer is centred on the view's centre in picture coordinates.
  const QImage image = TextLayerImage(font, kNewTextItemText, PickerColor(backColourCombo_),
                                      false);
  const QRectF rect = CenteredRect(layerView_->ViewCentreInPicture(), QSizeF(image.size()));
  const int id = layerView_->AddLayer(image, rect, transparencySlider_->value(), 0);
  // The new entry gets the file's duration for its window and the layer's id. In-place editing
  // starts at once, and each keystroke then redraws the layer at the text's size.
  editor_.AddText(font, PickerColor(backColourCombo_), transparencySlider_->value(), rect,
                  duration_, id);
  RefreshList();
  UpdateVisibility();
  SelectEntry(editor_.Current());
  StartInPlaceEdit(editor_.Current());
}

void TfrmWaterMark::AddImage() {
  inPlaceEdit_->hide();
  const std::vector<std::string> chosen = desktop_.ChooseOpenFiles(kWaterMarkImageFilter);
  // Cancelling the file dialog adds nothing. Only the first chosen file is used.
  if (chosen.empty()) return;
  const std::string& path = chosen.front();
  QImage image;
  try {
    image = LoadItemImage(path);
  } catch (const std::exception& e) {
    desktop_.ShowMessage(TBoxKind::Error, "Error", e.what());
    return;
  }
  const QRectF rect = CenteredRect(layerView_->ViewCentreInPicture(), QSizeF(image.size()));
  const int id = layerView_->AddLayer(image, rect, transparencySlider_->value(), 1);
  editor_.AddImage(path, transparencySlider_->value(), rect, duration_, id);
  RefreshList();
  UpdateVisibility();
  SelectEntry(editor_.Current());
}

void TfrmWaterMark::DeleteItem() {
  inPlaceEdit_->hide();
  editIndex_ = -1;
  if (!editor_.CurrentEntry()) return;
  // The view's selection is cleared before the layer goes away. DeleteCurrent returns the removed
  // entry's layer id, or a negative value when it had none.
  layerView_->Select(-1);
  const int id = editor_.DeleteCurrent();
  if (id >= 0) layerView_->RemoveLayer(id);
  RefreshList();
  SelectEntry(editor_.Current());
  itemList_->setFocus();
}

void TfrmWaterMark::MoveItem(bool up) {
  inPlaceEdit_->hide();
  editIndex_ = -1;
  // The editor refuses a move past either end, and then nothing changes. Otherwise the stack is
  // reordered to match the list.
  if (!(up ? editor_.MoveUp() : editor_.MoveDown())) return;
  SyncLayerOrder();
  RefreshList();
  SelectEntry(editor_.Current());
  itemList_->setFocus();
}

void TfrmWaterMark::StartInPlaceEdit(int index) {
  if (index < 0 || index >= editor_.Count()) return;
  editIndex_ = index;
  const QRect entry = itemList_->visualItemRect(itemList_->item(index));
  // Placed over the row's text, in viewport coordinates: x 21 matches where the delegate draws
  // text, and the box is 20 px tall in a 24 px row, 2 px from its top.
  inPlaceEdit_->setGeometry(21, entry.top() + 2, itemList_->viewport()->width() - 25, 20);
  inPlaceEdit_->setText(Q(editor_.Entry(index).Text));
  inPlaceEdit_->show();
  inPlaceEdit_->selectAll();
  inPlaceEdit_->setFocus();
}

void TfrmWaterMark::InPlaceEdited(const QString& text) {
  // editIndex_ is -1 once editing has ended, and then nothing is written.
  if (editIndex_ < 0 || editIndex_ >= editor_.Count()) return;
  editor_.Entry(editIndex_).Text = text.toStdString();
  if (QListWidgetItem* item = itemList_->item(editIndex_)) item->setText(text);
  // RebuildCurrentText acts on the current entry, so the edited entry is made current first.
  if (editor_.Current() != editIndex_) SelectEntry(editIndex_);
  RebuildCurrentText();
}

// ---- Effect page ---------------------------------------------------------------------------

void TfrmWaterMark::EffectChanged() {
  // Reads all four sliders, not only the one that changed. The result is then copied under the
  // lock to the snapshot that HookFrame reads on the player's threads.
  adjustments_.Brightness = brightnessSlider_->value();
  adjustments_.Contrast = contrastSlider_->value();
  adjustments_.Saturation = saturationSlider_->value();
  adjustments_.Exposure = exposureSlider_->value();
  {
    std::lock_guard lock(frameLock_);
    hookAdjustments_ = adjustments_;
  }
  if (!syncing_) ShowStillWithEffects();
}

// While paused no frame comes from the player: the last one is processed here and shown.
void TfrmWaterMark::ShowStillWithEffects() {
  // Needs a paused player and a raw frame copy. The raw copy is processed each time, so repeated
  // changes never stack on an already adjusted picture.
  if (!player_.IsPaused() || duration_ < 0) return;
  TBitmap still;
  {
    std::lock_guard lock(frameLock_);
    if (!hasFrameCopy_) return;
    still.Assign(frameCopy_);
  }
  ProcessPreviewFrame(still, crop_, adjustments_);
  const QImage picture = QImage(still.Bits(), still.Width(), still.Height(), still.BytesPerLine(),
                                QImage::Format_BGR888)
                             .copy();
  {
    std::lock_guard lock(frameLock_);
    latest_ = picture;
  }
  layerView_->SetPicture(picture);
  // The still is shown in the layer view, even on the Effect page, where the paused player surface
  // would not change.
  previewStack_->setCurrentWidget(layerView_);
}

void TfrmWaterMark::ResetEffects() {
  {
    // Under the guard, each slider change updates adjustments_ without redrawing a still. The
    // final EffectChanged reads the neutral values back and redraws once.
    TSyncing sync(syncing_);
    brightnessSlider_->setValue(kNeutralBrightness);
    contrastSlider_->setValue(kNeutralContrast);
    saturationSlider_->setValue(kNeutralSaturation);
    exposureSlider_->setValue(kNeutralExposure);
    processTextCheck_->setChecked(false);
    processImageCheck_->setChecked(false);
  }
  adjustments_.Reset();
  EffectChanged();
}

void TfrmWaterMark::ShowPage(int page) {
  inPlaceEdit_->hide();
  // Page 0 shows the layer view for placing items; any other page shows the player's surface.
  previewStack_->setCurrentWidget(page == 0 ? static_cast<QWidget*>(layerView_)
                                            : static_cast<QWidget*>(previewSurface_));
}

// ---- Closing -------------------------------------------------------------------------------

void TfrmWaterMark::done(int result) {
  // Makes a second call a no-op. closing_ also makes TakeFrame, PlayerPosition and PlayerState
  // ignore calls that were still on the way.
  if (closing_) return;
  closing_ = true;
  if (result == QDialog::Accepted && row_ >= 0 && row_ < files_.Count()) {
    // Stores the entries and the adjustments into the row. Each layer id is resolved to the
    // layer's current rectangle and opacity, or to nothing when the layer is gone. The model is
    // then told the row changed.
    editor_.StoreToRow(
        files_.Record(row_),
        [this](int id) -> std::optional<TLayerState> {
          if (!layerView_->HasLayer(id)) return std::nullopt;
          return TLayerState{layerView_->LayerRect(id), layerView_->LayerOpacity(id)};
        },
        adjustments_);
    list_.Model()->RowChanged(row_);
  }
  // The player stops before the dialog closes, so no frame or state handler runs afterwards.
  StopPlayer();
  layerView_->Select(-1);
  QDialog::done(result);
}

}  // namespace orvo

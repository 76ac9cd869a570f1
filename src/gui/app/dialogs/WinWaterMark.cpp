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

constexpr QSize kPreviewSize(440, 330);
constexpr int kEntryHeight = 24;
constexpr int kKindRole = Qt::UserRole + 1;
// The range slider's milliseconds fit an int.
constexpr double kMaxRangeMilliseconds = 2'000'000'000.0;

int RangeValue(double seconds) {
  return static_cast<int>(
      std::clamp<double>(std::round(seconds * 1000.0), 0.0, kMaxRangeMilliseconds));
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Marks controls as being set by the program for a scope, so their handlers write nothing back.
class TSyncing {
 public:
  explicit TSyncing(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
  ~TSyncing() { flag_ = old_; }
  TSyncing(const TSyncing&) = delete;
  TSyncing& operator=(const TSyncing&) = delete;

 private:
  bool& flag_;
  bool old_;
};

QColor PickerQColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The two 16 x 16 list icons, drawn once.
QPixmap TextIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(40, 70, 140));
  p.setBrush(QColor(225, 234, 250));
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
    const QPixmap& icon = index.data(kKindRole).toInt() == 1 ? imageIcon : textIcon;
    const int iconLeft = r.left() + 2;
    painter->drawPixmap(iconLeft, r.top() + (r.height() - 16) / 2, icon);
    const QRect textRect(iconLeft + 19, r.top(), r.right() - (iconLeft + 19) - 2, r.height());
    const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                       Qt::ElideRight, textRect.width());
    painter->setPen(QColor(20, 20, 20));
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kEntryHeight);
  }
};

QLabel* Label(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  return label;
}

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

QToolButton* Arrow(const char* name, Qt::ArrowType type) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setArrowType(type);
  button->setFixedSize(20, 12);
  button->setAutoRepeat(true);
  return button;
}

QPushButton* Button(const QString& text, const char* name) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  button->setAutoDefault(false);
  return button;
}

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
  setObjectName("frmWaterMark");
  setWindowTitle("Water Mark");
  setModal(true);
  BuildControls();
  WireControls();

  if (!files_.Empty()) {
    row_ = list_.SelectedOrFirstRow(true);
    const TlvFilesRecord& record = files_.Record(row_);
    setWindowTitle(Q(WaterMarkTitle(record.SourceFile.empty() ? files_.Row(row_).Caption
                                                              : record.SourceFile)));
    adjustments_ = TWmAdjustments::FromRow(record);
    crop_ = TWmCropMargins::FromRow(record);
    // The items are read now, so that a file that cannot be played still keeps them.
    editor_.LoadFromRow(record);
  }
  hookAdjustments_ = adjustments_;

  {
    // Each slider's change reads all four back, so the row's values are taken first.
    const TWmAdjustments stored = adjustments_;
    TSyncing sync(syncing_);
    trcBrightness_->setValue(stored.Brightness);
    trcContrast_->setValue(stored.Contrast);
    trcSaturation_->setValue(stored.Saturation);
    trcExposure_->setValue(stored.Exposure);
    chkProcessText_->setChecked(stored.ProcessText);
    chkProcessImage_->setChecked(stored.ProcessImage);
    adjustments_ = stored;
    hookAdjustments_ = stored;
  }
  RefreshList();
  ShowItemControls();

  player_.OnFileOpen = [this](TCustomPlayer&, int64_t duration, int32_t w, int32_t h,
                              int32_t& screenWidth, int32_t& screenHeight) {
    FileOpened(duration, w, h, screenWidth, screenHeight);
  };
  player_.OnHook = [this](TCustomPlayer&, TBitmap& frame, int64_t pts) { HookFrame(frame, pts); };
  player_.OnPosition = [this](TCustomPlayer&, int64_t pts) { PlayerPosition(pts); };
  player_.OnState = [this](TCustomPlayer&, TPlayState state) { PlayerState(state); };
}

TfrmWaterMark::~TfrmWaterMark() { StopPlayer(); }

void TfrmWaterMark::BuildControls() {
  pages_ = new QTabWidget;
  pages_->setObjectName("suiPageControl1");
  pages_->addTab(BuildWatermarkPage(), "Watermark");
  pages_->addTab(BuildEffectPage(), "Effect");

  btnHelp_ = Button("&Help", "btnHelp");
  btnOk_ = Button("&Ok", "btnOk");
  btnCancel_ = Button("&Cancel", "btnCancel");
  for (QPushButton* b : {btnHelp_, btnOk_, btnCancel_}) b->setMinimumWidth(84);

  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  top->addWidget(pages_, 1);
  top->addWidget(BuildPreviewGroup(), 0, Qt::AlignTop);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(btnHelp_);
  bottom->addStretch(1);
  bottom->addWidget(btnOk_);
  bottom->addWidget(btnCancel_);

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(10, 10, 10, 10);
  main->setSpacing(8);
  main->addLayout(top, 1);
  main->addLayout(bottom);
  // The layouts' own minimum holds the 440 x 330 preview whole; the window starts at least as
  // large as its classic size.
  const QSize hint = minimumSizeHint();
  resize(std::max(786, hint.width()), std::max(605, hint.height()));
}

QWidget* TfrmWaterMark::BuildWatermarkPage() {
  auto* page = new QWidget;
  page->setObjectName("suiTabSheet1");

  lsbox_ = new QListWidget;
  lsbox_->setObjectName("lsbox");
  lsbox_->setItemDelegate(new TWmListDelegate(lsbox_));
  lsbox_->setUniformItemSizes(true);
  lsbox_->setSelectionMode(QAbstractItemView::SingleSelection);
  lsbox_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lsbox_->setMinimumHeight(4 * kEntryHeight + 4);
  edt1_ = new QLineEdit(lsbox_->viewport());
  edt1_->setObjectName("edt1");
  edt1_->hide();
  edt1_->installEventFilter(this);
  QFont editFont = edt1_->font();
  editFont.setPointSize(11);
  edt1_->setFont(editFont);

  btnAddText_ = Button("Add Text", "btnAddText");
  btnAddImage_ = Button("Add Image", "btnAddImage");
  btnDelete_ = Button("Delete", "btnDelete");
  btnUp_ = Button("Up", "btnUp");
  btnDown_ = Button("Down", "btnDown");
  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(3);
  for (QPushButton* b : {btnAddText_, btnAddImage_, btnDelete_, btnUp_, btnDown_}) {
    b->setFixedWidth(84);
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  auto* items = new QHBoxLayout;
  items->addWidget(lsbox_, 1);
  items->addLayout(buttons);

  trcTextHoriz_ = Slider("trcTextHoriz", 0, 100);
  edtTextHoriz_ = ValueEdit("edtTextHoriz");
  trcTextVert_ = Slider("trcTextVert", 0, 100);
  edtTextVert_ = ValueEdit("edtTextVert");
  trcTextTran_ = Slider("trcTextTran", 0, 255);
  edtTextTran_ = ValueEdit("edtTextTran");
  auto* positions = new QGridLayout;
  positions->setVerticalSpacing(2);
  positions->addWidget(Label("Horizontal Position:", "lbl6"), 0, 0);
  positions->addWidget(trcTextHoriz_, 0, 1);
  positions->addWidget(edtTextHoriz_, 0, 2);
  positions->addWidget(Label("Vertical Position:", "lbl9"), 1, 0);
  positions->addWidget(trcTextVert_, 1, 1);
  positions->addWidget(edtTextVert_, 1, 2);
  positions->addWidget(Label("Transparency:", "lbl10"), 2, 0);
  positions->addWidget(trcTextTran_, 2, 1);
  positions->addWidget(edtTextTran_, 2, 2);

  auto* lbl3 = Label("Set the period of time when a watermark will be \nshow in the video", "lbl3");
  trcRange_ = new TRangeSlider;
  trcRange_->setObjectName("trcRange");
  trcRange_->SetRange(0, 0);
  // The time boxes take typed times (Enter or leaving the box) and step with Up and Down.
  edtStart_ = ValueEdit("edtStart", 96);
  edtEnd_ = ValueEdit("edtEnd", 96);
  for (QLineEdit* box : {edtStart_, edtEnd_}) {
    box->setReadOnly(false);
    box->setFocusPolicy(Qt::StrongFocus);
    box->installEventFilter(this);
  }
  btnStartUp1_ = Arrow("btnStartUp1", Qt::UpArrow);
  btnStartUpStartDown_ = Arrow("btnStartUpStartDown", Qt::DownArrow);
  btnStartUpEndUp_ = Arrow("btnStartUpEndUp", Qt::UpArrow);
  btnStartUpEndDown_ = Arrow("btnStartUpEndDown", Qt::DownArrow);
  auto* times = new QHBoxLayout;
  times->setSpacing(4);
  times->addWidget(Label("Start time:", "lbl5"));
  times->addWidget(edtStart_);
  times->addWidget(ArrowPair(btnStartUp1_, btnStartUpStartDown_));
  times->addStretch(1);
  times->addWidget(Label("End Time:", "lbl7"));
  times->addWidget(edtEnd_);
  times->addWidget(ArrowPair(btnStartUpEndUp_, btnStartUpEndDown_));

  suiGroupBox2_ = new QGroupBox("Font background color");
  suiGroupBox2_->setObjectName("suiGroupBox2");
  rb1_ = new QRadioButton("Background color");
  rb1_->setObjectName("rb1");
  rb2_ = new QRadioButton("Transparent");
  rb2_->setObjectName("rb2");
  suiColorBoxbackground_ = ColourPicker("suiColorBoxbackground");
  auto* background = new QGridLayout(suiGroupBox2_);
  background->setContentsMargins(8, 6, 8, 6);
  background->setVerticalSpacing(2);
  background->addWidget(rb1_, 0, 0);
  background->addWidget(suiColorBoxbackground_, 0, 1);
  background->addWidget(rb2_, 1, 0);
  background->setColumnStretch(1, 1);

  suiColorBoxcmb_ = ColourPicker("suiColorBoxcmb");
  suiFontCmb_ = new QFontComboBox;
  suiFontCmb_->setObjectName("suiFontCmb");
  suiFontCmb_->setMinimumContentsLength(12);
  suiFontSizeCmb_ = new QComboBox;
  suiFontSizeCmb_->setObjectName("suiFontSizeCmb");
  suiChkBold_ = new QCheckBox("Bold");
  suiChkBold_->setObjectName("suiChkBold");
  suiChkItalic_ = new QCheckBox("Italic");
  suiChkItalic_->setObjectName("suiChkItalic");
  suiChkUnderline_ = new QCheckBox("Underline");
  suiChkUnderline_->setObjectName("suiChkUnderline");
  suiChkStrikeOut_ = new QCheckBox("Strikeout");
  suiChkStrikeOut_->setObjectName("suiChkStrikeOut");
  auto* styles = new QGridLayout;
  styles->setContentsMargins(0, 0, 0, 0);
  styles->setVerticalSpacing(0);
  styles->addWidget(suiChkBold_, 0, 0);
  styles->addWidget(suiChkItalic_, 0, 1);
  styles->addWidget(suiChkUnderline_, 1, 0);
  styles->addWidget(suiChkStrikeOut_, 1, 1);
  auto* font = new QGridLayout;
  font->setVerticalSpacing(3);
  font->addWidget(Label("Font Color:", "lbl4"), 0, 0);
  font->addWidget(suiColorBoxcmb_, 0, 1);
  font->addWidget(Label("Font:", "lbl1"), 1, 0);
  font->addWidget(suiFontCmb_, 1, 1);
  font->addWidget(Label("Font Size:", "lbl11"), 2, 0);
  font->addWidget(suiFontSizeCmb_, 2, 1);
  font->addWidget(Label("Font Style:", "lbl2"), 3, 0, Qt::AlignTop);
  font->addLayout(styles, 3, 1);
  font->setColumnStretch(1, 1);

  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(6);
  column->addLayout(items);
  column->addLayout(positions);
  column->addWidget(lbl3);
  column->addWidget(trcRange_);
  column->addLayout(times);
  column->addWidget(suiGroupBox2_);
  column->addLayout(font);
  column->addStretch(1);
  return page;
}

QWidget* TfrmWaterMark::BuildEffectPage() {
  auto* page = new QWidget;
  page->setObjectName("suiTabSheet3");
  auto* grid = new QGridLayout;
  grid->setVerticalSpacing(10);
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
      {"Brightness:", "lbl19", "trcBrightness", "spedtBrightness", 0, 512, &trcBrightness_,
       &spedtBrightness_},
      {"Contrast:", "lbl18", "trcContrast", "spedtContrast", -100, 100, &trcContrast_,
       &spedtContrast_},
      {"Saturation:", "lbl20", "trcSaturation", "spedtSaturation", 0, 512, &trcSaturation_,
       &spedtSaturation_},
      {"Exposure:", "lbl21", "trcExposure", "spedtExposure", -255, 512, &trcExposure_,
       &spedtExposure_},
  };
  int r = 0;
  for (const TRow& row : rows) {
    auto* slider = Slider(row.slider, row.minimum, row.maximum);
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
  btnReset_ = Button("Reset", "btnReset");
  chkProcessText_ = new QCheckBox("Process  Added Text");
  chkProcessText_->setObjectName("chkProcessText");
  chkProcessText_->hide();
  chkProcessImage_ = new QCheckBox("Process  Added Image");
  chkProcessImage_->setObjectName("chkProcessImage");
  chkProcessImage_->hide();
  auto* resetRow = new QHBoxLayout;
  resetRow->addStretch(1);
  resetRow->addWidget(btnReset_);

  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(10, 14, 10, 10);
  column->setSpacing(12);
  column->addLayout(grid);
  column->addLayout(resetRow);
  column->addWidget(chkProcessText_);
  column->addWidget(chkProcessImage_);
  column->addStretch(1);
  return page;
}

QWidget* TfrmWaterMark::BuildPreviewGroup() {
  auto* group = new QGroupBox("Source Preview");
  group->setObjectName("grpPreview");

  ImgView_ = new TLayerView;
  ImgView_->setObjectName("ImgView");
  ImgView_->setFixedSize(kPreviewSize);
  imgPreview_ = new TPlayerSurfaceWidget;
  imgPreview_->setObjectName("imgPreview");
  imgPreview_->setFixedSize(kPreviewSize);
  auto* stackHolder = new QWidget;
  stackHolder->setFixedSize(kPreviewSize);
  previewStack_ = new QStackedLayout(stackHolder);
  previewStack_->setContentsMargins(0, 0, 0, 0);
  previewStack_->addWidget(ImgView_);
  previewStack_->addWidget(imgPreview_);
  previewStack_->setCurrentWidget(ImgView_);

  lblPTS_ = Label("Play Time", "lblPTS");
  lblLength_ = Label("Length", "lblLength");
  lblLength_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* labels = new QHBoxLayout;
  labels->addWidget(lblPTS_);
  labels->addStretch(1);
  labels->addWidget(lblLength_);

  spdBtnPlay_ = PlayerButton("play", "play", "spdBtnPlay");
  spdBtnPause_ = PlayerButton("pause", "pause", "spdBtnPause");
  for (QToolButton* b : {spdBtnPlay_, spdBtnPause_}) b->setEnabled(false);
  // A press anywhere takes the handle there and drags it; the release seeks.
  trcPreview_ = new TTrimSlider;
  trcPreview_->setObjectName("trcPreview");
  trcPreview_->setRange(0, 100);
  trcPreview_->setEnabled(false);
  auto* transport = new QHBoxLayout;
  transport->addWidget(spdBtnPlay_);
  transport->addWidget(spdBtnPause_);
  transport->addWidget(trcPreview_, 1);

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
  for (int size = kMinFontSize; size <= kMaxFontSize; ++size)
    suiFontSizeCmb_->addItem(QString::number(size));
  suiFontSizeCmb_->setCurrentText(QString::number(kDefaultFontSize));
  {
    std::vector<std::string> families;
    for (const QString& family : QFontDatabase::families()) families.push_back(family.toStdString());
    suiFontCmb_->setCurrentFont(QFont(Q(DefaultFontName(families))));
  }
  suiColorBoxcmb_->setCurrentIndex(kDefaultTextColorIndex);
  suiColorBoxbackground_->setCurrentIndex(kDefaultBackColorIndex);
  trcTextTran_->setValue(kDefaultItemOpacity);
  edtTextTran_->setText(QString::number(kDefaultItemOpacity));
  edtTextHoriz_->setText("0");
  edtTextVert_->setText("0");
  rb1_->setChecked(true);

  connect(btnAddText_, &QPushButton::clicked, this, &TfrmWaterMark::AddText);
  connect(btnAddImage_, &QPushButton::clicked, this, &TfrmWaterMark::AddImage);
  connect(btnDelete_, &QPushButton::clicked, this, &TfrmWaterMark::DeleteItem);
  connect(btnUp_, &QPushButton::clicked, this, [this] { MoveItem(true); });
  connect(btnDown_, &QPushButton::clicked, this, [this] { MoveItem(false); });
  connect(lsbox_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!syncing_) SelectEntry(row);
  });
  connect(lsbox_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    SelectEntry(lsbox_->row(item));
  });
  connect(lsbox_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    const int index = lsbox_->row(item);
    if (index >= 0 && index < editor_.Count() && editor_.Entry(index).Item.Kind == 0)
      StartInPlaceEdit(index);
  });
  connect(edt1_, &QLineEdit::textEdited, this, &TfrmWaterMark::InPlaceEdited);
  connect(edt1_, &QLineEdit::editingFinished, this, [this] {
    edt1_->hide();
    editIndex_ = -1;
  });

  connect(ImgView_, &TLayerView::LayerPressed, this, &TfrmWaterMark::LayerPressed);
  connect(ImgView_, &TLayerView::LayerMoved, this, &TfrmWaterMark::LayerMoved);
  connect(trcTextHoriz_, &QSlider::valueChanged, this, &TfrmWaterMark::HorizontalMoved);
  connect(trcTextVert_, &QSlider::valueChanged, this, &TfrmWaterMark::VerticalMoved);
  connect(trcTextTran_, &QSlider::valueChanged, this, &TfrmWaterMark::TransparencyMoved);
  connect(trcRange_, &TRangeSlider::Changed, this, &TfrmWaterMark::RangeChanged);
  connect(btnStartUp1_, &QToolButton::clicked, this,
          [this] { StepTime(true, kWindowButtonStep); });
  connect(btnStartUpStartDown_, &QToolButton::clicked, this,
          [this] { StepTime(true, -kWindowButtonStep); });
  connect(btnStartUpEndUp_, &QToolButton::clicked, this,
          [this] { StepTime(false, kWindowButtonStep); });
  connect(btnStartUpEndDown_, &QToolButton::clicked, this,
          [this] { StepTime(false, -kWindowButtonStep); });
  connect(edtStart_, &QLineEdit::editingFinished, this, [this] { TimeTyped(true); });
  connect(edtEnd_, &QLineEdit::editingFinished, this, [this] { TimeTyped(false); });
  connect(trcPreview_, &QSlider::sliderPressed, this, [this] { editor_.SliderPressed(); });
  connect(trcPreview_, &QSlider::sliderReleased, this, &TfrmWaterMark::SliderReleased);
  // Keys and the wheel move the handle without a press: each such step seeks at once.
  connect(trcPreview_, &QAbstractSlider::actionTriggered, this, [this](int action) {
    if (action == QAbstractSlider::SliderMove || trcPreview_->isSliderDown() || duration_ <= 0)
      return;
    player_.Seek(0, false,
                 editor_.SliderReleased(trcPreview_->sliderPosition(), trcPreview_->maximum()));
  });

  // Font, size, colours and styles go into the current text item, which is then redrawn.
  auto fontChanged = [this] {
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
  connect(suiFontCmb_, &QFontComboBox::currentFontChanged, this, fontChanged);
  connect(suiFontSizeCmb_, &QComboBox::currentIndexChanged, this, [this, fontChanged] {
    fontChanged();
    if (!syncing_) HorizontalMoved(trcTextHoriz_->value());
  });
  connect(suiColorBoxcmb_, &QComboBox::currentIndexChanged, this, fontChanged);
  for (QCheckBox* box : {suiChkBold_, suiChkItalic_, suiChkUnderline_, suiChkStrikeOut_})
    connect(box, &QCheckBox::toggled, this, fontChanged);
  connect(suiColorBoxbackground_, &QComboBox::currentIndexChanged, this, [this] {
    if (syncing_) return;
    TWmEntry* entry = editor_.CurrentEntry();
    if (!entry || entry->Item.Kind != 0) return;
    entry->Item.BackColor = PickerColor(suiColorBoxbackground_);
    RebuildCurrentText();
  });
  auto backgroundChoice = [this](bool filled) {
    suiColorBoxbackground_->setEnabled(filled);
    if (syncing_) return;
    TWmEntry* entry = editor_.CurrentEntry();
    if (!entry || entry->Item.Kind != 0) return;
    entry->Item.HasBackColor = filled;
    RebuildCurrentText();
  };
  connect(rb1_, &QRadioButton::toggled, this, [backgroundChoice](bool on) {
    if (on) backgroundChoice(true);
  });
  connect(rb2_, &QRadioButton::toggled, this, [backgroundChoice](bool on) {
    if (on) backgroundChoice(false);
  });

  // Effect page: each slider and its spin edit show one value.
  const std::pair<QSlider*, QSpinBox*> effects[] = {{trcBrightness_, spedtBrightness_},
                                                     {trcContrast_, spedtContrast_},
                                                     {trcSaturation_, spedtSaturation_},
                                                     {trcExposure_, spedtExposure_}};
  for (const auto& [slider, spin] : effects) {
    connect(slider, &QSlider::valueChanged, this, [this, spin = spin](int value) {
      spin->setValue(value);
      EffectChanged();
    });
    connect(spin, &QSpinBox::valueChanged, this, [slider = slider](int value) {
      slider->setValue(value);
    });
  }
  connect(chkProcessText_, &QCheckBox::toggled, this,
          [this](bool on) { adjustments_.ProcessText = on; });
  connect(chkProcessImage_, &QCheckBox::toggled, this,
          [this](bool on) { adjustments_.ProcessImage = on; });
  connect(btnReset_, &QPushButton::clicked, this, &TfrmWaterMark::ResetEffects);

  connect(pages_, &QTabWidget::currentChanged, this, &TfrmWaterMark::ShowPage);
  connect(spdBtnPlay_, &QToolButton::clicked, this, &TfrmWaterMark::Play);
  connect(spdBtnPause_, &QToolButton::clicked, this, &TfrmWaterMark::Pause);
  connect(btnHelp_, &QPushButton::clicked, this, [this] { desktop_.OpenUrl(kWaterMarkHelpUrl); });
  connect(btnOk_, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- Player --------------------------------------------------------------------------------

void TfrmWaterMark::showEvent(QShowEvent* event) {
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
  if (closing_ || row_ < 0) return;
  if (!player_.LibrariesLoaded() && !player_.LoadLibraries()) return;
  player_.Hook = true;
  if (player_.Open(files_.Row(row_).Caption, imgPreview_, false)) {
    spdBtnPlay_->setEnabled(false);
    spdBtnPause_->setEnabled(true);
    trcPreview_->setEnabled(duration_ > 0);
  } else {
    player_.Hook = false;
  }
}

void TfrmWaterMark::StopPlayer() {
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
  screenWidth = imgPreview_->width();
  screenHeight = imgPreview_->height();
  duration_ = duration;
  lblLength_->setText(Q("Duration:    " + FormatClock(std::max<int64_t>(0, duration))));
  lblPTS_->setText("0.0");
  editor_.SetDuration(duration);
  editor_.ClearSeeking();
  // The range slider counts milliseconds, as the time boxes show them.
  const int last = static_cast<int>(
      std::min<double>(std::lround(DurationSeconds(duration) * 1000.0), kMaxRangeMilliseconds));
  {
    TSyncing sync(syncing_);
    trcRange_->SetRange(0, last);
    trcRange_->SetValues(0, last);
  }
  trcPreview_->setRange(0, std::max(1, trcPreview_->width()));
  trcPreview_->setValue(0);
  trcPreview_->SetThumbVisible(duration > 0);
  trcPreview_->setEnabled(duration > 0);
  pictureSize_ = QSize(std::max(0, frameWidth), std::max(0, frameHeight));
  {
    TSyncing sync(syncing_);
    trcTextHoriz_->setRange(0, pictureSize_.width());
    trcTextVert_->setRange(0, pictureSize_.height());
  }
  MakeLayers();
  RefreshList();
  SelectEntry(editor_.Count() - 1);
}

void TfrmWaterMark::HookFrame(TBitmap& frame, int64_t pts) {
  TWmAdjustments adjustments;
  {
    std::lock_guard lock(frameLock_);
    adjustments = hookAdjustments_;
    frameCopy_.Assign(frame);
    hasFrameCopy_ = true;
  }
  // Drawn into the player's own frame, so its display shows the same picture.
  ProcessPreviewFrame(frame, crop_, adjustments);
  QImage shown = QImage(frame.Bits(), frame.Width(), frame.Height(), frame.BytesPerLine(),
                        QImage::Format_BGR888)
                     .copy();
  bool post = false;
  {
    std::lock_guard lock(frameLock_);
    latest_ = std::move(shown);
    latestPts_ = pts;
    ++framesProcessed_;
    post = !postPending_;
    postPending_ = true;
  }
  // Without waiting: a frame arriving before the last one was taken replaces it.
  if (post) QMetaObject::invokeMethod(this, &TfrmWaterMark::TakeFrame, Qt::QueuedConnection);
}

void TfrmWaterMark::TakeFrame() {
  QImage picture;
  {
    std::lock_guard lock(frameLock_);
    postPending_ = false;
    picture = latest_;
    shownPts_ = latestPts_;
  }
  if (closing_ || picture.isNull()) return;
  ImgView_->SetPicture(picture);
  UpdateVisibility();
}

QImage TfrmWaterMark::PreviewPicture() const {
  std::lock_guard lock(frameLock_);
  return latest_;
}

int64_t TfrmWaterMark::FramesProcessed() const {
  std::lock_guard lock(frameLock_);
  return framesProcessed_;
}

void TfrmWaterMark::PlayerPosition(int64_t pts) {
  lblPTS_->setText(Q("Time:    " + FormatClock(pts)));
  // The slider follows playback unless the user holds it or its seek is still on the way; at the
  // end it rests at the start until Play.
  if (closing_ || !editor_.PositionReported(pts) || !trcPreview_->isEnabled()) return;
  trcPreview_->setValue(editor_.SliderValue(pts, trcPreview_->maximum()));
}

void TfrmWaterMark::PlayerState(TPlayState state) {
  if (state != TPlayState::psEnd || closing_) return;
  // The end: rewound and paused, ready to play again.
  editor_.ClearSeeking();
  trcPreview_->setValue(0);
  player_.Seek(4, false, 0);
  player_.Pause();
  spdBtnPlay_->setEnabled(true);
  spdBtnPause_->setEnabled(false);
  trcPreview_->setEnabled(false);
  std::lock_guard lock(frameLock_);
  hasFrameCopy_ = false;
}

void TfrmWaterMark::Play() {
  player_.Resume();
  spdBtnPlay_->setEnabled(false);
  spdBtnPause_->setEnabled(true);
  trcPreview_->setEnabled(duration_ > 0);
  ShowPage(pages_->currentIndex());
}

void TfrmWaterMark::Pause() {
  player_.Pause();
  spdBtnPause_->setEnabled(false);
  spdBtnPlay_->setEnabled(true);
}

bool TfrmWaterMark::eventFilter(QObject* watched, QEvent* event) {
  // Escape ends typing in place (what was typed stays) instead of closing the dialog.
  if (watched == edt1_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    edt1_->hide();
    editIndex_ = -1;
    lsbox_->setFocus();
    return true;
  }
  // Up and Down in a time box step its time; what was typed and not yet taken is dropped.
  if ((watched == edtStart_ || watched == edtEnd_) && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      StepTime(watched == edtStart_, key == Qt::Key_Up ? kWindowKeyStep : -kWindowKeyStep);
      return true;
    }
    // Enter takes the time here and stays in the box, rather than pressing a dialog button.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      TimeTyped(watched == edtStart_);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmWaterMark::SliderReleased() {
  const int64_t target = editor_.SliderReleased(trcPreview_->value(), trcPreview_->maximum());
  if (duration_ > 0) player_.Seek(0, false, target);
}

// ---- Items ---------------------------------------------------------------------------------

void TfrmWaterMark::MakeLayers() {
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
    item.LayerId = ImgView_->AddLayer(
        image, QRectF(item.ImageLeft, item.ImageTop, image.width(), image.height()),
        item.ImageAlpha, 1);
  } else {
    if (IsBlankText(entry.Text)) return -1;
    const QImage image = TextLayerImage(item.Font, entry.Text, item.BackColor, item.HasBackColor);
    item.LayerId = ImgView_->AddLayer(
        image, QRectF(item.TextLeft, item.TextTop, item.TextWidth, item.TextHeight),
        item.TextAlpha, 0);
  }
  return item.LayerId;
}

void TfrmWaterMark::RefreshList() {
  {
    TSyncing sync(syncing_);
    while (lsbox_->count() > editor_.Count()) delete lsbox_->takeItem(lsbox_->count() - 1);
    while (lsbox_->count() < editor_.Count()) lsbox_->addItem(QString());
    for (int i = 0; i < editor_.Count(); ++i) {
      QListWidgetItem* item = lsbox_->item(i);
      item->setText(Q(editor_.Entry(i).Text));
      item->setData(kKindRole, editor_.Entry(i).Item.Kind);
      item->setToolTip(Q(editor_.Entry(i).Text));
    }
    lsbox_->setCurrentRow(editor_.Current());
  }
  lsbox_->viewport()->update();
}

void TfrmWaterMark::SelectEntry(int index) {
  editor_.SetCurrent(index);
  {
    TSyncing sync(syncing_);
    lsbox_->setCurrentRow(editor_.Current());
  }
  const TWmEntry* entry = editor_.CurrentEntry();
  ImgView_->Select(entry && ImgView_->HasLayer(entry->Item.LayerId) ? entry->Item.LayerId : -1);
  ShowItemControls();
  lsbox_->viewport()->update();
}

// The controls show the current item; without one the item controls are idle.
void TfrmWaterMark::ShowItemControls() {
  const TWmEntry* entry = editor_.CurrentEntry();
  const bool any = entry != nullptr;
  const bool text = any && entry->Item.Kind == 0;
  {
    TSyncing sync(syncing_);
    if (any) {
      const TWmItemRec& item = entry->Item;
      const int id = item.LayerId;
      const bool layer = ImgView_->HasLayer(id);
      const QRectF rect = layer ? ImgView_->LayerRect(id)
                                : (text ? QRectF(item.TextLeft, item.TextTop, 0, 0)
                                        : QRectF(item.ImageLeft, item.ImageTop, 0, 0));
      const int opacity = layer ? ImgView_->LayerOpacity(id) : (text ? item.TextAlpha : item.ImageAlpha);
      trcTextHoriz_->setValue(RoundCoordinate(rect.left()));
      trcTextVert_->setValue(RoundCoordinate(rect.top()));
      trcTextTran_->setValue(opacity);
      edtTextHoriz_->setText(QString::number(trcTextHoriz_->value()));
      edtTextVert_->setText(QString::number(trcTextVert_->value()));
      edtTextTran_->setText(QString::number(opacity));
      ShowWindowTimes();
      if (text) {
        SetPickerColor(suiColorBoxcmb_, item.Font.Color);
        SetPickerColor(suiColorBoxbackground_, item.BackColor);
        suiFontSizeCmb_->setCurrentText(QString::number(item.Font.Size));
        suiFontCmb_->setCurrentFont(QFont(Q(item.Font.Name)));
        suiChkBold_->setChecked(item.Font.Bold);
        suiChkItalic_->setChecked(item.Font.Italic);
        suiChkUnderline_->setChecked(item.Font.Underline);
        suiChkStrikeOut_->setChecked(item.Font.StrikeOut);
        (item.HasBackColor ? rb1_ : rb2_)->setChecked(true);
      }
    }
    for (QWidget* w : std::initializer_list<QWidget*>{trcTextHoriz_, trcTextVert_, trcTextTran_,
                                                      trcRange_, btnStartUp1_, btnStartUpStartDown_,
                                                      btnStartUpEndUp_, btnStartUpEndDown_})
      w->setEnabled(any);
    for (QWidget* w : std::initializer_list<QWidget*>{rb1_, rb2_, suiColorBoxcmb_, suiFontCmb_,
                                                      suiFontSizeCmb_, suiChkBold_, suiChkItalic_,
                                                      suiChkUnderline_, suiChkStrikeOut_})
      w->setEnabled(text || !any);
    suiColorBoxbackground_->setEnabled((text || !any) && rb1_->isChecked());
    btnDelete_->setEnabled(any);
    btnUp_->setEnabled(any && editor_.Current() > 0);
    btnDown_->setEnabled(any && editor_.Current() + 1 < editor_.Count());
  }
}

void TfrmWaterMark::LayerPressed(int id) {
  if (pages_->currentIndex() != 0) return;
  edt1_->hide();
  SelectEntry(editor_.IndexOfLayer(id));
}

void TfrmWaterMark::LayerMoved(int id) {
  if (pages_->currentIndex() != 0 || !ImgView_->HasLayer(id)) return;
  const QRectF rect = ImgView_->LayerRect(id);
  {
    TSyncing sync(syncing_);
    trcTextHoriz_->setValue(RoundCoordinate(rect.left()));
    trcTextVert_->setValue(RoundCoordinate(rect.top()));
    edtTextHoriz_->setText(QString::number(trcTextHoriz_->value()));
    edtTextVert_->setText(QString::number(trcTextVert_->value()));
  }
}

void TfrmWaterMark::HorizontalMoved(int value) {
  edtTextHoriz_->setText(QString::number(value));
  if (syncing_) return;
  const TWmEntry* entry = editor_.CurrentEntry();
  if (!entry || !ImgView_->HasLayer(entry->Item.LayerId)) return;
  QRectF rect = ImgView_->LayerRect(entry->Item.LayerId);
  const auto left = SliderMovesLayerEdge(rect.left(), value, trcTextHoriz_->minimum(),
                                         trcTextHoriz_->maximum());
  if (!left) return;
  rect.moveLeft(*left);
  ImgView_->SetLayerRect(entry->Item.LayerId, rect);
}

void TfrmWaterMark::VerticalMoved(int value) {
  edtTextVert_->setText(QString::number(value));
  if (syncing_) return;
  const TWmEntry* entry = editor_.CurrentEntry();
  if (!entry || !ImgView_->HasLayer(entry->Item.LayerId)) return;
  QRectF rect = ImgView_->LayerRect(entry->Item.LayerId);
  const auto top = SliderMovesLayerEdge(rect.top(), value, trcTextVert_->minimum(),
                                        trcTextVert_->maximum());
  if (!top) return;
  rect.moveTop(*top);
  ImgView_->SetLayerRect(entry->Item.LayerId, rect);
}

void TfrmWaterMark::TransparencyMoved(int value) {
  edtTextTran_->setText(QString::number(value));
  if (syncing_) return;
  TWmEntry* entry = editor_.CurrentEntry();
  if (!entry) return;
  if (ImgView_->HasLayer(entry->Item.LayerId)) ImgView_->SetLayerOpacity(entry->Item.LayerId, value);
  (entry->Item.Kind == 1 ? entry->Item.ImageAlpha : entry->Item.TextAlpha) = value;
}

void TfrmWaterMark::RangeChanged(int lower, int upper) {
  if (syncing_) return;
  if (!editor_.CurrentEntry()) return;
  editor_.SetWindow(lower / 1000.0, upper / 1000.0);
  ShowWindowTimes();
  UpdateVisibility();
}

void TfrmWaterMark::ShowWindowTimes() {
  const TWmEntry* entry = editor_.CurrentEntry();
  if (!entry) return;
  TSyncing sync(syncing_);
  // The thumbs show the item's window; the item keeps its values whatever the slider makes of
  // them (its thumbs never meet).
  trcRange_->SetValues(RangeValue(entry->Item.StartSec), RangeValue(entry->Item.EndSec));
  edtStart_->setText(Q(WindowTimeText(entry->Item.StartSec)));
  edtEnd_->setText(Q(WindowTimeText(entry->Item.EndSec)));
}

void TfrmWaterMark::TimeTyped(bool start) {
  if (syncing_ || !editor_.CurrentEntry()) return;
  QLineEdit* box = start ? edtStart_ : edtEnd_;
  if (const std::optional<double> typed = ParseTypedTime(box->text().toStdString()))
    start ? editor_.SetWindowStart(*typed) : editor_.SetWindowEnd(*typed);
  // Shown as taken: kept within the file and the other end, or as it was when unreadable.
  ShowWindowTimes();
  UpdateVisibility();
}

void TfrmWaterMark::StepTime(bool start, double step) {
  if (!editor_.CurrentEntry()) return;
  start ? editor_.StepWindowStart(step) : editor_.StepWindowEnd(step);
  ShowWindowTimes();
  UpdateVisibility();
}

TWmFont TfrmWaterMark::PickerFont() const {
  TWmFont font;
  font.Name = suiFontCmb_->currentFont().family().toStdString();
  font.Size = suiFontSizeCmb_->currentText().toInt();
  if (font.Size <= 0) font.Size = kDefaultFontSize;
  font.Bold = suiChkBold_->isChecked();
  font.Italic = suiChkItalic_->isChecked();
  font.Underline = suiChkUnderline_->isChecked();
  font.StrikeOut = suiChkStrikeOut_->isChecked();
  font.Color = PickerColor(suiColorBoxcmb_);
  return font;
}

TColor TfrmWaterMark::PickerColor(QComboBox* box) const {
  return static_cast<TColor>(box->currentData().toUInt());
}

void TfrmWaterMark::SetPickerColor(QComboBox* box, TColor color) {
  int index = box->findData(QVariant::fromValue<uint>(color));
  if (index < 0) {
    // A colour the list does not offer (set elsewhere): shown as an entry of its own.
    QPixmap swatch(14, 14);
    swatch.fill(PickerQColor(color));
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
  if (!entry || entry->Item.Kind != 0 || IsBlankText(entry->Text)) return;
  TWmItemRec& item = entry->Item;
  QPointF corner(item.TextLeft, item.TextTop);
  int opacity = item.TextAlpha;
  if (ImgView_->HasLayer(item.LayerId)) {
    corner = ImgView_->LayerRect(item.LayerId).topLeft();
    opacity = ImgView_->LayerOpacity(item.LayerId);
    ImgView_->RemoveLayer(item.LayerId);
  }
  const QImage image = TextLayerImage(item.Font, entry->Text, item.BackColor, item.HasBackColor);
  item.LayerId = ImgView_->AddLayer(image, QRectF(corner, QSizeF(image.size())), opacity, 0);
  item.TextWidth = image.width();
  item.TextHeight = image.height();
  item.TextAlpha = opacity;
  item.Kind = 0;
  SyncLayerOrder();
  UpdateVisibility();
  if (ImgView_->HasLayer(item.LayerId)) ImgView_->Select(item.LayerId);
}

// The view draws the layers in the list's order, whatever order they were made in.
void TfrmWaterMark::SyncLayerOrder() {
  const std::vector<int> wanted = editor_.LayerOrder();
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (!ImgView_->HasLayer(wanted[i])) continue;
    std::vector<int> order = ImgView_->LayerOrder();
    auto at = std::find(order.begin(), order.end(), wanted[i]);
    // Lower it until it sits right above the layers already placed.
    size_t position = static_cast<size_t>(at - order.begin());
    size_t placed = 0;
    for (size_t j = 0; j < i; ++j) placed += ImgView_->HasLayer(wanted[j]) ? 1 : 0;
    for (; position > placed; --position) ImgView_->LowerLayer(wanted[i]);
  }
}

void TfrmWaterMark::UpdateVisibility() {
  for (int i = 0; i < editor_.Count(); ++i) {
    const TWmItemRec& item = editor_.Entry(i).Item;
    if (!ImgView_->HasLayer(item.LayerId)) continue;
    const bool visible = ItemVisibleAt(item, shownPts_);
    if (ImgView_->LayerVisible(item.LayerId) != visible)
      ImgView_->SetLayerVisible(item.LayerId, visible);
  }
}

void TfrmWaterMark::AddText() {
  edt1_->hide();
  const TWmFont font = PickerFont();
  const QImage image = TextLayerImage(font, kNewTextItemText, PickerColor(suiColorBoxbackground_),
                                      false);
  const QRectF rect = CenteredRect(ImgView_->ViewCentreInPicture(), QSizeF(image.size()));
  const int id = ImgView_->AddLayer(image, rect, trcTextTran_->value(), 0);
  editor_.AddText(font, PickerColor(suiColorBoxbackground_), trcTextTran_->value(), rect,
                  duration_, id);
  RefreshList();
  UpdateVisibility();
  SelectEntry(editor_.Current());
  StartInPlaceEdit(editor_.Current());
}

void TfrmWaterMark::AddImage() {
  edt1_->hide();
  const std::vector<std::string> chosen = desktop_.ChooseOpenFiles(kWaterMarkImageFilter);
  if (chosen.empty()) return;
  const std::string& path = chosen.front();
  QImage image;
  try {
    image = LoadItemImage(path);
  } catch (const std::exception& e) {
    desktop_.ShowMessage(TBoxKind::Error, "Error", e.what());
    return;
  }
  const QRectF rect = CenteredRect(ImgView_->ViewCentreInPicture(), QSizeF(image.size()));
  const int id = ImgView_->AddLayer(image, rect, trcTextTran_->value(), 1);
  editor_.AddImage(path, trcTextTran_->value(), rect, duration_, id);
  RefreshList();
  UpdateVisibility();
  SelectEntry(editor_.Current());
}

void TfrmWaterMark::DeleteItem() {
  edt1_->hide();
  editIndex_ = -1;
  if (!editor_.CurrentEntry()) return;
  ImgView_->Select(-1);
  const int id = editor_.DeleteCurrent();
  if (id >= 0) ImgView_->RemoveLayer(id);
  RefreshList();
  SelectEntry(editor_.Current());
  lsbox_->setFocus();
}

void TfrmWaterMark::MoveItem(bool up) {
  edt1_->hide();
  editIndex_ = -1;
  if (!(up ? editor_.MoveUp() : editor_.MoveDown())) return;
  SyncLayerOrder();
  RefreshList();
  SelectEntry(editor_.Current());
  lsbox_->setFocus();
}

void TfrmWaterMark::StartInPlaceEdit(int index) {
  if (index < 0 || index >= editor_.Count()) return;
  editIndex_ = index;
  const QRect entry = lsbox_->visualItemRect(lsbox_->item(index));
  edt1_->setGeometry(21, entry.top() + 2, lsbox_->viewport()->width() - 25, 20);
  edt1_->setText(Q(editor_.Entry(index).Text));
  edt1_->show();
  edt1_->selectAll();
  edt1_->setFocus();
}

void TfrmWaterMark::InPlaceEdited(const QString& text) {
  if (editIndex_ < 0 || editIndex_ >= editor_.Count()) return;
  editor_.Entry(editIndex_).Text = text.toStdString();
  if (QListWidgetItem* item = lsbox_->item(editIndex_)) item->setText(text);
  if (editor_.Current() != editIndex_) SelectEntry(editIndex_);
  RebuildCurrentText();
}

// ---- Effect page ---------------------------------------------------------------------------

void TfrmWaterMark::EffectChanged() {
  adjustments_.Brightness = trcBrightness_->value();
  adjustments_.Contrast = trcContrast_->value();
  adjustments_.Saturation = trcSaturation_->value();
  adjustments_.Exposure = trcExposure_->value();
  {
    std::lock_guard lock(frameLock_);
    hookAdjustments_ = adjustments_;
  }
  if (!syncing_) ShowStillWithEffects();
}

// While paused no frame comes from the player: the last one is processed here and shown.
void TfrmWaterMark::ShowStillWithEffects() {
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
  ImgView_->SetPicture(picture);
  previewStack_->setCurrentWidget(ImgView_);
}

void TfrmWaterMark::ResetEffects() {
  {
    TSyncing sync(syncing_);
    trcBrightness_->setValue(kNeutralBrightness);
    trcContrast_->setValue(kNeutralContrast);
    trcSaturation_->setValue(kNeutralSaturation);
    trcExposure_->setValue(kNeutralExposure);
    chkProcessText_->setChecked(false);
    chkProcessImage_->setChecked(false);
  }
  adjustments_.Reset();
  EffectChanged();
}

void TfrmWaterMark::ShowPage(int page) {
  edt1_->hide();
  previewStack_->setCurrentWidget(page == 0 ? static_cast<QWidget*>(ImgView_)
                                            : static_cast<QWidget*>(imgPreview_));
}

// ---- Closing -------------------------------------------------------------------------------

void TfrmWaterMark::done(int result) {
  if (closing_) return;
  closing_ = true;
  if (result == QDialog::Accepted && row_ >= 0 && row_ < files_.Count()) {
    editor_.StoreToRow(
        files_.Record(row_),
        [this](int id) -> std::optional<TLayerState> {
          if (!ImgView_->HasLayer(id)) return std::nullopt;
          return TLayerState{ImgView_->LayerRect(id), ImgView_->LayerOpacity(id)};
        },
        adjustments_);
    list_.Model()->RowChanged(row_);
  }
  StopPlayer();
  ImgView_->Select(-1);
  QDialog::done(result);
}

}  // namespace orvo

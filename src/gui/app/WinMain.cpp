#include "gui/app/WinMain.h"

#include <QAction>
#include <QApplication>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

#include "app/BatchConversion.h"
#include "app/BatchManifest.h"
#include "app/FileAdder.h"
#include "app/FolderChooser.h"
#include "app/OutputFolder.h"
#include "app/SettingsStore.h"
#include "app/WindowPlacement.h"
#include "gui/app/ListKeeper.h"
#include "gui/app/PlayerButton.h"
#include "gui/app/WinSettings.h"
#include "gui/app/dialogs/WinAbout.h"
#include "gui/app/dialogs/WinCrop.h"
#include "gui/app/dialogs/WinFileInfo.h"
#include "gui/app/dialogs/WinPreference.h"
#include "gui/app/dialogs/WinProgress.h"
#include "gui/app/dialogs/WinTrim.h"
#include "gui/app/dialogs/WinWaterMark.h"
#include "gui/widgets/ErrorHandler.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/PlayerSurface.h"
#include "gui/widgets/ProfileChooser.h"
#include "gui/widgets/SkinStyle.h"

// Resources of a static library are registered by name, outside any namespace.
static void InitOrvoResources() { Q_INIT_RESOURCE(orvo); }

namespace orvo {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QToolButton* ToolBarButton(const QString& text, const char* glyph, const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(text);
  button->setIcon(Glyph(glyph));
  button->setIconSize(QSize(32, 32));
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setAutoRaise(true);
  button->setFixedHeight(51);
  button->setMinimumWidth(70);
  return button;
}

// Clicks on a slider's groove jump to the clicked position; a release of the left button over
// the slider reports it.
class TSliderReleaseFilter : public QObject {
 public:
  TSliderReleaseFilter(QSlider* slider, std::function<void()> released)
      : QObject(slider), slider_(slider), released_(std::move(released)) {
    slider->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != slider_ || !slider_->isEnabled()) return false;
    if (event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      QStyleOptionSlider option;
      option.initFrom(slider_);
      option.orientation = slider_->orientation();
      option.minimum = slider_->minimum();
      option.maximum = slider_->maximum();
      option.sliderPosition = slider_->sliderPosition();
      option.sliderValue = slider_->value();
      option.upsideDown = slider_->invertedAppearance();
      const QPoint at = mouse->position().toPoint();
      if (slider_->style()->hitTestComplexControl(QStyle::CC_Slider, &option, at, slider_) ==
          QStyle::SC_SliderHandle)
        return false;  // dragging the handle
      const QRect groove = slider_->style()->subControlRect(QStyle::CC_Slider, &option,
                                                            QStyle::SC_SliderGroove, slider_);
      const QRect handle = slider_->style()->subControlRect(QStyle::CC_Slider, &option,
                                                            QStyle::SC_SliderHandle, slider_);
      const int span = groove.width() - handle.width();
      slider_->setValue(QStyle::sliderValueFromPosition(
          slider_->minimum(), slider_->maximum(), at.x() - groove.left() - handle.width() / 2,
          span, option.upsideDown));
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        slider_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
      slider_->setSliderDown(false);
      released_();
    }
    return false;
  }

 private:
  QSlider* slider_;
  std::function<void()> released_;
};

QAction* Command(const QString& text, const char* name, QObject* parent) {
  auto* action = new QAction(text, parent);
  action->setObjectName(name);
  return action;
}

}  // namespace

TfrmMain::TfrmMain(TAppSession& session, TDesktop& desktop, QWidget* parent)
    : QMainWindow(parent), session_(session), desktop_(desktop) {
  InitOrvoResources();
  setObjectName("frmMain");
  setWindowIcon(Glyph("app"));
  setWindowTitle(Q(Globals().Title()));
  setAcceptDrops(true);

  SelectSkin(ReadSkinIndex(TIniFile(SettingsFile())));

  auto* client = new QWidget(this);
  client->setObjectName("client");
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(7, 2, 7, 5);
  layout->setSpacing(6);

  BuildActions();
  layout->addWidget(BuildToolBar());

  // The list and the preview share the room the window gains, two parts to one, in width and in
  // height; the output controls and the start area stay under them.
  auto* body = new QGridLayout;
  body->setHorizontalSpacing(4);
  body->setVerticalSpacing(6);
  lvFiles_ = new TFileListView(files_, SettingsFile(), Globals().FormatFile(), desktop_, client);
  lvFiles_->setMinimumSize(484, 277);
  keeper_ = new TListKeeper(files_, *lvFiles_, SettingsFile(), Globals().FormatFile(), desktop_, this);
  keeper_->SetLog([this](const std::string& line) {
    AddLogLine(Q(line));
    qWarning("%s", line.c_str());
  });
  body->addWidget(lvFiles_, 0, 0);
  body->addWidget(BuildPreviewGroup(), 0, 1);
  body->addWidget(BuildOutputGroup(), 1, 0);
  auto* startArea = new QWidget(client);
  startArea->setMinimumWidth(268);
  auto* startLayout = new QHBoxLayout(startArea);
  startLayout->setContentsMargins(0, 0, 0, 0);
  btnStart2_ = new QPushButton(Glyph("start"), "&Start", startArea);
  btnStart2_->setObjectName("btnStart2");
  btnStart2_->setIconSize(QSize(32, 32));
  btnStart2_->setFixedSize(105, 59);
  QFont big = btnStart2_->font();
  big.setPointSize(big.pointSize() + 3);
  big.setBold(true);
  btnStart2_->setFont(big);
  startLayout->addWidget(btnStart2_, 0, Qt::AlignCenter);
  connect(btnStart2_, &QPushButton::clicked, this, &TfrmMain::Start);
  btnPause_ = new QPushButton("Pause", startArea);
  btnPause_->setObjectName("btnPause");
  btnResume_ = new QPushButton("Resume", startArea);
  btnResume_->setObjectName("btnResume");
  btnStop_ = new QPushButton("Stop", startArea);
  btnStop_->setObjectName("btnStop");
  for (QPushButton* b : {btnPause_, btnResume_, btnStop_}) {
    b->setVisible(false);
    b->setEnabled(false);
  }
  connect(btnPause_, &QPushButton::clicked, this, [this] { if (frmProgress_) frmProgress_->Pause(); });
  connect(btnResume_, &QPushButton::clicked, this, [this] { if (frmProgress_) frmProgress_->Resume(); });
  connect(btnStop_, &QPushButton::clicked, this, [this] { if (frmProgress_) frmProgress_->reject(); });
  body->addWidget(startArea, 1, 1);
  body->setColumnStretch(0, 2);
  body->setColumnStretch(1, 1);
  body->setRowStretch(0, 1);
  layout->addLayout(body, 1);

  mmoLog_ = new QPlainTextEdit(client);
  mmoLog_->setObjectName("mmoLog");
  mmoLog_->setReadOnly(true);
  mmoLog_->setVisible(false);

  setCentralWidget(client);
  BuildMenus();

  chooser_ = std::make_unique<TProfileChooser>(TProfileChooser::TMode::Main, edt1_, imgbtn1_,
                                                client, SettingsFile());

  connect(lvFiles_, &TFileListView::ListChanged, this, &TfrmMain::UpdateListCommands);
  connect(chooser_.get(), &TProfileChooser::ProfileChosen, lvFiles_,
          &TFileListView::RefreshDestinations);
  connect(lvFiles_, &TFileListView::ListChanged, this, [this] {
    if (files_.Empty()) StopPreview();
  });
  connect(lvFiles_, &TFileListView::PreviewRequested, this, [this](int row) {
    if (row < 0 || row >= files_.Count()) return;
    lvFiles_->setCurrentIndex(lvFiles_->model()->index(row, 0));
    PlayPreview();
  });
  connect(lvFiles_, &TFileListView::FilesAdded, this, [this](int) {
    if (files_.Empty()) return;  // the next add that brings files plays them
    if (preview_.TakePlayAfterAdd()) PlayPreview();
  });
  BuildPlayer();
  connect(lvFiles_, &TFileListView::MenuRequested, this,
          [this](const QPoint& at) { pmList_->popup(at); });
  UpdateListCommands();

  if (!session_.LibraryError().empty()) AddLogLine(Q(session_.LibraryError()));

  // The progress window shows the running conversion's latest frame.
  CCAVC.SetPreviewBitmap(true);
  CCAVC.OnPreviewBitmap = [this](TCustomFFmpegVCL&, const TPreviewInfo& info) {
    if (!info.Bitmap || info.Bitmap->Width() <= 0 || info.Bitmap->Height() <= 0) return;
    // With conversions side by side the window shows the oldest one's pictures.
    if (batch_ && !batch_->FollowsTask(info.TaskIndex)) return;
    std::lock_guard<TBitmap> lock(batchPicture_);
    batchPicture_.Assign(*info.Bitmap);
  };
}

TfrmMain::~TfrmMain() {
  FFPlayer.OnFileOpen = nullptr;
  FFPlayer.OnPosition = nullptr;
  FFPlayer.OnState = nullptr;
  FFPlayer.Stop(true);
  CCAVC.OnPreviewBitmap = nullptr;
  CCAVC.OnProgress = nullptr;
  CCAVC.OnTerminate = nullptr;
  CCAVC.OnCustomHook = nullptr;
}

void TfrmMain::BuildActions() {
  actAdd_ = Command("&Add", "actAdd", this);
  actAdd_->setShortcut(QKeySequence::Open);
  actRemove_ = Command("&Remove", "actRemove", this);
  actClear_ = Command("&Clear", "actClear", this);
  actStart_ = Command("&Start", "actStart", this);
  actExportBatch_ = Command("Export &batch...", "actExportBatch", this);
  actSettings_ = Command("Se&ttings", "actSettings", this);
  actSettings_->setVisible(false);
  actExit_ = Command("&Exit", "actExit", this);
  actCrop_ = Command("&Crop", "actCrop", this);
  actTrim_ = Command("&Trim", "actTrim", this);
  actWaterMark_ = Command("&Video Effect && Water Mark", "actWaterMark", this);
  actWaterMark_->setVisible(false);
  actCheckAll_ = Command("&Check All", "actCheckAll", this);
  actUncheckAll_ = Command("&Uncheck All", "actUncheckAll", this);
  actReverseCheck_ = Command("&Reverse Check", "actReverseCheck", this);
  actCheck_ = Command("C&heck", "actCheck", this);
  actUncheck_ = Command("U&ncheck", "actUncheck", this);
  actPreference_ = Command("&Preference", "actPreference", this);
  actHelp_ = Command("&Help", "actHelp", this);
  actWebSite_ = Command("&Web Site", "actWebSite", this);
  actSupport_ = Command("&Support and Contact", "actSupport", this);
  actAbout_ = Command("&About", "actAbout", this);

  lstCrop_ = Command("&Crop", "lstCrop", this);
  lstTrim_ = Command("&Trim", "lstTrim", this);
  lstWaterMark_ = Command("&Video Effect && Water Mark", "lstWaterMark", this);
  lstAdd_ = Command("Add", "lstAdd", this);
  lstRemove_ = Command("Remove", "lstRemove", this);
  lstClear_ = Command("Clear", "lstClear", this);
  lstStart_ = Command("Start", "lstStart", this);
  lstInfo_ = Command("Video Infomation", "lstInfo", this);

  for (QAction* add : {actAdd_, lstAdd_}) connect(add, &QAction::triggered, this, &TfrmMain::AddFiles);
  for (QAction* remove : {actRemove_, lstRemove_})
    connect(remove, &QAction::triggered, this, &TfrmMain::RemoveFile);
  for (QAction* clear : {actClear_, lstClear_})
    connect(clear, &QAction::triggered, this, &TfrmMain::ClearFiles);
  connect(actSettings_, &QAction::triggered, this, &TfrmMain::OpenSettings);
  connect(actExportBatch_, &QAction::triggered, this, &TfrmMain::ExportBatch);
  connect(actExit_, &QAction::triggered, this, &QWidget::close);
  connect(actCheckAll_, &QAction::triggered, this, [this] { lvFiles_->CheckAll(); });
  connect(actUncheckAll_, &QAction::triggered, this, [this] { lvFiles_->UncheckAll(); });
  connect(actReverseCheck_, &QAction::triggered, this, [this] { lvFiles_->ReverseCheck(); });
  connect(actCheck_, &QAction::triggered, this, [this] { lvFiles_->CheckSelected(true); });
  connect(actUncheck_, &QAction::triggered, this, [this] { lvFiles_->CheckSelected(false); });
  connect(actHelp_, &QAction::triggered, this, [this] { desktop_.OpenUrl(Globals().HelpUrl()); });
  connect(actWebSite_, &QAction::triggered, this, [this] { desktop_.OpenUrl(Globals().WebSiteUrl()); });
  connect(actSupport_, &QAction::triggered, this, [this] { desktop_.OpenUrl(Globals().SupportUrl()); });
  connect(actAbout_, &QAction::triggered, this, &TfrmMain::ShowAbout);
  for (QAction* start : {actStart_, lstStart_})
    connect(start, &QAction::triggered, this, &TfrmMain::Start);
  for (QAction* crop : {actCrop_, lstCrop_}) connect(crop, &QAction::triggered, this, &TfrmMain::OpenCrop);
  for (QAction* trim : {actTrim_, lstTrim_}) connect(trim, &QAction::triggered, this, &TfrmMain::OpenTrim);
  for (QAction* mark : {actWaterMark_, lstWaterMark_})
    connect(mark, &QAction::triggered, this, &TfrmMain::OpenWaterMark);
  connect(lstInfo_, &QAction::triggered, this, &TfrmMain::OpenFileInfo);
  connect(actPreference_, &QAction::triggered, this, &TfrmMain::OpenPreference);
}

void TfrmMain::BuildMenus() {
  mnuFile_ = menuBar()->addMenu("&File");
  mnuFile_->setObjectName("mnuFile");
  mnuFile_->addActions({actAdd_, actRemove_, actClear_, actStart_});
  mnuFile_->addAction(actExportBatch_);
  mnuFile_->addSeparator();
  mnuFile_->addActions({actSettings_, actExit_});

  mnuEdit_ = menuBar()->addMenu("&Edit");
  mnuEdit_->setObjectName("mnuEdit");
  mnuEdit_->addActions({actCrop_, actTrim_, actWaterMark_});
  mnuEdit_->addSeparator();
  mnuEdit_->addActions({actCheckAll_, actUncheckAll_, actReverseCheck_});
  mnuEdit_->addSeparator();
  mnuEdit_->addActions({actCheck_, actUncheck_});
  connect(mnuEdit_, &QMenu::aboutToShow, this, &TfrmMain::UpdateEditMenu);

  mnuTools_ = menuBar()->addMenu("&Tools");
  mnuTools_->setObjectName("mnuTools");
  mnuTools_->addAction(actPreference_);
  mnuSkin_ = mnuTools_->addMenu("&Skin");
  mnuSkin_->setObjectName("mnuSkin");
  skinActions_ = new QActionGroup(this);
  skinActions_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (int i = 0; i < kSkinCount; ++i) {
    QAction* entry = mnuSkin_->addAction(SkinScheme(i).Name);
    entry->setObjectName(QString("actSkin%1").arg(i));
    entry->setCheckable(true);
    skinActions_->addAction(entry);
    connect(entry, &QAction::triggered, this, [this, i] { ChooseSkin(i); });
  }
  connect(mnuSkin_, &QMenu::aboutToShow, this, &TfrmMain::UpdateSkinMenu);

  mnuHelp_ = menuBar()->addMenu("&Help");
  mnuHelp_->setObjectName("mnuHelp");
  mnuHelp_->addAction(actHelp_);
  mnuHelp_->addSeparator();
  mnuHelp_->addActions({actWebSite_, actSupport_, actAbout_});

  pmList_ = new QMenu(this);
  pmList_->setObjectName("pmList");
  pmList_->addActions({lstCrop_, lstTrim_, lstWaterMark_});
  pmList_->addSeparator();
  pmList_->addActions({lstAdd_, lstRemove_, lstClear_, lstStart_});
  pmList_->addSeparator();
  pmList_->addAction(lstInfo_);
  connect(pmList_, &QMenu::aboutToShow, this, &TfrmMain::UpdateListMenu);
}

QWidget* TfrmMain::BuildToolBar() {
  auto* bar = new QFrame(centralWidget() ? centralWidget() : this);
  bar->setObjectName("toolBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  btnAdd_ = ToolBarButton("&Add", "add", "btnAdd", bar);
  btnRemove_ = ToolBarButton("&Remove", "remove", "btnRemove", bar);
  btnClear_ = ToolBarButton("&Clear", "clear", "btnClear", bar);
  btnEdit_ = ToolBarButton("&Edit", "edit", "btnEdit", bar);
  btnSettings_ = ToolBarButton("&Settings", "settings", "btnSettings", bar);
  btnStart_ = ToolBarButton("&Start", "start", "btnStart", bar);
  btnExit_ = ToolBarButton("&Exit", "exit", "btnExit", bar);
  for (QToolButton* b : {btnAdd_, btnRemove_, btnClear_, btnEdit_, btnSettings_, btnStart_, btnExit_})
    row->addWidget(b);
  row->addStretch(1);
  connect(btnAdd_, &QToolButton::clicked, this, &TfrmMain::AddFiles);
  connect(btnRemove_, &QToolButton::clicked, this, &TfrmMain::RemoveFile);
  connect(btnClear_, &QToolButton::clicked, this, &TfrmMain::ClearFiles);
  connect(btnEdit_, &QToolButton::clicked, this,
          [this] { pmList_->popup(btnEdit_->mapToGlobal(QPoint(0, btnEdit_->height()))); });
  connect(btnSettings_, &QToolButton::clicked, this, &TfrmMain::OpenSettings);
  connect(btnExit_, &QToolButton::clicked, this, &QWidget::close);
  connect(btnStart_, &QToolButton::clicked, this, &TfrmMain::Start);
  return bar;
}

QGroupBox* TfrmMain::BuildPreviewGroup() {
  auto* group = new QGroupBox("Preview", this);
  group->setObjectName("grpPreview");
  group->setMinimumSize(268, 283);
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(6, 14, 6, 6);
  column->setSpacing(3);

  pan1_ = new TPlayerSurfaceWidget(group);
  pan1_->setObjectName("pan1");
  pan1_->SetBackgroundColor(QColor(128, 128, 128));
  pan1_->setMinimumSize(256, 183);
  column->addWidget(pan1_, 1);

  auto* times = new QHBoxLayout;
  lblTime_ = new QLabel("00:00:00", group);
  lblTime_->setObjectName("lblTime");
  lblPTS_ = new QLabel("00:00:00", group);
  lblPTS_->setObjectName("lblPTS");
  times->addWidget(lblTime_);
  times->addStretch(1);
  times->addWidget(lblPTS_);
  column->addLayout(times);

  trcPreview_ = new QSlider(Qt::Horizontal, group);
  trcPreview_->setObjectName("trcPreview");
  trcPreview_->setTickPosition(QSlider::NoTicks);
  trcPreview_->setEnabled(false);
  column->addWidget(trcPreview_);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(1);
  imgbtnPlay_ = PlayerButton("play", "play", "imgbtnPlay", group);
  imgbtnPAuse_ = PlayerButton("pause", "pause", "imgbtnPAuse", group);
  imgbtnStop_ = PlayerButton("stop", "stop", "imgbtnStop", group);
  imgbtnSnap_ = PlayerButton("capture", "capture image", "imgbtnSnap", group);
  for (QToolButton* b : {imgbtnPlay_, imgbtnPAuse_, imgbtnStop_, imgbtnSnap_}) controls->addWidget(b);
  connect(imgbtnPlay_, &QToolButton::clicked, this, &TfrmMain::PlayPreview);
  connect(imgbtnPAuse_, &QToolButton::clicked, this, &TfrmMain::PausePreview);
  connect(imgbtnStop_, &QToolButton::clicked, this, &TfrmMain::StopPreview);
  connect(imgbtnSnap_, &QToolButton::clicked, this, &TfrmMain::CaptureSnapshot);
  controls->addStretch(1);
  ckMute_ = new QCheckBox("Mute", group);
  ckMute_->setObjectName("ckMute");
  controls->addWidget(ckMute_);
  column->addLayout(controls);

  auto* volume = new QHBoxLayout;
  auto* volumeLabel = new QLabel("Volume:", group);
  volumeLabel->setObjectName("lblVolume");
  volume->addWidget(volumeLabel);
  trcVolume_ = new QSlider(Qt::Horizontal, group);
  trcVolume_->setObjectName("trcVolume");
  trcVolume_->setRange(0, 128);
  volume->addWidget(trcVolume_, 1);
  column->addLayout(volume);

  connect(ckMute_, &QCheckBox::toggled, this, [this](bool on) { FFPlayer.SetMute(on); });
  connect(trcVolume_, &QSlider::valueChanged, this, [this](int value) { FFPlayer.SetAudioVolume(value); });
  new TSliderReleaseFilter(trcPreview_, [this] {
    if (preview_.Stopped) return;
    FFPlayer.Seek(0, false, preview_.SeekTarget(trcPreview_->value(), trcPreview_->maximum()));
  });
  connect(ckMute_, &QCheckBox::clicked, this, [this](bool on) {
    TIniFile(SettingsFile()).WriteInteger(kSettingsSection, "mute", on ? 1 : 0);
  });
  connect(trcVolume_, &QSlider::sliderReleased, this, [this] {
    TIniFile(SettingsFile()).WriteInteger(kSettingsSection, "volume", trcVolume_->value());
  });
  return group;
}

QGroupBox* TfrmMain::BuildOutputGroup() {
  auto* group = new QGroupBox(this);
  group->setObjectName("grpOutput");
  group->setMinimumSize(484, 73);
  auto* grid = new QGridLayout(group);
  grid->setContentsMargins(8, 10, 8, 8);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(6);

  auto* formatLabel = new QLabel("Output Format:", group);
  formatLabel->setObjectName("lblOutputFormat");
  grid->addWidget(formatLabel, 0, 0);
  edt1_ = new QLineEdit(group);
  edt1_->setObjectName("edt1");
  edt1_->setReadOnly(true);
  grid->addWidget(edt1_, 0, 1);
  imgbtn1_ = new QToolButton(group);
  imgbtn1_->setObjectName("imgbtn1");
  imgbtn1_->setIcon(Glyph("arrow"));
  imgbtn1_->setFixedSize(20, 22);
  grid->addWidget(imgbtn1_, 0, 2);
  btnProfileSettings_ = new QPushButton("Settings", group);
  btnProfileSettings_->setObjectName("btnProfileSettings");
  grid->addWidget(btnProfileSettings_, 0, 3);

  auto* folderLabel = new QLabel("Output Directory:", group);
  folderLabel->setObjectName("lblOutputDirectory");
  grid->addWidget(folderLabel, 1, 0);
  edDirectory_ = new QLineEdit(group);
  edDirectory_->setObjectName("edDirectory");
  edDirectory_->setReadOnly(true);
  grid->addWidget(edDirectory_, 1, 1, 1, 2);
  auto* folderButtons = new QHBoxLayout;
  folderButtons->setSpacing(4);
  btnBrows_ = new QPushButton("Brows", group);
  btnBrows_->setObjectName("btnBrows");
  btnOpen_ = new QPushButton("Open", group);
  btnOpen_->setObjectName("btnOpen");
  folderButtons->addWidget(btnBrows_);
  folderButtons->addWidget(btnOpen_);
  grid->addLayout(folderButtons, 1, 3);
  grid->setColumnStretch(1, 1);

  // Never shown and takes no part in choosing a profile: it only keeps the stored
  // "OutPutFormat" index, read at first show and written when it changes.
  outputFormatBox_ = new QSpinBox(group);
  outputFormatBox_->setObjectName("cbOutputFormat");
  outputFormatBox_->setRange(-1, std::numeric_limits<int>::max());
  outputFormatBox_->setVisible(false);

  const QString listColour = ToQColor(kListBackground).name();
  edDirectory_->setStyleSheet(QString("QLineEdit { background: %1; }").arg(listColour));

  connect(btnProfileSettings_, &QPushButton::clicked, this, &TfrmMain::OpenSettings);
  connect(btnBrows_, &QPushButton::clicked, this, &TfrmMain::Browse);
  connect(btnOpen_, &QPushButton::clicked, this, &TfrmMain::OpenFolder);
  connect(outputFormatBox_, &QSpinBox::valueChanged, this, [this](int index) {
    if (shownOnce_) TIniFile(SettingsFile()).WriteInteger(kSettingsSection, "OutPutFormat", index);
  });
  connect(edDirectory_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!shownOnce_) return;
    TIniFile(SettingsFile()).WriteString(kSettingsSection, "OutPutDir", text.toStdString());
    lvFiles_->RefreshDestinations();
  });
  return group;
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shownOnce_) return;
  FirstShow();
  shownOnce_ = true;
}

void TfrmMain::FirstShow() {
  // The design's size is the smallest the window takes; it grows from there.
  setMinimumSize(minimumSizeHint().expandedTo(QSize(770, 475)));
  resize(minimumSize());
  TIniFile settings(SettingsFile());
  outputFormatBox_->setValue(ReadOutputFormatIndex(settings));
  RestorePlacement(ReadWindowPlacement(settings, TFileListModel::kColumnCount));
  CheckOutputFolders(settings);
  edDirectory_->setText(Q(ReadOutputDir(settings)));
  edDirectory_->setCursorPosition(0);
  trcVolume_->setValue(ReadPreviewVolume(settings));
  ckMute_->setChecked(ReadMute(settings));
  // The player follows the controls even where setting them changed nothing.
  FFPlayer.SetAudioVolume(trcVolume_->value());
  FFPlayer.SetMute(ckMute_->isChecked());
  Globals().SetVersionText(TGlobalObject::GetFileVersionText());
  setWindowTitle(Q(Globals().Title() + Globals().VersionText()));
  chooser_->Fill();
  keeper_->Restore();
}

void TfrmMain::RestorePlacement(const TWindowPlacement& placement) {
  lvFiles_->SetColumnWidths(placement.ColumnWidths);
  if (!placement.Stored) return;
  resize(placement.Width, placement.Height);
  // A place on a screen that is no longer there would hide the window.
  const QRect frame(placement.Left, placement.Top, placement.Width, placement.Height);
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().intersects(frame)) {
      move(placement.Left, placement.Top);
      break;
    }
  }
  if (placement.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

TWindowPlacement TfrmMain::Placement() const {
  TWindowPlacement placement;
  const bool maximized = isMaximized();
  const QRect normal = maximized ? normalGeometry() : geometry();
  placement.Stored = true;
  placement.Left = maximized ? normal.left() : x();
  placement.Top = maximized ? normal.top() : y();
  placement.Width = normal.width();
  placement.Height = normal.height();
  placement.Maximized = maximized;
  placement.ColumnWidths = lvFiles_->ColumnWidths();
  return placement;
}

void TfrmMain::TakeHandedFiles(const std::vector<std::string>& paths) {
  // A running batch keeps the list as it is: the files join when it ends.
  if (batchRunning_)
    handedDuringBatch_.insert(handedDuringBatch_.end(), paths.begin(), paths.end());
  else if (!paths.empty())
    lvFiles_->AddPaths(paths);
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (!desktop_.AskYesNo("Warning", "Do you really want to exit?")) {
    event->ignore();
    return;
  }
  StopPreview();
  chooser_->SaveState();
  keeper_->WriteNow();
  {
    TIniFile settings(SettingsFile());
    WriteWindowPlacement(settings, Placement());
  }
  CCAVC.OnCustomHook = nullptr;
  CCAVC.OnProgress = nullptr;
  CCAVC.OnTerminate = nullptr;
  CCAVC.StopTask(true);
  // A batch stopped this way ends here: its window closes and Start returns.
  batchRunning_ = false;
  if (frmProgress_ && frmProgress_->isVisible()) frmProgress_->CloseNow();
  event->accept();
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  if (paths.empty()) return;
  event->acceptProposedAction();
  lvFiles_->AddPaths(paths);
}

void TfrmMain::AddFiles() {
  if (!CCAVC.LoadAVLib()) return;
  const std::vector<std::string> paths = desktop_.ChooseOpenFiles(kAddFilesFilter);
  if (paths.empty()) return;
  lvFiles_->AddPaths(paths);
}

void TfrmMain::ExportBatch() {
  if (files_.CheckedRows().empty()) {
    desktop_.ShowMessage(TBoxKind::Warning, "Warning",
                         "Please select a file by clicking the check box!");
    return;
  }
  const std::string path =
      desktop_.ChooseSaveFile(kBatchManifestFilter, SuggestedBatchManifestPath(SettingsFile()));
  if (path.empty()) return;
  if (const std::string error = ExportBatchManifest(files_, SettingsFile(), path); !error.empty())
    desktop_.ShowMessage(TBoxKind::Error, "Error", error);
}

void TfrmMain::RemoveFile() { lvFiles_->RemoveSelected(); }

void TfrmMain::ClearFiles() { lvFiles_->ClearAll(); }

void TfrmMain::OpenSettings() {
  chooser_->SaveState();
  if (!frmSettings_) {
    frmSettings_ = new TfrmSettings(SettingsFile(), Globals().FormatFile(), desktop_, this);
    connect(frmSettings_, &TfrmSettings::Stored, this, [this] {
      chooser_->Fill();
      lvFiles_->RefreshDestinations();
    });
  }
  frmSettings_->exec();
}

// The editing dialogs are modal without blocking: the window's event loop keeps running while one
// is open, and the menus that open them are out of reach until it closes. Each stops the preview
// first, because a dialog plays the file in its own player.
void TfrmMain::OpenCrop() {
  if (files_.Empty()) return;
  StopPreview();
  if (frmCrop_) frmCrop_->deleteLater();
  frmCrop_ = new TfrmCrop(files_, *lvFiles_, desktop_, this);
  frmCrop_->setAttribute(Qt::WA_DeleteOnClose);
  frmCrop_->open();
}

TfrmCrop* TfrmMain::CropDialog() const { return frmCrop_; }
TfrmWaterMark* TfrmMain::WaterMarkDialog() const { return frmWaterMark_; }

void TfrmMain::OpenTrim() {
  if (files_.Empty()) return;
  StopPreview();
  if (!frmTrim_) frmTrim_ = new TfrmTrim(files_, *lvFiles_, desktop_, this);
  frmTrim_->open();
}

void TfrmMain::OpenWaterMark() {
  if (files_.Empty()) return;
  StopPreview();
  if (frmWaterMark_) frmWaterMark_->deleteLater();
  frmWaterMark_ = new TfrmWaterMark(files_, *lvFiles_, desktop_, this);
  frmWaterMark_->setAttribute(Qt::WA_DeleteOnClose);
  frmWaterMark_->open();
}

void TfrmMain::OpenFileInfo() {
  if (!frmFileInfo_) frmFileInfo_ = new TfrmFileInfo(files_, *lvFiles_, desktop_, this);
  frmFileInfo_->open();
}

void TfrmMain::OpenPreference() {
  if (!frmPreference_) frmPreference_ = new TfrmPreference(SettingsFile(), desktop_, this);
  frmPreference_->open();
}

void TfrmMain::Start() {
  StopPreview();
  if (batchRunning_ || !CCAVC.LoadAVLib()) return;
  if (!frmProgress_) {
    frmProgress_ = new TfrmProgress(CCAVC, batchPicture_, SettingsFile(), desktop_, this);
    connect(frmProgress_, &TfrmProgress::PausedChanged, this, [this](bool paused) {
      btnPause_->setEnabled(!paused);
      btnResume_->setEnabled(paused);
    });
  }
  TBatchCallbacks callbacks;
  callbacks.Prompts = desktop_.Prompts();
  callbacks.Progress = [this](const TProgressView& view) {
    if (view.Current) frmProgress_->ShowProgress(view);
    lvFiles_->SetRowProgress(view.Row, Q(view.RowProgress));
  };
  callbacks.RowProgress = [this](int row, const std::string& text) {
    lvFiles_->SetRowProgress(row, Q(text));
    // The bar is the followed task's: a task beside it that finished leaves it alone.
    const std::vector<int>& rows = batch_->TaskRows();
    const auto task = std::find(rows.begin(), rows.end(), row);
    if (task == rows.end() || batch_->FollowsTask(int(task - rows.begin())))
      frmProgress_->SetPercent(100);
  };
  callbacks.RunEnded = [this] {
    batchRunning_ = false;
    if (!frmProgress_->isVisible()) return;
    // The computer is going down: there is nobody to read a summary.
    if (powerOffAsked_) {
      frmProgress_->CloseNow();
      return;
    }
    TBatchSummary summary = batch_->Summary();
    if (frmProgress_->Cancelled()) summary.Cancel();
    // A user busy elsewhere hears of the end from the desktop.
    if (!ProgramActive()) desktop_.Notify(summary.Title(), summary.OneLine());
    frmProgress_->ShowSummary(summary);
  };
  callbacks.OpenFolderWanted = [this] { return frmProgress_->OpenFolderChecked(); };
  callbacks.ShutDownWanted = [this] { return frmProgress_->ShutDownChecked(); };
  callbacks.OpenFolder = [this](const std::string& folder) {
    OpenOutputFolder(folder, SettingsFile(), desktop_);
  };
  callbacks.ShutDown = [this] {
    powerOffAsked_ = true;
    desktop_.PowerOff();
  };
  powerOffAsked_ = false;
  batch_.reset();
  batch_ = std::make_unique<TBatchConversion>(CCAVC, files_, SettingsFile(), Globals().FormatFile(),
                                              std::move(callbacks));
  const bool prepared = batch_->Prepare();
  lvFiles_->Model()->DestinationsChanged();  // the names the tasks write
  if (!prepared) {
    if (!CCAVC.Working()) CCAVC.ClearTasks();
    return;
  }
  {
    std::lock_guard<TBitmap> lock(batchPicture_);
    batchPicture_.SetSize(0, 0);
  }
  batchRunning_ = true;
  for (QWidget* w : std::initializer_list<QWidget*>{btnAdd_, btnRemove_, btnClear_, btnStart_, btnStart2_})
    w->setEnabled(false);
  btnPause_->setEnabled(true);
  btnResume_->setEnabled(false);
  btnStop_->setEnabled(true);
  frmProgress_->exec();
  // A cancelled run tells its end shortly after the window closed; the events keep coming
  // through the loop meanwhile.
  while (batchRunning_ && CCAVC.Working() && !CCAVC.AllDone())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  batchRunning_ = false;
  if (!CCAVC.Working() || CCAVC.AllDone()) CCAVC.ClearTasks();
  for (QPushButton* b : {btnPause_, btnResume_, btnStop_}) b->setEnabled(false);
  btnAdd_->setEnabled(true);
  UpdateListCommands();
  // The files just written take their names: the next Start writes beside them.
  lvFiles_->RefreshDestinations();
  if (!handedDuringBatch_.empty()) {
    std::vector<std::string> handed;
    handed.swap(handedDuringBatch_);
    lvFiles_->AddPaths(handed);
  }
}

bool TfrmMain::ProgramActive() const {
  // The active window is this one or one of its dialogs (the progress window during a run).
  for (const QWidget* w = QApplication::activeWindow(); w; w = w->parentWidget())
    if (w == this) return true;
  return false;
}

void TfrmMain::ShowAbout() {
  if (!frmAbout_) frmAbout_ = new TfrmAbout(Globals(), desktop_, this);
  frmAbout_->exec();
}

void TfrmMain::Browse() {
  const std::string shown = edDirectory_->text().toStdString();
  const std::string stored = ChooseWritableFolder(desktop_, SettingsFile(), "OutPutDir", shown);
  if (stored.empty()) return;
  edDirectory_->setText(Q(stored));
  edDirectory_->setCursorPosition(0);
}

void TfrmMain::OpenFolder() { OpenOutputFolder(edDirectory_->text().toStdString(), SettingsFile(), desktop_); }

void TfrmMain::SelectSkin(int index) {
  SetCurrentSkin(index);
  ApplySkin(this, CurrentSkin());
  if (lvFiles_) lvFiles_->viewport()->update();
}

void TfrmMain::ChooseSkin(int index) {
  if (index == CurrentSkin()) {
    UpdateSkinMenu();
    return;
  }
  SelectSkin(index);
  UpdateSkinMenu();
  TIniFile(SettingsFile()).WriteInteger(kSettingsSection, "skinIndex", index);
}

void TfrmMain::UpdateSkinMenu() {
  // The entry of the scheme on screen is checked; the design's scheme has no entry.
  const QList<QAction*> entries = skinActions_->actions();
  for (int i = 0; i < entries.size(); ++i) entries[i]->setChecked(i == CurrentSkin());
}

bool TfrmMain::HasSelectedRow() const { return !files_.Empty() && files_.Selected() >= 0; }

void TfrmMain::UpdateListCommands() {
  const bool rows = !files_.Empty();
  for (QWidget* w : std::initializer_list<QWidget*>{btnRemove_, btnClear_, btnStart_, btnStart2_})
    w->setEnabled(rows);
}

void TfrmMain::UpdateEditMenu() {
  actWaterMark_->setVisible(true);
  const bool enabled = HasSelectedRow();
  for (QAction* a : {actCrop_, actTrim_, actWaterMark_, actCheckAll_, actUncheckAll_, actReverseCheck_})
    a->setEnabled(enabled);
}

void TfrmMain::UpdateListMenu() {
  lstWaterMark_->setVisible(true);
  const bool enabled = HasSelectedRow();
  for (QAction* a : {lstCrop_, lstTrim_, lstWaterMark_, lstInfo_, lstRemove_, lstClear_, lstStart_})
    a->setEnabled(enabled);
  lstAdd_->setEnabled(true);
}

void TfrmMain::AddLogLine(const QString& line) { mmoLog_->appendPlainText(line); }

void TfrmMain::BuildPlayer() {
  FFPlayer.OnFileOpen = [this](TCustomPlayer& player, int64_t duration, int32_t frameWidth,
                               int32_t frameHeight, int32_t& screenWidth, int32_t& screenHeight) {
    AddLogLine(Q(player.Probe().GetInfoText()));
    AddLogLine(Q(TPreviewPanel::OpenedLogLine(duration, frameWidth, frameHeight)));
    // The picture is stretched over the whole surface.
    screenWidth = pan1_->width();
    screenHeight = pan1_->height();
    preview_.FileOpened(duration);
    lblPTS_->setText(Q(TPreviewPanel::DurationText(duration)));
    trcPreview_->setRange(0, std::max(1, trcPreview_->width()));
    trcPreview_->setValue(0);
  };
  FFPlayer.OnPosition = [this](TCustomPlayer&, int64_t position) {
    if (preview_.Stopped) return;
    lblTime_->setText(Q(TPreviewPanel::PositionText(position)));
    if (!trcPreview_->isSliderDown())
      trcPreview_->setValue(preview_.BarPosition(position, trcPreview_->maximum()));
  };
  FFPlayer.OnState = [this](TCustomPlayer&, TPlayState state) {
    if (state == TPlayState::psEnd) PreviewEnded();
  };
  trcPreview_->setPageStep(0);
  ShowPreviewControls();
}

void TfrmMain::ShowPreviewControls() {
  const TPreviewControls controls = preview_.Controls();
  imgbtnPlay_->setEnabled(controls.Play);
  imgbtnPAuse_->setEnabled(controls.Pause);
  imgbtnStop_->setEnabled(controls.Stop);
  imgbtnSnap_->setEnabled(controls.Snap);
  trcPreview_->setEnabled(controls.PositionBar);
}

void TfrmMain::PlayPreview() {
  if (!preview_.Paused && !FFPlayer.LibrariesLoaded() && !FFPlayer.LoadLibraries()) {
    AddLogLine(Q(FFPlayer.LastErrorMessage()));
    return;
  }
  switch (preview_.PlayStep(files_.Empty())) {
    case TPreviewPanel::TPlayStep::Resume:
      FFPlayer.Resume();
      preview_.Resumed();
      ShowPreviewControls();
      return;
    case TPreviewPanel::TPlayStep::AddFiles:
      AddFiles();  // the files added play afterwards
      return;
    case TPreviewPanel::TPlayStep::Open:
      break;
  }
  const int row = lvFiles_->SelectedOrFirstRow(false);
  if (!preview_.Stopped) FFPlayer.Stop(true);
  preview_.Opened();
  ShowPreviewControls();
  if (!FFPlayer.Open(files_.Row(row).Caption, pan1_, false)) {
    AddLogLine(Q(FFPlayer.LastErrorMessage()));
    preview_.OpenFailed();
    PreviewEnded();
  }
}

void TfrmMain::PausePreview() {
  if (!preview_.Pause()) return;
  FFPlayer.Pause();
  ShowPreviewControls();
}

void TfrmMain::StopPreview() {
  if (!preview_.Stop()) return;
  FFPlayer.Stop(true);
  PreviewEnded();
  pan1_->ClearPicture();
  pan1_->update();
}

void TfrmMain::PreviewEnded() {
  trcPreview_->setValue(0);
  if (!preview_.Stopped) {
    // The end of the file: rewound and paused, ready to be opened again.
    FFPlayer.Seek(4, false, 0);
    FFPlayer.Pause();
    preview_.EndOfFile();
  }
  lblTime_->setText("00:00:00");
  lblPTS_->setText("00:00:00");
  ShowPreviewControls();
}

void TfrmMain::CaptureSnapshot() {
  const QImage frame = FrameImage(FFPlayer.CurrentFrame());
  TSnapshotResult result;
  if (!SaveSnapshots(frame, pan1_->size(), SettingsFile(), desktop_, &result)) return;
  for (const std::string& failed : result.Failed) AddLogLine("Cannot save " + Q(failed));
  // A save that failed is the user's to know: the first one goes to the error handler, as an
  // error raised by the save would.
  if (!result.Failed.empty())
    ReportError(std::make_exception_ptr(
        std::runtime_error("Cannot create file \"" + result.Failed.front() + "\".")));
}

}  // namespace orvo

/*
 * Builds and runs the main window. The toolbar, the menus and the list's context menu use paired
 * actions and buttons that call the same slots. The constructor creates the file list view, the
 * list keeper, the preview player and the profile chooser, and wires them together with signals.
 * Stored settings are loaded once, on the first show; until that ends, shownOnce_ stays false, so
 * the controls' change handlers do not write the values being restored back to the settings file.
 * Start runs a batch through a modal progress window and then pumps events until the converter
 * reports its end. closeEvent and the destructor clear the player and converter callbacks before
 * stopping them.
 */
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

// QString::fromStdString reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The icon sits above the text. An "&" in the text gives the button an Alt mnemonic.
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
  // The filter is parented to the slider, so it is deleted with it; this is why the bare `new` in
  // the preview group needs no owner.
  TSliderReleaseFilter(QSlider* slider, std::function<void()> released)
      : QObject(slider), slider_(slider), released_(std::move(released)) {
    slider->installEventFilter(this);
  }

 protected:
  // Events for a disabled slider pass through untouched. The filter consumes only a left press on
  // the groove; every other event reaches QSlider as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != slider_ || !slider_->isEnabled()) return false;
    if (event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      // Mirrors the slider's own state so that the hit test and the sub-control rectangles match
      // what the style actually draws.
      QStyleOptionSlider option;
      option.initFrom(slider_);
      option.orientation = slider_->orientation();
      option.minimum = slider_->minimum();
      option.maximum = slider_->maximum();
      option.sliderPosition = slider_->sliderPosition();
      option.sliderValue = slider_->value();
      option.upsideDown = slider_->invertedAppearance();
      const QPoint at = mouse->position().toPoint();
      // A press on the handle is left to QSlider, so its normal drag works.
      if (slider_->style()->hitTestComplexControl(QStyle::CC_Slider, &option, at, slider_) ==
          QStyle::SC_SliderHandle)
        return false;  // dragging the handle
      const QRect groove = slider_->style()->subControlRect(QStyle::CC_Slider, &option,
                                                            QStyle::SC_SliderGroove, slider_);
      const QRect handle = slider_->style()->subControlRect(QStyle::CC_Slider, &option,
                                                            QStyle::SC_SliderHandle, slider_);
      // The span is the distance the handle's left edge can travel. Example: groove from x=0 to
      // 200, handle 20 wide, range 0..100; a click at x=110 gives position 110-0-10=100 over a
      // span of 180, so a value of about 56.
      const int span = groove.width() - handle.width();
      slider_->setValue(QStyle::sliderValueFromPosition(
          slider_->minimum(), slider_->maximum(), at.x() - groove.left() - handle.width() / 2,
          span, option.upsideDown));
      // Consuming the press stops QSlider from paging toward the click; the value has already
      // jumped to the clicked position.
      return true;
    }
    // Only a release inside the slider's rectangle reports. Clearing the down state first lets the
    // player's position callback move the bar again, since it skips updates while the slider is
    // down.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        slider_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
      slider_->setSliderDown(false);
      released_();
    }
    // The release still reaches QSlider, so its own drag ends normally.
    return false;
  }

 private:
  QSlider* slider_;
  std::function<void()> released_;
};

// Actions are owned by `parent` and die with it. The object name is what findChild and style
// sheets match.
QAction* Command(const QString& text, const char* name, QObject* parent) {
  auto* action = new QAction(text, parent);
  action->setObjectName(name);
  return action;
}

}  // namespace

TfrmMain::TfrmMain(TAppSession& session, TDesktop& desktop, QWidget* parent)
    : QMainWindow(parent), session_(session), desktop_(desktop) {
  // Must run before the first Glyph call (the window icon just below), because the SVG glyphs live
  // in this resource.
  InitOrvoResources();
  setObjectName("frmMain");
  setWindowIcon(Glyph("app"));
  setWindowTitle(Q(Globals().Title()));
  setAcceptDrops(true);

  // The skin is applied before any child widget exists; SelectSkin copes with fileListView_ still
  // being null here.
  SelectSkin(ReadSkinIndex(TIniFile(SettingsFile())));

  auto* client = new QWidget(this);
  client->setObjectName("client");
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(7, 2, 7, 5);
  layout->setSpacing(6);

  // The actions must exist before BuildMenus, which only adds them to menus.
  BuildActions();
  layout->addWidget(BuildToolBar());

  // The list and the preview share the room the window gains, two parts to one, in width and in
  // height; the output controls and the start area stay under them.
  auto* body = new QGridLayout;
  body->setHorizontalSpacing(4);
  body->setVerticalSpacing(6);
  // The view must exist before the keeper, which connects to the view's model in its constructor.
  fileListView_ =
      new TFileListView(files_, SettingsFile(), Globals().FormatFile(), desktop_, client);
  fileListView_->setMinimumSize(484, 277);
  keeper_ = new TListKeeper(files_, *fileListView_, SettingsFile(), Globals().FormatFile(), desktop_, this);
  // Each line goes both to the hidden log view and to qWarning. The log view is created further
  // down in this constructor; the keeper logs only from Restore and from its delayed writes, and
  // both run after the constructor has returned.
  keeper_->SetLog([this](const std::string& line) {
    AddLogLine(Q(line));
    qWarning("%s", line.c_str());
  });
  body->addWidget(fileListView_, 0, 0);
  body->addWidget(BuildPreviewGroup(), 0, 1);
  body->addWidget(BuildOutputGroup(), 1, 0);
  auto* startArea = new QWidget(client);
  startArea->setMinimumWidth(268);
  auto* startLayout = new QHBoxLayout(startArea);
  startLayout->setContentsMargins(0, 0, 0, 0);
  // A second, larger Start button, wired to the same slot as the toolbar's Start; its font is
  // three points larger than the default and bold.
  startAreaButton_ = new QPushButton(Glyph("start"), "&Start", startArea);
  startAreaButton_->setObjectName("btnStart2");
  startAreaButton_->setIconSize(QSize(32, 32));
  startAreaButton_->setFixedSize(105, 59);
  QFont big = startAreaButton_->font();
  big.setPointSize(big.pointSize() + 3);
  big.setBold(true);
  startAreaButton_->setFont(big);
  startLayout->addWidget(startAreaButton_, 0, Qt::AlignCenter);
  connect(startAreaButton_, &QPushButton::clicked, this, &TfrmMain::Start);
  runPauseButton_ = new QPushButton("Pause", startArea);
  runPauseButton_->setObjectName("btnPause");
  runResumeButton_ = new QPushButton("Resume", startArea);
  runResumeButton_->setObjectName("btnResume");
  runStopButton_ = new QPushButton("Stop", startArea);
  runStopButton_->setObjectName("btnStop");
  // During a run, Start enables these buttons; they stay hidden.
  for (QPushButton* b : {runPauseButton_, runResumeButton_, runStopButton_}) {
    b->setVisible(false);
    b->setEnabled(false);
  }
  // The progress window is created on the first Start, so until then these clicks do nothing. Stop
  // rejects the window, which ends its exec in Start.
  connect(runPauseButton_, &QPushButton::clicked, this,
          [this] { if (progressWindow_) progressWindow_->Pause(); });
  connect(runResumeButton_, &QPushButton::clicked, this,
          [this] { if (progressWindow_) progressWindow_->Resume(); });
  connect(runStopButton_, &QPushButton::clicked, this,
          [this] { if (progressWindow_) progressWindow_->reject(); });
  body->addWidget(startArea, 1, 1);
  body->setColumnStretch(0, 2);
  body->setColumnStretch(1, 1);
  body->setRowStretch(0, 1);
  layout->addLayout(body, 1);

  logView_ = new QPlainTextEdit(client);
  logView_->setObjectName("mmoLog");
  logView_->setReadOnly(true);
  logView_->setVisible(false);

  setCentralWidget(client);
  BuildMenus();

  // Created after BuildOutputGroup, because the chooser drives the format edit and the arrow
  // button made there.
  chooser_ = std::make_unique<TProfileChooser>(TProfileChooser::TMode::Main, outputFormatEdit_,
                                                formatArrowButton_, client, SettingsFile());

  // Remove, Clear and Start follow whether the list has rows.
  connect(fileListView_, &TFileListView::ListChanged, this, &TfrmMain::UpdateListCommands);
  connect(chooser_.get(), &TProfileChooser::ProfileChosen, fileListView_,
          &TFileListView::RefreshDestinations);
  // Once the list is empty, the file being previewed is no longer in it, so the preview stops.
  connect(fileListView_, &TFileListView::ListChanged, this, [this] {
    if (files_.Empty()) StopPreview();
  });
  // Rows outside the list are ignored. Making the row current is how PlayPreview, through
  // SelectedOrFirstRow, opens that row rather than another one.
  connect(fileListView_, &TFileListView::PreviewRequested, this, [this](int row) {
    if (row < 0 || row >= files_.Count()) return;
    fileListView_->setCurrentIndex(fileListView_->model()->index(row, 0));
    PlayPreview();
  });
  // TakePlayAfterAdd answers whether a play is waiting for this add. An add that left the list
  // empty returns before asking, so the wait carries over to the next add.
  connect(fileListView_, &TFileListView::FilesAdded, this, [this](int) {
    if (files_.Empty()) return;  // the next add that brings files plays them
    if (preview_.TakePlayAfterAdd()) PlayPreview();
  });
  // Comes after BuildPreviewGroup, because the player callbacks and ShowPreviewControls use the
  // surface, the labels, the slider and the buttons made there.
  BuildPlayer();
  connect(fileListView_, &TFileListView::MenuRequested, this,
          [this](const QPoint& at) { listMenu_->popup(at); });
  // Sets the initial state: with no rows, Remove, Clear and Start are disabled.
  UpdateListCommands();

  if (!session_.LibraryError().empty()) AddLogLine(Q(session_.LibraryError()));

  // The progress window shows the running conversion's latest frame.
  converter_.SetPreviewBitmap(true);
  // batchPicture_ is shared with the progress window, so it is only written under its lock. Frames
  // without a usable bitmap (null or with no area) are dropped.
  converter_.OnPreviewBitmap = [this](TCustomFFmpegVCL&, const TPreviewInfo& info) {
    if (!info.Bitmap || info.Bitmap->Width() <= 0 || info.Bitmap->Height() <= 0) return;
    // With conversions side by side the window shows the oldest one's pictures.
    if (batch_ && !batch_->FollowsTask(info.TaskIndex)) return;
    std::lock_guard<TBitmap> lock(batchPicture_);
    batchPicture_.Assign(*info.Bitmap);
  };
}

// The callbacks are cleared before Stop, so that stopping the player cannot call into a window
// that is being destroyed; the converter's callbacks are cleared for the same reason.
TfrmMain::~TfrmMain() {
  player_.OnFileOpen = nullptr;
  player_.OnPosition = nullptr;
  player_.OnState = nullptr;
  player_.Stop(true);
  converter_.OnPreviewBitmap = nullptr;
  converter_.OnProgress = nullptr;
  converter_.OnTerminate = nullptr;
  converter_.OnCustomHook = nullptr;
}

// Each command used in both the main menus and the list menu gets two actions wired to one slot,
// so enabling one pair member leaves the other alone. Settings and the water-mark commands start
// hidden; the menu update slots show the water-mark entries.
void TfrmMain::BuildActions() {
  addAction_ = Command("&Add", "actAdd", this);
  // QKeySequence::Open is the platform's open shortcut, Ctrl+O on Windows and Linux.
  addAction_->setShortcut(QKeySequence::Open);
  removeAction_ = Command("&Remove", "actRemove", this);
  clearAction_ = Command("&Clear", "actClear", this);
  startAction_ = Command("&Start", "actStart", this);
  exportBatchAction_ = Command("Export &batch...", "actExportBatch", this);
  settingsAction_ = Command("Se&ttings", "actSettings", this);
  settingsAction_->setVisible(false);
  exitAction_ = Command("&Exit", "actExit", this);
  cropAction_ = Command("&Crop", "actCrop", this);
  trimAction_ = Command("&Trim", "actTrim", this);
  waterMarkAction_ = Command("&Video Effect && Water Mark", "actWaterMark", this);
  waterMarkAction_->setVisible(false);
  checkAllAction_ = Command("&Check All", "actCheckAll", this);
  uncheckAllAction_ = Command("&Uncheck All", "actUncheckAll", this);
  reverseCheckAction_ = Command("&Reverse Check", "actReverseCheck", this);
  checkAction_ = Command("C&heck", "actCheck", this);
  uncheckAction_ = Command("U&ncheck", "actUncheck", this);
  preferenceAction_ = Command("&Preference", "actPreference", this);
  helpAction_ = Command("&Help", "actHelp", this);
  webSiteAction_ = Command("&Web Site", "actWebSite", this);
  supportAction_ = Command("&Support and Contact", "actSupport", this);
  aboutAction_ = Command("&About", "actAbout", this);

  listCropAction_ = Command("&Crop", "lstCrop", this);
  listTrimAction_ = Command("&Trim", "lstTrim", this);
  listWaterMarkAction_ = Command("&Video Effect && Water Mark", "lstWaterMark", this);
  listAddAction_ = Command("Add", "lstAdd", this);
  listRemoveAction_ = Command("Remove", "lstRemove", this);
  listClearAction_ = Command("Clear", "lstClear", this);
  listStartAction_ = Command("Start", "lstStart", this);
  listInfoAction_ = Command("Video Infomation", "lstInfo", this);

  for (QAction* add : {addAction_, listAddAction_})
    connect(add, &QAction::triggered, this, &TfrmMain::AddFiles);
  for (QAction* remove : {removeAction_, listRemoveAction_})
    connect(remove, &QAction::triggered, this, &TfrmMain::RemoveFile);
  for (QAction* clear : {clearAction_, listClearAction_})
    connect(clear, &QAction::triggered, this, &TfrmMain::ClearFiles);
  connect(settingsAction_, &QAction::triggered, this, &TfrmMain::OpenSettings);
  connect(exportBatchAction_, &QAction::triggered, this, &TfrmMain::ExportBatch);
  // Exit goes through close(), and so through closeEvent's confirmation.
  connect(exitAction_, &QAction::triggered, this, &QWidget::close);
  connect(checkAllAction_, &QAction::triggered, this, [this] { fileListView_->CheckAll(); });
  connect(uncheckAllAction_, &QAction::triggered, this, [this] { fileListView_->UncheckAll(); });
  connect(reverseCheckAction_, &QAction::triggered, this,
          [this] { fileListView_->ReverseCheck(); });
  connect(checkAction_, &QAction::triggered, this, [this] { fileListView_->CheckSelected(true); });
  connect(uncheckAction_, &QAction::triggered, this,
          [this] { fileListView_->CheckSelected(false); });
  connect(helpAction_, &QAction::triggered, this,
          [this] { desktop_.OpenUrl(Globals().HelpUrl()); });
  connect(webSiteAction_, &QAction::triggered, this, [this] { desktop_.OpenUrl(Globals().WebSiteUrl()); });
  connect(supportAction_, &QAction::triggered, this, [this] { desktop_.OpenUrl(Globals().SupportUrl()); });
  connect(aboutAction_, &QAction::triggered, this, &TfrmMain::ShowAbout);
  for (QAction* start : {startAction_, listStartAction_})
    connect(start, &QAction::triggered, this, &TfrmMain::Start);
  for (QAction* crop : {cropAction_, listCropAction_})
    connect(crop, &QAction::triggered, this, &TfrmMain::OpenCrop);
  for (QAction* trim : {trimAction_, listTrimAction_})
    connect(trim, &QAction::triggered, this, &TfrmMain::OpenTrim);
  for (QAction* mark : {waterMarkAction_, listWaterMarkAction_})
    connect(mark, &QAction::triggered, this, &TfrmMain::OpenWaterMark);
  connect(listInfoAction_, &QAction::triggered, this, &TfrmMain::OpenFileInfo);
  connect(preferenceAction_, &QAction::triggered, this, &TfrmMain::OpenPreference);
}

// The edit, skin and list menus refresh their entries on aboutToShow, so enabling reflects the
// selection at the moment a menu opens.
void TfrmMain::BuildMenus() {
  fileMenu_ = menuBar()->addMenu("&File");
  fileMenu_->setObjectName("mnuFile");
  fileMenu_->addActions({addAction_, removeAction_, clearAction_, startAction_});
  fileMenu_->addAction(exportBatchAction_);
  fileMenu_->addSeparator();
  fileMenu_->addActions({settingsAction_, exitAction_});

  editMenu_ = menuBar()->addMenu("&Edit");
  editMenu_->setObjectName("mnuEdit");
  editMenu_->addActions({cropAction_, trimAction_, waterMarkAction_});
  editMenu_->addSeparator();
  editMenu_->addActions({checkAllAction_, uncheckAllAction_, reverseCheckAction_});
  editMenu_->addSeparator();
  editMenu_->addActions({checkAction_, uncheckAction_});
  connect(editMenu_, &QMenu::aboutToShow, this, &TfrmMain::UpdateEditMenu);

  toolsMenu_ = menuBar()->addMenu("&Tools");
  toolsMenu_->setObjectName("mnuTools");
  toolsMenu_->addAction(preferenceAction_);
  skinMenu_ = toolsMenu_->addMenu("&Skin");
  skinMenu_->setObjectName("mnuSkin");
  skinActions_ = new QActionGroup(this);
  // ExclusiveOptional lets no entry be checked, which is the state when the skin on screen has no
  // menu entry. It also means that clicking the checked entry unchecks it; ChooseSkin re-syncs for
  // that case.
  skinActions_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  // Entry i stands for skin index i; the index is captured by value for the click handler.
  for (int i = 0; i < kSkinCount; ++i) {
    QAction* entry = skinMenu_->addAction(SkinScheme(i).Name);
    entry->setObjectName(QString("actSkin%1").arg(i));
    entry->setCheckable(true);
    skinActions_->addAction(entry);
    connect(entry, &QAction::triggered, this, [this, i] { ChooseSkin(i); });
  }
  connect(skinMenu_, &QMenu::aboutToShow, this, &TfrmMain::UpdateSkinMenu);

  helpMenu_ = menuBar()->addMenu("&Help");
  helpMenu_->setObjectName("mnuHelp");
  helpMenu_->addAction(helpAction_);
  helpMenu_->addSeparator();
  helpMenu_->addActions({webSiteAction_, supportAction_, aboutAction_});

  listMenu_ = new QMenu(this);
  listMenu_->setObjectName("pmList");
  listMenu_->addActions({listCropAction_, listTrimAction_, listWaterMarkAction_});
  listMenu_->addSeparator();
  listMenu_->addActions({listAddAction_, listRemoveAction_, listClearAction_, listStartAction_});
  listMenu_->addSeparator();
  listMenu_->addAction(listInfoAction_);
  connect(listMenu_, &QMenu::aboutToShow, this, &TfrmMain::UpdateListMenu);
}

QWidget* TfrmMain::BuildToolBar() {
  // centralWidget() is still null when the constructor calls this, so the bar starts out owned by
  // the window; adding it to the client's layout then reparents it.
  auto* bar = new QFrame(centralWidget() ? centralWidget() : this);
  bar->setObjectName("toolBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  addButton_ = ToolBarButton("&Add", "add", "btnAdd", bar);
  removeButton_ = ToolBarButton("&Remove", "remove", "btnRemove", bar);
  clearButton_ = ToolBarButton("&Clear", "clear", "btnClear", bar);
  editButton_ = ToolBarButton("&Edit", "edit", "btnEdit", bar);
  settingsButton_ = ToolBarButton("&Settings", "settings", "btnSettings", bar);
  startButton_ = ToolBarButton("&Start", "start", "btnStart", bar);
  exitButton_ = ToolBarButton("&Exit", "exit", "btnExit", bar);
  for (QToolButton* b : {addButton_, removeButton_, clearButton_, editButton_, settingsButton_,
                         startButton_, exitButton_})
    row->addWidget(b);
  row->addStretch(1);
  connect(addButton_, &QToolButton::clicked, this, &TfrmMain::AddFiles);
  connect(removeButton_, &QToolButton::clicked, this, &TfrmMain::RemoveFile);
  connect(clearButton_, &QToolButton::clicked, this, &TfrmMain::ClearFiles);
  // Edit pops up the same menu as a right-click on the list, placed just below the button.
  connect(editButton_, &QToolButton::clicked, this,
          [this] { listMenu_->popup(editButton_->mapToGlobal(QPoint(0, editButton_->height()))); });
  connect(settingsButton_, &QToolButton::clicked, this, &TfrmMain::OpenSettings);
  connect(exitButton_, &QToolButton::clicked, this, &QWidget::close);
  connect(startButton_, &QToolButton::clicked, this, &TfrmMain::Start);
  return bar;
}

QGroupBox* TfrmMain::BuildPreviewGroup() {
  auto* group = new QGroupBox("Preview", this);
  group->setObjectName("grpPreview");
  group->setMinimumSize(268, 283);
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(6, 14, 6, 6);
  column->setSpacing(3);

  previewSurface_ = new TPlayerSurfaceWidget(group);
  previewSurface_->setObjectName("pan1");
  previewSurface_->SetBackgroundColor(QColor(128, 128, 128));
  previewSurface_->setMinimumSize(256, 183);
  column->addWidget(previewSurface_, 1);

  auto* times = new QHBoxLayout;
  positionLabel_ = new QLabel("00:00:00", group);
  positionLabel_->setObjectName("lblTime");
  durationLabel_ = new QLabel("00:00:00", group);
  durationLabel_->setObjectName("lblPTS");
  times->addWidget(positionLabel_);
  times->addStretch(1);
  times->addWidget(durationLabel_);
  column->addLayout(times);

  positionSlider_ = new QSlider(Qt::Horizontal, group);
  positionSlider_->setObjectName("trcPreview");
  positionSlider_->setTickPosition(QSlider::NoTicks);
  positionSlider_->setEnabled(false);
  column->addWidget(positionSlider_);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(1);
  playButton_ = PlayerButton("play", "play", "imgbtnPlay", group);
  pauseButton_ = PlayerButton("pause", "pause", "imgbtnPAuse", group);
  stopButton_ = PlayerButton("stop", "stop", "imgbtnStop", group);
  snapshotButton_ = PlayerButton("capture", "capture image", "imgbtnSnap", group);
  for (QToolButton* b : {playButton_, pauseButton_, stopButton_, snapshotButton_}) controls->addWidget(b);
  connect(playButton_, &QToolButton::clicked, this, &TfrmMain::PlayPreview);
  connect(pauseButton_, &QToolButton::clicked, this, &TfrmMain::PausePreview);
  connect(stopButton_, &QToolButton::clicked, this, &TfrmMain::StopPreview);
  connect(snapshotButton_, &QToolButton::clicked, this, &TfrmMain::CaptureSnapshot);
  controls->addStretch(1);
  muteCheck_ = new QCheckBox("Mute", group);
  muteCheck_->setObjectName("ckMute");
  controls->addWidget(muteCheck_);
  column->addLayout(controls);

  auto* volume = new QHBoxLayout;
  auto* volumeLabel = new QLabel("Volume:", group);
  volumeLabel->setObjectName("lblVolume");
  volume->addWidget(volumeLabel);
  volumeSlider_ = new QSlider(Qt::Horizontal, group);
  volumeSlider_->setObjectName("trcVolume");
  // The range 0..128 is handed to the player unchanged as the audio volume.
  volumeSlider_->setRange(0, 128);
  volume->addWidget(volumeSlider_, 1);
  column->addLayout(volume);

  // toggled also fires for programmatic changes, so the player follows the restored mute state.
  // Only clicked, below, writes the settings file, so restoring does not write.
  connect(muteCheck_, &QCheckBox::toggled, this, [this](bool on) { player_.SetMute(on); });
  // The player follows every value change. The settings file is written only when a drag of the
  // slider is released.
  connect(volumeSlider_, &QSlider::valueChanged, this, [this](int value) { player_.SetAudioVolume(value); });
  // While stopped, a release does nothing. Otherwise SeekTarget turns the bar's value, relative to
  // its maximum, into the position to seek to.
  new TSliderReleaseFilter(positionSlider_, [this] {
    if (preview_.Stopped) return;
    player_.Seek(0, false,
                 preview_.SeekTarget(positionSlider_->value(), positionSlider_->maximum()));
  });
  connect(muteCheck_, &QCheckBox::clicked, this, [this](bool on) {
    TIniFile(SettingsFile()).WriteInteger(kSettingsSection, "mute", on ? 1 : 0);
  });
  connect(volumeSlider_, &QSlider::sliderReleased, this, [this] {
    TIniFile(SettingsFile()).WriteInteger(kSettingsSection, "volume", volumeSlider_->value());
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
  outputFormatEdit_ = new QLineEdit(group);
  outputFormatEdit_->setObjectName("edt1");
  outputFormatEdit_->setReadOnly(true);
  grid->addWidget(outputFormatEdit_, 0, 1);
  formatArrowButton_ = new QToolButton(group);
  formatArrowButton_->setObjectName("imgbtn1");
  formatArrowButton_->setIcon(Glyph("arrow"));
  formatArrowButton_->setFixedSize(20, 22);
  grid->addWidget(formatArrowButton_, 0, 2);
  profileSettingsButton_ = new QPushButton("Settings", group);
  profileSettingsButton_->setObjectName("btnProfileSettings");
  grid->addWidget(profileSettingsButton_, 0, 3);

  auto* folderLabel = new QLabel("Output Directory:", group);
  folderLabel->setObjectName("lblOutputDirectory");
  grid->addWidget(folderLabel, 1, 0);
  outputFolderEdit_ = new QLineEdit(group);
  outputFolderEdit_->setObjectName("edDirectory");
  outputFolderEdit_->setReadOnly(true);
  grid->addWidget(outputFolderEdit_, 1, 1, 1, 2);
  auto* folderButtons = new QHBoxLayout;
  folderButtons->setSpacing(4);
  browseButton_ = new QPushButton("Brows", group);
  browseButton_->setObjectName("btnBrows");
  openFolderButton_ = new QPushButton("Open", group);
  openFolderButton_->setObjectName("btnOpen");
  folderButtons->addWidget(browseButton_);
  folderButtons->addWidget(openFolderButton_);
  grid->addLayout(folderButtons, 1, 3);
  grid->setColumnStretch(1, 1);

  // Never shown and takes no part in choosing a profile: it only keeps the stored
  // "OutPutFormat" index, read at first show and written when it changes.
  outputFormatBox_ = new QSpinBox(group);
  outputFormatBox_->setObjectName("cbOutputFormat");
  // The range from -1 to INT_MAX keeps any stored index, including -1, because QSpinBox would
  // otherwise clamp the value into its range.
  outputFormatBox_->setRange(-1, std::numeric_limits<int>::max());
  outputFormatBox_->setVisible(false);

  // The folder edit is painted with the file list's background colour.
  const QString listColour = ToQColor(kListBackground).name();
  outputFolderEdit_->setStyleSheet(QString("QLineEdit { background: %1; }").arg(listColour));

  connect(profileSettingsButton_, &QPushButton::clicked, this, &TfrmMain::OpenSettings);
  connect(browseButton_, &QPushButton::clicked, this, &TfrmMain::Browse);
  connect(openFolderButton_, &QPushButton::clicked, this, &TfrmMain::OpenFolder);
  // Writes only after the first show, so setting the stored value in FirstShow does not write it
  // back.
  connect(outputFormatBox_, &QSpinBox::valueChanged, this, [this](int index) {
    if (shownOnce_) TIniFile(SettingsFile()).WriteInteger(kSettingsSection, "OutPutFormat", index);
  });
  // Before the first show, the restored text neither writes nor refreshes. Later, a new folder
  // changes every row's destination, so the rows are refreshed.
  connect(outputFolderEdit_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!shownOnce_) return;
    TIniFile(SettingsFile()).WriteString(kSettingsSection, "OutPutDir", text.toStdString());
    fileListView_->RefreshDestinations();
  });
  return group;
}

// shownOnce_ is set only after FirstShow returns, so the change handlers fired while it restores
// values stay silent. Every later show, for example after minimizing, returns early.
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
  // Column widths are read for every column of the list model.
  RestorePlacement(ReadWindowPlacement(settings, TFileListModel::kColumnCount));
  // Runs before the folder is read, so the edit shows the folder as CheckOutputFolders leaves it.
  CheckOutputFolders(settings);
  outputFolderEdit_->setText(Q(ReadOutputDir(settings)));
  // Puts the cursor at the start, so a long path shows its beginning.
  outputFolderEdit_->setCursorPosition(0);
  volumeSlider_->setValue(ReadPreviewVolume(settings));
  muteCheck_->setChecked(ReadMute(settings));
  // The player follows the controls even where setting them changed nothing.
  player_.SetAudioVolume(volumeSlider_->value());
  player_.SetMute(muteCheck_->isChecked());
  Globals().SetVersionText(TGlobalObject::GetFileVersionText());
  setWindowTitle(Q(Globals().Title() + Globals().VersionText()));
  chooser_->Fill();
  // Restore comes last, after the chooser is filled; the keeper defers its left-out message until
  // the window is on screen.
  keeper_->Restore();
}

void TfrmMain::RestorePlacement(const TWindowPlacement& placement) {
  // Column widths are applied even when no window placement was stored.
  fileListView_->SetColumnWidths(placement.ColumnWidths);
  if (!placement.Stored) return;
  resize(placement.Width, placement.Height);
  // A place on a screen that is no longer there would hide the window.
  const QRect frame(placement.Left, placement.Top, placement.Width, placement.Height);
  // The position is used only if the stored frame overlaps some screen's available area. Example:
  // Left=3000 with a single screen 1920 wide keeps the position Qt chose.
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().intersects(frame)) {
      move(placement.Left, placement.Top);
      break;
    }
  }
  // Maximizing after the resize leaves the stored size as the normal size to return to.
  if (placement.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

TWindowPlacement TfrmMain::Placement() const {
  TWindowPlacement placement;
  const bool maximized = isMaximized();
  // While maximized, the normal geometry gives the size the window returns to. Otherwise x() and
  // y() are the frame's corner, matching move() in RestorePlacement, and the width and height are
  // the client area's, matching resize().
  const QRect normal = maximized ? normalGeometry() : geometry();
  placement.Stored = true;
  placement.Left = maximized ? normal.left() : x();
  placement.Top = maximized ? normal.top() : y();
  placement.Width = normal.width();
  placement.Height = normal.height();
  placement.Maximized = maximized;
  placement.ColumnWidths = fileListView_->ColumnWidths();
  return placement;
}

// Whether or not a batch is running, the window is brought to the front.
void TfrmMain::TakeHandedFiles(const std::vector<std::string>& paths) {
  // A running batch keeps the list as it is: the files join when it ends.
  if (batchRunning_)
    handedDuringBatch_.insert(handedDuringBatch_.end(), paths.begin(), paths.end());
  else if (!paths.empty())
    fileListView_->AddPaths(paths);
  // Clearing only the minimized bit keeps a maximized state.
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
  // The steps run in this order: stop the preview, store the chooser, write the list and wait for
  // it, then store the placement, all before the converter is stopped.
  StopPreview();
  chooser_->SaveState();
  keeper_->WriteNow();
  {
    TIniFile settings(SettingsFile());
    WriteWindowPlacement(settings, Placement());
  }
  // The callbacks are cleared before StopTask, so the stopping conversion cannot reach RunEnded or
  // the progress window.
  converter_.OnCustomHook = nullptr;
  converter_.OnProgress = nullptr;
  converter_.OnTerminate = nullptr;
  converter_.StopTask(true);
  // A batch stopped this way ends here: its window closes and Start returns.
  batchRunning_ = false;
  if (progressWindow_ && progressWindow_->isVisible()) progressWindow_->CloseNow();
  event->accept();
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag that carries URLs is accepted here; the drop keeps only local files.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  // A drop with no local file is left unaccepted.
  if (paths.empty()) return;
  event->acceptProposedAction();
  fileListView_->AddPaths(paths);
}

void TfrmMain::AddFiles() {
  // Without the AV library there is no file dialog at all.
  if (!converter_.LoadAVLib()) return;
  const std::vector<std::string> paths = desktop_.ChooseOpenFiles(kAddFilesFilter);
  if (paths.empty()) return;
  fileListView_->AddPaths(paths);
}

void TfrmMain::ExportBatch() {
  // At least one checked row is required; an empty path from the save dialog means the user
  // cancelled.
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

void TfrmMain::RemoveFile() { fileListView_->RemoveSelected(); }

void TfrmMain::ClearFiles() { fileListView_->ClearAll(); }

void TfrmMain::OpenSettings() {
  // Stores the chooser's state first, so the settings file is current when the dialog opens. The
  // dialog is created once and reused; on Stored, the profile list and the destinations are
  // rebuilt.
  chooser_->SaveState();
  if (!settingsDialog_) {
    settingsDialog_ = new TfrmSettings(SettingsFile(), Globals().FormatFile(), desktop_, this);
    connect(settingsDialog_, &TfrmSettings::Stored, this, [this] {
      chooser_->Fill();
      fileListView_->RefreshDestinations();
    });
  }
  settingsDialog_->exec();
}

// The editing dialogs are modal without blocking: the window's event loop keeps running while one
// is open, and the menus that open them are out of reach until it closes. Each stops the preview
// first, because a dialog plays the file in its own player.
void TfrmMain::OpenCrop() {
  // A new crop dialog is made on each open; an earlier one is deleted later, and WA_DeleteOnClose
  // disposes of this one once it closes.
  if (files_.Empty()) return;
  StopPreview();
  if (cropDialog_) cropDialog_->deleteLater();
  cropDialog_ = new TfrmCrop(files_, *fileListView_, desktop_, this);
  cropDialog_->setAttribute(Qt::WA_DeleteOnClose);
  cropDialog_->open();
}

TfrmCrop* TfrmMain::CropDialog() const { return cropDialog_; }
TfrmWaterMark* TfrmMain::WaterMarkDialog() const { return waterMarkDialog_; }

void TfrmMain::OpenTrim() {
  if (files_.Empty()) return;
  StopPreview();
  // Unlike crop and water mark, the trim dialog is made once and reused.
  if (!trimDialog_) trimDialog_ = new TfrmTrim(files_, *fileListView_, desktop_, this);
  trimDialog_->open();
}

void TfrmMain::OpenWaterMark() {
  if (files_.Empty()) return;
  StopPreview();
  if (waterMarkDialog_) waterMarkDialog_->deleteLater();
  waterMarkDialog_ = new TfrmWaterMark(files_, *fileListView_, desktop_, this);
  waterMarkDialog_->setAttribute(Qt::WA_DeleteOnClose);
  waterMarkDialog_->open();
}

void TfrmMain::OpenFileInfo() {
  if (!fileInfoDialog_) fileInfoDialog_ = new TfrmFileInfo(files_, *fileListView_, desktop_, this);
  fileInfoDialog_->open();
}

void TfrmMain::OpenPreference() {
  if (!preferenceDialog_) preferenceDialog_ = new TfrmPreference(SettingsFile(), desktop_, this);
  preferenceDialog_->open();
}

void TfrmMain::Start() {
  // The preview stops even when Start then refuses, either because a batch is running or because
  // the AV library cannot load.
  StopPreview();
  if (batchRunning_ || !converter_.LoadAVLib()) return;
  if (!progressWindow_) {
    progressWindow_ = new TfrmProgress(converter_, batchPicture_, SettingsFile(), desktop_, this);
    // Pause and Resume are enabled opposite each other, following the window's paused state.
    connect(progressWindow_, &TfrmProgress::PausedChanged, this, [this](bool paused) {
      runPauseButton_->setEnabled(!paused);
      runResumeButton_->setEnabled(paused);
    });
  }
  TBatchCallbacks callbacks;
  callbacks.Prompts = desktop_.Prompts();
  callbacks.Progress = [this](const TProgressView& view) {
    // Only the followed task's progress goes to the window; every task's text goes to its row.
    if (view.Current) progressWindow_->ShowProgress(view);
    fileListView_->SetRowProgress(view.Row, Q(view.RowProgress));
  };
  callbacks.RowProgress = [this](int row, const std::string& text) {
    fileListView_->SetRowProgress(row, Q(text));
    // The bar is the followed task's: a task beside it that finished leaves it alone.
    const std::vector<int>& rows = batch_->TaskRows();
    const auto task = std::find(rows.begin(), rows.end(), row);
    // Example: with task rows {4, 7}, while task 0 (row 4) is followed, a finish text for row 7 is
    // task 1, so the bar is left alone, while one for row 4 sets 100. A row that is not a task row
    // also sets 100.
    if (task == rows.end() || batch_->FollowsTask(int(task - rows.begin())))
      progressWindow_->SetPercent(100);
  };
  callbacks.RunEnded = [this] {
    // Clearing the flag ends the event-pumping wait that follows exec. A progress window that is
    // already closed gets no summary.
    batchRunning_ = false;
    if (!progressWindow_->isVisible()) return;
    // The computer is going down: there is nobody to read a summary.
    if (powerOffAsked_) {
      progressWindow_->CloseNow();
      return;
    }
    TBatchSummary summary = batch_->Summary();
    if (progressWindow_->Cancelled()) summary.Cancel();
    // A user busy elsewhere hears of the end from the desktop.
    if (!ProgramActive()) desktop_.Notify(summary.Title(), summary.OneLine());
    progressWindow_->ShowSummary(summary);
  };
  callbacks.OpenFolderWanted = [this] { return progressWindow_->OpenFolderChecked(); };
  callbacks.ShutDownWanted = [this] { return progressWindow_->ShutDownChecked(); };
  callbacks.OpenFolder = [this](const std::string& folder) {
    OpenOutputFolder(folder, SettingsFile(), desktop_);
  };
  callbacks.ShutDown = [this] {
    powerOffAsked_ = true;
    desktop_.PowerOff();
  };
  // Reset for each run, so only a shutdown asked in this run closes the window without a summary.
  powerOffAsked_ = false;
  // The old batch is destroyed before the new one is built over the same converter and files.
  batch_.reset();
  batch_ = std::make_unique<TBatchConversion>(converter_, files_, SettingsFile(),
                                              Globals().FormatFile(), std::move(callbacks));
  const bool prepared = batch_->Prepare();
  // Runs even when Prepare fails, since the rows may already show new names.
  fileListView_->Model()->DestinationsChanged();  // the names the tasks write
  if (!prepared) {
    // Tasks are cleared only if the converter is idle.
    if (!converter_.Working()) converter_.ClearTasks();
    return;
  }
  {
    // Empties the shared picture under its lock, so the window does not show a frame from the
    // previous run.
    std::lock_guard<TBitmap> lock(batchPicture_);
    batchPicture_.SetSize(0, 0);
  }
  batchRunning_ = true;
  // The list-changing buttons are disabled for the run.
  for (QWidget* w : std::initializer_list<QWidget*>{addButton_, removeButton_, clearButton_,
                                                    startButton_, startAreaButton_})
    w->setEnabled(false);
  runPauseButton_->setEnabled(true);
  runResumeButton_->setEnabled(false);
  runStopButton_->setEnabled(true);
  // Blocks until the window closes, either after its summary or through Stop.
  progressWindow_->exec();
  // A cancelled run tells its end shortly after the window closed; the events keep coming
  // through the loop meanwhile.
  while (batchRunning_ && converter_.Working() && !converter_.AllDone())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  batchRunning_ = false;
  if (!converter_.Working() || converter_.AllDone()) converter_.ClearTasks();
  for (QPushButton* b : {runPauseButton_, runResumeButton_, runStopButton_}) b->setEnabled(false);
  // Add comes back in every case; the other buttons follow whether the list has rows.
  addButton_->setEnabled(true);
  UpdateListCommands();
  // The files just written take their names: the next Start writes beside them.
  fileListView_->RefreshDestinations();
  if (!handedDuringBatch_.empty()) {
    std::vector<std::string> handed;
    // The swap empties the member before the paths are added.
    handed.swap(handedDuringBatch_);
    fileListView_->AddPaths(handed);
  }
}

bool TfrmMain::ProgramActive() const {
  // The active window is this one or one of its dialogs (the progress window during a run).
  for (const QWidget* w = QApplication::activeWindow(); w; w = w->parentWidget())
    if (w == this) return true;
  return false;
}

void TfrmMain::ShowAbout() {
  if (!aboutDialog_) aboutDialog_ = new TfrmAbout(Globals(), desktop_, this);
  aboutDialog_->exec();
}

void TfrmMain::Browse() {
  const std::string shown = outputFolderEdit_->text().toStdString();
  const std::string stored = ChooseWritableFolder(desktop_, SettingsFile(), "OutPutDir", shown);
  // An empty result means nothing was chosen. Setting the text triggers the folder edit's handler,
  // which writes the setting and refreshes the destinations.
  if (stored.empty()) return;
  outputFolderEdit_->setText(Q(stored));
  outputFolderEdit_->setCursorPosition(0);
}

void TfrmMain::OpenFolder() {
  OpenOutputFolder(outputFolderEdit_->text().toStdString(), SettingsFile(), desktop_);
}

void TfrmMain::SelectSkin(int index) {
  SetCurrentSkin(index);
  ApplySkin(this, CurrentSkin());
  // The null check covers the call from the constructor, made before the view exists. Repainting
  // the viewport redraws the rows in the new colours.
  if (fileListView_) fileListView_->viewport()->update();
}

void TfrmMain::ChooseSkin(int index) {
  // Choosing the skin already on screen only re-checks its entry, which the optional-exclusive
  // group has just unchecked.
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
  // Example: with CurrentSkin() at -1, no entry matches and none is checked.
  for (int i = 0; i < entries.size(); ++i) entries[i]->setChecked(i == CurrentSkin());
}

// A row counts as selected only when Selected() is 0 or more.
bool TfrmMain::HasSelectedRow() const { return !files_.Empty() && files_.Selected() >= 0; }

void TfrmMain::UpdateListCommands() {
  const bool rows = !files_.Empty();
  for (QWidget* w :
       std::initializer_list<QWidget*>{removeButton_, clearButton_, startButton_, startAreaButton_})
    w->setEnabled(rows);
}

void TfrmMain::UpdateEditMenu() {
  // The water-mark entry, hidden at creation, is shown from the first opening of the menu.
  waterMarkAction_->setVisible(true);
  const bool enabled = HasSelectedRow();
  for (QAction* a : {cropAction_, trimAction_, waterMarkAction_, checkAllAction_, uncheckAllAction_,
                     reverseCheckAction_})
    a->setEnabled(enabled);
}

void TfrmMain::UpdateListMenu() {
  listWaterMarkAction_->setVisible(true);
  const bool enabled = HasSelectedRow();
  for (QAction* a : {listCropAction_, listTrimAction_, listWaterMarkAction_, listInfoAction_,
                     listRemoveAction_, listClearAction_, listStartAction_})
    a->setEnabled(enabled);
  // Add stays enabled even on an empty list.
  listAddAction_->setEnabled(true);
}

void TfrmMain::AddLogLine(const QString& line) { logView_->appendPlainText(line); }

void TfrmMain::BuildPlayer() {
  player_.OnFileOpen = [this](TCustomPlayer& player, int64_t duration, int32_t frameWidth,
                              int32_t frameHeight, int32_t& screenWidth, int32_t& screenHeight) {
    AddLogLine(Q(player.Probe().GetInfoText()));
    AddLogLine(Q(TPreviewPanel::OpenedLogLine(duration, frameWidth, frameHeight)));
    // The picture is stretched over the whole surface.
    screenWidth = previewSurface_->width();
    screenHeight = previewSurface_->height();
    preview_.FileOpened(duration);
    durationLabel_->setText(Q(TPreviewPanel::DurationText(duration)));
    // The bar gets one step per pixel of its width; for example, 300 pixels wide gives 0..300. The
    // max keeps a zero-width bar at 0..1.
    positionSlider_->setRange(0, std::max(1, positionSlider_->width()));
    positionSlider_->setValue(0);
  };
  player_.OnPosition = [this](TCustomPlayer&, int64_t position) {
    if (preview_.Stopped) return;
    positionLabel_->setText(Q(TPreviewPanel::PositionText(position)));
    // The bar does not move while the user holds it; the release filter clears the down state when
    // the drag ends.
    if (!positionSlider_->isSliderDown())
      positionSlider_->setValue(preview_.BarPosition(position, positionSlider_->maximum()));
  };
  player_.OnState = [this](TCustomPlayer&, TPlayState state) {
    if (state == TPlayState::psEnd) PreviewEnded();
  };
  // A zero page step stops keys and QSlider's own groove clicks from paging; groove clicks are
  // handled by the release filter instead.
  positionSlider_->setPageStep(0);
  ShowPreviewControls();
}

void TfrmMain::ShowPreviewControls() {
  const TPreviewControls controls = preview_.Controls();
  playButton_->setEnabled(controls.Play);
  pauseButton_->setEnabled(controls.Pause);
  stopButton_->setEnabled(controls.Stop);
  snapshotButton_->setEnabled(controls.Snap);
  positionSlider_->setEnabled(controls.PositionBar);
}

void TfrmMain::PlayPreview() {
  // A paused player has its libraries already, so resuming skips the load. A load failure is
  // logged and nothing plays.
  if (!preview_.Paused && !player_.LibrariesLoaded() && !player_.LoadLibraries()) {
    AddLogLine(Q(player_.LastErrorMessage()));
    return;
  }
  // PlayStep decides among resuming, adding files (when the list is empty) and opening a row.
  switch (preview_.PlayStep(files_.Empty())) {
    case TPreviewPanel::TPlayStep::Resume:
      player_.Resume();
      preview_.Resumed();
      ShowPreviewControls();
      return;
    case TPreviewPanel::TPlayStep::AddFiles:
      AddFiles();  // the files added play afterwards
      return;
    case TPreviewPanel::TPlayStep::Open:
      break;
  }
  const int row = fileListView_->SelectedOrFirstRow(false);
  // The current file stops before another opens.
  if (!preview_.Stopped) player_.Stop(true);
  // The state is marked opened before Open, so the controls show the playing state. If Open fails,
  // OpenFailed and PreviewEnded reset the labels and controls.
  preview_.Opened();
  ShowPreviewControls();
  if (!player_.Open(files_.Row(row).Caption, previewSurface_, false)) {
    AddLogLine(Q(player_.LastErrorMessage()));
    preview_.OpenFailed();
    PreviewEnded();
  }
}

void TfrmMain::PausePreview() {
  // When the state allows no pause, nothing happens.
  if (!preview_.Pause()) return;
  player_.Pause();
  ShowPreviewControls();
}

void TfrmMain::StopPreview() {
  // Stop returns false when already stopped, so callers (Start, closeEvent, the dialogs) can call
  // this at any time. Because the state is now stopped, PreviewEnded only resets the bar, the
  // labels and the controls.
  if (!preview_.Stop()) return;
  player_.Stop(true);
  PreviewEnded();
  previewSurface_->ClearPicture();
  previewSurface_->update();
}

void TfrmMain::PreviewEnded() {
  positionSlider_->setValue(0);
  // Reached when the player reports the end of a file, or after a failed open.
  if (!preview_.Stopped) {
    // The end of the file: rewound and paused, ready to be opened again.
    player_.Seek(4, false, 0);
    player_.Pause();
    preview_.EndOfFile();
  }
  positionLabel_->setText("00:00:00");
  durationLabel_->setText("00:00:00");
  ShowPreviewControls();
}

void TfrmMain::CaptureSnapshot() {
  const QImage frame = FrameImage(player_.CurrentFrame());
  TSnapshotResult result;
  // When SaveSnapshots returns false, nothing is logged or reported. Each failed path gets a log
  // line.
  if (!SaveSnapshots(frame, previewSurface_->size(), SettingsFile(), desktop_, &result)) return;
  for (const std::string& failed : result.Failed) AddLogLine("Cannot save " + Q(failed));
  // A save that failed is the user's to know: the first one goes to the error handler, as an
  // error raised by the save would.
  if (!result.Failed.empty())
    ReportError(std::make_exception_ptr(
        std::runtime_error("Cannot create file \"" + result.Failed.front() + "\".")));
}

}  // namespace orvo

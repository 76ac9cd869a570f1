#pragma once
// The main window: tool bar, file list, preview group, output format and folder controls, the
// menus, the colour schemes, and the exit question. Each control is wired to the application
// core (file list, profile chooser, settings); the window keeps no rules of its own.
#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "app/AppSession.h"
#include "app/Desktop.h"
#include "app/FileList.h"
#include "app/PreviewPanel.h"
#include "app/WindowPlacement.h"
#include "component/FFPlay.h"
#include "platform/bitmap.h"
#include "component/FFmpegVCL.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;

namespace orvo {

class TFileListView;
class TListKeeper;
class TPlayerSurfaceWidget;
class TProfileChooser;
class TfrmAbout;
class TfrmCrop;
class TfrmFileInfo;
class TfrmPreference;
class TfrmTrim;
class TfrmWaterMark;
class TfrmProgress;
class TBatchConversion;
class TfrmSettings;

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  TfrmMain(TAppSession& session, TDesktop& desktop, QWidget* parent = nullptr);
  ~TfrmMain() override;

  TGlobalObject& Globals() { return session_.Globals(); }
  TFileList& Files() { return files_; }
  TFileListView* FileListView() const { return lvFiles_; }
  TProfileChooser* Chooser() const { return chooser_.get(); }
  // The log view stays hidden; it collects library load failures and the player's file texts.
  QPlainTextEdit* LogView() const { return mmoLog_; }
  QMenu* EditMenu() const { return mnuEdit_; }
  QMenu* ListMenu() const { return pmList_; }
  QMenu* SkinMenu() const { return mnuSkin_; }
  TfrmSettings* SettingsDialog() const { return frmSettings_; }
  TfrmAbout* AboutWindow() const { return frmAbout_; }

  // The colour scheme 0..6 of the Skin menu (anything else: the design's scheme), applied to the
  // window and every dialog shown afterwards.
  void SelectSkin(int index);

  // Commands, as the menus, the tool bar and the buttons run them.
  void AddFiles();
  void RemoveFile();
  void ClearFiles();
  void OpenSettings();
  // The checked rows with their edits and the current profile, as a task list for orvo-convert
  // --manifest (GNU parallel, Slurm, Kubernetes).
  void ExportBatch();
  void ShowAbout();
  void Browse();
  void OpenFolder();
  void ChooseSkin(int index);
  // The preview group's commands. StopPreview is also run when the list becomes empty, before a
  // batch starts and when the window closes.
  void PlayPreview();
  void PausePreview();
  void StopPreview();
  void CaptureSnapshot();
  // The editing dialogs of the selected row (row 0 when none is selected); nothing on an empty
  // list. The crop and watermark dialogs are made anew for every opening, the trim dialog is kept.
  void OpenCrop();
  void OpenTrim();
  void OpenWaterMark();
  // The dialog of the current opening (null when none was opened or it has closed).
  TfrmCrop* CropDialog() const;
  TfrmTrim* TrimDialog() const { return frmTrim_; }
  TfrmWaterMark* WaterMarkDialog() const;
  // The file information of the selected row (row 0 when none is selected; empty fields on an
  // empty list) and the preferences; both made on first use and kept.
  void OpenFileInfo();
  void OpenPreference();
  TfrmFileInfo* FileInfoDialog() const { return frmFileInfo_; }
  TfrmPreference* PreferenceDialog() const { return frmPreference_; }
  TFFPlayer& Player() { return FFPlayer; }
  const TPreviewPanel& Preview() const { return preview_; }
  // Files handed over by a second start of the program: added as a drop adds them, and the
  // window comes to the front.
  void TakeHandedFiles(const std::vector<std::string>& paths);
  // Keeps the list on disk between runs.
  TListKeeper* ListKeeper() const { return keeper_; }
  // Converts the checked rows: builds the batch and shows the progress window modally until the
  // run ends.
  void Start();
  TfrmProgress* ProgressWindow() const { return frmProgress_; }
  // The conversion component of the batch.
  TFFmpegVCL& Converter() { return CCAVC; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildActions();
  void BuildMenus();
  QWidget* BuildToolBar();
  QGroupBox* BuildPreviewGroup();
  QGroupBox* BuildOutputGroup();
  void FirstShow();
  void RestorePlacement(const TWindowPlacement& placement);
  TWindowPlacement Placement() const;
  void UpdateListCommands();
  void UpdateEditMenu();
  void UpdateListMenu();
  void UpdateSkinMenu();
  bool HasSelectedRow() const;
  void BuildPlayer();
  void ShowPreviewControls();
  void PreviewEnded();
  void AddLogLine(const QString& line);
  std::string SettingsFile() const { return session_.Globals().SettingsFile(); }
  // Whether the user works in this program now: its window or one of its dialogs is active.
  bool ProgramActive() const;

  TAppSession& session_;
  TDesktop& desktop_;
  TFileList files_;
  // The conversion component of the batch; the window detaches and stops it on exit.
  TFFmpegVCL CCAVC;
  bool shownOnce_ = false;

  // Tool bar.
  QToolButton* btnAdd_ = nullptr;
  QToolButton* btnRemove_ = nullptr;
  QToolButton* btnClear_ = nullptr;
  QToolButton* btnEdit_ = nullptr;
  QToolButton* btnSettings_ = nullptr;
  QToolButton* btnStart_ = nullptr;
  QToolButton* btnExit_ = nullptr;

  TFileListView* lvFiles_ = nullptr;
  TListKeeper* keeper_ = nullptr;

  // Preview group.
  TPlayerSurfaceWidget* pan1_ = nullptr;
  QLabel* lblTime_ = nullptr;
  QLabel* lblPTS_ = nullptr;
  QSlider* trcPreview_ = nullptr;
  QCheckBox* ckMute_ = nullptr;
  QSlider* trcVolume_ = nullptr;
  QToolButton* imgbtnPlay_ = nullptr;
  QToolButton* imgbtnPAuse_ = nullptr;
  QToolButton* imgbtnStop_ = nullptr;
  QToolButton* imgbtnSnap_ = nullptr;
  TPreviewPanel preview_;
  // Plays into pan1; stopped and detached before the surface goes.
  TFFPlayer FFPlayer;

  // Output group.
  QLineEdit* edt1_ = nullptr;
  QToolButton* imgbtn1_ = nullptr;
  QPushButton* btnProfileSettings_ = nullptr;
  QSpinBox* outputFormatBox_ = nullptr;
  QLineEdit* edDirectory_ = nullptr;
  QPushButton* btnBrows_ = nullptr;
  QPushButton* btnOpen_ = nullptr;
  QPushButton* btnStart2_ = nullptr;
  // Hidden run controls, kept in step with the progress window's.
  QPushButton* btnPause_ = nullptr;
  QPushButton* btnResume_ = nullptr;
  QPushButton* btnStop_ = nullptr;
  std::unique_ptr<TProfileChooser> chooser_;

  QPlainTextEdit* mmoLog_ = nullptr;

  // Menus and their commands.
  QMenu* mnuFile_ = nullptr;
  QMenu* mnuEdit_ = nullptr;
  QMenu* mnuTools_ = nullptr;
  QMenu* mnuSkin_ = nullptr;
  QMenu* mnuHelp_ = nullptr;
  QMenu* pmList_ = nullptr;
  QActionGroup* skinActions_ = nullptr;
  QAction* actAdd_ = nullptr;
  QAction* actRemove_ = nullptr;
  QAction* actClear_ = nullptr;
  QAction* actStart_ = nullptr;
  QAction* actExportBatch_ = nullptr;
  QAction* actSettings_ = nullptr;
  QAction* actExit_ = nullptr;
  QAction* actCrop_ = nullptr;
  QAction* actTrim_ = nullptr;
  QAction* actWaterMark_ = nullptr;
  QAction* actCheckAll_ = nullptr;
  QAction* actUncheckAll_ = nullptr;
  QAction* actReverseCheck_ = nullptr;
  QAction* actCheck_ = nullptr;
  QAction* actUncheck_ = nullptr;
  QAction* actPreference_ = nullptr;
  QAction* actHelp_ = nullptr;
  QAction* actWebSite_ = nullptr;
  QAction* actSupport_ = nullptr;
  QAction* actAbout_ = nullptr;
  // The list menu's own items.
  QAction* lstCrop_ = nullptr;
  QAction* lstTrim_ = nullptr;
  QAction* lstWaterMark_ = nullptr;
  QAction* lstAdd_ = nullptr;
  QAction* lstRemove_ = nullptr;
  QAction* lstClear_ = nullptr;
  QAction* lstStart_ = nullptr;
  QAction* lstInfo_ = nullptr;

  // Dialogs made on first use and kept.
  TfrmSettings* frmSettings_ = nullptr;
  TfrmAbout* frmAbout_ = nullptr;
  TfrmProgress* frmProgress_ = nullptr;
  TfrmTrim* frmTrim_ = nullptr;
  TfrmFileInfo* frmFileInfo_ = nullptr;
  TfrmPreference* frmPreference_ = nullptr;
  // Made for one opening and deleted when closed.
  QPointer<TfrmCrop> frmCrop_;
  QPointer<TfrmWaterMark> frmWaterMark_;

  // The running batch and the latest preview frame of its conversion, shown by the progress
  // window. Declared after the component: the batch lets go of its events first.
  std::unique_ptr<TBatchConversion> batch_;
  TBitmap batchPicture_;
  bool batchRunning_ = false;
  // The run's end powers the computer off: the progress window closes without a summary.
  bool powerOffAsked_ = false;
  // Files a second start handed over while the batch ran.
  std::vector<std::string> handedDuringBatch_;
};

}  // namespace orvo

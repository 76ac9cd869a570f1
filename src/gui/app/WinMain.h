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
  TFileListView* FileListView() const { return fileListView_; }
  TProfileChooser* Chooser() const { return chooser_.get(); }
  // The log view stays hidden; it collects library load failures and the player's file texts.
  QPlainTextEdit* LogView() const { return logView_; }
  QMenu* EditMenu() const { return editMenu_; }
  QMenu* ListMenu() const { return listMenu_; }
  QMenu* SkinMenu() const { return skinMenu_; }
  TfrmSettings* SettingsDialog() const { return settingsDialog_; }
  TfrmAbout* AboutWindow() const { return aboutDialog_; }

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
  TfrmTrim* TrimDialog() const { return trimDialog_; }
  TfrmWaterMark* WaterMarkDialog() const;
  // The file information of the selected row (row 0 when none is selected; empty fields on an
  // empty list) and the preferences; both made on first use and kept.
  void OpenFileInfo();
  void OpenPreference();
  TfrmFileInfo* FileInfoDialog() const { return fileInfoDialog_; }
  TfrmPreference* PreferenceDialog() const { return preferenceDialog_; }
  TFFPlayer& Player() { return player_; }
  const TPreviewPanel& Preview() const { return preview_; }
  // Files handed over by a second start of the program: added as a drop adds them, and the
  // window comes to the front.
  void TakeHandedFiles(const std::vector<std::string>& paths);
  // Keeps the list on disk between runs.
  TListKeeper* ListKeeper() const { return keeper_; }
  // Converts the checked rows: builds the batch and shows the progress window modally until the
  // run ends.
  void Start();
  TfrmProgress* ProgressWindow() const { return progressWindow_; }
  // The conversion component of the batch.
  TFFmpegVCL& Converter() { return converter_; }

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
  TFFmpegVCL converter_;
  bool shownOnce_ = false;

  // Tool bar.
  QToolButton* addButton_ = nullptr;
  QToolButton* removeButton_ = nullptr;
  QToolButton* clearButton_ = nullptr;
  QToolButton* editButton_ = nullptr;
  QToolButton* settingsButton_ = nullptr;
  QToolButton* startButton_ = nullptr;
  QToolButton* exitButton_ = nullptr;

  TFileListView* fileListView_ = nullptr;
  TListKeeper* keeper_ = nullptr;

  // Preview group.
  TPlayerSurfaceWidget* previewSurface_ = nullptr;
  QLabel* positionLabel_ = nullptr;
  QLabel* durationLabel_ = nullptr;
  QSlider* positionSlider_ = nullptr;
  QCheckBox* muteCheck_ = nullptr;
  QSlider* volumeSlider_ = nullptr;
  QToolButton* playButton_ = nullptr;
  QToolButton* pauseButton_ = nullptr;
  QToolButton* stopButton_ = nullptr;
  QToolButton* snapshotButton_ = nullptr;
  TPreviewPanel preview_;
  // Plays into previewSurface_; stopped and detached before the surface goes.
  TFFPlayer player_;

  // Output group.
  QLineEdit* outputFormatEdit_ = nullptr;
  QToolButton* formatArrowButton_ = nullptr;
  QPushButton* profileSettingsButton_ = nullptr;
  QSpinBox* outputFormatBox_ = nullptr;
  QLineEdit* outputFolderEdit_ = nullptr;
  QPushButton* browseButton_ = nullptr;
  QPushButton* openFolderButton_ = nullptr;
  QPushButton* startAreaButton_ = nullptr;
  // Hidden run controls, kept in step with the progress window's.
  QPushButton* runPauseButton_ = nullptr;
  QPushButton* runResumeButton_ = nullptr;
  QPushButton* runStopButton_ = nullptr;
  std::unique_ptr<TProfileChooser> chooser_;

  QPlainTextEdit* logView_ = nullptr;

  // Menus and their commands.
  QMenu* fileMenu_ = nullptr;
  QMenu* editMenu_ = nullptr;
  QMenu* toolsMenu_ = nullptr;
  QMenu* skinMenu_ = nullptr;
  QMenu* helpMenu_ = nullptr;
  QMenu* listMenu_ = nullptr;
  QActionGroup* skinActions_ = nullptr;
  QAction* addAction_ = nullptr;
  QAction* removeAction_ = nullptr;
  QAction* clearAction_ = nullptr;
  QAction* startAction_ = nullptr;
  QAction* exportBatchAction_ = nullptr;
  QAction* settingsAction_ = nullptr;
  QAction* exitAction_ = nullptr;
  QAction* cropAction_ = nullptr;
  QAction* trimAction_ = nullptr;
  QAction* waterMarkAction_ = nullptr;
  QAction* checkAllAction_ = nullptr;
  QAction* uncheckAllAction_ = nullptr;
  QAction* reverseCheckAction_ = nullptr;
  QAction* checkAction_ = nullptr;
  QAction* uncheckAction_ = nullptr;
  QAction* preferenceAction_ = nullptr;
  QAction* helpAction_ = nullptr;
  QAction* webSiteAction_ = nullptr;
  QAction* supportAction_ = nullptr;
  QAction* aboutAction_ = nullptr;
  // The list menu's own items.
  QAction* listCropAction_ = nullptr;
  QAction* listTrimAction_ = nullptr;
  QAction* listWaterMarkAction_ = nullptr;
  QAction* listAddAction_ = nullptr;
  QAction* listRemoveAction_ = nullptr;
  QAction* listClearAction_ = nullptr;
  QAction* listStartAction_ = nullptr;
  QAction* listInfoAction_ = nullptr;

  // Dialogs made on first use and kept.
  TfrmSettings* settingsDialog_ = nullptr;
  TfrmAbout* aboutDialog_ = nullptr;
  TfrmProgress* progressWindow_ = nullptr;
  TfrmTrim* trimDialog_ = nullptr;
  TfrmFileInfo* fileInfoDialog_ = nullptr;
  TfrmPreference* preferenceDialog_ = nullptr;
  // Made for one opening and deleted when closed.
  QPointer<TfrmCrop> cropDialog_;
  QPointer<TfrmWaterMark> waterMarkDialog_;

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

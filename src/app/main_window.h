// The main window: file list, output and preset panels, preview panel, menus, toolbar and the
// work state that decides which commands are enabled.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

#include "app/work_state.h"
#include "media/engine/option_records.h"
#include "media/log/logger.h"
#include "media/tasks/task_manager.h"
#include "presets/catalogue.h"
#include "presets/output_name.h"
#include "presets/parameter_set.h"
#include "settings/settings_file.h"

class QAction;
class QComboBox;
class QEventLoop;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QTimer;
class QToolButton;
class QTreeView;
class QWidget;
class TFileCheckPool;
class TFileListModel;
class TShellLauncher;
struct TFileCheck;
class TForm5;
class TScreenWidget;
class TPreviewPlayer;
class TQtDispatcher;
class TRunStatus;
class TTrimDialog;

// What the window asks of the desktop; tests substitute fakes.
struct TMainWindowServices {
  TShellLauncher* shell = nullptr;  // nullptr: the desktop launcher
  // Shows a folder dialog; returns the chosen folder or an empty text when cancelled.
  std::function<QString(QWidget* parent, const QString& title, const QString& start)> chooseFolder;
  // Shows the about box modally.
  std::function<void(QWidget* parent)> showAbout;
  // The open-file dialogs: the chosen file(s), empty when cancelled. The dialog is passed in
  // with its title and filters set.
  std::function<QString(QFileDialog* dialog)> chooseOpenFile;
  std::function<QStringList(QFileDialog* dialog)> chooseOpenFiles;
  // A warning message box with an OK button.
  std::function<void(QWidget* parent, const QString& caption, const QString& text)> showWarning;
  // Powers the computer off.
  std::function<void()> powerOff;
  // Plays a sound file without waiting for it.
  std::function<void(const QString& path)> playSound;
  // Whether the media libraries have an encoder (empty: the installed libraries); the formats
  // whose encoders are missing are greyed out.
  THasEncoder hasEncoder;
};

class TSingleInstance;

class TForm1 : public QMainWindow {
  Q_OBJECT

public:
  explicit TForm1(TMainWindowServices services = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // The diagnostic log: lines are only appended, never shown.
  const QStringList& mmoLog() const { return mmoLog_; }
  // Appends one line to the diagnostic log.
  void AppendLog(const QString& line);
  // Logger event handler: "#<thread>.<level ordinal>: <message>".
  void MediaLoggerLog(const void* Sender, uint32_t AThreadID, TLogLevel ALogLevel,
                      const QString& ALogMsg);
  TMediaLogger& MediaLogger() { return *mediaLogger_; }
  TTaskManager& TaskMgr() { return *taskMgr_; }

  QString FileOutPutPath() const { return fileOutPutPath_; }

  // The options dialog, created after the window; its controls are the live settings. Its
  // preview box drives the task manager's live preview.
  void SetOptionsDialog(TForm5* dialog);
  TForm5* OptionsDialog() const { return optionsDialog_; }

  // Work state.
  void ApplyWorkTransition(TWorkTransition transition);
  const TWorkState& WorkState() const { return workState_; }
  bool ShowsPause() const;  // toolbar shows "暂停" (true) or "继续" (false)

  // Window operations.
  void InitRowRecords();
  void LoadOutputFolder();
  void SaveOutputFolder();
  void SetOpenFilters();
  void LoadSkinSetting();
  void FillFormatList();
  void CategoryChange();
  void FormatChange();
  // Select a catalogue entry from code: the change handling runs even for the same index.
  void SelectCategory(int AIndex);
  void SelectFormat(int AIndex);
  int CategoryIndex() const;
  int FormatIndex() const;
  void FillOptionLists();
  // Selects an entry of an option list from code: the change handling runs only when the text
  // the list shows changes.
  void SetOptionIndex(TOptionList AList, int AIndex);
  QComboBox* OptionListControl(TOptionList AList) const;
  void OptionChange(TOptionList AList);
  void ResetParameterSet();
  // ASubFolder: the output's sub-folder of the output folder, where its name must be free.
  void ApplyParameterSet(const QString& ASubFolder = {});
  void ReadOptionChoices();
  const TParameterSet& Params() const { return params_; }
  // The row selected in the file list, or -1.
  int SelectedRow() const;
  void LockPresetControls();
  void UnlockPresetControls();
  void OpenOutputFolder();
  void ChooseOutputFolder();  // "浏览..."

  // File list (adding, selecting, moving, removing, renaming).
  // Result of adding one file: added, skipped (the command goes on) or failed (it stops).
  enum TAddResult { arSuccess, arSkipped, arFailed };
  bool PrepareAdd();  // false: the media libraries could not be loaded
  // ASubFolder: the sub-folder of the output folder the output goes to (made here).
  TAddResult AddFileRow(const QString& APath, const QString& ASubFolder = {});
  // Lists a checked file (the rest of AddFileRow): its task, output, row and log lines.
  TAddResult CommitFileRow(TFileCheck& ACheck);
  // Adds APaths in their order as AddFileRow does one after another. The files are checked on
  // worker threads several at once while the window keeps answering and shows how many are
  // done; they are listed in their order, so rows and log lines are those of AddFileRow. With
  // AStopIfAbsent a path where nothing exists ends the walk; a failed add ends it too.
  // ASubFolders: each path's sub-folder of the output folder (none when absent). Returns
  // whether the walk passed every path.
  bool AddFileRows(const QStringList& APaths, bool AStopIfAbsent,
                   const QStringList& ASubFolders = {});
  // Worker threads of AddFileRows: 0 checks on the window's thread, one file after another;
  // below 0 (the default) as many as the machine has cores, at least two.
  void SetAddThreadCount(int ACount) { addThreads_ = ACount; }
  int AddThreadCount() const;
  // An add command is walking its files (the list and its commands wait for it).
  bool Adding() const { return adding_; }
  // The walk of the multi-file and folder adds: from the last name to the first; a missing
  // file or a failed add ends it. Returns whether it passed the first name. ARoot: the folder
  // added, whose sub-folders the outputs keep when the options say so.
  bool AddFileList(const QStringList& APaths, const QString& ARoot = {});
  // Adds the files inside a folder as "添加整个目录" does (no dialog): those directly inside,
  // or with "添加目录时包含子目录" those of every sub-folder too.
  void AddFolderPath(const QString& AFolder);
  // Files and folders of the command line or of a later start of the program, added as a drop
  // adds them; during a run they wait and are added when it has ended.
  void AddCommandLinePaths(const QStringList& APaths);
  // A later start's paths reach this window through AInstance, which brings it to the front.
  void AttachSingleInstance(TSingleInstance& AInstance);
  // Adds dropped files and folders as the add commands do.
  void AddDropped(const QStringList& APaths);
  // The adding of AddDropped, whatever the add commands' state.
  void AddPaths(const QStringList& APaths);
  static QStringList GetFilenames(const QString& FilePath, const QString& ExtMask);
  void lvFilesSelectItem();
  void lvFilesClick();
  void FinishRename();
  void SelectRow(int ARow);
  TInputOptions& IO1(int ARow);
  TOutputOptions& OO1(int ARow);

  // Preview panel and snapshots.
  TPreviewPlayer& PreviewPlayer() { return *previewPlayer_; }
  void OpenPreview();
  void StopPreview();
  void PreviewPlayerFileOpen(int64_t ADuration, int AFrameWidth, int AFrameHeight,
                             int& AScreenWidth, int& AScreenHeight);
  void PreviewPlayerPosition(int64_t APTS);
  void PreviewPlayerState(int AState);
  void PreviewPlayClick();
  void PreviewPauseClick();
  void PreviewStopClick();
  void SetPreviewMute(bool AMute);
  void SliderMouseDown();
  void SliderMouseUp();
  // Any other change of the slider by the user (groove click, keys, wheel) seeks there.
  void SliderAction(int AAction);
  void SliderSeek();
  // The position the slider stands for: FDuration x its position div maximum (microseconds).
  int64_t SliderTarget() const;
  // Writes the picture on display as a numbered file of the snapshot folder; returns its path
  // (empty when nothing was written).
  QString TakeSnapshot();
  QString ReadSnapshotFolder();
  TSnapshotType ReadSnapshotType();
  void OpenSnapshotFolder();
  void ChooseSnapshotFolder();
  void ChooseSnapshotType(TSnapshotType AType);
  QList<QAction*> SnapshotTypeActions() const { return snapshotTypeActions_; }

  // Conversion run.
  void BuildTasks();
  void TaskMgrProgress(const TProgressInfo& AProgressInfo);
  void TaskMgrTerminate(const TTerminateInfo& ATerminateInfo);
  void ShutDownComputer();
  void PlayDoneSound();
  // The list row a task of the current run converts, or -1.
  int RowOfTask(int ATaskIndex) const;
  // Overrides of the options dialog's live settings for the command-line run.
  void SetThreadCountOverride(int ACount) { threadCountOverride_ = ACount; }
  void SetOverwriteOverride(int AChoice) { overwriteOverride_ = AChoice; }
  // Outputs are written in pieces through a work folder beside them (a stopped or interrupted
  // row continues where it ended) unless this is off: then each is written directly.
  void SetResumableWriting(bool AOn) { resumableWriting_ = AOn; }
  void SetAfterDoneOverride(int AAction) { afterDoneOverride_ = AAction; }
  void SetOutputFolderForRun(const QString& AFolder);
  bool RunEnded() const { return runEnded_; }
  // The error that ended the row's task in the last run, or empty.
  QString RowError(int ARow) const;
  // The row's status (Kept cleared, progress texts emptied) as a row to be converted again by
  // the next run: "重新转换".
  void ConvertRowAgain(int ARow);

  // Rows beyond one whole file each (main_window_rows.cpp): the list's context menu, trimming,
  // joining, the sub-folders of folder trees and the inputs' modification times.
  // "剪辑...": opens the trim dialog of the selected row (window-modal); "确定" applies the part
  // chosen there to the row.
  void TrimSelectedRow();
  TTrimDialog* TrimDialog() const;  // the one open now, or null
  // "合并为一个文件": the selected rows, in list order, become one joined row in the place of
  // the first of them, with the current format and option choices.
  void JoinSelectedRows();
  QList<int> SelectedRows() const;  // in list order
  // Where the row's output goes in the output folder current now; empty when its name or
  // sub-folder would lead out of that folder.
  QString RowOutputPath(int ARow) const;
  // The file the preview plays for a row: its input (a joined row's first input).
  QString RowPreviewFile(int ARow) const;
  // The first of the row's inputs (a joined row's inputs) that is gone, or empty.
  QString RowMissingInput(int ARow) const;

  // Commands of the command table.
  void btnAddClick();
  void AddMultipleFiles();
  void AddFolder();
  void MoveRowUp();
  void MoveRowDown();
  void btnRemoveClick();
  void btnClearClick();
  // From a double click, no selection ends silently; from the commands it says so.
  void StartRename(bool AFromDoubleClick = false);
  void btnStartClick();
  void btnStopClick();
  void btnPauseClick();
  void btnResumeClick();
  void ShowOptions();
  void OpenHelp();
  void OpenWebsite();
  void OpenMail();
  void ShowAbout();

  // Controls, named as the window names them; public for tests and the screenshot tool.
  QTreeView* lvFiles = nullptr;
  TFileListModel* filesModel = nullptr;
  QFrame* pnlEmptyList = nullptr;  // picture panel over the empty list
  QLabel* lblStatus = nullptr;     // status line under the list
  QToolButton* btnMoveUp = nullptr;
  QToolButton* btnMoveDown = nullptr;
  QToolButton* btnRename = nullptr;

  QToolButton* btnAdd = nullptr;
  QToolButton* btnRemove = nullptr;
  QToolButton* btnClear = nullptr;
  QToolButton* btnStart = nullptr;
  QToolButton* btnStop = nullptr;
  QToolButton* btnPause = nullptr;
  QToolButton* btnResume = nullptr;
  QToolButton* btnOptions = nullptr;
  QAction* tbPauseSlot = nullptr;  // toolbar places of "暂停" and "继续"
  QAction* tbResumeSlot = nullptr;

  QAction* actAddOne = nullptr;
  QAction* actAddMany = nullptr;
  QAction* actAddFolder = nullptr;
  QAction* actExit = nullptr;
  QAction* actMoveUp = nullptr;
  QAction* actMoveDown = nullptr;
  QAction* actRemove = nullptr;
  QAction* actClear = nullptr;
  QAction* actRename = nullptr;
  QAction* actTrim = nullptr;  // "剪辑..." (the list's context menu)
  QAction* actJoin = nullptr;  // "合并为一个文件" (the context menu and "编辑")
  QAction* actStart = nullptr;
  QAction* actStop = nullptr;
  QAction* actPause = nullptr;
  QAction* actResume = nullptr;
  QAction* actOptions = nullptr;
  QAction* actHelp = nullptr;
  QAction* actWebsite = nullptr;
  QAction* actMail = nullptr;
  QAction* actAbout = nullptr;

  QComboBox* bsSkinOfficeComboBox2 = nullptr;  // category list
  QComboBox* bsSkinOfficeComboBox1 = nullptr;  // format list
  QLineEdit* Video_OutPut_Folder_Edit = nullptr;
  QToolButton* btnBrowse = nullptr;
  QToolButton* btnOpenFolder = nullptr;

  QComboBox* bsSkinComboBox1 = nullptr;   // resolution
  QComboBox* bsSkinComboBox2 = nullptr;   // video bitrate
  QComboBox* bsSkinComboBox9 = nullptr;   // frame rate
  QComboBox* bsSkinComboBox3 = nullptr;   // audio bitrate
  QComboBox* bsSkinComboBox10 = nullptr;  // sample rate
  QComboBox* bsSkinComboBox4 = nullptr;   // aspect mode

  TScreenWidget* pnlScreen = nullptr;  // preview surface
  QSlider* bsSkinSlider1 = nullptr;
  QToolButton* btnPlay = nullptr;
  QToolButton* btnPreviewPause = nullptr;
  QToolButton* btnPreviewStop = nullptr;
  QToolButton* btnMuteOn = nullptr;
  QToolButton* btnMuteOff = nullptr;
  QToolButton* btnSnapshot = nullptr;
  QToolButton* btnSnapshotSettings = nullptr;
  QMenu* mnuSnapshot = nullptr;

  // The open dialogs, made when first used (OpenFileDialog).
  QFileDialog* OpenDialog = nullptr;       // one file
  QFileDialog* OpenMultiDialog = nullptr;  // several files
  QFileDialog* OpenFileDialog(bool AMulti);

  QLineEdit* edtRename = nullptr;      // inline editor over column 3
  QMenu* mnuRows = nullptr;            // the list's context menu (row_menu.cpp)
  QAction* actConvertAgain = nullptr;  // "重新转换"

  QString T_Movie_PLayer_FileName;
  int64_t FDuration = 0;
  QWidget* FScreenControl = nullptr;
  QString bsSkinSlider1_down_UP;

  // Runs the work of a command or an event of the window: an exception it throws is logged and
  // shown in the warning box of a failed task instead of leaving the window's event handling.
  void Guard(const std::function<void()>& AWork);
  // A slot running AWork (a member command or a callable) under Guard.
  auto Guarded(void (TForm1::*AWork)()) {
    return [this, AWork] { Guard([&] { (this->*AWork)(); }); };
  }
  template <typename F>
  auto Guarded(F AWork) {
    // Signal arguments reach AWork when it takes them.
    return [this, AWork](auto&&... args) {
      Guard([&] {
        if constexpr (std::is_invocable_v<const F&, decltype(args)...>)
          AWork(args...);
        else
          AWork();
      });
    };
  }
signals:
  // A progress report of a row's task was shown. On this window's thread.
  void RowProgress(int ARow, const TProgressInfo& AProgressInfo);
  // A row's task of the current run ended (finished, failed or stopped); its progress text and
  // error are final. On this window's thread.
  void RowEnded(int ARow);
  // An add command has listed its last file (the rows it added are all there).
  void AddEnded();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void BuildMenus();
  // Part of AddFileRow, also for joined rows: the output record from the current choices,
  // opened on task ATask (removed again, with a log line, when that fails).
  bool OpenAddedOutput(int ATask, TOutputOptions& AOO, bool AJoin, const QString& ASubFolder);
  QStringList AddedRowTexts(int ATask, const QString& ACaption, int64_t ADuration, int64_t ASize,
                            const TOutputOptions& AOO);
  void RemoveRowAndTask(int ARow);  // the row, its probe task and the task numbers after it
  void RemoveTaskOfRow(int ARow);   // its probe task only; the row keeps no task number
  // The sub-folder an added file's output keeps: its folder below ARoot when the options keep
  // the folder structure, else none.
  QString AddedSubFolder(const QString& ARoot, const QString& APath) const;
  // Makes a folder for outputs; false (logged and remembered for the command's message) when it
  // cannot be made.
  bool MakeOutputFolder(const QString& AFolder);
  // One message naming the folders a command could not make, if any.
  void ReportUncreatableFolders();
  void ApplyTrim(int ARow, int64_t AStart, int64_t AEnd);
  // BuildTasks: the row's task with all its inputs and its start time (-1 with the reason in
  // LastErrMsg), and what the row adds to its output record (length, join, the first input's
  // sizes and rates for a join, its sub-folder made).
  int AddRowTask(int ARow, TInputOptions& AIO);
  void PrepareRowOutput(int ARow, int ATask, TOutputOptions& AOO);
  // A finished task's output takes its inputs' modification time when the options say so.
  void KeepInputTime(int ATaskIndex);
  void BuildCatalogueLists();
  int OverwriteChoice() const;
  TNameTaken OutputNameTaken() const;
  void BuildToolbar();
  QWidget* BuildListPanel();
  void BuildRowMenu();
  void ShowRowMenu(const QPoint& AAt);
  QWidget* BuildOutputPanel();
  QWidget* BuildPresetPanel();
  QWidget* BuildPreviewPanel();
  void FormCreate();
  void ApplyEnabledState();
  // The controls the output choices consist of (what a run locks).
  QList<QWidget*> PresetControls() const;
  void UpdateScreenPosition();
  void DetachPreviewHandlers();
  void ConnectPreviewPlayer();
  void ConnectTaskManager();
  int ThreadCountSetting() const;
  int AfterDoneSetting() const;
  void ShowWarning(const QString& text);
  bool CanAdd() const;  // the add commands are on and no add is walking
  // The status line after an add: how many rows it added to the ARowsBefore of the list.
  void ShowAddResult(int ARowsBefore);
  // The run's status line, window title and rows' progress notes (run_status.cpp).
  void RunStatusStarted();
  void RunStatusProgress(const TProgressInfo& AProgressInfo);
  void RunStatusEnded(int ATaskIndex);
  void RunStatusPaused(bool APaused);
  void RunStatusFinished();
  void ShowRunStatus();
  // The walk of AddFileRows: on this thread, or checked by workers and listed here.
  bool AddFileRowsHere(const QStringList& APaths, bool AStopIfAbsent,
                       const QStringList& ASubFolders);
  bool AddFileRowsInParallel(const QStringList& APaths, bool AStopIfAbsent,
                             const QStringList& ASubFolders);

  TMainWindowServices services_;
  std::unique_ptr<TShellLauncher> ownShell_;
  std::unique_ptr<TMediaLogger> mediaLogger_;
  std::unique_ptr<TQtDispatcher> ownDispatcher_;  // when the application installed none
  std::unique_ptr<TTaskManager> taskMgr_;
  std::unique_ptr<TPreviewPlayer> previewPlayer_;
  QList<QAction*> snapshotTypeActions_;  // "BMP文件" ... "PNG文件"
  TWorkState workState_;
  QStringList mmoLog_;
  QString fileOutPutPath_;
  TForm5* optionsDialog_ = nullptr;
  TParameterSet params_;             // the Video_ fields: the parameter set applied last
  bool fillingOptionLists_ = false;  // option lists are being changed from code
  bool outputUnlocked_ = false;      // the output choices were last unlocked
  // The row (its id) of each task of the current run: progress and state follow the row when
  // it is moved during the run.
  std::vector<quint64> taskRowIds_;
  struct TTaskFiles {
    QStringList Inputs;
    QString Output;
  };
  std::vector<TTaskFiles> taskFiles_;  // the files of each task of the current run
  QSet<int> nameExemptRows_;           // rows whose output names are free (being joined)
  QStringList uncreatableFolders_;     // output sub-folders an add could not make
  QPointer<TTrimDialog> trimDialog_;
  std::unique_ptr<TRunStatus> runStatus_;  // the current or last run's figures
  bool runEnded_ = false;                  // the last run's final termination was handled
  QStringList waitingPaths_;               // command-line paths waiting for a run or an add to end
  QStringList openFilters_;                // the open dialogs' name filters
  int addThreads_ = -1;                    // see SetAddThreadCount
  bool adding_ = false;                    // AddFileRows is walking its files
  QEventLoop* addLoop_ = nullptr;          // the walk's wait for its checks, while it waits
  TFileCheckPool* checkPool_ = nullptr;    // the workers of the walk, while it waits
  QSet<quint64> resumedRowIds_;  // rows whose continuation of an earlier run was logged in this run
  QTimer* waitingPathsTimer_ = nullptr;
  int threadCountOverride_ = 0;  // > 0: used instead of the options dialog's count
  int afterDoneOverride_ = -1;   // >= 0: used instead of the options dialog's action
  int overwriteOverride_ = -1;   // >= 0: used instead of the options dialog's choice
  bool resumableWriting_ = true;
  // Runs: each start numbers its run; a termination notification carries the number of the run
  // it was raised in and is handled only while that run is the window's current one.
  int runCounter_ = 0;
  std::atomic<int> notifyRun_{0};      // read by the notification threads
  int acceptRun_ = 0;                  // 0 while tasks are being built
  bool stopping_ = false;              // the stop command waits for the run's end
  bool closing_ = false;               // the window is closing
  QTimer* sliderSeekTimer_ = nullptr;  // the slider's seek, once the player's last one landed
  bool sliderSeekPending_ = false;
  int64_t sliderSeekTarget_ = 0;
};

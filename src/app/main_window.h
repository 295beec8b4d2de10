// The main window: file list, output and preset panels, preview panel, menus, toolbar and the
// work state that decides which commands are enabled.
#pragma once

#include <QAbstractItemView>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "app/core/add_controller.h"
#include "app/core/app_core.h"
#include "app/core/row_edits.h"
#include "app/core/run_controller.h"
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
class TFileListModel;
class TShellLauncher;
class TForm5;
class TScreenWidget;
class TPreviewPlayer;
class TEditDialog;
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
  // The save-file dialog (a preset's export): the file chosen, empty when cancelled.
  std::function<QString(QFileDialog* dialog)> chooseSaveFile;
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
class TUserPresets;
struct TUserPreset;
class QInputDialog;
class QMessageBox;

// The window is a view over the application core (app/core/app_core.h): its commands call the
// core's add and run controllers, its list shows the core's rows.
class TForm1 : public QMainWindow {
  Q_OBJECT

public:
  explicit TForm1(TMainWindowServices services = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  TAppCore& Core() { return *core_; }

  // The diagnostic log: lines are only appended, never shown.
  const QStringList& mmoLog() const { return core_->Log(); }
  // Appends one line to the diagnostic log.
  void AppendLog(const QString& line) { core_->AppendLog(line); }
  // Logger event handler: "#<thread>.<level ordinal>: <message>".
  void MediaLoggerLog(const void* Sender, uint32_t AThreadID, TLogLevel ALogLevel,
                      const QString& ALogMsg);
  TMediaLogger& MediaLogger() { return core_->MediaLogger(); }
  TTaskManager& TaskMgr() { return core_->TaskMgr(); }

  QString FileOutPutPath() const { return core_->OutputFolder(); }

  // The options dialog, created after the window; the core reads the settings record it edits.
  // Its preview box drives the task manager's live preview.
  void SetOptionsDialog(TForm5* dialog);
  TForm5* OptionsDialog() const { return optionsDialog_; }

  // Work state.
  void ApplyWorkTransition(TWorkTransition transition);
  const TWorkState& WorkState() const { return workState_; }
  bool ShowsPause() const;  // toolbar shows "暂停" (true) or "继续" (false)

  // Window operations.
  // The row records live with the rows in the core's list: clearing the list empties them.
  void InitRowRecords() {}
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
  // The catalogue category and format in force: those the two lists show, or under "我的预设"
  // those of the preset chosen last (before one is chosen, the catalogue's shown before).
  int CategoryIndex() const;
  int FormatIndex() const;
  void FillOptionLists();
  // Selects an entry of an option list from code: the change handling runs only when the text
  // the list shows changes.
  void SetOptionIndex(TOptionList AList, int AIndex);
  QComboBox* OptionListControl(TOptionList AList) const;
  void OptionChange(TOptionList AList);
  void ResetParameterSet();
  void ApplyParameterSet();
  void ReadOptionChoices();
  const TParameterSet& Params() const { return core_->Adder().Params(); }
  // What the add takes from the output choices now (the core asks for each file it lists).
  TAddChoice CurrentChoice() const;
  // The row selected in the file list, or -1.
  int SelectedRow() const;
  // The rows a change of the category, format, options or edits applies to: every selected
  // row (only the shown one while the choices follow a selection).
  QList<int> RowsToChange() const;
  // A user's change of ARow's format or options (codes before it given): a finished row is to
  // be converted again.
  void RowChoiceChanged(int ARow, const QString& AFormatBefore, const QString& AOptionBefore);
  // The user's own presets (main_window_user_presets.cpp): "我的预设", the entry of the
  // category list after the catalogue's, lists them in the format list; choosing one sets its
  // format, its six options and its edits as choosing a format and options does.
  static constexpr int kUserPresetEntry = kCategoryCount;
  bool ShowingUserPresets() const;
  TUserPresets& UserPresets() { return *userPresets_; }
  void FillUserPresetList();
  void ApplyUserPreset(const TUserPreset& APreset);
  // "保存为预设...", "重命名预设...", "删除预设", "导出此预设...", "导出全部预设...",
  // "导入预设...": the name and question dialogs open window-modal (PresetDialog()), the file
  // dialogs go through the services.
  void SavePresetAsk();
  void RenamePresetAsk();
  void DeletePresetAsk();
  void ExportPresets(bool AAll);
  void ImportPresets();
  QDialog* PresetDialog() const;  // the name or question dialog open now, or null
  void UpdatePresetActions();
  void LockPresetControls();
  void UnlockPresetControls();
  void OpenOutputFolder();
  void ChooseOutputFolder();  // "浏览..."

  // File list (adding, selecting, moving, removing, renaming).
  using TAddResult = TAddController::TAddResult;
  bool PrepareAdd();  // false: the media libraries could not be loaded
  // Adds one file (the core's add controller checks and lists it).
  TAddResult AddFileRow(const QString& APath);
  // Adds APaths in their order as AddFileRow does one after another (TAddController::AddFiles):
  // checked on worker threads while the window keeps answering and shows how many are done.
  bool AddFileRows(const QStringList& APaths, bool AStopIfAbsent);
  // Worker threads of AddFileRows: 0 checks on the window's thread, one file after another;
  // below 0 (the default) as many as the machine has cores, at least two.
  void SetAddThreadCount(int ACount) { core_->Adder().SetThreadCount(ACount); }
  // An add command is walking its files (the list and its commands wait for it).
  bool Adding() const { return core_->Adder().Adding(); }
  // The walk of the multi-file and folder adds (TAddController::AddFileList).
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
  void lvFilesSelectItem();
  void lvFilesClick();
  void FinishRename();
  void SelectRow(int ARow);
  TInputOptions& IO1(int ARow) { return core_->List().MutableRow(ARow).IO; }
  TOutputOptions& OO1(int ARow) { return core_->List().MutableRow(ARow).OO; }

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

  // Conversion run (the core's run controller builds and follows it).
  void BuildTasks() { core_->Runner().BuildTasks(); }
  void ShutDownComputer();
  void PlayDoneSound();
  void SetOutputFolderForRun(const QString& AFolder);
  bool RunEnded() const { return core_->Runner().RunEnded(); }
  // The error that ended the row's task in the last run, or empty.
  QString RowError(int ARow) const { return core_->Runner().RowError(ARow); }
  // "重新转换": the row to be converted again by the next run.
  void ConvertRowAgain(int ARow) { core_->Runner().ConvertRowAgain(ARow); }

  // Rows beyond one whole file each (main_window_rows.cpp): the list's context menu, trimming,
  // joining, the sub-folders of folder trees and the inputs' modification times.
  // "剪辑...": opens the trim dialog of the selected row (window-modal); "确定" applies the part
  // chosen there to the row.
  void TrimSelectedRow();
  TTrimDialog* TrimDialog() const;  // the one open now, or null
  // "编辑输出...": the edits of the selected rows, in a dialog; OK gives them to every one.
  void EditSelectedRows();
  // The preview panel's pictures through AFilters (a filter graph; empty: as they are), shown
  // at once at its position.
  void ShowPreviewFilters(const std::string& AFilters);
  TEditDialog* EditDialog() const;  // the one open now, or null
  // "合并为一个文件": the selected rows, in list order, become one joined row in the place of
  // the first of them, with the current format and option choices.
  void JoinSelectedRows();
  QList<int> SelectedRows() const;  // in list order
  // Where the row's output goes in the output folder current now; empty when its name or
  // sub-folder would lead out of that folder.
  QString RowOutputPath(int ARow) const { return core_->RowOutputPath(ARow); }
  // The file the preview plays for a row: its input (a joined row's first input).
  QString RowPreviewFile(int ARow) const { return core_->RowPreviewFile(ARow); }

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
  QAction* actEdit = nullptr;  // "编辑输出..." (the 编辑 menu and the list's context menu)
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
  QToolButton* btnPresets = nullptr;  // "预设": the menu of the user's presets
  QAction* actSavePreset = nullptr;
  QAction* actRenamePreset = nullptr;
  QAction* actDeletePreset = nullptr;
  QAction* actExportPreset = nullptr;
  QAction* actExportPresets = nullptr;
  QAction* actImportPresets = nullptr;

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
  // An error that ended a command or an event: logged and shown in a warning box.
  void ReportError(const QString& AError);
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

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void BuildMenus();
  void PlaceOnScreen();
  void ApplyTrim(int ARow, int64_t AStart, int64_t AEnd);
  void BuildCatalogueLists();
  QToolButton* BuildPresetButton(QWidget* AParent);
  // The body of a format change: the option lists and the rows to change, for the format in
  // force.
  void ApplyFormatChoice();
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
  // The window follows the core: its rows, log, add walks and runs.
  void ConnectCore();
  void ShowWarning(const QString& text);
  bool CanAdd() const;  // the add commands are on and no add is walking
  // The status line after an add: how many rows it added to the ARowsBefore of the list.
  void ShowAddResult(int ARowsBefore);
  // The run's status line and window title, from the run controller's figures.
  void ShowRunStatus();
  void RunStatusFinished();
  // The completion action the run controller decided at the run's end.
  void PerformCompletionAction(TCompletionAction AAction);
  // The add walk's look: while it goes on the list cannot be selected and the status line
  // counts its files.
  void AddWalkStarted();
  void AddWalkEnded();
  // One message naming the folders a command could not make.
  void ReportFoldersNotMade(const QStringList& AFolders);

  TMainWindowServices services_;
  std::unique_ptr<TShellLauncher> ownShell_;
  std::unique_ptr<TAppCore> core_;
  std::unique_ptr<TPreviewPlayer> previewPlayer_;
  QList<QAction*> snapshotTypeActions_;  // "BMP文件" ... "PNG文件"
  TWorkState workState_;
  TForm5* optionsDialog_ = nullptr;
  bool fillingOptionLists_ = false;  // option lists are being changed from code
  std::unique_ptr<TUserPresets> userPresets_;
  TFormatRef inForce_{0, 0};  // the catalogue format in force under "我的预设"
  // The edits of the user's preset chosen last (none after a catalogue format was chosen).
  // New rows take them only while the lists show that preset chosen (PresetEditsInForce).
  std::optional<TRowEdits> presetEdits_;
  TRowEdits PresetEditsInForce() const;
  QPointer<QDialog> presetDialog_;
  // The choices show a row that was selected: they change only that row, as it was.
  bool showingRow_ = false;
  quint64 shownRowId_ = 0;       // the row whose choices the lists show last (0: none yet)
  bool outputUnlocked_ = false;  // the output choices were last unlocked
  QPointer<TTrimDialog> trimDialog_;
  QPointer<TEditDialog> editDialog_;
  QStringList waitingPaths_;  // command-line paths waiting for a run or an add to end
  QStringList openFilters_;   // the open dialogs' name filters
  // What the add walk changed for its time: the list's selection mode and the status line.
  QAbstractItemView::SelectionMode walkSelectionMode_ = QAbstractItemView::ExtendedSelection;
  QString walkStatus_;
  QTimer* waitingPathsTimer_ = nullptr;
  bool closing_ = false;               // the window is closing
  QTimer* sliderSeekTimer_ = nullptr;  // the slider's seek, once the player's last one landed
  bool sliderSeekPending_ = false;
  int64_t sliderSeekTarget_ = 0;
};

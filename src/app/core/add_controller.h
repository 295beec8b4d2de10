// Adding files to the conversion list: the check of each file (a regular file that opens as a
// conversion whose output opens too), the row made from the output choices of the moment,
// the walks of several files and of folders, and joining rows into one.
//
// Between the add and the run a row holds no open file and no task: the check opens the file
// as the task that would convert it, tries the output on it and lets it go again; the run
// builds its tasks from the rows.
//
// QtCore only; the core's thread.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "app/core/row_edits.h"
#include "presets/option_code.h"
#include "presets/output_name.h"
#include "presets/parameter_set.h"

class QEventLoop;
class TAppCore;
class TFileCheckPool;
struct TConversionRow;
struct TFileCheck;
struct TOutputOptions;

// The output choices an add takes for each file as it lists it: the format and the entries of
// the six option lists. SelectedRow: the row whose format the lists show; a change of format
// writes the parameter set into it (an add leaves it as it is).
struct TAddChoice {
  int Category = 0;
  int Format = 0;
  TOptionIndexes Indexes{};
  TOptionTexts Texts;  // the catalogue's texts of those entries
  int SelectedRow = -1;
  TRowEdits Edits;  // what the new rows do to their files (a preset of the user's chosen)
};

// The format's own entries (ACategory, AFormat): what the option lists show when it is chosen.
TAddChoice DefaultAddChoice(int ACategory, int AFormat);
// The choices a row's format and option codes name (its format's defaults for an option code
// that does not decode; all zero for a format code that names no format).
TAddChoice RowChoice(const TConversionRow& ARow);

class TAddController : public QObject {
  Q_OBJECT

public:
  // Result of adding one file: added, skipped (the walk goes on) or failed (it stops).
  enum TAddResult { arSuccess, arSkipped, arFailed };

  explicit TAddController(TAppCore& ACore);
  ~TAddController() override;

  // The choices of the moment; without a source, the first format of the catalogue.
  void SetChoiceSource(std::function<TAddChoice()> ASource) { choiceSource_ = std::move(ASource); }
  TAddChoice Choice() const;

  // The parameter set applied last (the Video_ fields).
  TParameterSet& Params() { return params_; }
  const TParameterSet& Params() const { return params_; }
  // The parameter set of AChoice's format with the output name of the file being added in the
  // output folder (ASubFolder below it), free of the outputs the rows promise; the selected
  // row takes its columns.
  void ApplyParameterSet(const TAddChoice& AChoice, const QString& ASubFolder = {});
  // The output paths the rows promise count as taken, except those of rows being joined.
  TNameTaken OutputNameTaken() const;
  // Makes row ARow's output record again from its format and option codes, as an add with
  // those choices makes it (its output's path kept): after either changed, so that nothing of
  // the earlier format (its codecs, a rate a "保持原..." entry now leaves to the input) stays.
  void RefreshRowRecord(int ARow);
  // Gives row ARow an output name that is free: no other row promises it, it is not one of the
  // row's inputs and, unless the settings choose overwriting, no file lies there. A name that
  // is not free becomes the first free numbered one of its base ("tone_1.mp4"), logged; a
  // finished row's name stays (its own output lies there). Called
  // whenever a row's name may have become another's (its format, a preset, a rename, a
  // conversion again) and for each row a start converts. Returns whether it changed.
  bool FreeOutputName(int ARow);
  // The rows' outputs are looked up in an index that follows the list's signals; a change
  // made through TConversionList::MutableRow (a row's sub-folder) needs this before the next
  // lookup.
  void ForgetPromisedNames() { promisedStale_ = true; }

  // Every add begins here: the parameter set reset, the media libraries loaded (false when they
  // cannot be).
  bool Prepare();
  // Checks and lists one file. ASubFolder: the sub-folder of the output folder its output goes
  // to (made here).
  TAddResult AddFile(const QString& APath, const QString& ASubFolder = {});
  // Lists a checked file: the log lines of its check, its row (or why there is none).
  TAddResult Commit(TFileCheck& ACheck);
  // Why the last file checked or listed gave no row ("File load error: ...", as the log says
  // it); empty when it gave one.
  const QString& LastProblem() const { return lastProblem_; }
  // Why each file given since the last Prepare gave no row, in the order they were listed (of
  // a folder's files only when none of them gave one).
  const QStringList& Problems() const { return problems_; }
  // Adds APaths in their order as AddFile does one after another. Two or more are checked on
  // worker threads several at once while the caller's event loop runs; they are listed in
  // their order, so rows and log lines are those of AddFile. With AStopIfAbsent a path where
  // nothing exists ends the walk; a failed add ends it too. ASubFolders: each path's sub-folder
  // of the output folder. Returns whether the walk passed every path.
  bool AddFiles(const QStringList& APaths, bool AStopIfAbsent, const QStringList& ASubFolders = {});
  // The walk of the multi-file and folder adds: from the last name to the first; a missing
  // file or a failed add ends it. ARoot: the folder added, whose sub-folders the outputs keep
  // when the settings say so.
  bool AddFileList(const QStringList& APaths, const QString& ARoot = {});
  // The files an add of AFolder takes: those directly inside, or with the settings' sub-folder
  // choice those of every sub-folder too; subtitle files (.srt, .ass, .ssa) left out.
  QStringList FolderFiles(const QString& AFolder) const;
  // Adds the files of AFolder; returns whether the walk passed them all.
  bool AddFolder(const QString& AFolder);
  // The regular files of AFolder matching AMask (hidden ones too), sorted.
  static QStringList GetFilenames(const QString& AFolder, const QString& AMask);

  // Joins the rows ARows (two or more, in list order, none trimmed) into one row in the place
  // of the first, converted with the current choices. Empty when joined, else why not (logged).
  QString Join(const QList<int>& ARows);
  // What the last join that was made has to say (the rows' edits it does not use); empty
  // when nothing.
  const QString& JoinNote() const { return joinNote_; }

  // Worker threads of a walk: 0 checks on the caller's thread, one file after another; below
  // 0 (the default) as many as the machine has cores, at least two.
  void SetThreadCount(int ACount) { threads_ = ACount; }
  int ThreadCount() const;
  // A walk of several files is under way (it lists them between the caller's events).
  bool Adding() const { return adding_; }
  // Ends a walk under way; what was listed stays.
  void Cancel();

signals:
  // A walk of several files has begun, has listed ADone of its ACount files, has ended.
  void WalkStarted();
  void WalkProgress(int ADone, int ACount);
  void WalkEnded();
  // A file was listed far enough to be the one the preview plays next (the last file added).
  void FileOpened(const QString& APath);

private:
  bool AddFilesHere(const QStringList& APaths, bool AStopIfAbsent, const QStringList& ASubFolders);
  bool AddFilesInParallel(const QStringList& APaths, bool AStopIfAbsent,
                          const QStringList& ASubFolders);
  // The output record of the current choices for the task being added; its output must open.
  // False (with the reason logged) when it does not.
  bool TryOutput(TFileCheck& ACheck, TOutputOptions& AOO, bool AJoin, const QString& ASubFolder,
                 const TAddChoice& AChoice, QString& AError);
  // The output name, the format and option codes and the parameter fields of a row made with
  // AChoice, from its output record and the parameter set just applied.
  void DescribeOutput(TConversionRow& ARow, const TAddChoice& AChoice) const;
  // The number the next row's task gets (rows keep their add order's numbers).
  QString NextTaskNumber() const;
  QString SubFolderOf(const QString& ARoot, const QString& APath) const;
  // A file gives no row: the log's entry "***<AText>", and LastProblem.
  void Problem(const QString& AText);

  TAppCore& core_;
  std::function<TAddChoice()> choiceSource_;
  TParameterSet params_;
  QList<int> nameExemptRows_;  // rows being joined: their outputs' names are free
  // The outputs the rows promise, by their place in the output folder ("/sub/name.mp3"): how
  // many rows promise each. Rebuilt from the rows when stale (after a removal or a rename).
  void IndexPromisedNames() const;
  mutable QHash<QString, int> promised_;
  mutable bool promisedStale_ = true;
  QString lastProblem_;
  QStringList problems_;
  QString joinNote_;
  int threads_ = -1;
  bool adding_ = false;
  bool cancelled_ = false;
  QEventLoop* loop_ = nullptr;      // the walk's wait for its checks, while it waits
  TFileCheckPool* pool_ = nullptr;  // the workers of the walk, while it waits
};

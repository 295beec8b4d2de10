#include "app/core/add_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "app/core/app_core.h"
#include "app/core/file_check.h"
#include "app/core/folder_tree.h"
#include "app/core/join.h"
#include "app/core/list_texts.h"
#include "media/probe/media_probe.h"
#include "media/tasks/task_manager.h"
#include "presets/catalogue.h"
#include "presets/output_record.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

TAddChoice DefaultAddChoice(int ACategory, int AFormat) {
  TAddChoice choice;
  choice.Category = ACategory;
  choice.Format = AFormat;
  const TFormat* format = FindFormat(ACategory, AFormat);
  if (!format)
    return choice;
  for (int l = 0; l < kOptionListCount; ++l) {
    const TListChoice& list = format->Options[l];
    const auto items = ItemListItems(list.List);
    choice.Indexes[l] = list.DefaultIndex;
    if (list.DefaultIndex >= 0 && list.DefaultIndex < static_cast<int>(items.size()))
      choice.Texts[l] = items[static_cast<size_t>(list.DefaultIndex)];
  }
  return choice;
}

TAddChoice RowChoice(const TConversionRow& ARow) {
  const auto format = DecodeFormatCode(S(ARow.FormatCode));
  const auto indexes = DecodeOptionCode(S(ARow.OptionCode));
  if (!format || !FindFormat(format->Category, format->Format))
    return {};
  TAddChoice choice = DefaultAddChoice(format->Category, format->Format);
  if (!indexes)
    return choice;
  const TFormat& f = *FindFormat(format->Category, format->Format);
  for (int l = 0; l < kOptionListCount; ++l) {
    const auto items = ItemListItems(f.Options[l].List);
    const int index = (*indexes)[l];
    if (index >= 0 && index < static_cast<int>(items.size())) {
      choice.Indexes[l] = index;
      choice.Texts[l] = items[static_cast<size_t>(index)];
    }
  }
  return choice;
}

TAddController::TAddController(TAppCore& ACore) : core_(ACore) {
  const TConversionList* list = &core_.List();
  connect(list, &TConversionList::Inserted, this, [this](int AFirst, int ALast) {
    if (promisedStale_)
      return;
    for (int r = AFirst; r <= ALast; ++r) {
      const TConversionRow& row = core_.List().Row(r);
      if (const QString key = OutputPathIn({}, row.Source.SubFolder, row.OutputName);
          !key.isEmpty())
        ++promised_[key];
    }
  });
  auto stale = [this] { promisedStale_ = true; };
  connect(list, &TConversionList::Removed, this, stale);
  connect(list, &TConversionList::Reset, this, stale);
  connect(list, &TConversionList::TextChanged, this, [this](int, int AColumn) {
    if (AColumn == fcOutputFile || AColumn < 0)
      promisedStale_ = true;
  });
}

void TAddController::IndexPromisedNames() const {
  if (!promisedStale_)
    return;
  promised_.clear();
  for (const TConversionRow& row : core_.List().Rows())
    if (const QString key = OutputPathIn({}, row.Source.SubFolder, row.OutputName); !key.isEmpty())
      ++promised_[key];
  promisedStale_ = false;
}

TAddController::~TAddController() = default;

TAddChoice TAddController::Choice() const {
  return choiceSource_ ? choiceSource_() : DefaultAddChoice(0, 0);
}

int TAddController::ThreadCount() const {
  return threads_ >= 0 ? threads_ : std::max(2, QThread::idealThreadCount());
}

void TAddController::Cancel() {
  cancelled_ = true;
  if (loop_)
    loop_->quit();
}

// ---- the parameter set --------------------------------------------------------------------

void TAddController::ApplyParameterSet(const TAddChoice& AChoice, const QString& ASubFolder) {
  const QString folder = core_.OutputFolder();
  ::ApplyParameterSet(params_, AChoice.Category, AChoice.Format,
                      S(ASubFolder.isEmpty() ? folder : folder + "/" + ASubFolder),
                      static_cast<TOverwriteChoice>(core_.Settings().OverwriteFile),
                      OutputNameTaken());
  if (AChoice.SelectedRow < 0 || AChoice.SelectedRow >= core_.List().Count())
    return;
  for (const TColumnText& cell : ParameterColumnTexts(params_))
    core_.List().SetText(AChoice.SelectedRow, cell.Column, Q(cell.Text));
}

TNameTaken TAddController::OutputNameTaken() const {
  // The outputs promised to the rows already listed count as taken, so two inputs of the same
  // base name do not end in one output file (rows about to be joined promise theirs no more).
  const TConversionList& list = core_.List();
  const QString folder = core_.OutputFolder();
  if (nameExemptRows_.isEmpty()) {
    IndexPromisedNames();
    return [this, folder](const std::string& APath) {
      const QString path = Q(APath);
      return path.startsWith(folder) && promised_.contains(path.mid(folder.size()));
    };
  }
  return [this, &list, folder](const std::string& APath) {
    const QString path = Q(APath);
    for (int r = 0; r < list.Count(); ++r)
      if (!nameExemptRows_.contains(r) &&
          OutputPathIn(folder, list.Row(r).Source.SubFolder, list.Row(r).OutputName) == path)
        return true;
    return false;
  };
}

void TAddController::RefreshRowRecord(int ARow) {
  if (ARow < 0 || ARow >= core_.List().Count())
    return;
  TConversionRow& row = core_.List().MutableRow(ARow);
  const TAddChoice choice = RowChoice(row);
  TParameterSet params;
  if (!LoadParameterSet(params, choice.Category, choice.Format))
    return;
  ReadOptionChoices(params, choice.Texts);
  // As an add of the row's file with these choices makes it; only its output's path stays.
  TOutputOptions fresh;
  fresh.Reset();
  FillOutputRecord(params, fresh);
  fresh.FileName = row.OO.FileName;
  row.OO = fresh;
}

bool TAddController::FreeOutputName(int ARow) {
  TConversionList& list = core_.List();
  if (ARow < 0 || ARow >= list.Count())
    return false;
  const TConversionRow& row = list.Row(ARow);
  // A finished row's output lies under its name by its own making (converted again, it is
  // Ready first).
  if (row.Status.Kept || row.Status.State == TRowState::Finished)
    return false;
  const QString path = OutputPathIn(core_.OutputFolder(), row.Source.SubFolder, row.OutputName);
  if (path.isEmpty())
    return false;
  const QStringList inputs = row.Source.Joined() ? row.Source.Inputs : QStringList{row.Caption};
  const bool input = std::any_of(inputs.begin(), inputs.end(),
                                 [&](const QString& i) { return SameFile(path, i); });
  const QFileInfo there(path);
  const bool occupied = there.exists() || there.isSymLink();
  const QList<int> exempt = std::exchange(nameExemptRows_, {ARow});
  const TNameTaken taken = OutputNameTaken();
  QString fresh;
  if (input || taken(S(path)) || (occupied && core_.Settings().OverwriteFile != ocOverwrite)) {
    // The first free numbered name of its base: "tone_1" counts from "tone" on. (The path
    // itself counts as occupied there.)
    QString base = there.completeBaseName();
    static const QRegularExpression numbered("_[0-9]+$");
    base.remove(numbered);
    fresh = Q(OutputFileName(
        S(there.path()), S(there.path() + "/" + base), S("." + there.suffix()), ocRename,
        [&](const std::string& APath) { return APath == S(path) || taken(APath); }));
  }
  nameExemptRows_ = exempt;
  if (fresh.isEmpty())
    return false;
  list.SetText(ARow, fcOutputFile, QFileInfo(fresh).fileName());
  core_.AppendLog(QString("***Output renamed, %1 was %2: %3")
                      .arg(there.fileName(),
                           input      ? "the input file itself"
                           : occupied ? "there already"
                                      : "another row's output",
                           fresh));
  return true;
}

// ---- one file -----------------------------------------------------------------------------

bool TAddController::Prepare() {
  lastProblem_.clear();  // each add tells its own
  problems_.clear();
  ResetParameterSet(params_);
  return core_.LoadMediaLibraries();
}

TAddController::TAddResult TAddController::AddFile(const QString& APath,
                                                   const QString& ASubFolder) {
  TFileCheck check;
  check.Path = APath;
  check.SubFolder = ASubFolder;
  CheckFile(check, core_.TaskMgr().MediaProbe(), core_.TaskMgr());
  return Commit(check);
}

QString TAddController::NextTaskNumber() const {
  int numbered = 0;
  for (const TConversionRow& row : core_.List().Rows())
    numbered += row.TaskNumber.isEmpty() ? 0 : 1;
  return QString::number(numbered + 1);
}

bool TAddController::TryOutput(TFileCheck& ACheck, TOutputOptions& AOO, bool AJoin,
                               const QString& ASubFolder, const TAddChoice& AChoice,
                               QString& AError) {
  AOO.Reset();
  // The file's own parameter set: a row selected meanwhile keeps what it shows (its options'
  // rates; the format's own set written into it made it convert otherwise).
  TAddChoice own = AChoice;
  own.SelectedRow = -1;
  ApplyParameterSet(own, ASubFolder);
  ReadOptionChoices(params_, AChoice.Texts);
  FillOutputRecord(params_, AOO);
  // The output must open, with the record as the run will hand it on.
  TOutputOptions trial = AOO;
  trial.Join = AJoin;
  ApplyFormatSettings(DecodeFormatCode(params_.Video_FormatCode), trial);
  trial.Resumable = true;  // as the run writes it: checked, but nothing made under its name
  std::string error = "no free output file name";
  const bool opened =
      !params_.Video_OutPutFileName.empty() &&
      core_.TaskMgr().SetPreparedOutput(*ACheck.Task, params_.Video_OutPutFileName, &trial, error);
  AOO.FileName = trial.FileName;
  // The task goes with what it opened: the run opens the row again.
  ACheck.Task.reset();
  if (!opened) {
    AError = Q(error);
    Problem("Cannot do convert, error: " + AError);
  }
  return opened;
}

void TAddController::DescribeOutput(TConversionRow& ARow, const TAddChoice& AChoice) const {
  ARow.OutputName = Q(FileNamePart(ARow.OO.FileName));
  ARow.FormatCode = QString::number(FormatCode(AChoice.Category, AChoice.Format));
  ARow.OptionCode = Q(EncodeOptionCode(AChoice.Indexes));
  ARow.Edits = AChoice.Edits;
  TRowTexts columns;
  WriteAddedRowColumns(ARow.OO, columns);
  for (int c = fcVideoCodec; c <= fcNormType; ++c)
    SetRowText(ARow, c, Q(columns[c]));
  // "No video", target and norm as the parameter set has them: left empty, a run would hand
  // DisableVideo False on, and a sound format made from a video would carry a picture stream.
  for (const TColumnText& cell : ParameterColumnTexts(params_))
    if (cell.Column >= fcNoVideo)
      SetRowText(ARow, cell.Column, Q(cell.Text));
}

void TAddController::Problem(const QString& AText) {
  lastProblem_ = AText;
  problems_ << AText;
  core_.AppendLogEntry("***" + AText);
}

TAddController::TAddResult TAddController::Commit(TFileCheck& ACheck) {
  lastProblem_.clear();
  // What the check raised off this thread goes first, where checking here would have put it.
  for (const QString& line : std::exchange(ACheck.LogLines, {}))
    core_.AppendLog(line);
  if (ACheck.Thrown)
    std::rethrow_exception(std::exchange(ACheck.Thrown, nullptr));
  const QString& path = ACheck.Path;
  switch (ACheck.Outcome) {
    // Only regular files: opening a FIFO, a socket or a device would block or read without end.
    case TFileCheck::coAbsent:
    case TFileCheck::coNotRegular:
      Problem("File load error: " + path + ": not a regular file");
      return arSkipped;
    case TFileCheck::coLoadError:  // the probe cannot read it
      Problem("File load error: " + ACheck.Error);
      return arSkipped;
    case TFileCheck::coOpenError:  // it does not open as a conversion
      params_.Video_AddFileName = S(path);
      Problem("File open error: " + ACheck.Error);
      return arFailed;
    case TFileCheck::coOpened: break;
  }
  // The sub-folder of the output folder the output keeps: made now, since the output must open.
  const QString& subFolder = ACheck.SubFolder;
  if (const QString folder = core_.OutputFolder() + "/" + subFolder;
      !subFolder.isEmpty() && !core_.MakeOutputFolder(folder)) {
    lastProblem_ = "Cannot do convert, error: cannot make the folder " + folder;
    problems_ << lastProblem_;
    return arSkipped;
  }
  params_.Video_AddFileName = S(path);
  // What the file holds.
  core_.AppendLogEntry(ACheck.InfoText);
  emit FileOpened(path);
  // Its output record, from the choices of the moment; the output must open.
  const TAddChoice choice = Choice();
  TConversionRow row;
  QString error;
  if (!TryOutput(ACheck, row.OO, false, subFolder, choice, error))
    return arFailed;
  row.IO = ACheck.Input;
  row.CopyFacts = ACheck.CopyFacts;
  row.Source.Duration = ACheck.Duration;
  row.Source.SubFolder = subFolder;
  row.Caption = Q(row.IO.FileName);
  row.DurationText = DurationColumnText(row.Source.Duration);
  row.SizeText = SizeToMBText(ACheck.FileSize);
  row.TaskNumber = NextTaskNumber();
  DescribeOutput(row, choice);
  core_.List().Append(std::move(row));
  core_.AnnounceRowsAdded();
  core_.AppendLogEntry("***Can do convert.");
  return arSuccess;
}

// ---- walks --------------------------------------------------------------------------------

bool TAddController::AddFiles(const QStringList& APaths, bool AStopIfAbsent,
                              const QStringList& ASubFolders) {
  if (APaths.size() < 2 || adding_)
    return AddFilesHere(APaths, AStopIfAbsent, ASubFolders);
  adding_ = true;
  cancelled_ = false;
  emit WalkStarted();
  bool passed = false;
  std::exception_ptr error;
  try {
    passed = ThreadCount() > 0 ? AddFilesInParallel(APaths, AStopIfAbsent, ASubFolders)
                               : AddFilesHere(APaths, AStopIfAbsent, ASubFolders);
  } catch (...) {
    error = std::current_exception();
  }
  adding_ = false;
  emit WalkEnded();
  if (error)
    std::rethrow_exception(error);
  return passed && !cancelled_ && !core_.Closing();
}

bool TAddController::AddFilesHere(const QStringList& APaths, bool AStopIfAbsent,
                                  const QStringList& ASubFolders) {
  for (qsizetype i = 0; i < APaths.size(); ++i) {
    if (cancelled_ || core_.Closing() || (AStopIfAbsent && !QFileInfo::exists(APaths[i])))
      return false;
    if (AddFile(APaths[i], ASubFolders.value(i)) == arFailed)
      return false;
    if (adding_)
      emit WalkProgress(static_cast<int>(i + 1), static_cast<int>(APaths.size()));
  }
  return true;
}

bool TAddController::AddFilesInParallel(const QStringList& APaths, bool AStopIfAbsent,
                                        const QStringList& ASubFolders) {
  const size_t count = static_cast<size_t>(APaths.size());
  std::vector<TFileCheck> checks(count);
  for (size_t i = 0; i < count; ++i) {
    checks[i].Path = APaths[static_cast<qsizetype>(i)];
    checks[i].SubFolder = ASubFolders.value(static_cast<qsizetype>(i));
  }

  size_t next = 0;  // the next check to list
  bool passed = true;
  bool ended = false;
  std::exception_ptr error;
  QEventLoop loop;
  QObject context;  // the queued calls below go with it
  bool listing = false;
  std::function<void()> listReady = [&] {
    // Lists the checks that are complete, in order, for a short slice of time at most, so the
    // caller's events are served between slices. Not again inside itself (a wait in a listing
    // serves the events).
    if (ended || listing)
      return;
    listing = true;
    QElapsedTimer slice;
    slice.start();
    while (!ended && next < count && pool_->Ready(next) && slice.elapsed() < 15) {
      TFileCheck& check = checks[next];
      ++next;
      TAddResult result = arSkipped;
      if (AStopIfAbsent && check.Outcome == TFileCheck::coAbsent) {
        result = arFailed;
      } else {
        try {
          result = Commit(check);
        } catch (...) {
          error = std::current_exception();
          result = arFailed;
        }
      }
      check = TFileCheck();  // what it opened is let go here at the latest
      pool_->Listed(next);
      if (result == arFailed) {
        passed = false;
        ended = true;
      }
    }
    listing = false;
    if (next == count)
      ended = true;
    emit WalkProgress(static_cast<int>(next), static_cast<int>(count));
    if (ended)
      loop.quit();
    else if (pool_->Ready(next))
      QMetaObject::invokeMethod(
          &context, [&] { listReady(); }, Qt::QueuedConnection);
  };
  {
    TFileCheckPool pool(core_.TaskMgr(), checks, ThreadCount(), [&context, &listReady] {
      QMetaObject::invokeMethod(
          &context, [&listReady] { listReady(); }, Qt::QueuedConnection);
    });
    pool_ = &pool;
    loop_ = &loop;
    emit WalkProgress(0, static_cast<int>(count));
    if (!cancelled_ && !core_.Closing())
      loop.exec();
    loop_ = nullptr;
    ended = true;  // a cancel ended the wait: nothing more is listed
    pool.Cancel();
    // ~pool waits for the checks under way; what they opened is let go with the list below.
  }
  pool_ = nullptr;
  checks.clear();
  if (error)
    std::rethrow_exception(error);
  return passed;
}

QString TAddController::SubFolderOf(const QString& ARoot, const QString& APath) const {
  if (ARoot.isEmpty() || !core_.Settings().KeepFolderTree)
    return {};
  return RelativeSubFolder(ARoot, APath);
}

bool TAddController::AddFileList(const QStringList& APaths, const QString& ARoot) {
  QStringList walk, subFolders;
  for (qsizetype i = APaths.size() - 1; i >= 0; --i) {
    walk << APaths[i];
    subFolders << SubFolderOf(ARoot, APaths[i]);
  }
  return AddFiles(walk, true, subFolders);
}

QStringList TAddController::GetFilenames(const QString& AFolder, const QString& AMask) {
  QDir folder(AFolder);
  if (AFolder.isEmpty() || !folder.exists())
    return {};
  QStringList paths;
  // Regular files (and links to them), hidden ones too; no FIFOs, sockets or devices.
  QDirIterator it(folder.path(), QStringList{AMask},
                  QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  while (it.hasNext())
    paths << it.next();
  paths.sort();  // a stable order, as a directory listing shows it
  return paths;
}

QStringList TAddController::FolderFiles(const QString& AFolder) const {
  QStringList files =
      core_.Settings().IncludeSubfolders ? FolderTreeFiles(AFolder) : GetFilenames(AFolder, "*");
  // Subtitle files lie beside their videos, which take them: they are no rows of their own.
  static const QRegularExpression subtitles("\\.(srt|ass|ssa)$",
                                            QRegularExpression::CaseInsensitiveOption);
  files.removeIf([](const QString& AFile) { return subtitles.match(AFile).hasMatch(); });
  return files;
}

bool TAddController::AddFolder(const QString& AFolder) {
  // A folder holds other files beside its media (notes, pictures): those it refuses are named
  // (in Problems) only when none of its files gave a row. The log has each.
  const qsizetype problems = problems_.size();
  const int rows = core_.List().Count();
  const bool walked = AddFileList(FolderFiles(AFolder), AFolder);
  if (core_.List().Count() > rows)
    problems_.resize(problems);
  return walked;
}

// ---- joining ------------------------------------------------------------------------------

QString TAddController::Join(const QList<int>& ARows) {
  TConversionList& list = core_.List();
  joinNote_.clear();
  auto refuse = [this](const QString& AReason) {
    core_.AppendLogEntry("***Cannot join: " + AReason);
    return AReason;
  };
  // The inputs in list order; a joined row brings its own.
  QStringList inputs;
  for (int row : ARows) {
    const TRowSource& source = list.Row(row).Source;
    inputs += source.Joined() ? source.Inputs : QStringList{list.Row(row).Caption};
  }
  // Each input read again: the joined duration is their sum. The output carries the pictures
  // and the sound of the first input (as far as the format has them), so every input must.
  const TAddChoice choice = Choice();
  TMediaProbe& probe = core_.TaskMgr().MediaProbe();
  const TFormat* format = FindFormat(choice.Category, choice.Format);
  bool wantsVideo = format && !IsAudioCategory(choice.Category) && FormatHasVideo(*format);
  bool wantsAudio = format && FormatHasAudio(*format);
  TRowSource joined;
  joined.Inputs = inputs;
  joined.Duration = 0;
  int64_t size = 0;
  for (const QString& input : inputs) {
    if (!probe.LoadFile(S(input), ""))
      return refuse(Q(probe.LastErrMsg()));
    const bool video = probe.VideoStreamCount() > 0, audio = probe.AudioStreamCount() > 0;
    if (input == inputs.first()) {
      wantsVideo = wantsVideo && video;
      wantsAudio = wantsAudio && audio;
    } else if ((wantsVideo && !video) || (wantsAudio && !audio)) {
      probe.CloseFile();
      return refuse((wantsVideo && !video ? QCoreApplication::translate("TForm1", "%1 没有视频流")
                                          : QCoreApplication::translate("TForm1", "%1 没有音频流"))
                        .arg(input));
    }
    const int64_t duration = probe.FileStreamInfo().Duration;
    joined.Duration = duration > 0 && joined.Duration >= 0 ? joined.Duration + duration : -1;
    size += probe.FileSize();
  }
  probe.CloseFile();
  // Rows of one sub-folder keep it for the joined output.
  joined.SubFolder = list.Row(ARows.first()).Source.SubFolder;
  for (int row : ARows)
    if (list.Row(row).Source.SubFolder != joined.SubFolder)
      joined.SubFolder.clear();
  // The joined conversion opened as the run will open it, then let go.
  params_.Video_AddFileName = S(inputs.first());
  TFileCheck check;
  check.Input.Reset();
  std::string opened;
  check.Task = core_.TaskMgr().PrepareTask(S(inputs.first()), &check.Input, opened);
  if (!check.Task)
    return refuse(Q(opened));
  for (qsizetype i = 1; i < inputs.size(); ++i) {
    TInputOptions next;
    next.Reset();
    if (!core_.TaskMgr().AddPreparedInput(*check.Task, S(inputs[i]), &next, opened))
      return refuse(Q(opened));
  }
  nameExemptRows_ = ARows;
  TConversionRow row;
  QString error;
  const bool outputOpens = TryOutput(check, row.OO, true, joined.SubFolder, choice, error);
  nameExemptRows_.clear();
  if (!outputOpens)
    return refuse(error);
  // The joined row takes the place of the first of the rows, with the next task number.
  row.IO = check.Input;
  row.Source = joined;
  row.Caption = JoinCaption(inputs);
  row.DurationText = DurationColumnText(joined.Duration);
  row.SizeText = SizeToMBText(size);
  DescribeOutput(row, choice);
  // The joined output is made with the first row's edits (a watermark, the volume, ...); edits
  // of the others that differ cannot all be kept, and that is said.
  row.Edits = list.Row(ARows.first()).Edits;
  if (std::any_of(ARows.begin(), ARows.end(),
                  [&](int r) { return !(list.Row(r).Edits == row.Edits); })) {
    joinNote_ = QCoreApplication::translate(
        "TForm1", "合并后的文件使用第一个文件的编辑，其他文件的编辑不再使用");
    core_.AppendLogEntry("***Joined with the edits of the first file; the others' are not used");
  }
  core_.RemoveRows(ARows);
  row.TaskNumber = NextTaskNumber();
  list.Move(list.Append(std::move(row)), ARows.first());
  core_.AnnounceRowsAdded();
  core_.AppendLogEntry("***Can do convert.");
  return {};
}

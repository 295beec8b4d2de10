#include "app/core/app_core.h"

#include <QDir>
#include <QFileInfo>

#include "app/core/add_controller.h"
#include "app/core/file_check.h"
#include "app/core/folder_tree.h"
#include "app/core/qt_dispatcher.h"
#include "app/core/run_controller.h"
#include "media/base/dispatcher.h"
#include "media/base/ffutils.h"
#include "media/log/logger.h"
#include "media/tasks/task_manager.h"

TAppCore::TAppCore(QObject* parent) : QObject(parent) {
  // Without the options' choices a core converts one file at a time and its runs end without
  // a completion action.
  ownSettings_.AfterDone = 3;
  // The logger exists before anything loads the media libraries (loading installs the bridge
  // that feeds it the libraries' own messages).
  mediaLogger_ = std::make_unique<TMediaLogger>();
  // Workers reach this thread through the dispatcher; a core made without the application's
  // (tests) brings its own.
  if (!MainThreadDispatcher())
    ownDispatcher_ = std::make_unique<TQtDispatcher>();
  runner_ = std::make_unique<TRunController>(*this);
  adder_ = std::make_unique<TAddController>(*this);
  mediaLogger_->SetOnLog(
      [this](const void*, uint32_t tid, TLogLevel level, const std::string& msg) {
        AppendLog(LogLineText(tid, level, QString::fromStdString(msg)));
      });
}

TAppCore::~TAppCore() {
  adder_.reset();
  runner_.reset();  // stops and waits for a run still going
  mediaLogger_->SetOnLog(nullptr);
}

TTaskManager& TAppCore::TaskMgr() { return runner_->TaskMgr(); }

void TAppCore::AppendLog(const QString& ALine) {
  log_.append(ALine);
  emit LogAppended(ALine);
}

void TAppCore::AppendLogEntry(const QString& ALine) {
  AppendLog("");
  AppendLog(ALine);
  AppendLog("");
}

void TAppCore::ReportError(const QString& AText) {
  AppendLogEntry("***Error: " + AText);
  emit ErrorRaised(AText);
}

void TAppCore::SetClosing() {
  closing_ = true;
  adder_->Cancel();  // an add's wait for its checks ends
  runner_->Detach();
  mediaLogger_->SetOnLog(nullptr);
}

QString TAppCore::RowOutputPath(int ARow) const {
  const TConversionRow& row = list_.Row(ARow);
  return OutputPathIn(outputFolder_, row.Source.SubFolder, row.OutputName);
}

QString TAppCore::RowPreviewFile(int ARow) const {
  const TConversionRow& row = list_.Row(ARow);
  return row.Source.Joined() ? row.Source.Inputs.first() : row.Caption;
}

QString TAppCore::RowMissingInput(int ARow) const {
  const TConversionRow& row = list_.Row(ARow);
  const QStringList inputs = row.Source.Joined() ? row.Source.Inputs : QStringList{row.Caption};
  for (const QString& input : inputs)
    if (!QFileInfo::exists(input))
      return input;
  return QString();
}

void TAppCore::RemoveRows(const QList<int>& ARows) {
  // The task numbers after a removed row's close up, as they always have; the column is
  // hidden, so the views are not told of each.
  std::vector<int> gone;
  for (int row : ARows)
    if (row >= 0 && row < list_.Count())
      if (const int n = list_.Row(row).TaskNumber.toInt(); n > 0)
        gone.push_back(n);
  std::sort(gone.begin(), gone.end());
  if (!gone.empty())
    for (int r = 0; r < list_.Count(); ++r) {
      QString& number = list_.MutableRow(r).TaskNumber;
      const int n = number.toInt();
      if (n <= 0)
        continue;
      const auto before = std::lower_bound(gone.begin(), gone.end(), n) - gone.begin();
      if (before > 0)
        number = QString::number(n - static_cast<int>(before));
    }
  list_.RemoveRows(ARows);
}

bool TAppCore::MakeOutputFolder(const QString& AFolder) {
  if (QDir().mkpath(AFolder) && QFileInfo(AFolder).isDir())
    return true;
  AppendLogEntry("***Cannot do convert, error: cannot make the folder " + AFolder);
  if (!foldersNotMade_.contains(AFolder))
    foldersNotMade_ << AFolder;
  return false;
}

void TAppCore::ReportFoldersNotMade() {
  if (!foldersNotMade_.isEmpty())
    emit FoldersNotMade(std::exchange(foldersNotMade_, {}));
}

bool TAppCore::LoadMediaLibraries() {
  TTaskManager& mgr = TaskMgr();
  if (!mgr.AVLibLoaded() && !mgr.LoadAVLib(ExeFolder() + "LibAV")) {
    AppendLog(QString::fromStdString(mgr.LastErrMsg()));
    return false;
  }
  return true;
}
